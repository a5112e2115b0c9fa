#ifndef RECORDINGENDNOTICES_H
#define RECORDINGENDNOTICES_H

#include <QList>

class QMessageBox;
class Station;

// What the window owes its user once the recorder has ended, after the window itself has gone:
// the workbook that took the rows their folder refused, and the rows that could go nowhere at
// all (the user had been told "未保存的数据会保留", so their loss must not pass in silence).
//
// Each is a box of its own without a parent, shown with open() and deleted once closed, so that
// nothing here waits for the user; the caller waits for the boxes it gets back. After a signal
// ended the program nothing is shown: nobody may be there to close a box (log-out, shutdown), and
// the recorder's line on standard error has to do.
//
// Threading: GUI thread only, after Station::finishRecording().
QList<QMessageBox *> showRecordingEndNotices(const Station &station, bool endedBySignal);

#endif // RECORDINGENDNOTICES_H
