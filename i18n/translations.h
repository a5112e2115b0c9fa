#ifndef TRANSLATIONS_H
#define TRANSLATIONS_H

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace i18n {

// The interface language, "en" or "zh_CN". Chinese is the language the texts are written in and
// the default; English is chosen by "--lang en" (or "--lang=en") among the arguments, or else when
// the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set starts with "en".
QString chooseLanguage(const QStringList &arguments);

// Qt's own texts (dialog buttons, file dialogs, context menus): a program without any may leave
// them in English.
enum class QtTexts { Translated, English };

// Installs Halvoro's translation for the language chooseLanguage() picks and, for Chinese with
// QtTexts::Translated, Qt's own Chinese texts. Both programs start with this one rule. The
// translators are children of the application; deleting them uninstalls them. Returns the
// language chosen. Main thread, before anything shows a text.
QString installTranslators(QCoreApplication *app, const QStringList &arguments,
                           QtTexts qtTexts = QtTexts::Translated);

} // namespace i18n

#endif // TRANSLATIONS_H
