// halvoro-record watching several modules at once, each a simulator of its own on a loopback
// port of its own choosing, or units of one simulator behind one TCP port or on a
// pseudo-terminal.

#include "tests/support/simprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The path is fixed at build time by the HALVORO_RECORD_BIN macro, which has to be a string
// literal for QStringLiteral to accept it.
QString recordBinary()
{
    return QStringLiteral(HALVORO_RECORD_BIN);
}

// A file that can't be opened, isn't valid JSON or holds no object at its top gives an empty
// object. Callers therefore see missing data as a failed comparison of a value, not as an error
// here.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// One CSV record file: its rows as fields, the title left out.
struct CsvFile
{
    QString name;
    // Parsed from the ".info.json" beside the record; empty when that file can't be read.
    QJsonObject info;
    // Field 2 is the status, fields 3 and 4 the first two analog values; count() and values() rely
    // on this layout.
    QList<QStringList> rows;

    int count(const QString &status) const
    {
        int n = 0;
        // value(2) gives an empty string for a row that is too short, where at(2) would assert.
        for (const QStringList &r : rows)
            n += r.value(2) == status ? 1 : 0;
        return n;
    }
    // The distinct analog values of the reading rows, "v0,v1".
    QSet<QString> values() const
    {
        // Being a set, it shows whether a value ever changed: if all readings were 1.5 and 2, it
        // holds the single entry "1.5,2". The comparison is one of text, so "1.50" would be a
        // different entry. Rows with another status are passed over, as they carry no reading.
        QSet<QString> out;
        for (const QStringList &r : rows)
            if (r.value(2) == QStringLiteral("正常"))
                out.insert(r.mid(3, 2).join(QLatin1Char(',')));
        return out;
    }
};

// An entry is added for each matching name even if its content can't be opened; it then has no
// rows, and the callers' checks on file count still see it.
QList<CsvFile> csvFiles(const QString &folder)
{
    QList<CsvFile> out;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("saveData*.csv")}, QDir::Files)) {
        CsvFile f;
        f.name = name;
        f.info = readJson(dir.filePath(name + QStringLiteral(".info.json")));
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            // The first three bytes are dropped before decoding, without a look at them. They
            // belong to the title line, which the loop below leaves out, so the data rows don't
            // depend on them. Fields are split at every comma, with no regard for quotes.
            const QStringList lines = QString::fromUtf8(file.readAll().mid(3))
                                          .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            for (const QString &line : lines.mid(1))
                f.rows << line.split(QLatin1Char(','));
        }
        out << f;
    }
    return out;
}

// Gives an empty string when the info file or its "module" object is missing, since each step of
// the chain falls back to an empty value.
QString moduleOf(const CsvFile &f)
{
    return f.info.value(QStringLiteral("module"))
        .toObject()
        .value(QStringLiteral("name"))
        .toString();
}

} // namespace

// Each test starts its simulators, runs the recorder as a child process, and then judges it from
// outside: by exit code, output text, record files and status file. The simulators have to outlive
// the recorder's run, so they are held in sims or in a local of the test.
class TstRecordRig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls this after every test function and every data row, also after a failed one, so
    // no simulator lives on into the next.
    void cleanup() { sims.clear(); }
    void eachModuleRecordsApart();
    void exitsOnlyWhenNoModuleIsLeft_data();
    void exitsOnlyWhenNoModuleIsLeft();
    void modulesOnOneSerialLine();
    void unitsBehindOneTcpAddress();
    void serialLineHangUpAndBack();

private:
    // A module on a port of its own; returns its "127.0.0.1:PORT", empty when it did not start.
    QString startModule(const QStringList &args);
    // A port nobody listens on.
    QString refusedPort();

    // Owns the simulators made by startModule(); the last entry is the one just started.
    std::vector<std::unique_ptr<SimProcess>> sims;
};

// A failure here keeps QtTest from running the tests at all.
void TstRecordRig::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

QString TstRecordRig::startModule(const QStringList &args)
{
    // Port 0 lets the system pick a free port, so tests can run side by side; the number actually
    // taken is read back through tcpPort() once the simulator has started.
    sims.push_back(std::make_unique<SimProcess>(QStringList{"--tcp", "127.0.0.1:0"} + args));
    if (!sims.back()->start())
        return QString();
    return QStringLiteral("127.0.0.1:%1").arg(sims.back()->tcpPort());
}

QString TstRecordRig::refusedPort()
{
    // A short-lived simulator finds a port that can be bound, and is stopped before the address is
    // handed out, so connections to it are refused.
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    if (!sim.start())
        return QString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort());
    sim.stop();
    return address;
}

void TstRecordRig::eachModuleRecordsApart()
{
    const QString a = startModule({"--name", "HV-A", "--ai", "2", "--ai-values", "1.5,2"});
    // Falls silent a second after its first request, and stays silent.
    const QString b =
        startModule({"--name", "HV-B", "--ai", "2", "--ai-values", "3.5,4", "--silent-after", "1"});
    // Taken after both live modules have started: a simulator started later on port 0 could be
    // given the number just freed.
    const QString dead = refusedPort();
    QVERIFY(!a.isEmpty() && !b.isEmpty() && !dead.isEmpty());
    QTemporaryDir out;
    const QString statusPath = out.filePath(QStringLiteral("status.json"));
    const QString records = out.filePath(QStringLiteral("records"));
    QProcess p;
    p.start(recordBinary(),
            {"--tcp", a, "--tcp", b, "--tcp", dead, "--out", records, "--interval", "0.2",
             "--duration", "9", "--format", "csv", "--status-file", statusPath});
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // One dead address out of three doesn't make the run a failure.
    QCOMPARE(p.exitCode(), 0);
    const QString status = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The first line, once readings arrive, tells all three, in the order given.
    const QString first = status.section(QLatin1Char('\n'), 0, 0);
    // Three parts have two separators between them. Either module may be the first to answer,
    // hence HV-[AB].
    QVERIFY2(
        first.count(QStringLiteral(" | ")) == 2
            && first.contains(QRegularExpression(QStringLiteral("已连接 HV-[AB] · 127.0.0.1"))),
        qPrintable(status));
    QVERIFY2(err.contains(QStringLiteral("无法识别设备：") + dead.section(':', 0, 0)),
             qPrintable(err));

    // One series each for the two modules that answered, named for them, with their own values.
    const QList<CsvFile> files = csvFiles(records);
    // Two files of one module would fall together under one key here, so the number of files is
    // checked on its own. keys() is sorted, which makes the comparison independent of the order of
    // the files.
    QMap<QString, CsvFile> byModule;
    for (const CsvFile &f : files)
        byModule.insert(moduleOf(f), f);
    QCOMPARE(files.size(), 2);
    QCOMPARE(byModule.keys(), (QStringList{"HV-A", "HV-B"}));
    const CsvFile fa = byModule.value("HV-A");
    const CsvFile fb = byModule.value("HV-B");
    const QString tagA = QStringLiteral("_HV-A_127.0.0.1-%1-u1.csv").arg(a.section(':', 1));
    const QString tagB = QStringLiteral("_HV-B_127.0.0.1-%1-u1.csv").arg(b.section(':', 1));
    QVERIFY2(fa.name.endsWith(tagA), qPrintable(fa.name));
    QVERIFY2(fb.name.endsWith(tagB), qPrintable(fb.name));
    QCOMPARE(fa.info.value("link").toObject().value("port").toInt(), a.section(':', 1).toInt());
    QCOMPARE(fa.values(), QSet<QString>{"1.5,2"});
    QCOMPARE(fb.values(), QSet<QString>{"3.5,4"});
    // B's silence shows in its own file alone: A samples on, every row a reading.
    QVERIFY2(fb.count(QStringLiteral("超时")) >= 1, qPrintable(fb.name));
    QCOMPARE(fa.count(QStringLiteral("超时")), 0);
    // Nine seconds at 0.2 s make at most about 45 rows; 35 leaves some two seconds for connecting
    // and a slow machine.
    QVERIFY2(fa.rows.size() >= 35, qPrintable(QString::number(fa.rows.size())));

    // The status file tells every module, the unreachable one too.
    const QJsonObject state = readJson(statusPath);
    const QJsonArray modules = state.value("modules").toArray();
    QCOMPARE(modules.size(), 3);
    QStringList addresses;
    for (const QJsonValue &m : modules)
        addresses << m.toObject().value("address").toString();
    QCOMPARE(addresses, (QStringList{a, b, dead}));
    QCOMPARE(modules.at(0).toObject().value("module").toString(), QStringLiteral("HV-A"));
    QCOMPARE(modules.at(0).toObject().value("current_file").toString(),
             QDir(records).absoluteFilePath(fa.name));
    // isNull() is true for an explicit JSON null only. A missing key would be undefined and fail
    // here.
    QVERIFY(modules.at(2).toObject().value("module").isNull());
    QCOMPARE(state.value("link").toString(), QStringLiteral("stopped"));
    // The third module is left out of the sum, so this also shows that it added no rows to the
    // total.
    QCOMPARE(state.value("rows").toInt(), modules.at(0).toObject().value("rows").toInt()
                                              + modules.at(1).toObject().value("rows").toInt());
}

void TstRecordRig::exitsOnlyWhenNoModuleIsLeft_data()
{
    QTest::addColumn<int>("live");
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("exitCode");
    // The columns are live, refused, exitCode: no live module and two refused ones must end in
    // exit code 1, while a single live one is enough for 0.
    QTest::newRow("none answers") << 0 << 2 << 1;
    QTest::newRow("one of two answers") << 1 << 1 << 0;
}

void TstRecordRig::exitsOnlyWhenNoModuleIsLeft()
{
    QFETCH(int, live);
    QFETCH(int, refused);
    QFETCH(int, exitCode);
    QStringList args;
    for (int i = 0; i < live; ++i)
        args << "--tcp" << startModule({"--name", "HV-LIVE"});
    for (int i = 0; i < refused; ++i)
        args << "--tcp" << refusedPort();
    // Both helpers return a null string on failure, which compares equal to an empty one, so this
    // one check covers every start above.
    QVERIFY(!args.contains(QString()));
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), args << "--no-reconnect"
                                 << "--out" << out.path() << "--interval"
                                 << "0.2"
                                 << "--duration"
                                 << "3");
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), exitCode);
    const QStringList files = QDir(out.path()).entryList({"saveData*.xlsx"}, QDir::Files);
    // One workbook for each live module, and none for a refused one.
    QCOMPARE(files.size(), live);
    for (const QString &f : files)
        QVERIFY2(f.contains(QStringLiteral("_HV-LIVE_127.0.0.1-")), qPrintable(f));
}

void TstRecordRig::modulesOnOneSerialLine()
{
    SimProcess sim(
        {"--rtu-pty", "--units", "1,2,3", "--name", "HV-R", "--ai", "2", "--ai-values", "1,2"});
    QVERIFY(sim.start());
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), {"--serial", sim.ptyPath(), "--addr", "1,2,3", "--out", out.path(),
                             "--interval", "0.2", "--duration", "4", "--format", "csv"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString status = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(status.contains(QStringLiteral(" #3")), qPrintable(status));

    // Each unit's values in the file named for its address; units 2 and 3 add 100 and 200.
    const QString device = QFileInfo(sim.ptyPath()).fileName();
    const QList<CsvFile> files = csvFiles(out.path());
    QCOMPARE(files.size(), 3);
    const QStringList expected{"1,2", "101,102", "201,202"};
    for (int unit = 1; unit <= 3; ++unit) {
        // arg(unit) fills both places of %1 at once, and the device then goes into %2.
        const QString tag = QStringLiteral("_HV-R-%1_pts-%2-addr%1.csv").arg(unit).arg(device);
        const auto it = std::find_if(files.begin(), files.end(),
                                     [&](const CsvFile &f) { return f.name.endsWith(tag); });
        // Returns from the test when nothing was found, so the iterator is not dereferenced at the
        // end of the list below.
        QVERIFY2(it != files.end(), qPrintable(tag));
        QCOMPARE(moduleOf(*it), QStringLiteral("HV-R-%1").arg(unit));
        QCOMPARE(it->info.value("link").toObject().value("address").toInt(), unit);
        QCOMPARE(it->values(), QSet<QString>{expected.at(unit - 1)});
        // Four seconds at 0.2 s give at most about 20 rows, shared line or not; 12 allows for the
        // start.
        QVERIFY(it->rows.size() >= 12);
    }
}

void TstRecordRig::unitsBehindOneTcpAddress()
{
    // Unit 2 falls silent two seconds in and stays connected; unit 1 answers throughout.
    SimProcess sim({"--tcp", "127.0.0.1:0", "--units", "1,2", "--name", "HV-T", "--ai", "2",
                    "--ai-values", "1,2", "--silent-after", "2", "--fault-units", "2"});
    QVERIFY(sim.start());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort());
    QTemporaryDir out;
    const QString statusPath = out.filePath(QStringLiteral("status.json"));
    const QString records = out.filePath(QStringLiteral("records"));
    QProcess p;
    // Long enough for the silence to show, short of the ten seconds that make it a loss.
    p.start(recordBinary(),
            {"--tcp", address, "--addr", "1,2", "--out", records, "--interval", "0.2", "--duration",
             "8", "--format", "csv", "--status-file", statusPath});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString status = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The simulator's output is awaited before its lines are looked at: without the silent line
    // indexOf() gives -1, and mid(0, -1) would take in the whole list, later connections included.
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim silent unit 2"), 5000));
    // Both units over the one connection (until unit 2's silence: the port starts a fresh one
    // after an unanswered request).
    const QStringList simLines = sim.outputLines();
    const int silentAt = simLines.indexOf(QStringLiteral("damsim silent unit 2"));
    QCOMPARE(simLines.mid(0, silentAt).filter(QStringLiteral("damsim client connected")).size(), 1);

    // A line of its own once unit 2 is silent, which says which module it is.
    QVERIFY2(status.contains(QStringLiteral("已连接 HV-T-1 · %1 #1 | ").arg(address)),
             qPrintable(status));
    // The address is escaped so that its dots match only dots; the seconds of silence differ from
    // run to run and are left open.
    const QRegularExpression silentLine(
        QStringLiteral(" \\| 无响应 · \\d+ s · %1 #2").arg(QRegularExpression::escape(address)));
    QVERIFY2(status.contains(silentLine), qPrintable(status));

    const QList<CsvFile> files = csvFiles(records);
    QCOMPARE(files.size(), 2);
    const QStringList expected{"1,2", "101,102"};
    for (int unit = 1; unit <= 2; ++unit) {
        const QString tag =
            QStringLiteral("_HV-T-%1_127.0.0.1-%2-u%1.csv").arg(unit).arg(sim.tcpPort());
        const auto it = std::find_if(files.begin(), files.end(),
                                     [&](const CsvFile &f) { return f.name.endsWith(tag); });
        QVERIFY2(it != files.end(), qPrintable(tag));
        QCOMPARE(it->values(), QSet<QString>{expected.at(unit - 1)});
    }
    QStringList addresses;
    for (const QJsonValue &m : readJson(statusPath).value("modules").toArray())
        addresses << m.toObject().value("address").toString();
    // Units sharing an address are told apart by " #" and their number, in the order given to
    // --addr.
    QCOMPARE(addresses, (QStringList{address + " #1", address + " #2"}));
}

void TstRecordRig::serialLineHangUpAndBack()
{
    QTemporaryDir out;
    // A name chosen by the test, unlike the terminal's own path, can be the same for the second
    // simulator, and it is the only name the recorder is given.
    const QString line = out.filePath(QStringLiteral("line"));
    const QStringList simArgs{"--rtu-pty", "--link", line, "--units",     "1,2,3", "--name",
                              "HV-R",      "--ai",   "2",  "--ai-values", "1,2",   "--trace"};
    auto sim = std::make_unique<SimProcess>(simArgs);
    QVERIFY(sim->start());
    const QString records = out.filePath(QStringLiteral("records"));
    QProcess p;
    QByteArray stdoutText;
    QByteArray stderrText;
    // The output is gathered while the recorder runs, since the checks below wait for its
    // messages. The QTRY macros spin the event loop, which is what lets these handlers run.
    connect(&p, &QProcess::readyReadStandardOutput, this,
            [&]() { stdoutText += p.readAllStandardOutput(); });
    connect(&p, &QProcess::readyReadStandardError, this,
            [&]() { stderrText += p.readAllStandardError(); });
    p.start(recordBinary(), {"--serial", line, "--addr", "1,2,3", "--out", records, "--interval",
                             "0.2", "--format", "csv"});
    // The smallest number of matching reads among the three units: 7, 5 and 6 give 5, so waiting
    // on it waits for the slowest unit. sim is captured by reference, so after the restart the new
    // simulator's requests are counted; it must not be called while sim is null.
    const auto fewestReadsOfAUnit = [&]() {
        const QStringList reads = sim->requestLines().filter(QStringLiteral("fc=3 addr=512"));
        int fewest = reads.size();
        for (int unit = 1; unit <= 3; ++unit)
            fewest =
                std::min(fewest, int(reads.filter(QStringLiteral(" unit=%1").arg(unit)).size()));
        return fewest;
    };
    // Every unit has been read several times before the line goes, so each file can begin with
    // readings.
    QTRY_VERIFY_WITH_TIMEOUT(fewestReadsOfAUnit() >= 5, 30000);

    // The line hangs up under all three modules.
    sim->stop();
    sim.reset();
    const auto lostNotes = [&]() {
        // The match stays within one line and needs its newline, so a message that has arrived
        // only in part is not counted yet.
        return QString::fromLocal8Bit(stderrText)
            .count(QRegularExpression(QStringLiteral("连接丢失[^\\n]* · %1 #[123]\\n")
                                          .arg(QRegularExpression::escape(line))));
    };
    // All three losses have to be told before the line returns; otherwise a module might never
    // notice the outage, and the count of reconnections below would fall short.
    QTRY_COMPARE_WITH_TIMEOUT(lostNotes(), 3, 30000);

    // The line is back, a new terminal behind the same name: each module comes back on its own
    // and reads on.
    sim = std::make_unique<SimProcess>(simArgs);
    QVERIFY(sim->start());
    QTRY_COMPARE_WITH_TIMEOUT(
        QString::fromLocal8Bit(stderrText).count(QStringLiteral("已重新连接：")), 3, 30000);
    // The count starts anew with the second simulator, so these are reads made after the return.
    QTRY_VERIFY_WITH_TIMEOUT(fewestReadsOfAUnit() >= 5, 30000);
    // The recorder was given no --duration and runs until it is told to stop; that must still end
    // in exit code 0.
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // Picks up what the handler has not yet taken, so that the check below sees the last messages
    // too.
    stderrText += p.readAllStandardError();
    QVERIFY2(!stderrText.contains("不再记录"), stderrText.constData());
    QVERIFY2(!stdoutText.isEmpty(), "no status line");

    // One file per module, the outage inside it: readings, failed samples, readings again.
    const QList<CsvFile> files = csvFiles(records);
    QCOMPARE(files.size(), 3);
    for (const CsvFile &f : files) {
        QStringList runs; // the statuses in order, repeats folded
        // Repeats are folded: 正常, 正常, 超时, 超时, 正常 becomes 正常, 超时, 正常. A second outage, or any other
        // status in between, would lengthen the list and fail the comparison.
        for (const QStringList &r : f.rows)
            if (runs.isEmpty() || runs.last() != r.value(2))
                runs << r.value(2);
        QCOMPARE(runs, (QStringList{"正常", "超时", "正常"}));
    }
}

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TstRecordRig)
#include "tst_recordrig.moc"
