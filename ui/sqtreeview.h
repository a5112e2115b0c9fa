#ifndef SQTREEVIEW_H
#define SQTREEVIEW_H

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QTreeView>

class DefDevInf;
class QStandardItemModel;

// The device tree: one top-level row per module, one child row per analog-input channel
// with its number and latest value. A display only; it never owns the blocks it shows
// (they belong to the connection), so the caller clears it before a block goes away.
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
    // Forgets every block and drops the model; the next add starts again at row 0.
    void clearDisDevInf();

    // Values change with every poll, many times a second; nobody reads a cell that fast.
    static constexpr int kRepaintMs = 500;
    // A held repaint is made by the next change after kRepaintMs, or by this timer when no
    // change comes; set past the next poll so that, while polls flow, it never fires.
    static constexpr int kHeldRepaintMs = kRepaintMs + 150;

protected:
    // Repaints at most every kRepaintMs; the model itself is always current.
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;

private:
    void repaintHeld();

    QElapsedTimer sinceRepaint;
    // Runs exactly while a repaint is held back, so it also tells whether one is.
    QTimer heldRepaint;
    QList<DefDevInf *> disDevInfs;
    QStandardItemModel *itemModel = nullptr;
};

#endif // SQTREEVIEW_H
