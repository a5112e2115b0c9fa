#include "halvorolog.h"

#include <QtTest>

namespace {
QStringList g_messages;
QList<QtMsgType> g_types;
QStringList g_categories;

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
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(capture);
    }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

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
        if (false)
            LOG_INFO("t") << "never";
        else
            elseTaken = true;
        QVERIFY(elseTaken);
        QVERIFY(g_messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstLog)
#include "tst_log.moc"
