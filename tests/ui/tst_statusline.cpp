// The link part of the status bar: one module's texts through silence, loss and return, and the
// summary of several modules.

#include "ui/statusline.h"

#include <QtTest>

using Views = QList<StatusLine::ModuleView>;
// Registered so that a test data column can hold a whole list of views and QFETCH can take it back
// out.
Q_DECLARE_METATYPE(Views)

namespace {

using State = DeviceSession::State;

// Builds one view by hand. The defaults describe a quiet case: 300 ms of silence is under the
// limit, and -1 for the time since return means there is no reconnection to report.
StatusLine::ModuleView module(State state, qint64 silentMs = 300, qint64 sinceBackMs = -1,
                              qint64 outageMs = 0)
{
    StatusLine::ModuleView v;
    v.link.state = state;
    v.link.name = QStringLiteral("HV-DAM8");
    v.link.where = QStringLiteral("127.0.0.1");
    // Only a lost link gets retry data. The rows depend on these numbers: 3000 ms and attempt 1
    // give "3 s 后重试（第 1 次）".
    if (state == State::Lost) {
        v.link.retrying = true;
        v.link.msToNextRetry = 3000;
        v.link.attempt = 1;
    }
    v.silentMs = silentMs;
    v.sinceBackMs = sinceBackMs;
    v.outageMs = outageMs;
    return v;
}

// Must agree with the name and address set in module(), since the rows compare the whole text.
const QString kConnected = QStringLiteral("已连接 HV-DAM8 · 127.0.0.1");

} // namespace

class TstStatusLine : public QObject
{
    Q_OBJECT

private slots:
    void linkText_data();
    void linkText();
    void wakesWhenTheTextIsDue_data();
    void wakesWhenTheTextIsDue();
};

void TstStatusLine::linkText_data()
{
    QTest::addColumn<Views>("views");
    QTest::addColumn<QString>("text");

    const auto connected = [](qint64 silentMs) { return module(State::Connected, silentMs); };
    const auto back = [](qint64 sinceBackMs, qint64 outageMs, qint64 silentMs = 300) {
        return module(State::Connected, silentMs, sinceBackMs, outageMs);
    };

    // One module: exactly its own text.
    QTest::newRow("answering") << Views{connected(300)} << kConnected;
    // 2000 ms still counts as answering and 2001 ms does not. The seconds shown are cut off, not
    // rounded, so 9999 ms reads "9 s".
    QTest::newRow("silent 2 s, values not yet grey") << Views{connected(2000)} << kConnected;
    QTest::newRow("silent past 2 s") << Views{connected(2001)} << QStringLiteral("无响应 · 2 s");
    QTest::newRow("silent 9.9 s") << Views{connected(9999)} << QStringLiteral("无响应 · 9 s");
    QTest::newRow("lost: the loss rule's text")
        << Views{module(State::Lost, 10500)} << QStringLiteral("连接丢失 · 3 s 后重试（第 1 次）");
    // Unlike the silence, the outage is rounded to the nearest second: 13400 ms gives 13 s and
    // 13600 ms gives 14 s.
    QTest::newRow("just back") << Views{back(0, 13400)} << QStringLiteral("已重新连接 · 中断 13 s");
    QTest::newRow("back 59.9 s ago")
        << Views{back(59999, 13600)} << QStringLiteral("已重新连接 · 中断 14 s");
    QTest::newRow("back a minute ago") << Views{back(60000, 13600)} << kConnected;
    // Present silence outranks the reconnect note, although that note is only 5 s old here.
    QTest::newRow("back, then silent again")
        << Views{back(5000, 13600, 3100)} << QStringLiteral("无响应 · 3 s");
    // Silence means nothing on a closed link: 50 s of it still gives the plain closed text.
    QTest::newRow("closed") << Views{module(State::Idle, 50000)} << QStringLiteral("未连接");
    QTest::newRow("connecting") << Views{module(State::Connecting, 5000)}
                                << QStringLiteral("正在连接 · 127.0.0.1");

    // Several: counted, with what is wrong.
    QTest::newRow("two answering")
        << Views{connected(100), back(1000, 12000)} << QStringLiteral("已连接 2 个模块");
    // The leading count takes in the lost module too, so three views with one lost read "3 个模块",
    // not 2.
    QTest::newRow("three, one lost")
        << Views{connected(100), module(State::Lost, 11000), connected(200)}
        << QStringLiteral("已连接 3 个模块 · 1 个连接丢失");
    QTest::newRow("three, two silent") << Views{connected(2500), connected(100), connected(7000)}
                                       << QStringLiteral("已连接 3 个模块 · 2 个无响应");
    // The parts come in a fixed order, lost, silent, connecting, whatever the order of the views.
    QTest::newRow("four, a mix") << Views{
        module(State::Connecting), connected(4000), module(State::Lost, 12000),
        connected(
            100)} << QStringLiteral("已连接 4 个模块 · 1 个连接丢失 · 1 个无响应 · 1 个正在连接");
    QTest::newRow("two, both lost") << Views{module(State::Lost, 11000), module(State::Lost, 30000)}
                                    << QStringLiteral("2 个模块全部连接丢失");
    // Closed modules are left out before counting, so one open module among two falls back to its
    // own text.
    QTest::newRow("two, one closed: the other's own text")
        << Views{module(State::Idle), connected(4200)} << QStringLiteral("无响应 · 4 s");
    QTest::newRow("two, both closed")
        << Views{module(State::Idle), module(State::Idle)} << QStringLiteral("未连接");
}

void TstStatusLine::linkText()
{
    QFETCH(Views, views);
    QFETCH(QString, text);
    QCOMPARE(StatusLine::summaryText(views), text);
}

void TstStatusLine::wakesWhenTheTextIsDue_data()
{
    QTest::addColumn<Views>("views");
    QTest::addColumn<qint64>("wait");

    // The countdown rounds up, so 3500 ms shows as 4 s.
    StatusLine::ModuleView retrying = module(State::Lost, 10500);
    retrying.link.msToNextRetry = 3500; // "4 s 后重试" until 3000 ms are left
    StatusLine::ModuleView attempting = retrying;
    // With -1 no retry is scheduled, so there is no countdown to follow.
    attempting.link.msToNextRetry = -1;

    // 2001 - 300 = 1701 ms, the first moment past the silence limit.
    QTest::newRow("answering: when it would turn silent")
        << Views{module(State::Connected, 300)} << qint64(1701);
    QTest::newRow("silent: the next whole second")
        << Views{module(State::Connected, 2500)} << qint64(501);
    // The note ends in 60000 - 59000 = 1000 ms, plus one. Silence would only be due after 2001 -
    // 100 = 1901 ms, so the note decides.
    QTest::newRow("back: the reconnect note's end, if first")
        << Views{module(State::Connected, 100, 59000, 14000)} << qint64(1001);
    QTest::newRow("countdown: the next whole second") << Views{retrying} << qint64(500);
    QTest::newRow("attempt running: the longest tick") << Views{attempting} << qint64(1001);
    // The second view is due at 3001 - 2900 = 101 ms and the first at 1701 ms; the smaller wait
    // wins.
    QTest::newRow("the soonest of several")
        << Views{module(State::Connected, 300), module(State::Connected, 2900)} << qint64(101);
    // -1 says that no wake-up is needed, as distinct from a wait of 0.
    QTest::newRow("nothing open") << Views{module(State::Idle)} << qint64(-1);
}

void TstStatusLine::wakesWhenTheTextIsDue()
{
    QFETCH(Views, views);
    QFETCH(qint64, wait);
    // The elapsed times are passed in as numbers, so no row has to wait on a real clock.
    QCOMPARE(StatusLine::nextChangeMs(views), wait);
}

QTEST_GUILESS_MAIN(TstStatusLine)
#include "tst_statusline.moc"
