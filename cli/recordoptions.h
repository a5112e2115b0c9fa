#ifndef RECORDOPTIONS_H
#define RECORDOPTIONS_H

#include "dam/devicesession.h"
#include "recording/recordformat.h"

#include <QList>
#include <QString>
#include <QStringList>

// The command line of halvoro-record, parsed without touching anything.
struct RecordOptions
{
    // Every module to record, in the order given: one per --tcp, or one per address of --addr on
    // the --serial line or behind the one --tcp. Never empty once parsed without --help.
    QList<LinkSettings> links;
    QString outDir = QStringLiteral(".");
    double intervalSec = 1.0;
    double durationSec = -1.0; // negative: until stopped
    bool reconnect = true;
    bool help = false;
    QString statusFile;                       // --status-file; empty: none
    int keepDays = 0;                         // --keep-days; 0: keep every record file
    RecordFormat format = RecordFormat::Text; // --format text|numbers|csv
};

// args without the program name. False with a one-line reason in error on any bad option.
// Repeated options: the last one counts, but for --tcp (every one is a module).
bool parseRecordOptions(const QStringList &args, RecordOptions &opts, QString &error);

QString recordUsage();

// "HOST", "HOST:PORT", an IPv6 literal alone ("::1") or in brackets with or without a port
// ("[::1]", "[::1]:1502"). Port 502 unless given. False when it is none of these.
bool parseTcpAddress(const QString &text, QString &host, quint16 &port);

#endif // RECORDOPTIONS_H
