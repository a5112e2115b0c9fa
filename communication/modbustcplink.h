#ifndef MODBUSTCPLINK_H
#define MODBUSTCPLINK_H

#include "communication/modbuslink.h"

#include <QList>

class QTcpSocket;

// Modbus TCP: MBAP frames over one socket. A reply must carry the transaction id of an attempt of
// the awaited request, protocol id 0, the request's unit id and an MBAP length that agrees with
// its PDU. A stream that can no longer be cut into frames is renewed at once, and a link the peer
// closes is reopened after a short backoff that grows while the peer stays away.
class ModbusTcpLink : public ModbusLink
{
    Q_OBJECT
public:
    explicit ModbusTcpLink(QObject *parent = nullptr);

protected:
    bool openLine() override;
    void closeLine() override;
    void transmit() override;
    bool mayRetry() const override;
    void gaveUp() override;

private:
    void socketStateChanged();
    void readFrames();
    void frameFault(const QString &text, bool outOfStep);
    // The one way the link is reopened: after delayMs, from the event loop, never from inside
    // the socket's own signals. A stream being renewed counts as connecting meanwhile, so the
    // queue waits; a link the peer closed stays unconnected, so requests are reported unsent.
    void reopenAfter(int delayMs, QModbusDevice::State meanwhile);
    void reopen();

    QTcpSocket *socket = nullptr;
    QByteArray stream;
    QList<quint16> attemptIds; // transaction ids sent for the awaited request
    quint16 nextId = 0;
    int backoffMs = 0; // 0 until the first connection: a failed first open is not retried
    // A whole frame came in since the stream was opened or a request was last given up on: the
    // connection is alive, and a unit that does not answer is that unit's silence, not the link's.
    bool heardSinceGaveUp = false;
    QTimer reopenTimer;
};

#endif // MODBUSTCPLINK_H
