/*
 * Decides between English and Chinese and installs the matching translators on the application. A
 * language argument wins over the environment, and whatever does not start with "en" ends up as
 * Chinese. A translation that fails to load is skipped without an error, and the language is still
 * returned as chosen.
 */
#include "i18n/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace i18n {

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kChinese = QStringLiteral("zh_CN");

// "--lang en" or "--lang=en"; empty when not given.
QString languageArgument(const QStringList &arguments)
{
    const QString option = QStringLiteral("--lang");
    // Starts at 1 to pass over the program name. The first match wins, and a trailing "--lang"
    // without a value is ignored.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == option && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (arg.startsWith(option + QLatin1Char('=')))
            return arg.mid(option.size() + 1);
    }
    return QString();
}

// The variable that decides the messages language, in the order the C library consults them.
QString environmentLanguage()
{
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        // LANGUAGE may hold a list, of which only the first entry counts: "en_GB:de" gives
        // "en_GB".
        if (!value.isEmpty())
            return value.section(QLatin1Char(':'), 0, 0);
    }
    return QString();
}

bool install(QCoreApplication *app, const QString &fileName, const QString &directory)
{
    auto *translator = new QTranslator(app);
    if (!translator->load(fileName, directory)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace

QString chooseLanguage(const QStringList &arguments)
{
    QString wanted = languageArgument(arguments);
    if (wanted.isEmpty())
        wanted = environmentLanguage();
    // A prefix test, so "en_US.UTF-8" gives "en", while "de_DE", "C" or an empty string gives
    // "zh_CN".
    return wanted.startsWith(kEnglish, Qt::CaseInsensitive) ? kEnglish : kChinese;
}

QString installTranslators(QCoreApplication *app, const QStringList &arguments, QtTexts qtTexts)
{
    const QString language = chooseLanguage(arguments);
    install(app, QStringLiteral("Halvoro_") + language, QStringLiteral(":/i18n/"));
    // Qt's texts are English already; only Chinese needs them translated.
    if (language == kChinese && qtTexts == QtTexts::Translated) {
        install(app, QStringLiteral("qtbase_") + language,
                QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    }
    return language;
}

} // namespace i18n
