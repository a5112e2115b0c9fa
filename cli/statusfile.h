#ifndef STATUSFILE_H
#define STATUSFILE_H

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QTimer;

// The recorder's state as a small JSON object in a file, for monitors other than systemd:
//   {"link": "connecting" | "connected" | "lost" | "stopped", "module": name or null,
//    "last_good_reading_age_s": seconds or null, "current_file": path or null, "rows": n,
//    "last_save": ISO 8601 time or null, "saving_fails": bool, "updated": ISO 8601 time}
// Replaced atomically (a reader sees the old or the new object, never a mix) every 10 s and at
// every change of state; a new reading alone is not a change, its age is told at the next write.
//
// Several modules (setModules): each gets the fields above in an object of its own, with its
// "address", in the array "modules", in the order given. The fields outside it then sum them up:
// "link" the worst ("lost" before "connecting" before "connected"; "stopped" once every module
// is), "module" and "current_file" null, "last_good_reading_age_s" the oldest module's newest
// reading, "rows" the sum, "last_save" the latest, "saving_fails" true while any module's fail.
// With one module there is no "modules" array and nothing else changes.
//
// Threading: main thread only.
class StatusFile : public QObject
{
    Q_OBJECT
public:
    struct Tuning
    {
        int everyMs = 10000;
    };

    explicit StatusFile(const QString &path, QObject *parent = nullptr);
    StatusFile(const QString &path, const Tuning &tuning, QObject *parent = nullptr);

    // One module per address, in this order; one (without an address) until told otherwise.
    void setModules(const QStringList &addresses);
    // Of the module at index (in the order of setModules). An empty module name leaves the one
    // known: a closed session no longer tells it, and a monitor must still see which it was.
    void setLink(const QString &state, const QString &module, int index = 0);
    void readingArrived(int index = 0);
    void setSaved(const QString &file, qint64 rows, const QDateTime &at, int index = 0);
    void setSavingFails(bool fails, int index = 0);

    QJsonObject content() const;
    // Writes now; false (and the reason in lastError()) when the file could not be replaced.
    bool write();
    QString lastError() const { return error; }

signals:
    // The first failed write after a good one (or the first write): the path and the reason.
    void writeFailed_sig(const QString &path, const QString &reason);

private:
    bool fail(const QString &reason);

    void change();

    struct Module
    {
        QString address;
        QString link = QStringLiteral("connecting");
        QString name;
        QElapsedTimer lastReading;
        QString file;
        qint64 rows = 0;
        QDateTime savedAt;
        bool savingFails = false;

        QJsonObject fields() const;
    };
    QJsonObject summary() const;

    const QString path;
    QTimer *timer = nullptr;
    QVector<Module> modules{Module()};
    QString error;
};

#endif // STATUSFILE_H
