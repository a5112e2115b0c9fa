#ifndef STATUSLINE_H
#define STATUSLINE_H

#include "dam/devicesession.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

class QLabel;
class QStatusBar;
class RecordStatus;
class Station;

// The main window's status bar: the links on the left, always; the recording on the right while
// it runs (file, rows, last save) or while saving fails.
//
// The link part tells what the user would otherwise have to guess: a module that has not
// answered for more than DeviceSession::kSilentAfterMs (the age at which the tree greys its values)
// reads "无响应 · N s" until the session's loss rule takes over, and one that an automatic
// reconnect brought back reads "已重新连接 · 中断 N s" for kBackShownMs. Both are measured by the
// session's own clock of its last answer, so the tree, the status bar and the loss rule never
// disagree about it. With several modules open the line sums them up (see summaryText()).
//
// Threading: GUI thread only. What it shows belongs to the Station, which feeds the record
// status from the recorder.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kBackShownMs = 60000;

    // One module's part of the line.
    struct ModuleView
    {
        DeviceSession::LinkView link;
        qint64 silentMs = 0;     // since the module last answered
        qint64 sinceBackMs = -1; // since an automatic reconnect brought it back; -1: none
        qint64 outageMs = 0;     // how long that outage lasted
    };
    // "无响应 · 3 s", "已重新连接 · 中断 14 s", else the session's own text.
    static QString moduleText(const ModuleView &view);
    // One open module (or none): its moduleText(). Several: a summary of their states.
    static QString summaryText(const QList<ModuleView> &views);
    // Milliseconds until the line's text is due to change by itself, the first millisecond
    // past the threshold; -1 while nothing is open.
    static qint64 nextChangeMs(const QList<ModuleView> &views);

    StatusLine(QStatusBar *bar, Station *station, QObject *parent = nullptr);

    QString linkText() const;
    QString recordText() const;

private:
    // What a session's signals tell beyond its state: when its outage began and ended.
    struct Outage
    {
        qint64 lastAnswerMs = -1; // clock time of the last answer before the loss
        qint64 backAtMs = -1;     // clock time of the reconnect
        qint64 lengthMs = 0;
    };

    void follow(DeviceSession *session);
    void forget(DeviceSession *session);
    ModuleView viewOf(DeviceSession *session) const;
    void refresh();

    RecordStatus *const record;
    QList<DeviceSession *> followed;
    QHash<DeviceSession *, Outage> outages;
    QElapsedTimer clock;
    // Runs while a module is open: the silence count, the retry countdown and the end of the
    // reconnect note move by themselves.
    QTimer tick;
    QLabel *linkLabel = nullptr;
    QLabel *recordLabel = nullptr;
};

#endif // STATUSLINE_H
