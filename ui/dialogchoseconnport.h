#ifndef DIALOGCHOSECONNPORT_H
#define DIALOGCHOSECONNPORT_H

#include <QDialog>
#include <QSerialPort>
#include <QStringList>

#include <functional>

namespace Ui {
class DialogChoseConnPort;
}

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
    // "断线自动重连": keep trying to bring a lost module back (both interfaces).
    bool isAutoReconnect() const;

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

private:
    void applyModeToPage();
    static QStringList availablePortNames();

    Ui::DialogChoseConnPort *ui;
};

#endif // DIALOGCHOSECONNPORT_H
