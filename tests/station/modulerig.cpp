/*
 * Runs simulator processes on the local machine and connects device sessions to them: startModule
 * fills the link settings that connectSession then opens.
 */
#include "tests/station/modulerig.h"

#include "tests/support/simprocess.h"

#include <QTest>

ModuleRig::ModuleRig()
{
    // Signal spies keep the session pointers only if the type is known before they are made.
    qRegisterMetaType<DeviceSession *>();
}

ModuleRig::~ModuleRig() = default;

bool ModuleRig::simulatorFound()
{
    return !SimProcess::binaryPath().isEmpty();
}

bool ModuleRig::startModule(const QString &name, const QString &value, LinkSettings *link)
{
    // Port 0 lets the system choose a free port, so several simulators can run side by side and
    // the real port is known only after start.
    sims.push_back(std::make_unique<SimProcess>(
        QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                    QStringLiteral("--name"), name, QStringLiteral("--ai-values"), value}));
    if (!sims.back()->start())
        return false;
    link->kind = LinkSettings::Kind::Tcp;
    link->host = QStringLiteral("127.0.0.1");
    link->tcpPort = sims.back()->tcpPort();
    return true;
}

bool ModuleRig::connectSession(DeviceSession *session, const LinkSettings &link)
{
    if (session->open(link, false) != 0)
        return false;
    // qWaitFor keeps processing events, so the session can make progress meanwhile.
    return QTest::qWaitFor(
        [session]() { return session->state() == DeviceSession::State::Connected; }, 15000);
}

void ModuleRig::stopAll()
{
    sims.clear();
}
