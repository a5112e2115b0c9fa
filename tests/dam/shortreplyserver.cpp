/*
 * Answers Modbus TCP reads with whatever registers the handler returns, framing each reply around
 * them. Bytes collect in a buffer per socket until a whole request is there; the request is then
 * logged, the handler called and the reply written in one pass. Socket signals drive all of it, so
 * listen() has to succeed before a client can connect.
 */
#include "tests/dam/shortreplyserver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

ShortReplyServer::ShortReplyServer(Handler handler, QObject *parent)
    : QObject(parent), replyHandler(std::move(handler))
{
    connect(&tcpServer, &QTcpServer::newConnection, this, &ShortReplyServer::onNewConnection);
}

ShortReplyServer::~ShortReplyServer()
{
    // The server's sockets die with it and say "disconnected" on the way out, when the
    // members their handlers use are already gone.
    for (QTcpSocket *socket : tcpServer.findChildren<QTcpSocket *>())
        socket->disconnect(this);
}

bool ShortReplyServer::listen()
{
    return tcpServer.listen(QHostAddress::LocalHost, 0);
}

quint16 ShortReplyServer::port() const
{
    return tcpServer.serverPort();
}

void ShortReplyServer::onNewConnection()
{
    while (QTcpSocket *socket = tcpServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pendingBytes.remove(socket);
            socket->deleteLater();
        });
    }
}

void ShortReplyServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buf = pendingBytes[socket];
    buf.append(socket->readAll());
    // MBAP header: transaction, protocol, length (unit + PDU), unit; then the PDU.
    while (buf.size() >= 7) {
        const auto *b = reinterpret_cast<const uchar *>(buf.constData());
        const int length = qFromBigEndian<quint16>(b + 4);
        // A request may come in pieces, or several at once. A read has length 6 and so takes 12
        // bytes; with 10 the loop waits for the next readyRead.
        if (buf.size() < 6 + length)
            return;
        const QByteArray adu = buf.left(6 + length);
        buf.remove(0, 6 + length);
        const auto *a = reinterpret_cast<const uchar *>(adu.constData());
        const int fc = a[7];
        if ((fc != 3 && fc != 4) || length != 6)
            continue; // nothing else is asked by the code under test
        const int addr = qFromBigEndian<quint16>(a + 8);
        const int cnt = qFromBigEndian<quint16>(a + 10);
        requestLog << QStringLiteral("fc=%1 addr=%2 cnt=%3").arg(fc).arg(addr).arg(cnt);
        const quint32 key = quint32(fc) << 16 | quint32(addr);
        // The count is handed over before it is raised, so the first read of a key sees nth 0.
        const QVector<quint16> regs = replyHandler(fc, addr, cnt, readsSeen.value(key));
        readsSeen[key] += 1;

        // Sizes follow the registers returned, not cnt: 14 registers give 37 bytes, length 31 and
        // byte count 28, a well-formed reply even when 16 were asked for.
        QByteArray reply(9 + 2 * regs.size(), '\0');
        auto *r = reinterpret_cast<uchar *>(reply.data());
        r[0] = a[0];
        r[1] = a[1]; // transaction id echoed; protocol id 0
        qToBigEndian<quint16>(quint16(3 + 2 * regs.size()), r + 4);
        r[6] = a[6];
        r[7] = uchar(fc);
        r[8] = uchar(2 * regs.size());
        for (int i = 0; i < regs.size(); ++i)
            qToBigEndian<quint16>(regs[i], r + 9 + 2 * i);
        socket->write(reply);
    }
}
