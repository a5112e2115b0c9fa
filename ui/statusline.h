#ifndef STATUSLINE_H
#define STATUSLINE_H

#include <QObject>

class DeviceSession;
class QLabel;
class QStatusBar;
class RecordStatus;
class StoreDamRealData;

// The main window's status bar: the link on the left, always; the recording on the right while
// it runs (file, rows, last save) or while saving fails.
//
// Threading: GUI thread only. The recorder's save signals come from its worker thread and reach
// the RecordStatus queued.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    // recorder may be null (nothing to show on the right then).
    StatusLine(QStatusBar *bar, DeviceSession *session, StoreDamRealData *recorder,
               QObject *parent = nullptr);

    void setRecording(bool on);
    QString linkText() const;
    QString recordText() const;

private:
    void refresh();

    DeviceSession *const session;
    RecordStatus *record = nullptr;
    QLabel *linkLabel = nullptr;
    QLabel *recordLabel = nullptr;
};

#endif // STATUSLINE_H
