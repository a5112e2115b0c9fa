#ifndef STATUSFILE_H
#define STATUSFILE_H

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QTimer;

// The recorder's state as a small JSON object in a file, for monitors other than systemd:
//   {"link": "connecting" | "connected" | "lost" | "stopped", "module": name or null,
//    "last_good_reading_age_s": seconds or null, "current_file": path or null, "rows": n,
//    "last_save": ISO 8601 time or null, "saving_fails": bool, "updated": ISO 8601 time}
// Replaced atomically (a reader sees the old or the new object, never a mix) every 10 s and at
// every change of state; a new reading alone is not a change, its age is told at the next write.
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

    void setLink(const QString &state, const QString &module);
    void readingArrived();
    void setSaved(const QString &file, qint64 rows, const QDateTime &at);
    void setSavingFails(bool fails);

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

    const QString path;
    QTimer *timer = nullptr;
    QString link = QStringLiteral("connecting");
    QString module;
    QElapsedTimer lastReading;
    QString file;
    qint64 rows = 0;
    QDateTime savedAt;
    bool savingFails = false;
    QString error;
};

#endif // STATUSFILE_H
