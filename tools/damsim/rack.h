#ifndef DAMSIM_RACK_H
#define DAMSIM_RACK_H

#include "tools/damsim/moduleserver.h"
#include "tools/damsim/simoptions.h"

#include <memory>
#include <vector>

namespace damsim {

// The modules one simulator serves: a lone module, or one per --units entry sharing the serial
// line or the TCP listener. Single-threaded.
class Rack
{
public:
    explicit Rack(const Options &opts);

    bool valid() const;
    // The module that answers this address or unit id; nullptr for none. A lone module given
    // no --units answers every unit id, as it always has over TCP.
    ModuleServer *find(int address);
    std::vector<int> addresses() const;
    size_t size() const { return modules.size(); }
    ModuleServer &at(size_t k) { return *modules.at(k); }

    // A request came, for any of the modules or none: every module's clock starts.
    void heard();
    void poll();
    // Each module's announcePhase(), once the front end's links follow the phases.
    void announcePhase();
    bool dropDue() const;
    // Every module inside an outage: only then do TCP links and the listener go.
    bool allDown() const;
    bool takeCloseRequest(bool &reset);

private:
    std::vector<std::unique_ptr<ModuleServer>> modules;
    bool lone = true;
};

} // namespace damsim

#endif // DAMSIM_RACK_H
