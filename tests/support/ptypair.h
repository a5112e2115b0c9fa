#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

// A pseudo-terminal for tests that play the far end of a serial line: the code under
// test opens slavePath() as a serial port, the test reads and writes the master side.
// The pair keeps its own descriptor of the slave open, in raw mode, so the line
// neither echoes nor hangs up while the code under test opens and closes it.
// Not thread-safe: use it from one thread.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isOpen() const { return masterSide >= 0; }
    QString slavePath() const { return slaveName; }
    int masterFd() const { return masterSide; }

    // Reads from the master until at least minBytes arrived or timeoutMs passed;
    // blocks without an event loop.
    QByteArray readMaster(int minBytes, int timeoutMs);
    // Everything the master side received within quietMs of silence (or up to maxMs).
    QByteArray drainMaster(int quietMs, int maxMs);
    qint64 writeMaster(const QByteArray &data);
    // Hangs up the line, as a pulled USB adapter does: a QSerialPort open on the slave
    // gets ReadError (repeated by Qt 5.15 in a tight loop until it closes the port).
    void closeAll();

private:
    int masterSide = -1;
    int slaveHold = -1;
    QString slaveName;
};

#endif // PTYPAIR_H
