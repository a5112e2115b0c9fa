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

// Installs Halvoro's translation for the chosen language and, for Chinese, Qt's own Chinese
// texts (dialog buttons, file dialogs, context menus). The translators are children of the
// application; deleting them uninstalls them. Returns the language chosen.
// GUI thread, before any window is built.
QString installTranslators(QCoreApplication *app, const QStringList &arguments);

} // namespace i18n

#endif // TRANSLATIONS_H
