#ifndef RECORDINGTESTUTIL_H
#define RECORDINGTESTUTIL_H

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

class DefDevInf;
class StoreDamRealData;

namespace rectest {

// Reads workbooks back through openpyxl (an independent reader). One object per path:
// sheets, widths, rows ([value, type] cells, null for empty), unpreserved, or error.
QJsonObject readWorkbooks(const QStringList &paths, QString *failure = nullptr);
QJsonObject readWorkbook(const QString &path, QString *failure = nullptr);

// The width a spreadsheet program shows for a stored column width (7-pixel digits, 5 pixels of
// padding, the default font's metrics).
double shownWidth(double stored);

// The record files in dir, oldest first.
QStringList recordFiles(const QString &dir);

// Creates an empty regular file at path. Nothing can be created under it, not even by root, which
// permissions would not stop.
bool makePlainFile(const QString &path);

// A module block with the given name and analog-input values. Caller owns it.
DefDevInf *makeDev(const QString &name, const QList<float> &values);

// Hands the recorder a new reading every few milliseconds, each value one more than the last,
// so rows can be told apart and put in order.
class Feeder
{
public:
    Feeder(StoreDamRealData *rec, int channels, int periodMs = 10);
    ~Feeder();
    void feed();
    int fed() const { return count; }
    void start()
    {
        sinceLast.invalidate();
        timer.start();
    }
    void stop() { timer.stop(); }
    // The longest the event loop kept the feeder waiting beyond its period, in ms: from the end
    // of one reading to the start of the next, so time spent inside the recorder is not counted.
    // Readings that late make late row times on a loaded machine, whatever the recorder does.
    qint64 longestLateMs() const { return longestLate; }

private:
    StoreDamRealData *rec;
    std::unique_ptr<DefDevInf> dev;
    QTimer timer;
    int count = 0;
    QElapsedTimer sinceLast; // since the end of the last reading
    qint64 longestLate = 0;
};

// Collects every Qt message while alive; safe to fill from any thread.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    QStringList warnings() const;
    int count(const QString &exact) const;
    int countStartingWith(const QString &prefix) const;
    // Spins the event loop until a message equal to exact has been seen `times` times.
    bool waitFor(const QString &exact, int times = 1, int timeoutMs = 10000) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg);
    static std::atomic<LogCapture *> current; // read by the handler in any thread
    mutable std::mutex mutex;                 // std: visible to ThreadSanitizer, unlike Qt's
    QStringList captured;
    QStringList capturedWarnings;
    QtMessageHandler previous = nullptr;
};

} // namespace rectest

#endif // RECORDINGTESTUTIL_H
