// Modules joining and leaving the station, each with a recorder of its own, against the module
// simulator on a loopback port of its own choosing.

#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "tests/station/modulerig.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

class TstStation : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(ModuleRig::simulatorFound(), "HALVORO_DAMSIM not set"); }
    void cleanup() { rig.stopAll(); }

    void sessionsJoinAndLeave();
    void lastSessionIsOnlyClosed();

private:
    ModuleRig rig;
};

void TstStation::sessionsJoinAndLeave()
{
    Station station;
    QSignalSpy added(&station, &Station::sessionAdded_sig);
    QSignalSpy removed(&station, &Station::sessionRemoved_sig);
    DeviceSession *first = station.session();
    DeviceSession *second = station.addSession();
    DeviceSession *third = station.addSession();

    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(1).at(0).value<DeviceSession *>(), third);
    QCOMPARE(station.sessions(), (QList<DeviceSession *>{first, second, third}));
    const QSet<StoreDamRealData *> recorders{station.recorderOf(first), station.recorderOf(second),
                                             station.recorderOf(third)};
    QCOMPARE(recorders.size(), 3);
    QVERIFY(!recorders.contains(nullptr));
    QCOMPARE(station.recorder(), station.recorderOf(first));

    // The session is still whole while its leaving is told, and goes with the next deferred
    // deletions; the others keep their recorders.
    QPointer<DeviceSession> leaving(second);
    bool aliveWhenTold = false;
    connect(&station, &Station::sessionRemoved_sig, this,
            [&](DeviceSession *s) { aliveWhenTold = s == leaving.data() && !leaving.isNull(); });
    StoreDamRealData *thirdRecorder = station.recorderOf(third);
    station.removeSession(second);
    QCOMPARE(removed.count(), 1);
    QVERIFY(aliveWhenTold);
    QCOMPARE(station.sessions(), (QList<DeviceSession *>{first, third}));
    QCOMPARE(station.recorderOf(second), nullptr);
    QCOMPARE(station.recorderOf(third), thirdRecorder);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(leaving.isNull());

    // The first may leave too; the next one becomes the first.
    station.removeSession(first);
    QCOMPARE(station.session(), third);
    QCOMPARE(station.recorder(), thirdRecorder);
    QCOMPARE(removed.count(), 2);
}

void TstStation::lastSessionIsOnlyClosed()
{
    LinkSettings link;
    QVERIFY(rig.startModule(QStringLiteral("HV-DAM8"), QStringLiteral("1.5"), &link));
    Station station;
    QSignalSpy removed(&station, &Station::sessionRemoved_sig);
    DeviceSession *only = station.session();
    QVERIFY(rig.connectSession(only, link));
    StoreDamRealData *recorder = station.recorder();

    station.removeSession(only);
    QCOMPARE(only->state(), DeviceSession::State::Idle);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(station.sessions(), QList<DeviceSession *>{only});
    QCOMPARE(station.recorder(), recorder);
    // A session of no station is not taken for one of its own.
    Station other;
    station.removeSession(other.session());
    QCOMPARE(other.session()->state(), DeviceSession::State::Idle);
    QCOMPARE(station.sessions().size(), 1);
}

QTEST_MAIN(TstStation)
#include "tst_station.moc"
