#ifndef DIALOGCHOSECONNPORT_H
#define DIALOGCHOSECONNPORT_H

#include <QDialog>
#include <QSerialPort>
#include <QStringList>

#include <functional>

namespace Ui {
class DialogChoseConnPort;
}

// Everything the dialog offers, as one value: what a confirmation connects with, and what is
// kept for the next run.
struct ConnChoice
{
    bool ethernet = false;
    QString portName;
    int baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    int devAddr = 1;
    QString ip;
    int tcpPort = 502;
    bool autoReconnect = true;

    bool operator==(const ConnChoice &o) const
    {
        return ethernet == o.ethernet && portName == o.portName && baud == o.baud
               && parity == o.parity && stopBits == o.stopBits && devAddr == o.devAddr && ip == o.ip
               && tcpPort == o.tcpPort && autoReconnect == o.autoReconnect;
    }
    bool operator!=(const ConnChoice &o) const { return !(*this == o); }
};

// The dialog in which the user picks a serial line or Ethernet and its parameters.
// It keeps no values of its own: every accessor reads its widget on demand, and nothing is
// opened or checked here. The remembered port list is shared by every instance.
// GUI thread only (the port-name source included).
class DialogChoseConnPort : public QDialog
{
    Q_OBJECT
public:
    explicit DialogChoseConnPort(QWidget *parent = nullptr);
    ~DialogChoseConnPort() override;

    bool isUseUart() const;
    bool isUseEth() const;
    // The selected port, or a device path the user typed (pseudo-terminals and
    // /dev/serial/by-id links are not in the system's enumeration).
    QString getPortName() const;
    int getBaud() const;
    int getDevAddr() const;
    QSerialPort::Parity getParity() const;
    QSerialPort::StopBits getStopBits() const;
    // Blanks removed and every group in plain decimal: a zero-padded group would otherwise
    // be read as octal by the TCP client ("030" is 24).
    QString getIp() const;
    // The Modbus TCP port, 502 unless the user chose another.
    quint16 getTcpPort() const;
    // "断线自动重连": keep trying to bring a lost module back (both interfaces).
    bool isAutoReconnect() const;

    ConnChoice choice() const;
    // Shows a kept choice. A value the form does not offer (a baud rate off its list) leaves
    // that field as it is.
    void setChoice(const ConnChoice &choice);

    using PortNameSource = std::function<QStringList()>;
    // Replaces the system's serial port enumeration (names in order); an empty function
    // restores it. Lets a test plug a port in.
    static void setPortNameSource(PortNameSource source);

signals:
    // The user confirmed; the dialog has already hidden itself.
    void sigClickedSureBtn();

private slots:
    void on_rbtUseUart_clicked();
    void on_rbtUseEth_clicked();
    void on_tabSelectPortInf_currentChanged(int index);
    void on_cbxUartPort_clicked();
    void on_btnLoadDefUartConf_clicked();
    void on_btnSure_clicked();
    void on_btnCancel_clicked();

private:
    void applyModeToPage();
    static QStringList availablePortNames();

    Ui::DialogChoseConnPort *ui;
};

#endif // DIALOGCHOSECONNPORT_H
