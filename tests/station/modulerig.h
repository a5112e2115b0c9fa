#ifndef MODULERIG_H
#define MODULERIG_H

#include "dam/devicesession.h"

#include <QString>

#include <memory>
#include <vector>

class SimProcess;

// Module simulators for a station test, each a module of its own on a loopback port of its own
// choosing. Used from the test's thread only.
class ModuleRig
{
public:
    // Registers DeviceSession * for the test's signal spies.
    ModuleRig();
    ~ModuleRig();
    ModuleRig(const ModuleRig &) = delete;
    ModuleRig &operator=(const ModuleRig &) = delete;

    // Whether the simulator's binary is known to the test.
    static bool simulatorFound();
    // Starts a module named name whose first channel reads value; link reaches it.
    bool startModule(const QString &name, const QString &value, LinkSettings *link);
    // Opens session on link without reconnects; true once its readings make it Connected.
    static bool connectSession(DeviceSession *session, const LinkSettings &link);
    // Stops every module started so far.
    void stopAll();

private:
    std::vector<std::unique_ptr<SimProcess>> sims;
};

#endif // MODULERIG_H
