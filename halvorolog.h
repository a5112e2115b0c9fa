#ifndef HALVOROLOG_H
#define HALVOROLOG_H

#include <QDebug>
#include <QLoggingCategory>
#include <QMessageLogger>
#include <QString>

// The category "log" that the Modbus, polling and tree code write to.
// Created on first use under the function-local static guard, so any thread may call it.
const QLoggingCategory &logCategory();

namespace halvorolog {
// The trailing 20 characters of the path the build gave for the source file.
QString sourceTail(const char *file);
} // namespace halvorolog

// The enabled test comes first and guards the whole statement, so a disabled level
// never evaluates the caller's message parts.
#define HALVORO_LOG_STREAM(enabledTest, level, tag)                                                \
    for (bool halvoroLogEnabled = logCategory().enabledTest(); halvoroLogEnabled;                  \
         halvoroLogEnabled = false)                                                                \
    QMessageLogger(nullptr, 0, nullptr, logCategory().categoryName()).level()                      \
        << (tag) << "," << halvorolog::sourceTail(__FILE__) << "," << __LINE__ << ","

#define LOG_INFO(tag) HALVORO_LOG_STREAM(isInfoEnabled, info, tag)
#define LOG_WARNING(tag) HALVORO_LOG_STREAM(isWarningEnabled, warning, tag)

#endif // HALVOROLOG_H
