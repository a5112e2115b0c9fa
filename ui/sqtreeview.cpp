#include "ui/sqtreeview.h"

#include "dam/defdevinf.h"
#include "halvorolog.h"

#include <QStandardItem>
#include <QStandardItemModel>

#include <cstring>

namespace {
// The tree reports under the connection's tag: it is the connection's view of the module.
const char *const kLogTag = "ConnectDev";

enum Column { ColName = 0, ColChannel = 1, ColValue = 2 };

// nameChars is a fixed field, not a C string: a 16-character name has no NUL at all.
QString nameText(const DefDevInf *devInf)
{
    const char *chars = devInf->nameChars;
    const int size = int(sizeof(devInf->nameChars));
    const void *nul = std::memchr(chars, '\0', size_t(size));
    const int len = nul ? int(static_cast<const char *>(nul) - chars) : size;
    return QString::fromUtf8(chars, len);
}
} // namespace

SQTreeView::SQTreeView(QWidget *parent) : QTreeView(parent)
{
    // Every row is one line of the same font. Told so, the view no longer lays out a changed
    // cell's text again just to learn its row's height, several times a second per channel.
    setUniformRowHeights(true);
    heldRepaint.setSingleShot(true);
    connect(&heldRepaint, &QTimer::timeout, this, &SQTreeView::repaintHeld);
}

void SQTreeView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                             const QVector<int> &roles)
{
    if (sinceRepaint.isValid() && sinceRepaint.elapsed() < kRepaintMs) {
        if (!heldRepaint.isActive())
            heldRepaint.start(kHeldRepaintMs - int(sinceRepaint.elapsed()));
        return;
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    if (heldRepaint.isActive())
        repaintHeld();
    sinceRepaint.start();
}

void SQTreeView::repaintHeld()
{
    heldRepaint.stop();
    viewport()->update();
    sinceRepaint.start();
}

void SQTreeView::addDisDevInf(DefDevInf *devInf)
{
    if (!devInf || disDevInfs.contains(devInf))
        return;

    if (!itemModel) {
        itemModel = new QStandardItemModel(this);
        itemModel->setHorizontalHeaderLabels({QString(), tr("通道号"), tr("状态")});
    }

    const int row = disDevInfs.size();
    auto *devItem = new QStandardItem(nameText(devInf));
    itemModel->setItem(row, ColName, devItem);

    const int channels = qMin(int(devInf->aiCount), devInf->aiList.size());
    for (int ch = 0; ch < channels; ++ch) {
        const double value = devInf->aiList.at(ch)->value;
        devItem->appendRow({new QStandardItem(QString()), new QStandardItem(QString::number(ch)),
                            new QStandardItem(QString::number(value, 'g', 6))});
    }

    setModel(itemModel);
    const QModelIndex devIndex = itemModel->index(row, ColName);
    setCurrentIndex(devIndex);
    expand(devIndex);

    setColumnWidth(ColName, 80);
    setColumnWidth(ColChannel, 50);
    setColumnWidth(ColValue, 100);

    disDevInfs.append(devInf);
    LOG_INFO(kLogTag) << "add disDevInf to Tree";
}

void SQTreeView::refreshAiDisDevInf(DefDevInf *devInf)
{
    if (!devInf || !itemModel)
        return;
    const int row = disDevInfs.indexOf(devInf);
    if (row < 0)
        return;

    QStandardItem *devItem = itemModel->item(row, ColName);
    const int channels = qMin(int(devInf->aiCount), devInf->aiList.size());
    for (int ch = 0; devItem && ch < channels; ++ch) {
        // A block may report more channels than it had rows when it was added.
        QStandardItem *valueItem = devItem->child(ch, ColValue);
        if (!valueItem)
            continue;
        const QString text = QString::number(double(devInf->aiList.at(ch)->value), 'f', 3);
        // An unchanged cell is left alone: every write makes the view shape its text again,
        // and most channels hold their value from one poll to the next.
        if (valueItem->data(Qt::DisplayRole).toString() != text)
            valueItem->setData(text, Qt::DisplayRole);
    }

    LOG_INFO(kLogTag) << "refresh AI disDevInf to Tree";
}

void SQTreeView::clearDisDevInf()
{
    disDevInfs.clear();
    if (itemModel) {
        itemModel->clear();
        itemModel->deleteLater();
        itemModel = nullptr;
    }
}
