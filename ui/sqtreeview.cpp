#include "ui/sqtreeview.h"

#include "dam/damregisters.h"
#include "dam/defdevinf.h"
#include "halvorolog.h"

#include <QAction>
#include <QBrush>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStandardItem>
#include <QStandardItemModel>

#include <cstring>

namespace {
// The tree reports under the connection's tag: it is the connection's view of the module.
const char *const kLogTag = "ConnectDev";

enum Column { ColName = 0, ColChannel = 1, ColValue = 2 };

constexpr int kChannelWidth = 50;
constexpr int kValueWidth = 100;

// Told apart from the grey of old values and from every curve colour.
const QColor kStuckBackground(255, 221, 153);

// nameChars is a fixed field, not a C string: a 16-character name has no NUL at all.
QString nameText(const DefDevInf *devInf)
{
    const char *chars = devInf->nameChars;
    const int size = int(sizeof(devInf->nameChars));
    const void *nul = std::memchr(chars, '\0', size_t(size));
    const int len = nul ? int(static_cast<const char *>(nul) - chars) : size;
    return QString::fromUtf8(chars, len);
}

QStandardItem *readOnlyItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

// Each write makes the model announce a change (even an empty value for a role the item never
// had), and the view repaints for it; most calls change nothing.
void setRole(QStandardItem *item, int role, const QVariant &value)
{
    if (item->data(role) != value)
        item->setData(value, role);
}

// A short stretch of the curve's line, long enough for two dashes of a dashed pen.
QPixmap swatch(const QPen &pen)
{
    QPixmap pixmap(24, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(pen);
    painter.drawLine(QPointF(0, 6), QPointF(24, 6));
    return pixmap;
}

int aiChannels(const DefDevInf *dev)
{
    return qMin(int(dev->aiCount), dev->aiList.size());
}
} // namespace

SQTreeView::SQTreeView(QWidget *parent) : QTreeView(parent)
{
    // Every row is one line of the same font. Told so, the view no longer lays out a changed
    // cell's text again just to learn its row's height, several times a second per channel.
    setUniformRowHeights(true);
    // A display of readings: a double click must not offer to type over one.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    heldRepaint.setSingleShot(true);
    connect(&heldRepaint, &QTimer::timeout, this, &SQTreeView::repaintHeld);
    connect(&ageCheck, &QTimer::timeout, this, &SQTreeView::checkAge);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SQTreeView::showModuleMenu);

    monotonicRef.start();
    monotonicMs = [this] { return monotonicRef.elapsed(); };
    wallNow = [] { return QDateTime::currentDateTime(); };
}

void SQTreeView::setClock(std::function<qint64()> monotonicClock,
                          std::function<QDateTime()> wallClock)
{
    monotonicMs = std::move(monotonicClock);
    wallNow = std::move(wallClock);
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
    if (!devInf)
        return;
    for (const Shown &s : qAsConst(shownDevs)) {
        if (s.dev == devInf)
            return;
    }

    if (!itemModel) {
        itemModel = new QStandardItemModel(this);
        itemModel->setHorizontalHeaderLabels({QString(), tr("通道号"), tr("状态")});
    }

    const int row = shownDevs.size();
    const QString name = nameText(devInf);
    QStandardItem *devItem = readOnlyItem(name);
    devItem->setToolTip(name);
    itemModel->setItem(row, ColName, devItem);

    Shown shown;
    shown.dev = devInf;
    shown.aiRows = aiChannels(devInf);
    for (int ch = 0; ch < shown.aiRows; ++ch) {
        const double value = devInf->aiList.at(ch)->value;
        devItem->appendRow({readOnlyItem(QString()), readOnlyItem(QString::number(ch)),
                            readOnlyItem(QString::number(value, 'g', 6))});
    }
    // Their states come with the first digital read.
    shown.diRows = qMax(0, int(devInf->diCount));
    for (int di = 0; di < shown.diRows; ++di) {
        devItem->appendRow({readOnlyItem(QString()), readOnlyItem(QStringLiteral("DI%1").arg(di)),
                            readOnlyItem(QString())});
    }
    // The identity read just answered: the age of the values counts from here.
    shown.lastGoodMs = monotonicMs();
    shown.lastGoodTime = wallNow();
    shownDevs.append(shown);
    paintSwatches(row);

    setModel(itemModel);
    const QModelIndex devIndex = itemModel->index(row, ColName);
    setCurrentIndex(devIndex);
    expand(devIndex);

    setColumnWidth(ColChannel, kChannelWidth);
    setColumnWidth(ColValue, kValueWidth);
    // Wide enough for the whole name at the window's first size; the name is cut only when
    // the user narrows the column.
    setColumnWidth(ColName, sizeHintForColumn(ColName));

    if (!ageCheck.isActive())
        ageCheck.start(kAgeCheckMs);
    LOG_INFO(kLogTag) << "add disDevInf to Tree";
}

void SQTreeView::refreshAiDisDevInf(DefDevInf *devInf)
{
    if (!devInf || !itemModel)
        return;
    const int row = rowOf(devInf);
    if (row < 0)
        return;

    Shown &shown = shownDevs[row];
    const int channels = aiChannels(devInf);
    QVector<float> values(channels);
    for (int ch = 0; ch < channels; ++ch)
        values[ch] = devInf->aiList.at(ch)->value;
    for (int ch = 0; ch < qMin(channels, shown.aiRows); ++ch) {
        // A block may report more channels than it had rows when it was added.
        QStandardItem *item = valueItem(row, ch);
        if (!item)
            continue;
        const QString text = QString::number(double(values.at(ch)), 'f', 3);
        // An unchanged cell is left alone: every write makes the view shape its text again,
        // and most channels hold their value from one poll to the next.
        if (item->data(Qt::DisplayRole).toString() != text)
            item->setData(text, Qt::DisplayRole);
    }

    const qint64 now = monotonicMs();
    // After a silence the module's sensors start with a clean record.
    bool marksChanged = shown.stale && shown.watch.restart();
    marksChanged = shown.watch.feed(values, now) || marksChanged;
    shown.lastGoodMs = now;
    shown.lastGoodTime = wallNow();
    if (shown.stale)
        setRowStale(row, false);
    else if (marksChanged)
        markValues(row);

    LOG_INFO(kLogTag) << "refresh AI disDevInf to Tree";
}

void SQTreeView::refreshDiDisDevInf(DefDevInf *devInf, const QVector<quint16> &states)
{
    if (!devInf || !itemModel)
        return;
    for (int row = 0; row < shownDevs.size(); ++row) {
        const Shown &shown = shownDevs.at(row);
        if (shown.dev != devInf)
            continue;
        for (int di = 0; di < qMin(shown.diRows, states.size()); ++di) {
            QStandardItem *item = valueItem(row, shown.aiRows + di);
            const QString text = states.at(di) ? QStringLiteral("1") : QStringLiteral("0");
            if (item && item->data(Qt::DisplayRole).toString() != text)
                item->setData(text, Qt::DisplayRole);
        }
        return;
    }
}

void SQTreeView::diReading_slot(const Reading &reading)
{
    // Only a block on show is taken (refreshDiDisDevInf compares before reading through it).
    if (reading.isAnalog() || reading.di.isEmpty())
        return;
    refreshDiDisDevInf(reading.module, reading.di);
}

int SQTreeView::rowOf(const DefDevInf *devInf) const
{
    for (int row = 0; row < shownDevs.size(); ++row) {
        if (shownDevs.at(row).dev == devInf)
            return row;
    }
    return -1;
}

void SQTreeView::removeDisDevInf(DefDevInf *devInf)
{
    const int row = rowOf(devInf);
    if (row < 0)
        return;
    if (shownDevs.size() == 1) {
        clearDisDevInf();
        return;
    }
    shownDevs.removeAt(row);
    itemModel->removeRow(row);
}

void SQTreeView::setModuleLabel(DefDevInf *devInf, const QString &label)
{
    const int row = rowOf(devInf);
    QStandardItem *devItem = row < 0 ? nullptr : itemModel->item(row, ColName);
    if (!devItem)
        return;
    const QString text = label.isEmpty() ? nameText(devInf) : label;
    shownDevs[row].label = label;
    setRole(devItem, Qt::DisplayRole, text);
    setRole(devItem, Qt::ToolTipRole, text);
    // Wide enough for the longer name, as when the row was added.
    setColumnWidth(ColName, qMax(columnWidth(ColName), sizeHintForColumn(ColName)));
}

void SQTreeView::showModuleMenu(const QPoint &pos)
{
    QModelIndex index = indexAt(pos);
    while (index.parent().isValid())
        index = index.parent();
    if (!index.isValid() || index.row() >= shownDevs.size())
        return;
    DefDevInf *dev = shownDevs.at(index.row()).dev;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(tr("关闭此设备")), &QAction::triggered, this, [this, dev] {
        // The module may have gone while the menu was open.
        if (rowOf(dev) >= 0)
            emit closeModuleRequested_sig(dev);
    });
    // Not exec(): the tree keeps showing readings while the menu is up.
    menu->popup(viewport()->mapToGlobal(pos));
}

void SQTreeView::clearDisDevInf()
{
    shownDevs.clear();
    ageCheck.stop();
    if (itemModel) {
        itemModel->clear();
        itemModel->deleteLater();
        itemModel = nullptr;
    }
}

void SQTreeView::setChannelPens(PenOf penOf)
{
    channelPen = std::move(penOf);
    for (int row = 0; row < shownDevs.size(); ++row)
        paintSwatches(row);
}

void SQTreeView::paintSwatches(int row)
{
    QStandardItem *devItem = itemModel ? itemModel->item(row, ColName) : nullptr;
    if (!devItem)
        return;
    const Shown &shown = shownDevs.at(row);
    for (int ch = 0; ch < shown.aiRows; ++ch) {
        QStandardItem *item = devItem->child(ch, ColChannel);
        if (!item)
            continue;
        const QPen pen = channelPen ? channelPen(shown.dev, ch) : QPen(Qt::NoPen);
        const QVariant kept = pen.style() == Qt::NoPen ? QVariant() : QVariant(pen);
        // A pixmap never compares equal to another, so the pen tells whether to paint anew.
        if (item->data(kSwatchPenRole) == kept)
            continue;
        item->setData(kept, kSwatchPenRole);
        item->setData(kept.isValid() ? QVariant(swatch(pen)) : QVariant(), Qt::DecorationRole);
    }
}

void SQTreeView::checkAge()
{
    const qint64 now = monotonicMs();
    for (int row = 0; row < shownDevs.size(); ++row) {
        const Shown &shown = shownDevs.at(row);
        if (!shown.stale && now - shown.lastGoodMs > kStaleAfterMs)
            setRowStale(row, true);
    }
}

void SQTreeView::setRowStale(int row, bool on)
{
    shownDevs[row].stale = on;
    markValues(row);
}

void SQTreeView::setStale(bool on, const QDateTime &lastGood)
{
    for (int row = 0; row < shownDevs.size(); ++row) {
        shownDevs[row].lastGoodTime = lastGood;
        setRowStale(row, on);
    }
}

bool SQTreeView::isStale() const
{
    for (const Shown &shown : shownDevs) {
        if (shown.stale)
            return true;
    }
    return false;
}

bool SQTreeView::isStale(const DefDevInf *devInf) const
{
    const int row = rowOf(devInf);
    return row >= 0 && shownDevs.at(row).stale;
}

QStandardItem *SQTreeView::valueItem(int row, int child) const
{
    QStandardItem *devItem = itemModel ? itemModel->item(row, ColName) : nullptr;
    return devItem ? devItem->child(child, ColValue) : nullptr;
}

void SQTreeView::markValues(int row)
{
    const Shown &shown = shownDevs.at(row);
    const bool stale = shown.stale;
    const QString staleTip =
        tr("最后更新 %1").arg(shown.lastGoodTime.toString(QStringLiteral("hh:mm:ss")));
    const QVariant grey = stale ? QVariant(QBrush(Qt::gray)) : QVariant();
    for (int child = 0; child < shown.aiRows + shown.diRows; ++child) {
        QStandardItem *item = valueItem(row, child);
        if (!item)
            continue;
        const bool stuck = child < shown.aiRows && shown.watch.isStuck(child);
        setRole(item, Qt::ForegroundRole, grey);
        setRole(item, Qt::BackgroundRole, stuck ? QVariant(QBrush(kStuckBackground)) : QVariant());
        const QString tip = stale ? staleTip : stuck ? tr("10 分钟无变化") : QString();
        setRole(item, Qt::ToolTipRole, tip.isEmpty() ? QVariant() : QVariant(tip));
    }
}
