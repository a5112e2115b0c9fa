#ifndef STATUSLINE_H
#define STATUSLINE_H

#include <QObject>

class DeviceSession;
class QLabel;
class QStatusBar;
class RecordStatus;

// The main window's status bar: the link on the left, always; the recording on the right while
// it runs (file, rows, last save) or while saving fails.
//
// Threading: GUI thread only. Both things it shows belong to the Station, which feeds the record
// status from the recorder.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    StatusLine(QStatusBar *bar, DeviceSession *session, RecordStatus *record,
               QObject *parent = nullptr);

    QString linkText() const;
    QString recordText() const;

private:
    void refresh();

    DeviceSession *const session;
    RecordStatus *const record;
    QLabel *linkLabel = nullptr;
    QLabel *recordLabel = nullptr;
};

#endif // STATUSLINE_H
