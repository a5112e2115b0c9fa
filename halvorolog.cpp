#include "halvorolog.h"

const QLoggingCategory &logCategory()
{
    static const QLoggingCategory category("log");
    return category;
}

QString halvorolog::sourceTail(const char *file)
{
    return QString::fromUtf8(file).right(20);
}
