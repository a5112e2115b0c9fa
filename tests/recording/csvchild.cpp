// A CSV recording that is killed from outside: appends rows of many channels (with runs of
// timeout rows), about a millisecond's worth of rows a save's share, saves every rowsPerSave rows
// (7 unless told), starts a new file every few hundred rows (two saves' worth at least), and
// prints a line before and after every save (before closing a file too):
//   BEGIN <path>
//   FLUSHED <rows on disk> <path>
// Usage: csvchild <folder> [channels [rowsPerSave]]
#include "recording/csvrecordwriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: csvchild <folder> [channels]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int channels = argc > 2 ? QByteArray(argv[2]).toInt() : 64;
    const int rowsPerSave = std::max(1, argc > 3 ? QByteArray(argv[3]).toInt() : 7);
    const int rowsPerFile = std::max(300, 2 * rowsPerSave);

    RecordSource source;
    source.module = QStringLiteral("HV-DAM8");
    source.aiCount = channels;
    source.diCount = 4;
    source.intervalSeconds = 0.002;
    QElapsedTimer clock;
    clock.start();
    CsvRecordWriter writer;
    QString previous;
    for (int file = 1;; ++file) {
        const QString path = QDir(folder).filePath(
            QStringLiteral("saveData%1-%2.csv").arg(QCoreApplication::applicationPid()).arg(file));
        if (!writer.open(path, source,
                         {QDir(folder).relativeFilePath(path), "csv", file, previous}))
            return 1;
        for (int i = 0; i < rowsPerFile; ++i) {
            RecordSample s =
                RecordSample::at(QDateTime::currentDateTime(), clock.nsecsElapsed() / 1e6);
            s.timeout = i % 40 >= 35;
            if (!s.timeout) {
                for (int c = 0; c < channels; ++c)
                    s.ai << float(i) + float(c) / 7.0f;
                s.di = {quint8(i & 1), 1, 0, quint8(i % 3 == 0)};
            }
            writer.append(s);
            if (i % rowsPerSave == rowsPerSave - 1) {
                std::printf("BEGIN %s\n", qPrintable(path));
                std::fflush(stdout);
                if (!writer.flush())
                    return 1;
                std::printf("FLUSHED %lld %s\n", writer.rowsOnDisk(), qPrintable(path));
                std::fflush(stdout);
            }
            QThread::usleep(unsigned(7000 / rowsPerSave));
        }
        previous = QDir(folder).relativeFilePath(path);
        // Closing saves the rows held since the last save: a save like the others.
        std::printf("BEGIN %s\n", qPrintable(path));
        std::fflush(stdout);
        writer.close();
    }
}
