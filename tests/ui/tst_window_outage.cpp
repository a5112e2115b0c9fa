// The window through an outage, against a simulator on a port of its own (never 502): the
// status bar says "无响应" while the module is silent, the "连接丢失" box promises the automatic
// reconnect only when one runs and closes itself when the module is back, the status bar then
// tells how long the outage was, the recording's line counts its rows, and several modules are
// summed up in one line.
//
// No message-box closer here: whether a box closes by itself is the point. Every box still open
// is closed in cleanup().

#include "dam/devicesession.h"
#include "station/station.h"
#include "tests/support/shellfixture.h"
#include "tests/support/simprocess.h"
#include "ui/chart/sqchartview.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString kLostTitle = QStringLiteral("连接丢失");
const QString kReconnecting = QStringLiteral("正在自动重连，连接恢复后此提示自动关闭。");
const QRegularExpression kNoResponse(QStringLiteral("^无响应 · (\\d+) s$"));
const QRegularExpression kBack(QStringLiteral("^已重新连接 · 中断 (\\d+) s$"));

} // namespace

class TstWindowOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void silenceSaysNoResponseThenLost();
    void flapClosesTheBoxAndTellsTheOutage();
    void boxStopsPromisingWhenAnotherModuleAnswers();
    void recordingLineCountsSampledAndSavedRows();
    void severalModulesAreSummedUp();
    void oneOfTwoModulesLost();

private:
    // Starts the simulator on a free port and connects the window to it through the dialog.
    bool connectToSim(const QStringList &simArgs, bool autoReconnect);
    // Adds the module on that running simulator beside the connected one, through "添加设备".
    bool addModule(const SimProcess &module);
    QString linkText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("lbeLinkState"))->text();
    }
    QString recordText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("lbeRecordState"))->text();
    }
    SQTreeView *tree() const
    {
        return window->findChild<SQTreeView *>(QStringLiteral("treeViewDevInf"));
    }

    std::unique_ptr<Station> station;
    MainWindow *window = nullptr;
    std::unique_ptr<SimProcess> sim;
};

void TstWindowOutage::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstWindowOutage::init()
{
    station = std::make_unique<Station>();
    window = new MainWindow(station.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TstWindowOutage::cleanup()
{
    for (QMessageBox *box : shell::visibleBoxes())
        box->done(QMessageBox::Ok);
    delete window;
    window = nullptr;
    station.reset();
    sim.reset();
}

bool TstWindowOutage::connectToSim(const QStringList &simArgs, bool autoReconnect)
{
    sim = std::make_unique<SimProcess>(
        QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} + simArgs);
    if (!sim->start() || sim->tcpPort() == 0 || sim->tcpPort() == 502)
        return false;

    const QString failure =
        shell::confirmEthernetDialog(window, true, autoReconnect, quint16(sim->tcpPort()));
    if (!failure.isEmpty()) {
        qWarning("%s", qPrintable(failure));
        return false;
    }
    return QTest::qWaitFor(
        [this] { return station->session()->state() == DeviceSession::State::Connected; }, 10000);
}

bool TstWindowOutage::addModule(const SimProcess &module)
{
    const int before = station->sessions().size();
    const QString failure = shell::confirmAddModuleDialog(window, quint16(module.tcpPort()));
    if (!failure.isEmpty()) {
        qWarning("%s", qPrintable(failure));
        return false;
    }
    // A port that cannot be opened takes its session away again at once.
    return station->sessions().size() == before + 1;
}

void TstWindowOutage::silenceSaysNoResponseThenLost()
{
    QVERIFY(connectToSim({"--ai", "2", "--silent-after", "1.5"}, false));
    QCOMPARE(linkText(), QStringLiteral("已连接 HV-DAM8 · 127.0.0.1"));
    QVERIFY(sim->waitForOutput(QStringLiteral("damsim silent"), 10000));
    // The tree and the status bar agree, within 3 s of the silence.
    QTRY_VERIFY2_WITH_TIMEOUT(tree()->isStale() && kNoResponse.match(linkText()).hasMatch(),
                              qPrintable(linkText()), 3000);
    const int first = kNoResponse.match(linkText()).captured(1).toInt();
    QVERIFY2(first >= 2 && first <= 3, qPrintable(linkText()));
    // The seconds count up while the module stays silent.
    QTRY_VERIFY2_WITH_TIMEOUT(kNoResponse.match(linkText()).captured(1).toInt() >= first + 2,
                              qPrintable(linkText()), 5000);

    // The loss rule takes over; nothing reconnects, so the box says nothing of it.
    QTRY_VERIFY_WITH_TIMEOUT(shell::visibleBox(kLostTitle), 15000);
    QCOMPARE(shell::visibleBox(kLostTitle)->informativeText(), QString());
    QCOMPARE(linkText(), QStringLiteral("连接丢失"));
    QVERIFY(tree()->isStale());
}

void TstWindowOutage::flapClosesTheBoxAndTellsTheOutage()
{
    // Down for 13 s: past the loss rule (10 s) and the first retry (1 s after it); up for 5 s.
    QVERIFY(connectToSim({"--ai", "2", "--flap", "5,13"}, true));
    QVERIFY(sim->waitForOutput(QStringLiteral("damsim flap down"), 15000));
    QTRY_VERIFY2_WITH_TIMEOUT(tree()->isStale() && kNoResponse.match(linkText()).hasMatch(),
                              qPrintable(linkText()), 3000);

    QTRY_VERIFY_WITH_TIMEOUT(shell::visibleBox(kLostTitle), 15000);
    QPointer<QMessageBox> box = shell::visibleBox(kLostTitle);
    QCOMPARE(box->informativeText(), kReconnecting);
    QVERIFY(linkText().startsWith(QStringLiteral("连接丢失 · ")));

    QVERIFY(sim->waitForOutput(QStringLiteral("damsim flap up"), 15000));
    // Back within the retry waits (1, 2, 4 s): the box goes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull() || !box->isVisible(), 15000);
    QVERIFY(station->session()->state() == DeviceSession::State::Connected);
    const QRegularExpressionMatch back = kBack.match(linkText());
    QVERIFY2(back.hasMatch(), qPrintable(linkText()));
    // From the last answer before the flap to the first after it: at least the 13 s down.
    const int outage = back.captured(1).toInt();
    QVERIFY2(outage >= 13 && outage <= 25, qPrintable(linkText()));
    QTRY_VERIFY(!tree()->isStale());
    QCOMPARE(shell::visibleBoxes().size(), 0);

    // The picture the export button saves: no curve drawn across the outage, curves on both
    // sides of it. Columns are scanned for either curve's colour over the plot's height.
    auto *chart = window->findChild<SQChartView *>(QStringLiteral("chartDisLine"));
    QVERIFY(chart);
    const QRectF plot = chart->chart()->plotArea();
    auto columnOf = [&](double seconds) {
        return chart
            ->mapFromScene(
                chart->chart()->mapToScene(chart->chart()->mapToPosition(QPointF(seconds, 0))))
            .x();
    };
    const QSet<QRgb> curveColours{SQChartView::channelColor(0).rgb(),
                                  SQChartView::channelColor(1).rgb()};
    auto drawnColumns = [&](const QImage &shot) {
        const int top = chart->mapFromScene(chart->chart()->mapToScene(plot.topLeft())).y();
        const int bottom = chart->mapFromScene(chart->chart()->mapToScene(plot.bottomLeft())).y();
        // The plot's columns only: the legend's markers carry the curves' colours too.
        const int right = chart->mapFromScene(chart->chart()->mapToScene(plot.topRight())).x();
        QVector<bool> drawn(qMin(shot.width(), right), false);
        for (int x = 0; x < drawn.size(); ++x) {
            for (int y = qMax(0, top); y < qMin(shot.height(), bottom) && !drawn[x]; ++y)
                drawn[x] = curveColours.contains(shot.pixel(x, y) | 0xff000000u);
        }
        return drawn;
    };
    const int from = columnOf(0.5);
    const int outageStart = columnOf(6); // up for 5 s, then silent
    const int outageEnd = columnOf(17);  // down for 13 s
    QVERIFY2(outageEnd - outageStart >= 5, "the outage spans too few columns to see");
    // Waits for curve past the return, so that the far side is drawn.
    QVector<bool> drawn;
    QTRY_VERIFY_WITH_TIMEOUT(
        (drawn = drawnColumns(chart->grab().toImage()),
         std::any_of(drawn.begin() + outageEnd + 3, drawn.end(), [](bool d) { return d; })),
        10000);
    QVERIFY2(std::any_of(drawn.begin() + from, drawn.begin() + outageStart - 1,
                         [](bool d) { return d; }),
             "no curve before the outage");
    for (int x = outageStart + 1; x < outageEnd; ++x)
        QVERIFY2(!drawn[x], qPrintable(QString("curve drawn at column %1, inside the outage "
                                               "(columns %2 .. %3)")
                                           .arg(x)
                                           .arg(outageStart)
                                           .arg(outageEnd)));
}

void TstWindowOutage::boxStopsPromisingWhenAnotherModuleAnswers()
{
    // Back from the outage as another module: the retries stop, and so does the promise.
    QVERIFY(connectToSim({"--ai", "2", "--flap", "5,13", "--flap-name", "OTHER-DAM"}, true));
    QTRY_VERIFY_WITH_TIMEOUT(shell::visibleBox(kLostTitle), 30000);
    QPointer<QMessageBox> box = shell::visibleBox(kLostTitle);
    QCOMPARE(box->informativeText(), kReconnecting);
    QTRY_VERIFY_WITH_TIMEOUT(shell::visibleBox(QStringLiteral("重新连接失败")), 30000);
    QVERIFY(!box.isNull() && box->isVisible());
    QCOMPARE(box->informativeText(), QString());
}

void TstWindowOutage::recordingLineCountsSampledAndSavedRows()
{
    QVERIFY(connectToSim({"--ai", "2"}, true));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    window->findChild<QDoubleSpinBox *>(QStringLiteral("dSboxSaveExcelSpace"))->setValue(0.2);
    window->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"))->click();
    QFileDialog *dialog = shell::waitForFileDialog(window);
    QVERIFY(dialog);
    dialog->selectFile(folder.path());
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides its override

    const QRegularExpression line(QStringLiteral(
        "^正在记录 saveData.*\\.xlsx · 已采集 (\\d+) 行 · 已保存 (\\d+) 行 · 最后保存 "
        "\\d\\d:\\d\\d:\\d\\d$"));
    // Rows are sampled every 0.2 s but saved in batches: the line shows rows sampled and not
    // yet saved.
    QRegularExpressionMatch m;
    QTRY_VERIFY2_WITH_TIMEOUT((m = line.match(recordText())).hasMatch()
                                  && m.captured(1).toInt() >= 10,
                              qPrintable(recordText()), 10000);
    QVERIFY2(m.captured(2).toInt() < m.captured(1).toInt(), qPrintable(recordText()));
    // The rows still pending are saved into the folder while it is there, not left for the
    // recorder's end to put in the home folder once the folder is gone.
    station->finishRecording();
    QVERIFY(!QDir(folder.path()).entryList({QStringLiteral("saveData*.xlsx")}).isEmpty());
}

void TstWindowOutage::severalModulesAreSummedUp()
{
    // The first module falls silent.
    QVERIFY(connectToSim({"--ai", "2", "--silent-after", "1.5"}, true));
    QVERIFY(sim->waitForOutput(QStringLiteral("damsim silent"), 10000));
    QTRY_VERIFY2_WITH_TIMEOUT(kNoResponse.match(linkText()).hasMatch(), qPrintable(linkText()),
                              3000);

    // A second module joins that never answers its identity: it is being connected until its
    // attempt fails, a few seconds later.
    SimProcess second({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--silent-after"), QStringLiteral("0")});
    QVERIFY(second.start());
    QVERIFY(second.tcpPort() != 502);
    QVERIFY(addModule(second));
    QCOMPARE(linkText(), QStringLiteral("已连接 2 个模块 · 1 个无响应 · 1 个正在连接"));

    // Closed and gone, it is no longer counted: the line is the first module's own again, and
    // it goes on counting the seconds.
    station->removeSession(station->sessions().last());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(kNoResponse.match(linkText()).hasMatch(), qPrintable(linkText()));
    const int seconds = kNoResponse.match(linkText()).captured(1).toInt();
    QTRY_VERIFY2_WITH_TIMEOUT(kNoResponse.match(linkText()).captured(1).toInt() > seconds,
                              qPrintable(linkText()), 3000);
}

void TstWindowOutage::oneOfTwoModulesLost()
{
    QVERIFY(connectToSim({"--ai", "2"}, true));
    SimProcess second({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--ai"), QStringLiteral("2"),
                       QStringLiteral("--silent-after"), QStringLiteral("2")});
    QVERIFY(second.start());
    QVERIFY(second.tcpPort() != 502);
    QVERIFY(addModule(second));
    QTRY_COMPARE_WITH_TIMEOUT(linkText(), QStringLiteral("已连接 2 个模块"), 10000);
    QVERIFY(second.waitForOutput(QStringLiteral("damsim silent"), 10000));
    QTRY_COMPARE_WITH_TIMEOUT(linkText(), QStringLiteral("已连接 2 个模块 · 1 个无响应"), 3000);
    // The loss rule takes the silent one; the other goes on answering.
    QTRY_COMPARE_WITH_TIMEOUT(linkText(), QStringLiteral("已连接 2 个模块 · 1 个连接丢失"), 15000);
    QCOMPARE(station->session()->state(), DeviceSession::State::Connected);
}

QTEST_MAIN(TstWindowOutage)
#include "tst_window_outage.moc"
