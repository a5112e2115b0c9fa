#ifndef LINETAP_H
#define LINETAP_H

#include "tests/support/ptypair.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A listening post in a serial line: the program under test opens programSide(), the far end
// (the simulator's pseudo-terminal at farPath) gets every byte at once, and the replies come
// back the same way. What the program sent is kept, so a test sees what went out on the wire
// even where the far end stays silent about it.
// Lives in the thread that created it and passes bytes only while that thread's event loop runs.
class LineTap : public QObject
{
    Q_OBJECT
public:
    explicit LineTap(const QString &farPath, QObject *parent = nullptr);
    ~LineTap() override;

    bool isOpen() const { return farFd >= 0 && near.isOpen(); }
    QString programSide() const { return near.slavePath(); }
    // Every byte the program wrote so far.
    QByteArray sent() const { return fromProgramBytes; }

private:
    void passOn(int fromFd, int toFd, QByteArray *keep);

    PtyPair near;
    int farFd = -1;
    QSocketNotifier *programNotifier = nullptr;
    QSocketNotifier *farNotifier = nullptr;
    QByteArray fromProgramBytes;
};

#endif // LINETAP_H
