#ifndef SHORTREPLYSERVER_H
#define SHORTREPLYSERVER_H

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QVector>

#include <functional>

class QTcpSocket;

// A minimal Modbus TCP server on 127.0.0.1 for replies a sound module never sends, such as a
// read answered with fewer registers than were asked for. Only function codes 3 and 4.
// Lives in the test's thread; serves while that thread's event loop runs.
class ShortReplyServer : public QObject
{
    Q_OBJECT
public:
    // Returns the registers to send for a read of cnt registers at addr with function code fc
    // (any length, short ones included); nth counts earlier reads of the same fc and addr.
    using Handler = std::function<QVector<quint16>(int fc, int addr, int cnt, int nth)>;

    explicit ShortReplyServer(Handler handler, QObject *parent = nullptr);
    ~ShortReplyServer() override;

    bool listen(); // on 127.0.0.1, a free port
    quint16 port() const;
    // "fc=F addr=A cnt=C" for every request served, in order.
    QStringList requests() const { return requestLog; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer tcpServer;
    Handler replyHandler;
    QHash<QTcpSocket *, QByteArray> pendingBytes;
    QHash<quint32, int> readsSeen; // (fc << 16 | addr) -> reads so far
    QStringList requestLog;
};

#endif // SHORTREPLYSERVER_H
