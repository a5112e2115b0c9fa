// Halvoro's window, set up as the program's main() sets it up, connected to the module simulator
// on 127.0.0.1:502 and recording into a folder at a 100 ms interval. Prints
//   RECORDING <epoch ms>       once the first workbook exists, just before the event loop runs
//   READING <epoch ms>         for every successful analog-input read after that
//   WAKELATE <ms>              how late the system woke the recorder's sampler at worst, as the
//                              ports close
//   EXITED <code>              after the window and the recorder are gone and the ports closed
// Usage: shutdownchild <folder>
#include "dam/connectdev.h"
#include "recording/storedamrealdata.h"
#include "shutdownsignals.h"
#include "station/station.h"
#include "tests/support/shellfixture.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace {

void say(const char *what, qint64 value)
{
    std::printf("%s %lld\n", what, static_cast<long long>(value));
    std::fflush(stdout);
}

QString startRecording(MainWindow *w, const QString &folder)
{
    const QString failure = shell::confirmEthernetDialog(w);
    if (!failure.isEmpty())
        return failure;
    auto *connect = w->findChild<QPushButton *>(QStringLiteral("btnSelectCommPort"));
    if (!QTest::qWaitFor([&] { return connect->text() == shell::connectedButtonText(); }, 10000))
        return QStringLiteral("not connected");

    w->findChild<QDoubleSpinBox *>(QStringLiteral("dSboxSaveExcelSpace"))->setValue(0.1);
    w->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"))->click();
    QFileDialog *dialog = shell::waitForFileDialog(w);
    if (!dialog)
        return QStringLiteral("no folder dialog");
    dialog->selectFile(folder);
    static_cast<QDialog *>(dialog)->accept();
    if (!QTest::qWaitFor([&] { return !shell::newestWorkbook(folder).isEmpty(); }, 10000))
        return QStringLiteral("no workbook");
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shutdownchild <folder>\n");
        return 2;
    }
    Station station;
    ShutdownSignals shutdownSignals;
    shutdownSignals.quitApplicationOnSignal();

    int result;
    {
        MainWindow w(&station);
        w.show();
        const QString failure = startRecording(&w, QString::fromLocal8Bit(argv[1]));
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
            return 3;
        }
        QObject::connect(station.connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig,
                         [](int err, const ModbusPort::MB_DATA &) {
                             if (err == 0)
                                 say("READING", QDateTime::currentMSecsSinceEpoch());
                         });
        say("RECORDING", QDateTime::currentMSecsSinceEpoch());
        result = app.exec();
    }
    station.closeSessions();
    say("WAKELATE", station.recorder() ? station.recorder()->worstSamplerWakeLateMs() : -1);
    station.finishRecording();
    say("EXITED", result);
    return result;
}
