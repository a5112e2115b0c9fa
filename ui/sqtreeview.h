#ifndef SQTREEVIEW_H
#define SQTREEVIEW_H

#include "communication/modbusport.h"
#include "dam/reading.h"
#include "ui/channelwatch.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPen>
#include <QTimer>
#include <QTreeView>

#include <functional>

class DefDevInf;
class QStandardItem;
class QStandardItemModel;

// The device tree: one top-level row per module, below it one row per analog-input channel
// with its number, its curve's colour and its latest value, then one row per digital input
// ("DI0", ...) with 0 or 1. A display only; it never owns the blocks it shows (they belong to
// the connection), so the caller clears it before a block goes away. No cell can be edited.
//
// It judges the values it shows, each module on its own: when no analog read of a module has
// come for kStaleAfterMs its values turn grey with the time of the last one, and a channel that
// stays bit-identical for ten minutes of answered reads is marked as stuck.
//
// Right-clicking a module's rows offers "关闭此设备", told as closeModuleRequested_sig; the
// tree itself closes nothing.
// GUI thread only.
class SQTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit SQTreeView(QWidget *parent = nullptr);

    // Shows a block under its name with its channel rows; null or already shown is ignored.
    void addDisDevInf(DefDevInf *devInf);
    // Rewrites the value column of a block that is shown; anything else is ignored.
    void refreshAiDisDevInf(DefDevInf *devInf);
    // Writes the digital inputs of a block that is shown, one register per input (non-zero
    // is 1); anything else is ignored.
    void refreshDiDisDevInf(DefDevInf *devInf, const QVector<quint16> &states);
    // Drops one block's rows; the others stay as they are.
    void removeDisDevInf(DefDevInf *devInf);
    // Forgets every block and drops the model; the next add starts again at row 0.
    void clearDisDevInf();
    // The top-level row of a block shown, or -1.
    int rowOf(const DefDevInf *devInf) const;
    // What a module's row says; an empty label shows the module's own name.
    void setModuleLabel(DefDevInf *devInf, const QString &label);

    using PenOf = std::function<QPen(const DefDevInf *module, int channel)>;
    // Where each analog channel's pen comes from (the chart's curves); applied to the rows shown
    // and to every block added later. A channel row shows a short line in that pen, dashes
    // included, and keeps the pen in kSwatchPenRole. An empty function or Qt::NoPen shows none.
    void setChannelPens(PenOf penOf);
    static constexpr int kSwatchPenRole = Qt::UserRole + 1;

    // Grey values of every module with "最后更新 hh:mm:ss" of lastGood, or back to normal. The
    // tree judges each module itself from the age of its last analog read.
    void setStale(bool stale, const QDateTime &lastGood);
    // Whether any module's values are old, or this one's.
    bool isStale() const;
    bool isStale(const DefDevInf *devInf) const;

    // Time seam: the monotonic millisecond count the ages are taken from and the wall clock
    // the last update is told by. Defaults are the system clocks.
    void setClock(std::function<qint64()> monotonicClock, std::function<QDateTime()> wallClock);

    // Values change with every poll, many times a second; nobody reads a cell that fast.
    static constexpr int kRepaintMs = 500;
    // A held repaint is made by the next change after kRepaintMs, or by this timer when no
    // change comes; set past the next poll so that, while polls flow, it never fires.
    static constexpr int kHeldRepaintMs = kRepaintMs + 150;
    static constexpr qint64 kStaleAfterMs = 2000;
    static constexpr int kAgeCheckMs = 200;

signals:
    // "关闭此设备" was chosen on a row of this module.
    void closeModuleRequested_sig(DefDevInf *module);

public slots:
    // ConnectDev's digital-input report (direct connection only, as all of its signals).
    void diReading_slot(const Reading &reading);

protected:
    // Repaints at most every kRepaintMs; the model itself is always current.
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;

private:
    struct Shown
    {
        DefDevInf *dev = nullptr;
        int aiRows = 0;
        int diRows = 0;
        ChannelWatch watch;
        QString label;
        qint64 lastGoodMs = 0;
        QDateTime lastGoodTime;
        bool stale = false;
    };

    void repaintHeld();
    void checkAge();
    void setRowStale(int row, bool on);
    void showModuleMenu(const QPoint &pos);
    void markValues(int row);
    void paintSwatches(int row);
    QStandardItem *valueItem(int row, int child) const;

    QElapsedTimer sinceRepaint;
    // Runs exactly while a repaint is held back, so it also tells whether one is.
    QTimer heldRepaint;
    QTimer ageCheck;
    QList<Shown> shownDevs;
    QStandardItemModel *itemModel = nullptr;
    PenOf channelPen;

    QElapsedTimer monotonicRef;
    std::function<qint64()> monotonicMs;
    std::function<QDateTime()> wallNow;
};

#endif // SQTREEVIEW_H
