/*
 * Feeds hand-built module blocks to a tree widget and reads back what its model, its pixels and
 * its menus make of them. A block enters through addDisDevInf, which gives it a top-level row with
 * its analog channels and then its digital inputs below; later refreshAiDisDevInf and
 * diReading_slot rewrite the value column, and the tests read the cells through the model's roles.
 * Captured log lines tell a call that took effect from one that was ignored. Tests of ageing swap
 * the view's clocks for one moved by hand, so minutes pass without waiting.
 */
#include "dam/defdevinf.h"
#include "ui/channelwatch.h"
#include "ui/sqtreeview.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QStandardItemModel>
#include <QtTest>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {
// A global because a Qt message handler is a plain function and can carry no state of its own.
// init() empties it, so the counts belong to one test or data row.
QStringList g_logLines;

// Keeps the messages of the category "log" and drops the rest, so a warning from Qt neither
// disturbs the counts nor reaches the output while this is installed.
void captureLog(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    if (qstrcmp(ctx.category, "log") == 0)
        g_logLines << msg;
}

// Matches both ends of a line and leaves its middle free. The result is the number since the last
// clear of g_logLines, so tests compare it with an exact count to catch a message written twice.
int countLog(const char *what)
{
    int n = 0;
    for (const QString &line : qAsConst(g_logLines)) {
        if (line.startsWith(QLatin1String("ConnectDev , ")) && line.endsWith(QLatin1String(what)))
            ++n;
    }
    return n;
}

// Blocks are built in memory pre-filled with non-zero bytes, so a name read that runs past the
// 16-byte field picks up visible garbage instead of stopping at a zero by luck.
struct BlockDeleter
{
    // The counterpart of makeBlock(): the object was placed into raw memory, so its destructor is
    // run by hand before the memory goes back the way it was obtained. A plain delete would not
    // pair with that allocation.
    void operator()(DefDevInf *dev) const
    {
        dev->~DefDevInf();
        ::operator delete(static_cast<void *>(dev));
    }
};
using Block = std::unique_ptr<DefDevInf, BlockDeleter>;

// Builds a module as the view would get it from a connection: name bytes, one AiChannel for each
// value, and the two counts. The name is cut to the field's size and gets no terminator, so a
// 16-byte name fills the field to its last byte.
Block makeBlock(const QByteArray &nameBytes, const QList<float> &values, int diCount = 0)
{
    void *raw = ::operator new(sizeof(DefDevInf));
    // The fill has to come before the constructor runs; afterwards it would overwrite members
    // already built, the channel list among them.
    std::memset(raw, 'Z', sizeof(DefDevInf));
    Block dev(new (raw) DefDevInf);
    std::memcpy(dev->nameChars, nameBytes.constData(),
                size_t(qMin(nameBytes.size(), int(sizeof(dev->nameChars)))));
    // The count is stored apart from the list, so a test that appends a channel later has to raise
    // both.
    dev->aiCount = qint16(values.size());
    for (float v : values) {
        auto *ch = new AiChannel;
        ch->value = v;
        dev->aiList.append(ch);
    }
    dev->diCount = qint16(diCount);
    dev->valid = true;
    return dev;
}

// An index that does not exist also gives an empty string, so a check for an empty cell means
// something only next to a check of the row count.
QString text(const QAbstractItemModel *m, int row, int col, const QModelIndex &parent = {})
{
    return m->index(row, col, parent).data(Qt::DisplayRole).toString();
}

// A clock the test moves by hand: the monotonic count and the wall time move together.
struct FakeClock
{
    qint64 ms = 0;
    QDateTime wall = QDateTime(QDate(2026, 3, 1), QTime(8, 15, 30));
    // Both clocks move by the same step: advance(1500) from the start gives ms 1500 and a wall
    // time of 08:15:31.500, which a tooltip shows as 08:15:31.
    void advance(qint64 by)
    {
        ms += by;
        wall = wall.addMSecs(by);
    }
    // The two functions point back to this object, so it has to stay where it is while the view
    // asks for the time. The tests attach it before the first add, so no time of the real clock
    // mixes with the fake one.
    void attach(SQTreeView &view)
    {
        view.setClock([this] { return ms; }, [this] { return wall; });
    }
};

// The position in states is the input's number: {0, 1, 5} reports DI0, DI1 and DI2. The other
// members keep what Reading gives them by default.
Reading diReply(DefDevInf *dev, const QVector<quint16> &states)
{
    Reading r;
    r.module = dev;
    r.di = states;
    return r;
}
} // namespace

// Qt Test runs the private slots as tests, with three exceptions: init and cleanup frame each test
// and each data row, and a slot ending in _data supplies the rows for the test of the same name.
class TstSQTreeView : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        g_logLines.clear();
        qInstallMessageHandler(captureLog);
    }
    // Null puts Qt's default handler back. It runs after a failed test too, so one failure does
    // not leave the capture installed.
    void cleanup() { qInstallMessageHandler(nullptr); }

    // Checks the whole result of a single add: the model and its owner, the headers, the texts,
    // the selection and the widths.
    void addBuildsRowsHeadersAndWidths()
    {
        SQTreeView view;
        auto dev = makeBlock("HV-DAM8", {1.5f, -2.0f, 0.0f});
        view.addDisDevInf(dev.get());

        const QAbstractItemModel *m = view.model();
        QVERIFY(qobject_cast<const QStandardItemModel *>(m));
        // The view is the model's parent, so a model still in place is deleted together with the
        // view.
        QCOMPARE(m->parent(), &view);
        QCOMPARE(m->columnCount(), 3);
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QString());
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("通道号"));
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("状态"));

        QCOMPARE(m->rowCount(), 1);
        QCOMPARE(text(m, 0, 0), QStringLiteral("HV-DAM8"));
        const QModelIndex devIndex = m->index(0, 0);
        QCOMPARE(m->rowCount(devIndex), 3);
        // An add writes the short form of a number, so -2.0 reads "-2"; three fixed decimals come
        // only with a refresh. Other tests use this difference to tell whether a cell has been
        // refreshed.
        const QStringList values = {"1.5", "-2", "0"};
        for (int ch = 0; ch < 3; ++ch) {
            QCOMPARE(text(m, ch, 0, devIndex), QString());
            QCOMPARE(text(m, ch, 1, devIndex), QString::number(ch));
            QCOMPARE(text(m, ch, 2, devIndex), values.at(ch));
        }

        // An added module becomes the current row and is opened at once, so its channels are
        // visible without a click.
        QCOMPARE(view.currentIndex(), devIndex);
        QVERIFY(view.isExpanded(devIndex));
        QCOMPARE(view.columnWidth(1), 50);
        // The value column takes whatever room the other two leave.
        QVERIFY(view.columnWidth(2) >= 100);
        QCOMPARE(countLog("add disDevInf to Tree"), 1);
    }

    // The two columns hold the same value in the two formats: six significant digits on add, three
    // decimals on refresh. 1234567 therefore turns to 1.23457e+06 first and to 1234567.000 later,
    // while 0.0001 is visible on add and reads 0.000 after a refresh.
    void valueFormats_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("refreshed");
        QTest::newRow("whole") << 3.0f << "3"
                               << "3.000";
        QTest::newRow("tiny") << 0.0001f << "0.0001"
                              << "0.000";
        QTest::newRow("half") << 12.5f << "12.5"
                              << "12.500";
        QTest::newRow("negative") << -1.25f << "-1.25"
                                  << "-1.250";
        QTest::newRow("seven digits") << 1234567.0f << "1.23457e+06"
                                      << "1234567.000";
    }
    void valueFormats()
    {
        QFETCH(float, value);
        QFETCH(QString, added);
        QFETCH(QString, refreshed);

        SQTreeView view;
        auto dev = makeBlock("M", {value});
        view.addDisDevInf(dev.get());
        const QModelIndex devIndex = view.model()->index(0, 0);
        QCOMPARE(text(view.model(), 0, 2, devIndex), added);

        // The value has not moved since the add; the text changes all the same because a refresh
        // writes the other format.
        view.refreshAiDisDevInf(dev.get());
        QCOMPARE(text(view.model(), 0, 2, devIndex), refreshed);
        QCOMPARE(countLog("refresh AI disDevInf to Tree"), 1);
    }

    // Polls change the values many times a second: the model follows every one, the screen
    // at most a few times a second, and the last value of a burst is always painted.
    void repaintsArePacedButTheLastValueIsShown()
    {
        SQTreeView view;
        auto dev = makeBlock("M", {1.0f});
        view.addDisDevInf(dev.get());
        view.resize(300, 200);
        view.show();
        // A window that is not exposed gets no paint events, and the counts below would stay at
        // zero.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QModelIndex cell = view.model()->index(0, 2, view.model()->index(0, 0));

        // Counts the paints and notes what the model held at each one. An event filter sees the
        // event before the widget does, so painted is the text that this very paint is about to
        // draw.
        struct PaintWatch : QObject
        {
            QModelIndex cell;
            int paints = 0;
            QString painted;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint) {
                    ++paints;
                    painted = cell.data(Qt::DisplayRole).toString();
                }
                // False lets the paint go on to the view; true would swallow it and leave the
                // screen as it was.
                return false;
            }
        } watch;
        watch.cell = cell;
        // An item view draws its cells on the viewport, so the filter sits there and not on the
        // view itself.
        view.viewport()->installEventFilter(&watch);
        // Asks for one paint on purpose and waits for it, which shows that the filter works before
        // the counter is reset.
        view.viewport()->update();
        QTRY_VERIFY(watch.paints > 0);
        QTest::qWait(SQTreeView::kRepaintMs); // a measuring window starts with nothing held
        watch.paints = 0;

        QElapsedTimer burst;
        burst.start();
        int changes = 0;
        // Changes the value about every 10 ms for two repaint intervals. Each turn expects the
        // model to hold the new text as soon as the refresh returns; only the painting may lag
        // behind.
        for (float v = 2; burst.elapsed() < 2 * SQTreeView::kRepaintMs; v += 1) {
            dev->aiList[0]->value = v;
            view.refreshAiDisDevInf(dev.get());
            QCOMPARE(cell.data(Qt::DisplayRole).toString(), QString::number(double(v), 'f', 3));
            ++changes;
            QTest::qWait(10);
        }
        const QString newest = cell.data(Qt::DisplayRole).toString();
        // The last change can fall into the pause between two paints, so the check waits for the
        // paint that brings it to the screen.
        QTRY_COMPARE(watch.painted, newest);
        // Guards the limit below: with only a handful of changes, few paints would prove nothing
        // about the pacing.
        QVERIFY2(changes >= 20, "the burst was too slow to show anything");
        // Paints at least one interval apart fit three times into a window of two intervals, at 0,
        // 1 and 2, which leaves one to spare. Unpaced, 20 or more changes would bring far more.
        QVERIFY2(
            watch.paints <= 4,
            qPrintable(QStringLiteral("%1 paints for %2 changes").arg(watch.paints).arg(changes)));
    }

    // Follows two channels through a refresh and then counts the model's change signals, since an
    // unneeded write shows up there and not in the text.
    void refreshWritesTheNewValues()
    {
        SQTreeView view;
        auto dev = makeBlock("M", {1.0f, 2.0f});
        view.addDisDevInf(dev.get());
        dev->aiList[0]->value = 7.25f;
        dev->aiList[1]->value = -0.5f;
        view.refreshAiDisDevInf(dev.get());
        const QModelIndex devIndex = view.model()->index(0, 0);
        QCOMPARE(text(view.model(), 0, 2, devIndex), QStringLiteral("7.250"));
        QCOMPARE(text(view.model(), 1, 2, devIndex), QStringLiteral("-0.500"));
        // The channel numbers stay as they were.
        QCOMPARE(text(view.model(), 1, 1, devIndex), QStringLiteral("1"));

        // A cell is rewritten only when its text changes: a value that moved below the
        // shown precision, or did not move, costs the view nothing.
        QSignalSpy changed(view.model(), &QAbstractItemModel::dataChanged);
        view.refreshAiDisDevInf(dev.get());
        // 7.2501 with three decimals is still 7.250: the number differs but the text does not, so
        // no signal may follow.
        dev->aiList[0]->value = 7.2501f;
        view.refreshAiDisDevInf(dev.get());
        QCOMPARE(changed.count(), 0);
        dev->aiList[1]->value = 3.0f;
        view.refreshAiDisDevInf(dev.get());
        // Channel 0 still reads 7.250 and is left alone; the one signal has to name the value cell
        // of channel 1, which went from -0.500 to 3.000.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), view.model()->index(1, 2, devIndex));
        QCOMPARE(text(view.model(), 1, 2, devIndex), QStringLiteral("3.000"));
    }

    void nameText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("HV-DAM8") << "HV-DAM8";
        // The length 5 is given because a byte array made from the literal alone would end at the
        // NUL, and the CD behind it would never get into the block.
        QTest::newRow("stops at first NUL") << QByteArray("AB\0CD", 5) << "AB";
        // Uses up the whole field, so no terminator follows and only the field's size can end the
        // read.
        QTest::newRow("sixteen bytes, no NUL")
            << QByteArray("ABCDEFGHIJKLMNOP") << "ABCDEFGHIJKLMNOP";
        // Four characters of three bytes each, 12 bytes in the field; the name comes out right
        // only if it is decoded as UTF-8 and not byte by byte.
        QTest::newRow("utf-8") << QByteArray("温度模块") << QStringLiteral("温度模块");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void nameText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        SQTreeView view;
        auto dev = makeBlock(bytes, {});
        view.addDisDevInf(dev.get());
        QCOMPARE(text(view.model(), 0, 0), shown);
    }

    // Goes through the calls that have nothing to act on: a null block, a block not shown, a clear
    // of an empty tree and a second add of the same block. The log has to stay silent for them as
    // well as the rows.
    void ignoredCallsChangeNothingAndLogNothing()
    {
        SQTreeView view;
        auto dev = makeBlock("M", {1.0f});
        auto other = makeBlock("N", {2.0f});

        view.addDisDevInf(nullptr);
        view.refreshAiDisDevInf(nullptr);
        view.refreshAiDisDevInf(dev.get());
        view.clearDisDevInf(); // before any add
        // Before the first add the view may have no model at all or an empty one; both are
        // accepted here.
        QVERIFY(view.model() == nullptr || view.model()->rowCount() == 0);
        QVERIFY(g_logLines.isEmpty());

        view.addDisDevInf(dev.get());
        view.addDisDevInf(dev.get());
        QCOMPARE(view.model()->rowCount(), 1);
        QCOMPARE(countLog("add disDevInf to Tree"), 1);

        view.refreshAiDisDevInf(other.get()); // never shown
        QCOMPARE(countLog("refresh AI disDevInf to Tree"), 0);
        // The text "1" is the form written on add. Had the other block's refresh reached this row,
        // the cell would show three decimals.
        QCOMPARE(text(view.model(), 0, 2, view.model()->index(0, 0)), QStringLiteral("1"));
    }

    // A module with neither analog nor digital channels still gets its row, its selection and its
    // open state.
    void blockWithoutChannelsIsCurrentAndExpanded()
    {
        SQTreeView view;
        auto dev = makeBlock("EMPTY", {});
        view.addDisDevInf(dev.get());
        const QModelIndex devIndex = view.model()->index(0, 0);
        QCOMPARE(view.model()->rowCount(), 1);
        QCOMPARE(view.model()->rowCount(devIndex), 0);
        QCOMPARE(view.currentIndex(), devIndex);
        QVERIFY(view.isExpanded(devIndex));
        // A refresh with no cell to write still counts as done and is logged, since what matters
        // is that the block is shown.
        view.refreshAiDisDevInf(dev.get());
        QCOMPARE(countLog("refresh AI disDevInf to Tree"), 1);
    }

    // The channel rows are fixed when a module is added. A block that has grown since then must
    // not make a refresh write past them, and the channels that do have rows are still updated.
    void moreChannelsAtRefreshThanRows()
    {
        SQTreeView view;
        auto dev = makeBlock("M", {1.0f, 2.0f});
        view.addDisDevInf(dev.get());
        // List and count grow together, so an index below aiCount stays inside the list. The third
        // channel simply gets no row.
        dev->aiList.append(new AiChannel{9.0f, {}});
        dev->aiCount = 3;
        dev->aiList[1]->value = 4.0f;
        view.refreshAiDisDevInf(dev.get());
        const QModelIndex devIndex = view.model()->index(0, 0);
        QCOMPARE(view.model()->rowCount(devIndex), 2);
        QCOMPARE(text(view.model(), 1, 2, devIndex), QStringLiteral("4.000"));
    }

    void clearThenRefreshIsIgnoredAndReaddStartsAtRowZero()
    {
        SQTreeView view;
        auto first = makeBlock("FIRST", {1.0f});
        auto second = makeBlock("SECOND", {2.0f, 3.0f});
        view.addDisDevInf(first.get());
        view.addDisDevInf(second.get());
        // Turns null by itself when the model is destroyed, which makes the deletion visible
        // without touching freed memory.
        QPointer<QAbstractItemModel> oldModel = view.model();

        view.clearDisDevInf();
        QCOMPARE(view.model()->rowCount(), 0);
        // Forgets the messages so far, so that the next check sees the refresh alone and the count
        // at the end covers only the second add.
        g_logLines.clear();
        view.refreshAiDisDevInf(first.get());
        QVERIFY(g_logLines.isEmpty());
        QTRY_VERIFY(oldModel.isNull()); // deferred deletion

        view.addDisDevInf(second.get());
        const QAbstractItemModel *m = view.model();
        QVERIFY(m != nullptr);
        // SECOND stood in row 1 before the clear and is now in row 0: the old row numbers are gone
        // with the old model.
        QCOMPARE(m->rowCount(), 1);
        QCOMPARE(text(m, 0, 0), QStringLiteral("SECOND"));
        QCOMPARE(m->rowCount(m->index(0, 0)), 2);
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("通道号"));
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("状态"));
        QCOMPARE(view.currentIndex(), m->index(0, 0));
        QCOMPARE(countLog("add disDevInf to Tree"), 1);
    }

    // The old model is deleted later, from the event loop. That pending deletion has to hit the
    // old model only, not the one that the new add has put into the view by then.
    void readdBeforeTheOldModelIsDeleted()
    {
        // The main window may reconnect within the same event-loop pass as the clear.
        SQTreeView view;
        auto dev = makeBlock("M", {1.0f});
        view.addDisDevInf(dev.get());
        view.clearDisDevInf();
        view.addDisDevInf(dev.get());
        QTest::qWait(0);
        // Deferred deletions are carried out here by request, because a short wait alone need not
        // do it. Only after that do the checks show that the new model has survived.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(view.model() != nullptr);
        QCOMPARE(view.model()->rowCount(), 1);
        QCOMPARE(text(view.model(), 0, 0), QStringLiteral("M"));
    }

    // Two modules side by side: the later one is current, both stay open, and each refresh keeps
    // to its own rows.
    void secondBlockHasItsOwnRowAndRefresh()
    {
        SQTreeView view;
        auto first = makeBlock("FIRST", {1.0f, 2.0f});
        auto second = makeBlock("SECOND", {5.0f});
        view.addDisDevInf(first.get());
        view.addDisDevInf(second.get());

        const QAbstractItemModel *m = view.model();
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(text(m, 0, 0), QStringLiteral("FIRST"));
        QCOMPARE(text(m, 1, 0), QStringLiteral("SECOND"));
        const QModelIndex firstIndex = m->index(0, 0);
        const QModelIndex secondIndex = m->index(1, 0);
        QCOMPARE(view.currentIndex(), secondIndex);
        QVERIFY(view.isExpanded(firstIndex));
        QVERIFY(view.isExpanded(secondIndex));

        // Only SECOND gets three decimals; FIRST still shows "1" and "2" from its add, so a write
        // to the wrong module would be seen.
        view.refreshAiDisDevInf(second.get());
        QCOMPARE(text(m, 0, 2, secondIndex), QStringLiteral("5.000"));
        QCOMPARE(text(m, 0, 2, firstIndex), QStringLiteral("1"));
        QCOMPARE(text(m, 1, 2, firstIndex), QStringLiteral("2"));

        view.refreshAiDisDevInf(first.get());
        QCOMPARE(text(m, 1, 2, firstIndex), QStringLiteral("2.000"));
        QCOMPARE(countLog("refresh AI disDevInf to Tree"), 2);
    }
    // The name is never cut at the tree's first size, however long a module may call itself.
    void nameFitsItsColumnAndIsItsTooltip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("short") << QByteArray("HV-DAM8");
        // Eight wide letters after eight other characters make up the full 16 bytes, which asks
        // for about as much room as a name in plain letters can.
        QTest::newRow("sixteen characters") << QByteArray("HV-DAM8-WWWWWWWW");
        QTest::newRow("utf-8") << QByteArray("温度模块");
    }
    void nameFitsItsColumnAndIsItsTooltip()
    {
        QFETCH(QByteArray, bytes);
        SQTreeView view;
        view.resize(271, 400); // the main window's tree at its first size
        auto dev = makeBlock(bytes, {1.0f, 2.0f});
        view.addDisDevInf(dev.get());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QModelIndex devIndex = view.model()->index(0, 0);
        const QString name = QString::fromUtf8(bytes);
        QCOMPARE(devIndex.data(Qt::ToolTipRole).toString(), name);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        // The width the delegate asks for to draw the whole name. It is compared with the item's
        // own rectangle, which leaves out the tree's indentation, so the test measures the room
        // the text really has.
        const int needed = view.itemDelegate()->sizeHint(option, devIndex).width();
        QVERIFY2(view.visualRect(devIndex).width() >= needed,
                 qPrintable(QStringLiteral("%1 px for a name of %2 px")
                                .arg(view.visualRect(devIndex).width())
                                .arg(needed)));
    }

    void noCellOpensAnEditor()
    {
        SQTreeView view;
        // One analog channel and one digital input, so the cells below cover a name, a channel
        // number and both kinds of value.
        auto dev = makeBlock("HV-DAM8", {1.0f}, 1);
        view.addDisDevInf(dev.get());
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QModelIndex devIndex = view.model()->index(0, 0);
        const QModelIndexList cells = {devIndex, view.model()->index(0, 1, devIndex),
                                       view.model()->index(0, 2, devIndex),
                                       view.model()->index(1, 2, devIndex)};
        for (const QModelIndex &cell : cells) {
            // The flag is a matter of the item, while click, double click and F2 try the ways in
            // which a view starts an edit; both are checked for each cell.
            QVERIFY(!(cell.flags() & Qt::ItemIsEditable));
            const QPoint at = view.visualRect(cell).center();
            QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::keyClick(&view, Qt::Key_F2);
            // An open editor is a line edit on the viewport, and it takes the focus.
            QVERIFY(view.viewport()->findChildren<QLineEdit *>().isEmpty());
            QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        }
    }

    void digitalInputsFollowTheAnalogRows()
    {
        SQTreeView view;
        auto dev = makeBlock("HV-DAM8", {1.0f, 2.0f}, 3);
        // Never added to the tree. It has as many inputs as the module shown, so a report that was
        // applied without looking at the module would fit and be noticed.
        auto other = makeBlock("OTHER", {}, 3);
        view.addDisDevInf(dev.get());
        const QAbstractItemModel *m = view.model();
        const QModelIndex devIndex = m->index(0, 0);
        // Two analog rows and three digital ones. Input n stands in row 2 + n and is labelled from
        // zero, so DI0 is in row 2.
        QCOMPARE(m->rowCount(devIndex), 5);
        QCOMPARE(text(m, 1, 1, devIndex), QStringLiteral("1"));
        for (int di = 0; di < 3; ++di) {
            QCOMPARE(text(m, 2 + di, 1, devIndex), QStringLiteral("DI%1").arg(di));
            QCOMPARE(text(m, 2 + di, 2, devIndex), QString()); // no state read yet
        }

        // The connection's report, as it reaches the tree.
        view.diReading_slot(diReply(dev.get(), {0, 1, 5}));
        QCOMPARE(text(m, 2, 2, devIndex), QStringLiteral("0"));
        QCOMPARE(text(m, 3, 2, devIndex), QStringLiteral("1"));
        // The module reported 5 for this input; the cell shows "1", as it does for a reported 1.
        QCOMPARE(text(m, 4, 2, devIndex), QStringLiteral("1"));

        // Another module's states and an analog refresh leave them alone.
        view.diReading_slot(diReply(other.get(), {1, 0, 0}));
        view.refreshAiDisDevInf(dev.get());
        QCOMPARE(text(m, 2, 2, devIndex), QStringLiteral("0"));
        QCOMPARE(text(m, 3, 2, devIndex), QStringLiteral("1"));
        QCOMPARE(text(m, 1, 2, devIndex), QStringLiteral("2.000"));
    }

    // Each channel row wears its curve's pen, dashes included, in the rows shown and in those
    // added later; a digital input has none.
    void channelRowsShowTheirCurvePen()
    {
        SQTreeView view;
        auto first = makeBlock("FIRST", {1.0f, 2.0f, 3.0f}, 1);
        auto second = makeBlock("SECOND", {4.0f, 5.0f});
        // The second module's curves reuse colours with dashes, as the chart's do past its
        // palette.
        const DefDevInf *secondDev = second.get();
        // The hue depends on module and channel: FIRST gets 0, 40 and 80, SECOND 200 and 240. With
        // the dashes on top, a swatch taken from the wrong channel or module cannot pass.
        const auto pens = [secondDev](const DefDevInf *module, int ch) {
            QPen pen(QColor::fromHsv(ch * 40 + (module == secondDev ? 200 : 0), 200, 200), 2);
            pen.setStyle(module == secondDev ? Qt::DashLine : Qt::SolidLine);
            return pen;
        };
        view.addDisDevInf(first.get());
        const QAbstractItemModel *m = view.model();
        const QModelIndex firstIndex = m->index(0, 0);
        QVERIFY(!m->index(0, 1, firstIndex).data(Qt::DecorationRole).isValid());

        // The order matters: FIRST is already in the tree when the pens arrive and SECOND is not,
        // so both ways to a swatch are tried.
        view.setChannelPens(pens);       // rows already shown
        view.addDisDevInf(second.get()); // rows added afterwards
        for (int row = 0; row < 2; ++row) {
            const QModelIndex devIndex = m->index(row, 0);
            const DefDevInf *module = row == 0 ? first.get() : second.get();
            for (int ch = 0; ch < module->aiCount; ++ch) {
                const QModelIndex item = m->index(ch, 1, devIndex);
                const QPen pen = pens(module, ch);
                QCOMPARE(item.data(SQTreeView::kSwatchPenRole).value<QPen>(), pen);
                // The swatch drawn: a line of the pen's colour, broken where it is dashed.
                const QImage image = item.data(Qt::DecorationRole).value<QPixmap>().toImage();
                QVERIFY(!image.isNull());
                // Counts the pixels of the pen's exact colour along the middle row of the picture.
                // A solid line fills the width, a dashed one leaves gaps.
                int inked = 0;
                for (int x = 0; x < image.width(); ++x)
                    inked += image.pixelColor(x, image.height() / 2).rgb() == pen.color().rgb();
                // Comes before the comparison with the width because an empty picture would also
                // have fewer inked pixels than its width and would pass as dashed.
                QVERIFY2(inked > 0, qPrintable(QString::number(inked)));
                QCOMPARE(inked < image.width(), pen.style() == Qt::DashLine);
            }
        }
        // Row 3 is FIRST's digital input, right after its three analog channels.
        QVERIFY(!m->index(3, 1, firstIndex).data(Qt::DecorationRole).isValid());
        QVERIFY(!m->index(3, 1, firstIndex).data(SQTreeView::kSwatchPenRole).isValid());

        // No pen, no swatch.
        view.setChannelPens([](const DefDevInf *, int) { return QPen(Qt::NoPen); });
        // Replacing the pens also has to take away a swatch that is already drawn.
        QVERIFY(!m->index(0, 1, firstIndex).data(Qt::DecorationRole).isValid());
    }

    // Two seconds without an analog read turn every value grey, with the time of the last one;
    // the next read brings them back.
    void valuesGreyWithoutReads()
    {
        SQTreeView view;
        FakeClock clock;
        clock.attach(view);
        auto dev = makeBlock("HV-DAM8", {1.0f}, 1);
        view.addDisDevInf(dev.get());
        view.diReading_slot(diReply(dev.get(), {1}));
        const QAbstractItemModel *m = view.model();
        const QModelIndex devIndex = m->index(0, 0);
        // One analog and one digital value. Both go grey together, although only analog reads
        // count for the age.
        const QModelIndexList values = {m->index(0, 2, devIndex), m->index(1, 2, devIndex)};

        // The read is set apart from the add, so the tooltip must show 08:15:31, the time of the
        // read, and not 08:15:30, when the module was added.
        clock.advance(1500);
        view.refreshAiDisDevInf(dev.get());
        const QString lastGood = clock.wall.toString(QStringLiteral("hh:mm:ss"));
        clock.advance(SQTreeView::kStaleAfterMs + 1);
        // Moving the fake clock wakes nothing in the view, so the check runs the event loop until
        // the view has looked at the time itself.
        QTRY_VERIFY(view.isStale());
        for (const QModelIndex &value : values) {
            QCOMPARE(value.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
            QCOMPARE(value.data(Qt::ToolTipRole).toString(),
                     QStringLiteral("最后更新 ") + lastGood);
        }

        clock.advance(1000);
        // One analog read clears the grey and the tooltip from both rows; the digital value comes
        // back without a new report.
        view.refreshAiDisDevInf(dev.get());
        QVERIFY(!view.isStale());
        for (const QModelIndex &value : values) {
            QVERIFY(!value.data(Qt::ForegroundRole).isValid());
            QVERIFY(!value.data(Qt::ToolTipRole).isValid());
        }
        // Cleared, nothing is left to judge.
        view.clearDisDevInf();
        clock.advance(60000);
        QVERIFY(!view.isStale());
    }

    // A reading that stays bit-identical for ten minutes of answered reads marks its channel.
    void stuckChannelIsMarked_data()
    {
        QTest::addColumn<QList<qint64>>("times"); // ms of each read
        QTest::addColumn<QList<float>>("values"); // channel 0 at each read
        QTest::addColumn<bool>("stuck");          // after the last

        const qint64 ten = ChannelWatch::kStuckAfterMs;
        QTest::newRow("identical for ten minutes")
            << QList<qint64>{0, ten / 2, ten} << QList<float>{3.5f, 3.5f, 3.5f} << true;
        // With the row above it this pins the limit: exactly the full time marks the channel, one
        // millisecond less does not.
        QTest::newRow("just short of it")
            << QList<qint64>{0, ten / 2, ten - 1} << QList<float>{3.5f, 3.5f, 3.5f} << false;
        // The value moves to 3.25 at the full time and is then held for only half of it, so the
        // count has to start at the change.
        QTest::newRow("a change restarts the count")
            << QList<qint64>{0, ten / 2, ten, ten + ten / 2}
            << QList<float>{3.5f, 3.5f, 3.25f, 3.25f} << false;
        // The two zeros are equal as numbers but differ in the sign bit, so each read counts as a
        // change.
        QTest::newRow("+0 and -0 differ in bits")
            << QList<qint64>{0, ten / 2, ten} << QList<float>{0.0f, -0.0f, 0.0f} << false;
        // NaN is unequal to itself as a number, so a comparison with == would see a change at
        // every read. Compared by bits it is a held value.
        QTest::newRow("NaN held") << QList<qint64>{0, ten / 2, ten}
                                  << QList<float>{std::numeric_limits<float>::quiet_NaN(),
                                                  std::numeric_limits<float>::quiet_NaN(),
                                                  std::numeric_limits<float>::quiet_NaN()}
                                  << true;
    }
    void stuckChannelIsMarked()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QList<float>, values);
        QFETCH(bool, stuck);

        SQTreeView view;
        FakeClock clock;
        clock.attach(view);
        auto dev = makeBlock("HV-DAM8", {values.first(), 7.0f});
        view.addDisDevInf(dev.get());
        for (int i = 0; i < times.size(); ++i) {
            // The times are absolute; subtracting the clock's reading makes steps of them, 0, then
            // half, then half again. No event loop runs between these reads, so timers in the view
            // get no turn during the jumps.
            clock.advance(times.at(i) - clock.ms);
            dev->aiList[0]->value = values.at(i);
            // The second channel reads 7, 8, 9 and so on, which shows that the mark belongs to a
            // channel and not to the whole module.
            dev->aiList[1]->value = 7.0f + float(i); // always moving
            view.refreshAiDisDevInf(dev.get());
        }
        const QModelIndex devIndex = view.model()->index(0, 0);
        const QModelIndex value = view.model()->index(0, 2, devIndex);
        QCOMPARE(value.data(Qt::ToolTipRole).toString(),
                 stuck ? QStringLiteral("10 分钟无变化") : QString());
        QCOMPARE(value.data(Qt::BackgroundRole).isValid(), stuck);
        const QModelIndex moving = view.model()->index(1, 2, devIndex);
        QVERIFY(!moving.data(Qt::ToolTipRole).isValid());
    }

    // A silent module tells nothing about its sensors: the count starts again after it, and the
    // grey of old values wins over the mark while it lasts.
    void silenceRestartsTheStuckCount()
    {
        SQTreeView view;
        FakeClock clock;
        clock.attach(view);
        auto dev = makeBlock("HV-DAM8", {3.5f});
        view.addDisDevInf(dev.get());
        const qint64 ten = ChannelWatch::kStuckAfterMs;
        // Reads at zero, one, two, three and four quarters of the time, always with 3.5, so the
        // last one brings the mark.
        for (qint64 t = 0; t <= ten; t += ten / 4) {
            clock.advance(t - clock.ms);
            view.refreshAiDisDevInf(dev.get());
        }
        const QModelIndex value = view.model()->index(0, 2, view.model()->index(0, 0));
        QCOMPARE(value.data(Qt::ToolTipRole).toString(), QStringLiteral("10 分钟无变化"));

        clock.advance(SQTreeView::kStaleAfterMs + 1);
        QTRY_VERIFY(view.isStale());
        // The channel is stuck and out of date at the same moment, and the tooltip has to tell of
        // the last update.
        QVERIFY(value.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("最后更新 ")));

        // The first read after the silence carries the same 3.5, yet it removes the mark: the time
        // before the gap no longer counts.
        view.refreshAiDisDevInf(dev.get());
        QVERIFY(!value.data(Qt::ToolTipRole).isValid());
        QVERIFY(!value.data(Qt::BackgroundRole).isValid());
        // The new count runs from that first read. One millisecond short of the full time there is
        // no mark, and the last millisecond brings it.
        clock.advance(ten - 1);
        view.refreshAiDisDevInf(dev.get());
        QVERIFY(!value.data(Qt::ToolTipRole).isValid());
        clock.advance(1);
        view.refreshAiDisDevInf(dev.get());
        QCOMPARE(value.data(Qt::ToolTipRole).toString(), QStringLiteral("10 分钟无变化"));
    }

    // Each module ages on its own: the silent one greys while the other stays current.
    void eachModuleAgesOnItsOwn()
    {
        SQTreeView view;
        FakeClock clock;
        clock.attach(view);
        auto talking = makeBlock("TALKING", {1.0f});
        auto silent = makeBlock("SILENT", {2.0f});
        view.addDisDevInf(talking.get());
        view.addDisDevInf(silent.get());
        // The silent module's only read for now; the time taken after it is the one its tooltip
        // has to keep while the clock runs on.
        view.refreshAiDisDevInf(silent.get());
        const QString silentSince = clock.wall.toString(QStringLiteral("hh:mm:ss"));
        const QAbstractItemModel *m = view.model();
        const QModelIndex talkingValue = m->index(0, 2, m->index(0, 0));
        const QModelIndex silentValue = m->index(0, 2, m->index(1, 0));

        // Five half steps put the silent module two and a half times past its limit, while the
        // talking one is never older than half of it at a read.
        for (int step = 0; step < 5; ++step) {
            clock.advance(SQTreeView::kStaleAfterMs / 2);
            view.refreshAiDisDevInf(talking.get());
        }
        QTRY_VERIFY(view.isStale(silent.get()));
        QVERIFY(!view.isStale(talking.get()));
        // Asked without a module, the view is stale as soon as one of its modules is.
        QVERIFY(view.isStale());
        QCOMPARE(silentValue.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
        QCOMPARE(silentValue.data(Qt::ToolTipRole).toString(),
                 QStringLiteral("最后更新 ") + silentSince);
        QVERIFY(!talkingValue.data(Qt::ForegroundRole).isValid());

        // Back, it alone is current again; a module joining later starts current.
        view.refreshAiDisDevInf(silent.get());
        QVERIFY(!view.isStale());
        QVERIFY(!silentValue.data(Qt::ForegroundRole).isValid());
        // The late module joins just before the others reach the limit. Two milliseconds later
        // their last reads are one past it, while LATE is two milliseconds old: without any read,
        // its age counts from the add.
        clock.advance(SQTreeView::kStaleAfterMs - 1);
        auto late = makeBlock("LATE", {3.0f});
        view.addDisDevInf(late.get());
        clock.advance(2);
        QTRY_VERIFY(view.isStale(talking.get()));
        QVERIFY(!view.isStale(late.get()));
    }

    // One module's rows go; the others keep their rows, their reads and their digital inputs.
    void removingOneModuleKeepsTheOthers()
    {
        SQTreeView view;
        auto first = makeBlock("FIRST", {1.0f});
        auto middle = makeBlock("MIDDLE", {2.0f}, 1);
        auto last = makeBlock("LAST", {3.0f}, 1);
        // Goes through pointers because a Block has a single owner and cannot be copied into a
        // list.
        for (const Block *b : {&first, &middle, &last})
            view.addDisDevInf(b->get());

        view.removeDisDevInf(middle.get());
        // A second removal finds nothing and must not take the row that has moved up into the free
        // place.
        view.removeDisDevInf(middle.get()); // no longer shown
        const QAbstractItemModel *m = view.model();
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(text(m, 0, 0), QStringLiteral("FIRST"));
        QCOMPARE(text(m, 1, 0), QStringLiteral("LAST"));
        // LAST moves up from row 2 to row 1, and the lookup has to follow; a module no longer
        // shown gives -1.
        QCOMPARE(view.rowOf(last.get()), 1);
        QCOMPARE(view.rowOf(middle.get()), -1);

        const QModelIndex lastIndex = m->index(1, 0);
        last->aiList[0]->value = 7.5f;
        view.refreshAiDisDevInf(last.get());
        view.diReading_slot(diReply(last.get(), {1}));
        // The removed module still reports 9.0 and an input of 0. If its old row 1 were still in
        // use, these would overwrite the 7.500 and the 1 of LAST.
        middle->aiList[0]->value = 9.0f;
        view.refreshAiDisDevInf(middle.get());
        view.diReading_slot(diReply(middle.get(), {0}));
        QCOMPARE(text(m, 0, 2, lastIndex), QStringLiteral("7.500"));
        QCOMPARE(text(m, 1, 2, lastIndex), QStringLiteral("1"));
        QCOMPARE(text(m, 0, 2, m->index(0, 0)), QStringLiteral("1"));

        view.removeDisDevInf(first.get());
        view.removeDisDevInf(last.get());
        QCOMPARE(view.model()->rowCount(), 0);
    }

    // A module's row names it as the window says, or by its own name.
    void labelNamesTheRow()
    {
        SQTreeView view;
        // Both modules bear the same name and still get a row each, so rows are tied to the block
        // itself and not to its name.
        auto dev = makeBlock("HV-DAM8", {1.0f});
        auto other = makeBlock("HV-DAM8", {1.0f});
        view.addDisDevInf(dev.get());
        view.addDisDevInf(other.get());
        view.setModuleLabel(other.get(), QStringLiteral("HV-DAM8 #2"));
        const QModelIndex row = view.model()->index(1, 0);
        QCOMPARE(row.data().toString(), QStringLiteral("HV-DAM8 #2"));
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), QStringLiteral("HV-DAM8 #2"));
        QCOMPARE(text(view.model(), 0, 0), QStringLiteral("HV-DAM8"));
        // An empty label takes the given name back, and the row shows the block's own name again.
        view.setModuleLabel(other.get(), QString());
        QCOMPARE(row.data().toString(), QStringLiteral("HV-DAM8"));
    }

    // Right-clicking any row of a module offers to close that module; elsewhere nothing.
    void rowMenuClosesThatModule_data()
    {
        QTest::addColumn<int>("module");
        QTest::addColumn<int>("child"); // -1: the module's own row
        QTest::newRow("second module's row") << 1 << -1;
        QTest::newRow("second module's first channel") << 1 << 0;
        QTest::newRow("first module's row") << 0 << -1;
    }
    void rowMenuClosesThatModule()
    {
        QFETCH(int, module);
        QFETCH(int, child);
        SQTreeView view;
        auto first = makeBlock("FIRST", {1.0f, 2.0f});
        auto second = makeBlock("SECOND", {3.0f, 4.0f});
        view.addDisDevInf(first.get());
        view.addDisDevInf(second.get());
        view.resize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The signal spy can keep a DefDevInf pointer only if its type is known to Qt's meta-type
        // system, so this comes before the spy.
        qRegisterMetaType<DefDevInf *>();
        QSignalSpy asked(&view, &SQTreeView::closeModuleRequested_sig);

        const QModelIndex row = view.model()->index(module, 0);
        // A channel row is hit in column 1 and the module's own row in column 0; either way the
        // signal has to carry the module, not the channel.
        const QModelIndex target = child < 0 ? row : view.model()->index(child, 1, row);
        QMenu *menu = openMenuAt(view, view.visualRect(target).center());
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QStringLiteral("关闭此设备"));
        actions.first()->trigger();
        // The menu has to be gone before the next request, since openMenuAt would otherwise return
        // this one as the active popup.
        menu->close();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().value<DefDevInf *>(),
                 module == 0 ? first.get() : second.get());

        // Below the rows there is no module to close.
        const QPoint below(5, view.viewport()->height() - 5);
        // Makes sure that the point really lies below the last row; otherwise the missing menu
        // would prove nothing.
        QVERIFY(!view.indexAt(below).isValid());
        QVERIFY(!openMenuAt(view, below));
    }

private:
    // Sends a context-menu request at pos and returns the menu it popped up, if any (a popup
    // is up as soon as it is asked for).
    static QMenu *openMenuAt(SQTreeView &view, const QPoint &pos)
    {
        // Carries the position twice, in the viewport's coordinates to find the row and in the
        // screen's to place the menu.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
        // Delivered at once, not queued, so the view has handled it on return. A menu that ran its
        // own event loop would keep this call from returning.
        QApplication::sendEvent(view.viewport(), &event);
        // Null when no popup is open or when the open one is not a menu.
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
};

// Creates a full QApplication, which the widgets, windows and menus of these tests need.
QTEST_MAIN(TstSQTreeView)
#include "tst_sqtreeview.moc"
