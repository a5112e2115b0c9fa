#ifndef RECORDOPTIONS_H
#define RECORDOPTIONS_H

#include "dam/devicesession.h"

#include <QString>
#include <QStringList>

// The command line of halvoro-record, parsed without touching anything.
struct RecordOptions
{
    LinkSettings link;
    QString outDir = QStringLiteral(".");
    double intervalSec = 1.0;
    double durationSec = -1.0; // negative: until stopped
    bool reconnect = true;
    bool help = false;
    QString statusFile; // --status-file; empty: none
    int keepDays = 0;   // --keep-days; 0: keep every record file
};

// args without the program name. False with a one-line reason in error on any bad option.
bool parseRecordOptions(const QStringList &args, RecordOptions &opts, QString &error);

QString recordUsage();

#endif // RECORDOPTIONS_H
