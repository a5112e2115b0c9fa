/*
 * Forwards each front-end call to the modules sharing one serial line or TCP listener and folds
 * their answers into one. The constructor fills the list once, with one module or one per unit,
 * and the other methods walk it.
 */
#include "tools/damsim/rack.h"

namespace damsim {

Rack::Rack(const Options &opts) : lone(opts.units.empty())
{
    if (lone) {
        modules.push_back(std::make_unique<ModuleServer>(opts));
        return;
    }
    for (size_t k = 0; k < opts.units.size(); ++k)
        modules.push_back(std::make_unique<ModuleServer>(forUnit(opts, k)));
}

bool Rack::valid() const
{
    for (const auto &m : modules)
        if (!m->valid())
            return false;
    return !modules.empty();
}

ModuleServer *Rack::find(int address)
{
    // A lone module is returned without comparing addresses.
    if (lone)
        return modules.front().get();
    for (const auto &m : modules)
        if (m->address() == address)
            return m.get();
    return nullptr;
}

std::vector<int> Rack::addresses() const
{
    std::vector<int> out;
    for (const auto &m : modules)
        out.push_back(m->address());
    return out;
}

void Rack::heard()
{
    // The clock is read once, so the fault times of the units count from the same instant.
    const double now = monotonicMs();
    for (const auto &m : modules)
        m->startClock(now);
}

void Rack::poll()
{
    for (const auto &m : modules)
        m->poll();
}

void Rack::announcePhase()
{
    for (const auto &m : modules)
        m->announcePhase();
}

bool Rack::dropDue() const
{
    for (const auto &m : modules)
        if (m->dropDue())
            return true;
    return false;
}

bool Rack::allDown() const
{
    for (const auto &m : modules)
        if (!m->down())
            return false;
    return true;
}

bool Rack::takeCloseRequest(bool &reset)
{
    bool due = false;
    // No early return: each module is asked, and reset is only raised, never cleared, so the
    // caller passes it in as false.
    for (const auto &m : modules) {
        bool r = false;
        if (m->takeCloseRequest(r)) {
            due = true;
            reset = reset || r;
        }
    }
    return due;
}

} // namespace damsim
