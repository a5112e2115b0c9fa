#ifndef MODBUSLINK_H
#define MODBUSLINK_H

#include "communication/modbusframe.h"

#include <QByteArray>
#include <QHash>
#include <QModbusDataUnit>
#include <QModbusDevice>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVector>

class QModbusReply;

// One Modbus master line with a frame layer of its own: it builds each request's frame, waits for
// the one reply that fits it (retrying on silence) and checks it against that request before a
// value is handed on. The reply object is Qt's QModbusReply, finished by the link.
//
// A link carries one request at a time; a send while one is awaited is refused. The subclasses
// give the transport: TCP (MBAP) or a serial line (RTU).
//
// Threading: GUI thread only, like the port that owns it; every signal is emitted synchronously
// from the link's own socket or timer slots.
class ModbusLink : public QObject
{
    Q_OBJECT
public:
    explicit ModbusLink(QObject *parent = nullptr);

    // Opens the line (a TCP link only starts connecting); false when it could not even start.
    bool connectDevice();
    // Closes the line; a request still awaited ends with ReplyAbortedError.
    void disconnectDevice();

    QModbusDevice::State state() const { return linkState; }
    QModbusDevice::Error error() const { return lastError; }
    QString errorString() const { return lastErrorText; }
    int timeout() const { return timeoutMs; }
    void setTimeout(int ms) { timeoutMs = ms; }
    int numberOfRetries() const { return retries; }
    void setNumberOfRetries(int n) { retries = n; }
    // Read when the line opens: changing one later does not reopen it.
    QVariant connectionParameter(QModbusDevice::ConnectionParameter which) const;
    void setConnectionParameter(QModbusDevice::ConnectionParameter which, const QVariant &value);

    // Sends a read (rw 1) or write (rw 0) of unit to serverAddress. Null when the link is not
    // connected, a request is still awaited or Modbus has no frame for it (error() says which).
    QModbusReply *sendRequest(qint32 rw, const QModbusDataUnit &unit, int serverAddress);
    // Puts bytes on the line as they are (a command outside Modbus) and holds the line for
    // holdMs after them; the reply finishes without values once that time is over. Null when
    // the link is not connected, a request is awaited or the line carries only Modbus frames.
    QModbusReply *sendRaw(const QByteArray &bytes, int holdMs);

signals:
    void stateChanged(QModbusDevice::State state);
    void errorOccurred(QModbusDevice::Error error);

protected:
    struct Pending
    {
        QPointer<QModbusReply> reply;
        QByteArray pdu;
        QModbusDataUnit unit;
        quint8 server = 0;
        int triesLeft = 0;
        int attempt = 0; // 1 for the first sending
        QByteArray raw;  // sendRaw's bytes, sent instead of a frame
        int holdMs = 0;
    };

    virtual bool openLine() = 0;
    virtual void closeLine() = 0;
    // Sends pending's frame once more (the first time too).
    virtual void transmit() = 0;
    // Whether sendRaw may put bytes on this line.
    virtual bool carriesRaw() const { return false; }
    // A timed-out attempt may be sent again on this line as it is now.
    virtual bool mayRetry() const { return true; }
    // The last attempt timed out; called before the reply is finished.
    virtual void gaveUp() {}

    bool awaiting() const { return hasPending; }
    const Pending &current() const { return pending; }
    // Counts the time for a reply from now.
    void startResponseTimer();
    void finish(const modbusframe::Outcome &outcome);
    void fail(QModbusDevice::Error error, const QString &text);
    void setState(QModbusDevice::State state);
    void setError(QModbusDevice::Error error, const QString &text);

private:
    // Connected and free; otherwise the error is set and nothing may be sent.
    bool readyToSend();
    void responseTimedOut();
    void sendAttempt();

    QModbusDevice::State linkState = QModbusDevice::UnconnectedState;
    QModbusDevice::Error lastError = QModbusDevice::NoError;
    QString lastErrorText;
    QHash<int, QVariant> params;
    int timeoutMs = 1000;
    int retries = 3;
    Pending pending;
    bool hasPending = false;
    QTimer responseTimer;
};

#endif // MODBUSLINK_H
