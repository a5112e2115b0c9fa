// The interface language: which one start-up picks, that the English translation covers every
// text, and that Qt's own texts follow the chosen language.

#include "dam/connectdev.h"
#include "i18n/translations.h"
#include "station/station.h"
#include "ui/mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

// Runs the translator set-up under controlled arguments and locale variables, then reads the texts
// of freshly built widgets. The process environment and the translators owned by the application
// object are state shared by the whole run. These variables are therefore saved once, cleared
// before each test function or data row, and put back afterwards, when the translators are deleted
// too. The coverage test takes another path: it runs the update script on a copy of the English
// file and scans the resulting XML.
const char *const kLanguageVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sources of the messages in a .ts file that have no finished, non-empty translation.
QStringList untranslated(const QString &tsPath)
{
    QFile file(tsPath);
    // An unreadable file yields a one-entry list rather than an empty one, because the caller
    // takes an empty list to mean full coverage.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + tsPath};
    QStringList missing;
    QXmlStreamReader xml(&file);
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("source")) {
            // Kept until the translation element that follows in the same message, so a gap can be
            // reported by its source text.
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const bool unfinished = xml.attributes().value(QLatin1String("type")).toString()
                                    == QLatin1String("unfinished");
            // An unfinished entry counts as missing even if it holds a draft text. The text is
            // read only for the other entries, and reading it moves the parser to the closing tag.
            if (unfinished || xml.readElementText().isEmpty())
                missing << source;
        }
    }
    // A parse error also ends the loop, so without this a file cut off halfway would pass on the
    // strength of its first messages.
    if (xml.hasError())
        missing << xml.errorString();
    return missing;
}

} // namespace

class TstTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyTextHasEnglish();
    void languageFollowsArgumentsAndEnvironment_data();
    void languageFollowsArgumentsAndEnvironment();
    void qtOwnTextsFollowTheLanguage_data();
    void qtOwnTextsFollowTheLanguage();

private:
    // Holds only the variables that were set at the start; a name absent here is unset again by
    // cleanup() instead of being given an empty value.
    QHash<QByteArray, QByteArray> savedEnvironment;
};

void TstTranslations::initTestCase()
{
    for (const char *name : kLanguageVariables) {
        if (qEnvironmentVariableIsSet(name))
            savedEnvironment.insert(name, qgetenv(name));
    }
}

void TstTranslations::init()
{
    // Clears what the developer's shell or the previous row left, so a row that lists no variables
    // really runs with none of the four set.
    for (const char *name : kLanguageVariables)
        qunsetenv(name);
}

void TstTranslations::cleanup()
{
    // Deleting a QTranslator also removes it from the application, so the next row does not start
    // with this row's language still installed.
    qDeleteAll(qApp->findChildren<QTranslator *>());
    for (const char *name : kLanguageVariables) {
        if (savedEnvironment.contains(name))
            qputenv(name, savedEnvironment.value(name));
        else
            qunsetenv(name);
    }
}

void TstTranslations::everyTextHasEnglish()
{
    // The English file as it is checked in, brought up to date with the sources by the script
    // everyone uses: a text without English shows as unfinished.
    const QString sourceDir = qEnvironmentVariable("HALVORO_SOURCE_DIR");
    QVERIFY2(!sourceDir.isEmpty(), "HALVORO_SOURCE_DIR not set");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("Halvoro_en.ts"));
    QVERIFY(QFile::copy(sourceDir + QStringLiteral("/i18n/Halvoro_en.ts"), ts));
    // QFile::copy carries the permissions over, so a read-only checkout would give a copy that the
    // script could not rewrite.
    QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner);

    QProcess update;
    update.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    update.start(QStringLiteral("bash"),
                 {sourceDir + QStringLiteral("/scripts/update-translations.sh"), ts});
    // Fails if bash cannot start or the script takes longer than 60 seconds. The exit status is
    // compared before the exit code, which means something only after a normal exit.
    QVERIFY(update.waitForFinished(60000));
    QCOMPARE(update.exitStatus(), QProcess::NormalExit);
    QCOMPARE(update.exitCode(), 0);

    const QStringList missing = untranslated(ts);
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("no English for (run scripts/update-translations.sh):\n")
                        + missing.join(QLatin1Char('\n'))));
    // A file that lost its messages would pass the check above.
    QFile file(ts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<source>连接设备</source>"));
}

// Each row gives the arguments, the variables to set, the expected language code and one button
// and one group title as they appear in that language. Chinese is the expected result both when
// nothing is set and when the locale names a language other than the two, as with de_DE.
void TstTranslations::languageFollowsArgumentsAndEnvironment_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("group");

    const QString en = QStringLiteral("en");
    const QString zh = QStringLiteral("zh_CN");
    const QString connectEn = QStringLiteral("Connect device");
    const QString connectZh = QStringLiteral("连接设备");
    const QString groupEn = QStringLiteral("Recording");
    const QString groupZh = QStringLiteral("数据存储");
    QTest::newRow("nothing set") << QStringList{} << QStringList{} << zh << connectZh << groupZh;
    QTest::newRow("LANGUAGE=en") << QStringList{} << QStringList{"LANGUAGE=en"} << en << connectEn
                                 << groupEn;
    QTest::newRow("LANGUAGE=zh_CN")
        << QStringList{} << QStringList{"LANGUAGE=zh_CN"} << zh << connectZh << groupZh;
    QTest::newRow("LANG=en_US.UTF-8")
        << QStringList{} << QStringList{"LANG=en_US.UTF-8"} << en << connectEn << groupEn;
    // The two variables disagree on purpose: the expected zh_CN is the first entry of the LANGUAGE
    // list, while LANG alone would give English.
    QTest::newRow("LANGUAGE list wins over LANG")
        << QStringList{} << QStringList{"LANGUAGE=zh_CN:en", "LANG=en_GB.UTF-8"} << zh << connectZh
        << groupZh;
    QTest::newRow("other language stays Chinese")
        << QStringList{} << QStringList{"LANG=de_DE.UTF-8"} << zh << connectZh << groupZh;
    QTest::newRow("--lang en") << QStringList{"--lang", "en"} << QStringList{"LANG=zh_CN.UTF-8"}
                               << en << connectEn << groupEn;
    QTest::newRow("--lang=zh_CN wins over LANGUAGE")
        << QStringList{"--lang=zh_CN"} << QStringList{"LANGUAGE=en"} << zh << connectZh << groupZh;
}

void TstTranslations::languageFollowsArgumentsAndEnvironment()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, language);
    // Splits at the first equals sign: "LANG=en_US.UTF-8" sets LANG to "en_US.UTF-8". This has to
    // come before installTranslators(), whose choice the row is checking.
    for (const QString &assignment : environment)
        qputenv(assignment.section('=', 0, 0).toLatin1(), assignment.section('=', 1).toUtf8());

    // The leading "halvoro" fills the program-name position, so the row's own arguments start at
    // index 1 as on a real command line.
    QCOMPARE(i18n::installTranslators(qApp, QStringList{"halvoro"} + arguments), language);
    Station station;
    // Built after the translators are installed, so its texts are looked up in the chosen language
    // from the start.
    MainWindow window(&station);
    // The widgets are found by object name, so renaming them in the window means changing these
    // strings too. QTEST compares with the named column of the current row.
    QTEST(window.findChild<QPushButton *>(QStringLiteral("btnSelectCommPort"))->text(), "button");
    QTEST(window.findChild<QGroupBox *>(QStringLiteral("groupBox_2"))->title(), "group");
}

void TstTranslations::qtOwnTextsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("Chinese") << "zh_CN" << QStringLiteral("确定") << QStringLiteral("取消");
    QTest::newRow("English") << "en" << QStringLiteral("OK") << QStringLiteral("Cancel");
}

void TstTranslations::qtOwnTextsFollowTheLanguage()
{
    QFETCH(QString, language);
    QCOMPARE(i18n::installTranslators(
                 qApp, {QStringLiteral("halvoro"), QStringLiteral("--lang"), language}),
             language);
    // The box is never shown; asking for the standard buttons in the constructor is enough to
    // create them with Qt's own texts.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    // Drops the mnemonic marker, so "&OK" compares equal to "OK".
    QTEST(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), "ok");
    QTEST(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), "cancel");
}

// The tests build widgets, so the generated main() has to create a QApplication. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstTranslations)
#include "tst_translations.moc"
