#ifndef SHUTDOWNSIGNALS_H
#define SHUTDOWNSIGNALS_H

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal, so that a Ctrl+C, a log-out or a `kill` ends
// the program through the same path as closing its window (pending rows saved, ports closed).
//
// The handler only writes the signal number as one byte to a pipe; the read end is watched by a
// QSocketNotifier, and shutdownRequested is emitted from the event loop of the thread that
// created the object. A second signal soon after the first (an impatient Ctrl+C, or a service
// manager repeating its stop) is ignored, so the final save runs to its end; a third one, or a
// second more than kGraceMs after the first, ends the process at once the ordinary way.
//
// Threading: create, use and destroy on one thread (normally the GUI thread); the handlers may
// run on any thread. One instance at a time per process; the destructor puts the previous
// handlers back.
class ShutdownSignals : public QObject
{
    Q_OBJECT
public:
    static constexpr int kGraceMs = 10000;

    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

    // False when the pipe or a handler could not be set up (the reason went to qWarning);
    // the signals then keep their previous disposition.
    bool isActive() const { return active; }

    // Connects shutdownRequested to QCoreApplication::exit(0), which ends nested event loops
    // (an open dialog) as well as the main one.
    void quitApplicationOnSignal();

signals:
    void shutdownRequested(int signo);

private:
    void readPipe();

    struct Saved;
    std::unique_ptr<Saved> saved;
    QSocketNotifier *notifier = nullptr;
    bool active = false;
};

#endif // SHUTDOWNSIGNALS_H
