#ifndef SHELLFIXTURE_H
#define SHELLFIXTURE_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

class MainWindow;
class QFileDialog;
class QWidget;

namespace shell {

// Milliseconds on the monotonic clock that QElapsedTimer reads.
qint64 monotonicNowMs();

struct SeenBox
{
    QString title;
    QString text;
    qint64 atMs; // monotonicNowMs() when first seen
};

// Closes every message box that comes up, once, and remembers what it said. Polls from a timer,
// so it also reaches boxes that run their own event loop inside a slot.
class MessageBoxCloser : public QObject
{
    Q_OBJECT
public:
    explicit MessageBoxCloser(QObject *parent = nullptr);
    QList<SeenBox> boxes() const { return m_seen; }
    int count(const QString &title) const;
    // "title: text" of every box seen, for failure messages.
    QString describe() const;

private:
    void poll();
    QTimer m_timer;
    QList<SeenBox> m_seen;
};

// Clicks the connect button, fills the connection dialog for Ethernet at 127.0.0.1 and confirms.
// Returns an empty string on success, else what went wrong (nothing is confirmed then).
QString confirmEthernetDialog(MainWindow *window, bool clickConnectButton = true);

// Number of this process's TCP connections to port 502 that are established.
int ownConnectionsTo502();

// The visible QFileDialog child of the window, waiting for it up to timeoutMs.
QFileDialog *waitForFileDialog(QWidget *window, int timeoutMs = 5000);

// Workbook cells as text, row by row, read with openpyxl; empty on any failure.
QList<QStringList> readWorkbook(const QString &path);

// The newest saveData*.xlsx in a folder, or an empty string.
QString newestWorkbook(const QString &folder);

} // namespace shell

#endif // SHELLFIXTURE_H
