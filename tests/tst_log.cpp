/*
 * Checks the log macros, the filter that condenses repeated messages, the writer that feeds lines
 * into a pipe, and the command-line switch for tracing. A message handler records what the macros
 * emit in three parallel global lists, which are emptied before each test. The filter is driven
 * with made-up times, so a minute passes without waiting. The writer tests use a real pipe that is
 * left unread, to see that pushing and shutting down stay quick.
 */
#include "halvorolog.h"

#include <QElapsedTimer>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {
QStringList g_messages;
QList<QtMsgType> g_types;
QStringList g_categories;

// One call adds one entry to each list, so the same index describes the same message in all three.
void capture(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    g_types << type;
    g_messages << msg;
    g_categories << QString::fromLatin1(ctx.category ? ctx.category : "");
}
} // namespace

class TstLog : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        g_messages.clear();
        g_types.clear();
        g_categories.clear();
        // An empty rule set drops what an earlier test set, such as "log.info=false", which would
        // otherwise silence info lines in the next one.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(capture);
    }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    // The expected tail is the last 20 characters of the path, with each backslash doubled by the
    // quoting. A #line directive numbers the line right after it, so the macro has to stay
    // directly below: one more line between them would report 78 instead of 77.
    void messageTextCarriesTagQuotedTailAndLine()
    {
        // A Windows-style path shows the quoting and escaping of the tail.
#line 77 "C:\\src\\halvoro\\dam\\connectdev.cpp"
        LOG_INFO("ConnectDev") << "slot slotMbOriRwFinishCb";
#line 44 "tst_log.cpp"
        QCOMPARE(g_messages.size(), 1);
        QCOMPARE(g_messages.first(),
                 QStringLiteral("ConnectDev , \"o\\\\dam\\\\connectdev.cpp\" , 77 , "
                                "slot slotMbOriRwFinishCb"));
        QCOMPARE(g_types.first(), QtInfoMsg);
        QCOMPARE(g_categories.first(), QStringLiteral("log"));
    }

    void partsFollowWithQuotedStrings()
    {
#line 10 "/a/very/long/path/to/communication/modbusport.cpp"
        LOG_WARNING("modbusPort") << "mbErr:" << 3 << QStringLiteral("x y");
#line 57 "tst_log.cpp"
        QCOMPARE(g_messages.size(), 1);
        QCOMPARE(g_messages.first(), QStringLiteral("modbusPort , \"ation/modbusport.cpp\" , 10 , "
                                                    "mbErr: 3 \"x y\""));
        QCOMPARE(g_types.first(), QtWarningMsg);
    }

    void disabledInfoEvaluatesNothingWarningStillPrints()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("log.info=false"));
        int evaluated = 0;
        // Returns its own call count, so the warning's final " , 1" also proves that the disabled
        // info line never called it.
        auto part = [&evaluated]() {
            ++evaluated;
            return evaluated;
        };
        LOG_INFO("ConnectDev") << part();
        QCOMPARE(evaluated, 0);
        QVERIFY(g_messages.isEmpty());

        LOG_WARNING("ConnectDev") << part();
        QCOMPARE(evaluated, 1);
        QCOMPARE(g_messages.size(), 1);
        QVERIFY(g_messages.first().endsWith(QStringLiteral(" , 1")));
    }

    void statementMacroBindsInIfElse()
    {
        // The macro expands to a single statement, so a dangling else stays with its if.
        bool elseTaken = false;
        // If the macro ended in an open if, the else would pair with that one and elseTaken would
        // stay false.
        if (false)
            LOG_INFO("t") << "never";
        else
            elseTaken = true;
        QVERIFY(elseTaken);
        QVERIFY(g_messages.isEmpty());
    }

    // Each step: a message at a time; the text written then ("" when held back), and the
    // summaries the quiet-time check hands out at that time.
    void repeatsAreCondensed_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("written");

        QTest::newRow("distinct messages all pass")
            << QList<qint64>{0, 1, 2} << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
        QTest::newRow("repeat held back within the minute")
            << QList<qint64>{0, 10, 59999} << QStringList{"a", "a", "a"}
            << QStringList{"a", "", ""};
        // The repeats at 10 and 20 are held and counted. At 60000 the full minute since 0 is over,
        // so the text passes with a count of 2, and a new minute starts there, which holds back
        // 60001.
        QTest::newRow("next after the minute carries the count")
            << QList<qint64>{0, 10, 20, 60000, 60001} << QStringList{"a", "a", "a", "a", "a"}
            << QStringList{"a", "", "", "a (repeated 2 times since last shown)", ""};
        // A gap of exactly 60000 is already a full minute, and with nothing held in between no
        // count is added.
        QTest::newRow("slow repeats are each written plainly")
            << QList<qint64>{0, 60000, 120000} << QStringList{"a", "a", "a"}
            << QStringList{"a", "a", "a"};
        QTest::newRow("a repeat does not hold back another message")
            << QList<qint64>{0, 1, 2, 3} << QStringList{"a", "b", "a", "b"}
            << QStringList{"a", "b", "", ""};
    }

    void repeatsAreCondensed()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, written);
        halvorolog::RepeatFilter filter(60000);
        for (int i = 0; i < times.size(); ++i) {
            // A held message comes back as empty bytes; a null and an empty QString compare equal,
            // so either matches "".
            QCOMPARE(QString::fromUtf8(filter.pass(messages.at(i).toUtf8(), times.at(i))),
                     written.at(i));
        }
    }

    void repeatsThatStopAreStillCounted()
    {
        halvorolog::RepeatFilter filter(60000);
        filter.pass("a", 0);
        filter.pass("a", 5);
        filter.pass("a", 6);
        filter.pass("b", 7); // shown, never repeated: nothing to tell
        QVERIFY(filter.summaries(59999).isEmpty());
        // "a" was last shown at 0, so its repeats at 5 and 6 fall due at 60000 and not a
        // millisecond earlier.
        QCOMPARE(filter.summaries(60000),
                 QList<QByteArray>{"a (repeated 2 times since last shown)"});
        // Told once, and the telling starts a new quiet minute.
        QVERIFY(filter.pass("a", 60001).isEmpty());
        QVERIFY(filter.summaries(119999).isEmpty());
        QCOMPARE(filter.summaries(120000), QList<QByteArray>{"a (repeated once since last shown)"});
    }

    void writerNeverWaitsForAStuckPipe()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const QByteArray line(199, 'x'); // 200 bytes with the newline
        {
            // The inner block destroys the writer before either end of the pipe is closed, so it
            // never writes to a closed descriptor.
            halvorolog::LineWriter writer(fds[1], 1000);
            // A pipe holds 64 KiB: 2000 lines are 400 KB, far beyond it and the queue.
            QElapsedTimer pushing;
            pushing.start();
            for (int i = 0; i < 2000; ++i)
                writer.push(line);
            QVERIFY2(pushing.elapsed() < 1000, qPrintable(QString::number(pushing.elapsed())));
            QVERIFY(writer.dropped() > 0);
            // Nothing has been read yet, so flush() cannot finish and must give up at its time
            // limit.
            QVERIFY(!writer.flush(300));

            // Once the pipe is read, the queue drains and the loss is told.
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            // With O_NONBLOCK an empty pipe makes read() return -1 instead of blocking, so the
            // loop keeps checking its 10-second limit.
            QByteArray out;
            QElapsedTimer reading;
            reading.start();
            while (!out.contains("diagnostic lines dropped") && reading.elapsed() < 10000) {
                char buf[65536];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n > 0)
                    out.append(buf, int(n));
                else
                    QTest::qWait(10);
            }
            QVERIFY(writer.flush(5000));
            const QList<QByteArray> lines = out.split('\n');
            QVERIFY(lines.first() == line);
            // dropped() has to keep its total after the notice went out, since the same number is
            // looked for in the output.
            const QByteArray notice =
                "halvoro: " + QByteArray::number(writer.dropped()) + " diagnostic lines dropped";
            QVERIFY2(out.contains(notice), out.right(200).constData());
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void writerStopsWhileThePipeIsStuck()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        QElapsedTimer ending;
        {
            halvorolog::LineWriter writer(fds[1], 1000);
            for (int i = 0; i < 1000; ++i)
                writer.push(QByteArray(199, 'y'));
            // 1000 lines of 200 bytes are 200 KB, more than the pipe holds, so lines are still
            // waiting when the writer is destroyed.
            QVERIFY(!writer.flush(200));
            // Started as the last statement of the block, so that it times the writer's destructor
            // alone.
            ending.start();
        }
        QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void commandLineChoosesTheTrace_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("trace");
        QTest::newRow("default quiet") << QStringList{"prog", "--lang", "en"} << false;
        QTest::newRow("--trace") << QStringList{"prog", "--trace", "--lang", "en"} << true;
    }

    void commandLineChoosesTheTrace()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, trace);
        const QStringList rest = halvorolog::applyCommandLine(args);
        // The program's own handler is in place now; capture again for the other cases.
        qInstallMessageHandler(capture);
        // Both rows expect the same rest: "--trace" is taken out and the other arguments keep
        // their order. The extra parentheses keep the commas in the braces from splitting the
        // macro's arguments.
        QCOMPARE(rest, (QStringList{"prog", "--lang", "en"}));
        QCOMPARE(logCategory().isInfoEnabled(), trace);
        QVERIFY(logCategory().isWarningEnabled());
    }
};

QTEST_GUILESS_MAIN(TstLog)
#include "tst_log.moc"
