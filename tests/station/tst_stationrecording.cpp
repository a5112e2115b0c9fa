// Several modules recorded by one station, each into a file series of its own, against module
// simulators on loopback ports of their own choosing.

#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "tests/station/modulerig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What one module's CSV files hold: the module their info names, and the first channel's values.
struct Series
{
    QStringList files;
    QSet<QString> values;
};

QMap<QString, Series> seriesByModule(const QString &folder)
{
    QMap<QString, Series> out;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("saveData*.csv")}, QDir::Files)) {
        QFile info(dir.filePath(name + QStringLiteral(".info.json")));
        QFile csv(dir.filePath(name));
        if (!info.open(QIODevice::ReadOnly) || !csv.open(QIODevice::ReadOnly))
            continue;
        const QString module = QJsonDocument::fromJson(info.readAll())
                                   .object()
                                   .value(QStringLiteral("module"))
                                   .toObject()
                                   .value(QStringLiteral("name"))
                                   .toString();
        Series &s = out[module];
        s.files << name;
        csv.readLine(); // the title
        while (!csv.atEnd()) {
            const QList<QByteArray> cells = csv.readLine().trimmed().split(',');
            if (cells.size() > 3 && !cells.at(3).isEmpty())
                s.values.insert(QString::fromLatin1(cells.at(3)));
        }
    }
    return out;
}

} // namespace

class TstStationRecording : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(ModuleRig::simulatorFound(), "HALVORO_DAMSIM not set"); }
    void cleanup() { rig.stopAll(); }

    void everyModuleRecordsItsOwnSeries();

private:
    ModuleRig rig;
};

void TstStationRecording::everyModuleRecordsItsOwnSeries()
{
    QTemporaryDir dir;
    LinkSettings a, b, c;
    QVERIFY(rig.startModule(QStringLiteral("HV-A"), QStringLiteral("11.5"), &a));
    QVERIFY(rig.startModule(QStringLiteral("HV-B"), QStringLiteral("22.5"), &b));
    QVERIFY(rig.startModule(QStringLiteral("HV-C"), QStringLiteral("33.5"), &c));

    Station station;
    QVERIFY(rig.connectSession(station.session(), a));
    DeviceSession *second = station.addSession();
    QVERIFY(rig.connectSession(second, b));
    station.setRecordFormat(RecordFormat::Csv);
    station.startRecording(dir.path(), 200);

    // One joining while recording records too, in the same format, once it is identified.
    DeviceSession *third = station.addSession();
    QCOMPARE(station.recorderOf(third)->recordFormat(), RecordFormat::Csv);
    QElapsedTimer sinceThirdFile;
    QVector<qint64> thirdReadings; // ms after its file was first saved
    connect(third, &DeviceSession::aiValues_sig, this, [&]() {
        if (sinceThirdFile.isValid())
            thirdReadings << sinceThirdFile.elapsed();
    });
    connect(station.recorderOf(third), &StoreDamRealData::saveSucceeded_sig, this, [&]() {
        if (!sinceThirdFile.isValid())
            sinceThirdFile.start();
    });
    QVERIFY(rig.connectSession(third, c));
    // A reading well past a sampling interval after its file began: it has rows to save.
    QTRY_VERIFY_WITH_TIMEOUT(!thirdReadings.isEmpty() && thirdReadings.last() > 600, 15000);
    // One leaving saves its rows there and then.
    station.removeSession(second);
    QVERIFY(seriesByModule(dir.path()).value(QStringLiteral("HV-B")).values.size() > 0);

    station.closeSessions();
    station.finishRecording();
    const QMap<QString, Series> found = seriesByModule(dir.path());
    QCOMPARE(found.keys(), (QStringList{"HV-A", "HV-B", "HV-C"}));
    QCOMPARE(found.value("HV-A").values, QSet<QString>{"11.5"});
    QCOMPARE(found.value("HV-B").values, QSet<QString>{"22.5"});
    QCOMPARE(found.value("HV-C").values, QSet<QString>{"33.5"});
    // Named for their module and its address, since several were recorded at once.
    const QList<QPair<QString, LinkSettings>> named{{"HV-A", a}, {"HV-B", b}, {"HV-C", c}};
    for (const auto &m : named) {
        const QStringList files = found.value(m.first).files;
        QCOMPARE(files.size(), 1);
        const QString tag =
            QStringLiteral("_%1_127.0.0.1-%2-u1.csv").arg(m.first).arg(m.second.tcpPort);
        QVERIFY2(files.first().endsWith(tag), qPrintable(files.first()));
    }
}

QTEST_MAIN(TstStationRecording)
#include "tst_stationrecording.moc"
