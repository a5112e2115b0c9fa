#include "ui/dialogchoseconnport.h"
#include "ui_dialogchoseconnport.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSerialPortInfo>

namespace {

// Shared by every dialog and kept for the whole run, so a second dialog does not rebuild
// a list the first one already showed.
QStringList g_rememberedPortNames;
DialogChoseConnPort::PortNameSource g_portNameSource;

const QString kIpPattern = QStringLiteral("\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
                                          "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b");

// The address as typed, without the mask's blanks or any other white space.
QString withoutBlanks(QString text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    text.remove(blanks);
    return text;
}

bool isDecimalDigits(const QString &s)
{
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The line edit hands its validator the masked text, blanks and all. Matched as it stands,
// no address with an unfilled digit place passes, so once every place is filled each edit
// through an incomplete address (select all and retype, Backspace) is undone. This judges
// the address the blanks leave behind: a complete one must match the pattern; a partial one
// stays editable as long as every group could still become a number up to 255.
class MaskedIpValidator : public QRegularExpressionValidator
{
public:
    explicit MaskedIpValidator(QObject *parent)
        : QRegularExpressionValidator(QRegularExpression(kIpPattern), parent)
    {
    }

    State validate(QString &input, int &pos) const override
    {
        Q_UNUSED(pos)
        QString address = withoutBlanks(input);
        int addressPos = address.size();
        if (QRegularExpressionValidator::validate(address, addressPos) == Acceptable)
            return Acceptable;

        const QStringList groups = address.split(QLatin1Char('.'));
        if (groups.size() > 4)
            return Invalid;
        for (const QString &group : groups) {
            if (group.size() > 3 || !isDecimalDigits(group))
                return Invalid;
            if (!group.isEmpty() && group.toInt() > 255)
                return Invalid;
        }
        return Intermediate;
    }
};

} // namespace

DialogChoseConnPort::DialogChoseConnPort(QWidget *parent)
    : QDialog(parent), ui(new Ui::DialogChoseConnPort)
{
    ui->setupUi(this);

    ui->cbxUartPort->clear();
    ui->cbxUartPort->addItems(availablePortNames());

    applyModeToPage();
    // A click is not the only way to check a radio button: arrow keys, Space and assistive
    // tools toggle it too, and the page must follow every one of them.
    connect(ui->rbtUseUart, &QAbstractButton::toggled, this, &DialogChoseConnPort::applyModeToPage);
    connect(ui->rbtUseEth, &QAbstractButton::toggled, this, &DialogChoseConnPort::applyModeToPage);

    // The text from the form is laid into the mask when the mask arrives.
    ui->ltxIpAddr->setValidator(new MaskedIpValidator(ui->ltxIpAddr));
    ui->ltxIpAddr->setInputMask(QStringLiteral("000.000.000.000; "));
    ui->ltxIpAddr->setPlaceholderText(QStringLiteral("255.255.255.0"));
}

DialogChoseConnPort::~DialogChoseConnPort()
{
    delete ui;
}

bool DialogChoseConnPort::isUseUart() const
{
    return ui->rbtUseUart->isChecked();
}

bool DialogChoseConnPort::isUseEth() const
{
    return ui->rbtUseEth->isChecked();
}

QString DialogChoseConnPort::getPortName() const
{
    return ui->cbxUartPort->currentText();
}

int DialogChoseConnPort::getBaud() const
{
    return ui->cbxBaud->currentText().toInt(nullptr, 10);
}

int DialogChoseConnPort::getDevAddr() const
{
    return ui->sbxDevAddr->value();
}

QSerialPort::Parity DialogChoseConnPort::getParity() const
{
    const QString text = ui->cbxParity->currentText();
    if (text == tr("偶校验"))
        return QSerialPort::EvenParity;
    if (text == tr("奇校验"))
        return QSerialPort::OddParity;
    return QSerialPort::NoParity;
}

QSerialPort::StopBits DialogChoseConnPort::getStopBits() const
{
    return ui->cbxStopBits->currentText() == QLatin1String("2") ? QSerialPort::TwoStop
                                                                : QSerialPort::OneStop;
}

bool DialogChoseConnPort::isAutoReconnect() const
{
    return ui->cbxAutoReconnect->isChecked();
}

QString DialogChoseConnPort::getIp() const
{
    QStringList groups = withoutBlanks(ui->ltxIpAddr->text()).split(QLatin1Char('.'));
    for (QString &group : groups) {
        bool ok = false;
        const uint value = group.toUInt(&ok, 10);
        if (ok && !group.isEmpty() && isDecimalDigits(group))
            group = QString::number(value);
    }
    return groups.join(QLatin1Char('.'));
}

quint16 DialogChoseConnPort::getTcpPort() const
{
    return quint16(ui->sbxTcpPort->value());
}

ConnChoice DialogChoseConnPort::choice() const
{
    ConnChoice c;
    c.ethernet = isUseEth();
    c.portName = getPortName();
    c.baud = getBaud();
    c.parity = getParity();
    c.stopBits = getStopBits();
    c.devAddr = getDevAddr();
    c.ip = getIp();
    c.tcpPort = getTcpPort();
    c.autoReconnect = isAutoReconnect();
    return c;
}

void DialogChoseConnPort::setChoice(const ConnChoice &c)
{
    (c.ethernet ? ui->rbtUseEth : ui->rbtUseUart)->setChecked(true);
    applyModeToPage();

    SComboBox *port = ui->cbxUartPort;
    const int portIndex = port->findText(c.portName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (portIndex >= 0) {
        port->setCurrentIndex(portIndex);
    } else if (!c.portName.isEmpty()) {
        // Unplugged since, or a typed device path: shown as typed, as the user left it.
        port->setCurrentIndex(-1);
        port->setEditText(c.portName);
    }

    const int baudIndex = ui->cbxBaud->findText(QString::number(c.baud));
    if (baudIndex >= 0)
        ui->cbxBaud->setCurrentIndex(baudIndex);
    switch (c.parity) {
    case QSerialPort::OddParity: ui->cbxParity->setCurrentIndex(1); break;
    case QSerialPort::EvenParity: ui->cbxParity->setCurrentIndex(2); break;
    default: ui->cbxParity->setCurrentIndex(0); break;
    }
    ui->cbxStopBits->setCurrentIndex(c.stopBits == QSerialPort::TwoStop ? 1 : 0);
    ui->sbxDevAddr->setValue(c.devAddr);
    int pos = 0;
    QString ip = c.ip;
    if (!ip.isEmpty() && ui->ltxIpAddr->validator()->validate(ip, pos) == QValidator::Acceptable)
        ui->ltxIpAddr->setText(c.ip);
    ui->sbxTcpPort->setValue(c.tcpPort);
    ui->cbxAutoReconnect->setChecked(c.autoReconnect);
}

void DialogChoseConnPort::setPortNameSource(PortNameSource source)
{
    g_portNameSource = std::move(source);
}

QStringList DialogChoseConnPort::availablePortNames()
{
    if (g_portNameSource)
        return g_portNameSource();
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    return names;
}

void DialogChoseConnPort::applyModeToPage()
{
    if (ui->rbtUseUart->isChecked())
        ui->tabSelectPortInf->setCurrentIndex(0);
    else if (ui->rbtUseEth->isChecked())
        ui->tabSelectPortInf->setCurrentIndex(1);
}

void DialogChoseConnPort::on_rbtUseUart_clicked()
{
    applyModeToPage();
}

void DialogChoseConnPort::on_rbtUseEth_clicked()
{
    applyModeToPage();
}

void DialogChoseConnPort::on_tabSelectPortInf_currentChanged(int index)
{
    // The page follows the radio buttons, so a click on the other tab is undone at once.
    Q_UNUSED(index)
    applyModeToPage();
}

void DialogChoseConnPort::on_cbxUartPort_clicked()
{
    const QStringList names = availablePortNames();
    SComboBox *box = ui->cbxUartPort;
    if (!box->isEnabled())
        return;
    if (names == g_rememberedPortNames)
        return;

    const QString current = box->currentText();
    // A typed device path is in the edit field only, never an item of the list.
    const bool typed = box->currentIndex() < 0 || box->itemText(box->currentIndex()) != current;

    box->clear();
    box->addItems(names);
    const int index = box->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        box->setCurrentIndex(index);
    } else if (typed && !current.isEmpty()) {
        box->setCurrentIndex(-1);
        box->setEditText(current);
    }

    g_rememberedPortNames = names;
}

void DialogChoseConnPort::on_btnLoadDefUartConf_clicked()
{
    ui->cbxBaud->setCurrentText(QStringLiteral("9600"));
    ui->cbxParity->setCurrentText(tr("无校验"));
    ui->cbxStopBits->setCurrentText(QStringLiteral("1"));
    ui->sbxDevAddr->setValue(1);
}

void DialogChoseConnPort::on_btnSure_clicked()
{
    hide();
    emit sigClickedSureBtn();
}

void DialogChoseConnPort::on_btnCancel_clicked()
{
    reject();
}
