// A recording that is killed from outside: records readings into a folder at a 100 ms interval,
// saving often, and prints a line before and after every workbook write:
//   BEGIN <path>
//   SAVED <rows in the workbook, title included> <path>
// Usage: recchild <folder> [channels]
#include "dam/defdevinf.h"
#include "recording/excelxlsxbase.h"
#include "recording/storedamrealdata.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

class AnnouncingBook : public ExcelXlsxBase
{
public:
    bool createFile(const QString &name) override
    {
        rowsInBook = 0;
        return ExcelXlsxBase::createFile(name);
    }
    bool insertRows(int firstRow, int firstColumn, const ExcelRows &rows) override
    {
        const bool ok = ExcelXlsxBase::insertRows(firstRow, firstColumn, rows);
        if (ok && !rows.isEmpty())
            rowsInBook = qMax(rowsInBook, firstRow + int(rows.size()) - 1);
        return ok;
    }

protected:
    bool writeWorkbook(const QString &path) override
    {
        std::printf("BEGIN %s\n", qPrintable(path));
        std::fflush(stdout);
        const bool ok = ExcelXlsxBase::writeWorkbook(path);
        if (ok) {
            std::printf("SAVED %d %s\n", rowsInBook, qPrintable(path));
            std::fflush(stdout);
        }
        return ok;
    }

private:
    int rowsInBook = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: recchild <folder> [channels]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int channels = argc > 2 ? QByteArray(argv[2]).toInt() : 8;

    StoreDamRealData::Tuning tuning;
    tuning.batchAfterMs = 150; // a save every few samples
    tuning.rowsPerFile = 25;   // and a new file every few seconds
    StoreDamRealData rec(tuning, new AnnouncingBook);

    auto dev = std::make_unique<DefDevInf>();
    dev->name = QStringLiteral("HV-DAM8");
    dev->aiCount = qint16(channels);
    for (int i = 0; i < channels; ++i)
        dev->aiList.append(new AiChannel);
    int count = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        ++count;
        for (int i = 0; i < channels; ++i)
            dev->aiList.at(i)->value = float(count) + float(i) / 1000;
        rec.addRealData(dev.get());
    });
    feed.start(20);
    rec.setSaveSpaceTimsMs(100);
    rec.openSave(folder);
    return app.exec();
}
