/*
 * Moves a window's state between its widgets, a flat QVariantMap and QSettings. restore() reads
 * the store into a map that apply() spreads over the widgets; values() gathers the same map back
 * and keep() writes it out. Both directions share the key constants, so a new setting needs a key,
 * an insert in values() and a read in apply(). restore() has to run after the widgets exist and
 * before the first keep(), because it also takes the atStart snapshot that a fresh run is compared
 * with.
 */
#include "ui/windowsettings.h"

#include "ui/chart/dialogsetchart.h"
#include "ui/chart/sqchartview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QSpinBox>

namespace {

const QString kOrganisation = QStringLiteral("Halvoro");
const QString kApplication = QStringLiteral("Halvoro");
const QString kFreshOption = QStringLiteral("--fresh");
// Handled by restore() and keep() directly and left out of values(), so it never takes part in the
// comparison with atStart.
const QString kGeometryKey = QStringLiteral("window/geometry");

// Connection
const QString kEthernet = QStringLiteral("connection/ethernet");
// The key strings are the stored format: after a rename, apply() finds nothing under the new key
// and falls back, while the old entry stays in the store.
const QString kSerialPort = QStringLiteral("connection/serialPort");
const QString kBaud = QStringLiteral("connection/baud");
const QString kParity = QStringLiteral("connection/parity");
const QString kStopBits = QStringLiteral("connection/stopBits");
const QString kAddress = QStringLiteral("connection/address");
const QString kIp = QStringLiteral("connection/ip");
const QString kTcpPort = QStringLiteral("connection/tcpPort");
const QString kAutoReconnect = QStringLiteral("connection/autoReconnect");
// Recording
const QString kRecordFolder = QStringLiteral("recording/folder");
const QString kInterval = QStringLiteral("recording/interval");
const QString kFormat = QStringLiteral("recording/format");
// Chart
const QString kYMin = QStringLiteral("chart/yMin");
const QString kYMax = QStringLiteral("chart/yMax");
const QString kYAuto = QStringLiteral("chart/yAuto");
const QString kXMode = QStringLiteral("chart/xValueMode");
const QString kXRangeMode = QStringLiteral("chart/xRangeMode");
const QString kRecentSeconds = QStringLiteral("chart/recentSeconds");
const QString kShowPoints = QStringLiteral("chart/showPoints");
const QString kXTitle = QStringLiteral("chart/xTitle");
const QString kYTitle = QStringLiteral("chart/yTitle");
const QString kChartTitle = QStringLiteral("chart/title");
const QString kExportFolder = QStringLiteral("export/folder");

// Widgets by their form names: every one is optional, so a form without one (the format
// choice) simply keeps nothing for it.
template <typename T>
T *child(const QObject *parent, const char *name)
{
    // The search covers nested children, and both type and name have to match; a null parent gives
    // null, so callers need only test the result.
    return parent ? parent->findChild<T *>(QLatin1String(name)) : nullptr;
}

// Leaves the box alone when it is null, when the variant is invalid or not a number, or when the
// index is out of range. With three entries a kept 2 is selected, while 3 or -1 is ignored.
void setIndex(QComboBox *box, const QVariant &index)
{
    bool ok = false;
    const int i = index.toInt(&ok);
    if (box && ok && i >= 0 && i < box->count())
        box->setCurrentIndex(i);
}

} // namespace

WindowSettings::WindowSettings(QMainWindow *w, DialogChoseConnPort *d)
    : WindowSettings(w, d, isFreshStart(QCoreApplication::arguments()))
{
}

// The window becomes the parent and so deletes this object. Both pointers are used without a null
// check.
WindowSettings::WindowSettings(QMainWindow *w, DialogChoseConnPort *d, bool freshStart)
    : QObject(w), window(w), dialog(d), fresh(freshStart)
{
    confirmed = dialog->choice();
    // Has to be read before restore() puts kept titles on the chart, since values() recognises a
    // changed title by its difference from this copy.
    if (auto *chart = child<SQChartView>(window, "chartDisLine"))
        formChartSet = chart->valSetChart();
    connect(dialog, &DialogChoseConnPort::sigClickedSureBtn, this,
            [this] { confirmed = dialog->choice(); });
    window->installEventFilter(this);
    // Ctrl+C, SIGTERM and a log-out end the event loop without closing the window.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &WindowSettings::keep);
}

bool WindowSettings::isFreshStart(const QStringList &arguments)
{
    // mid(1) skips the program's own path. The match is exact, so "--fresh=1" does not count.
    return arguments.mid(1).contains(kFreshOption);
}

void WindowSettings::restore()
{
    if (!fresh) {
        QSettings settings(kOrganisation, kApplication);
        QVariantMap kept;
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys)
            kept.insert(key, settings.value(key));
        apply(kept);
        const QByteArray geometry = kept.value(kGeometryKey).toByteArray();
        if (!geometry.isEmpty())
            window->restoreGeometry(geometry);
    }
    // Read back from the widgets rather than copied from the kept map, so keep() later compares
    // like with like. In a fresh run nothing was applied and this holds the forms' defaults.
    atStart = values();
}

void WindowSettings::keep()
{
    const QVariantMap now = values();
    // The size and place alone are not a choice worth overwriting kept settings for.
    if (fresh && now == atStart)
        return;
    // One difference is enough to write the whole map: choosing a recording folder in a fresh run
    // also overwrites the kept connection and chart settings.
    QSettings settings(kOrganisation, kApplication);
    // A title left as the form has it is not kept: the form's own follows the language.
    for (const QString &key : {kXTitle, kYTitle, kChartTitle})
        settings.remove(key);
    // Keys missing from the map keep their stored value, so a fresh run without an export leaves
    // the kept export folder in place. The titles are the exception, being removed above.
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    settings.setValue(kGeometryKey, window->saveGeometry());
    settings.sync();
}

bool WindowSettings::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the close before the window's own handler does, so the values are written
    // even if that handler then refuses it. Passing the event on lets the close proceed.
    if (watched == window && event->type() == QEvent::Close)
        keep();
    return QObject::eventFilter(watched, event);
}

QVariantMap WindowSettings::values() const
{
    QVariantMap v;
    v.insert(kEthernet, confirmed.ethernet);
    v.insert(kSerialPort, confirmed.portName);
    v.insert(kBaud, confirmed.baud);
    v.insert(kParity, int(confirmed.parity));
    v.insert(kStopBits, int(confirmed.stopBits));
    v.insert(kAddress, confirmed.devAddr);
    v.insert(kIp, confirmed.ip);
    v.insert(kTcpPort, confirmed.tcpPort);
    v.insert(kAutoReconnect, confirmed.autoReconnect);

    // An empty folder is omitted, so it can't replace a kept one.
    if (!recordFolder.isEmpty())
        v.insert(kRecordFolder, recordFolder);
    if (!exportFolder.isEmpty())
        v.insert(kExportFolder, exportFolder);
    if (auto *interval = child<QDoubleSpinBox>(window, "dSboxSaveExcelSpace"))
        v.insert(kInterval, interval->value());
    // The position is stored, not the text, so reordering the form's entries changes what a kept
    // value means.
    if (auto *format = child<QComboBox>(window, "cbxSaveFormat"))
        v.insert(kFormat, format->currentIndex());

    if (auto *yMin = child<QDoubleSpinBox>(window, "dsbChartYAxialDisValRangeMin"))
        v.insert(kYMin, yMin->value());
    if (auto *yMax = child<QDoubleSpinBox>(window, "dsbChartYAxialDisValRangeMax"))
        v.insert(kYMax, yMax->value());
    if (auto *yAuto = child<QCheckBox>(window, "cbxChartYAxialAuto"))
        v.insert(kYAuto, yAuto->isChecked());
    if (auto *chart = child<SQChartView>(window, "chartDisLine")) {
        const ValSetChart set = chart->valSetChart();
        v.insert(kXMode, set.xAxialDisValMode);
        v.insert(kXRangeMode, set.xAxialDisValRangeMode);
        v.insert(kRecentSeconds, set.xAxialDisValNearTimeSec);
        v.insert(kShowPoints, set.isDisPoint);
        if (set.xAxialTitle != formChartSet.xAxialTitle)
            v.insert(kXTitle, set.xAxialTitle);
        if (set.yAxialTitle != formChartSet.yAxialTitle)
            v.insert(kYTitle, set.yAxialTitle);
        if (set.chartTitle != formChartSet.chartTitle)
            v.insert(kChartTitle, set.chartTitle);
    }
    return v;
}

// An absent key falls back to what the widget or dialog already holds, so a partial map changes
// only what it names; the two folders become empty instead. Whatever doesn't depend on the chart
// dialog has to come before the early return.
void WindowSettings::apply(const QVariantMap &v)
{
    ConnChoice c = dialog->choice();
    c.ethernet = v.value(kEthernet, c.ethernet).toBool();
    c.portName = v.value(kSerialPort, c.portName).toString();
    c.baud = v.value(kBaud, c.baud).toInt();
    c.parity = QSerialPort::Parity(v.value(kParity, int(c.parity)).toInt());
    c.stopBits = QSerialPort::StopBits(v.value(kStopBits, int(c.stopBits)).toInt());
    c.devAddr = v.value(kAddress, c.devAddr).toInt();
    c.ip = v.value(kIp, c.ip).toString();
    c.tcpPort = v.value(kTcpPort, c.tcpPort).toInt();
    c.autoReconnect = v.value(kAutoReconnect, c.autoReconnect).toBool();
    dialog->setChoice(c);
    // Read back instead of copied from c, so that confirmed is what the dialog really holds after
    // setChoice().
    confirmed = dialog->choice();

    recordFolder = v.value(kRecordFolder).toString();
    exportFolder = v.value(kExportFolder).toString();
    if (auto *interval = child<QDoubleSpinBox>(window, "dSboxSaveExcelSpace"))
        interval->setValue(v.value(kInterval, interval->value()).toDouble());
    setIndex(child<QComboBox>(window, "cbxSaveFormat"), v.value(kFormat));

    auto *yMin = child<QDoubleSpinBox>(window, "dsbChartYAxialDisValRangeMin");
    auto *yMax = child<QDoubleSpinBox>(window, "dsbChartYAxialDisValRangeMax");
    auto *chart = child<SQChartView>(window, "chartDisLine");
    if (yMin && yMax) {
        // Each limit falls back separately, so a kept minimum may meet the form's maximum: 50
        // against 40 fails the test below and both boxes stay as they are.
        const double low = v.value(kYMin, yMin->value()).toDouble();
        const double high = v.value(kYMax, yMax->value()).toDouble();
        // A range the window would refuse is not restored.
        if (low < high) {
            yMin->setValue(low);
            yMax->setValue(high);
            // The chart gets the values read back, because a spin box rounds and clamps: 0.126 in
            // a box with two decimals reaches the chart as 0.13.
            if (chart)
                chart->setYAxialDisValRange(yMin->value(), yMax->value());
        }
    }
    if (auto *yAuto = child<QCheckBox>(window, "cbxChartYAxialAuto"))
        yAuto->setChecked(v.value(kYAuto, yAuto->isChecked()).toBool());

    DialogSetChart *chartDialog = chart ? chart->setDialog() : nullptr;
    if (!chartDialog)
        return;
    // Shown in the dialog too, so that its next confirmation starts from them.
    setIndex(child<QComboBox>(chartDialog, "cbxXAxialDisValMode"), v.value(kXMode));
    setIndex(child<QComboBox>(chartDialog, "cbxXAxialDisValRangeMode"), v.value(kXRangeMode));
    if (auto *recent = child<QSpinBox>(chartDialog, "sbxXAxialDisValNearTimeSec"))
        recent->setValue(v.value(kRecentSeconds, recent->value()).toInt());
    // Goes through toBool() because an ini-style store returns a bool as the text "true", which
    // toInt() rejects. An absent key is passed as an invalid variant, since toBool() would turn it
    // into false and select entry 0.
    if (auto *points = child<QComboBox>(chartDialog, "cbxIsDisPoint"))
        setIndex(points, v.contains(kShowPoints) ? QVariant(v.value(kShowPoints).toBool() ? 1 : 0)
                                                 : QVariant());
    const std::pair<const char *, QString> titles[] = {{"ltxtXAxialTitle", kXTitle},
                                                       {"ltxtYAxialTitle", kYTitle},
                                                       {"ltxtChartTitle", kChartTitle}};
    for (const auto &title : titles) {
        auto *edit = child<QLineEdit>(chartDialog, title.first);
        // Tests for the key, not for text, so a title the user cleared comes back empty.
        if (edit && v.contains(title.second))
            edit->setText(v.value(title.second).toString());
    }
    // The chart takes the dialog's settings as a whole, so this has to follow all the edits above.
    // chart can't be null here, as chartDialog came from it.
    chart->refreshValSetByDialog(chartDialog->getValSetChart());
}

QString WindowSettings::startFolder(const QString &last, QStandardPaths::StandardLocation fallback)
{
    // A folder that has since been removed, or a path that is now a file, falls through to the
    // standard location.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString standard = QStandardPaths::writableLocation(fallback);
    // A dialog given a folder that does not exist opens in the working folder instead.
    if (!standard.isEmpty() && QFileInfo(standard).isDir())
        return standard;
    return QDir::homePath();
}

QString WindowSettings::recordDialogFolder() const
{
    return startFolder(recordFolder, QStandardPaths::DocumentsLocation);
}

QString WindowSettings::exportDialogFolder() const
{
    return startFolder(exportFolder, QStandardPaths::PicturesLocation);
}

void WindowSettings::setRecordFolder(const QString &folder)
{
    recordFolder = folder;
}

void WindowSettings::setExportPath(const QString &path)
{
    // Drops the file name and makes the path absolute: "/data/plots/a.png" gives "/data/plots". A
    // relative path is resolved against the working folder now, so the result still holds in a
    // later run.
    exportFolder = QFileInfo(path).absolutePath();
}
