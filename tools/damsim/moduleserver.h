#ifndef DAMSIM_MODULESERVER_H
#define DAMSIM_MODULESERVER_H

#include "tools/damsim/simoptions.h"

#include <modbus.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace damsim {

// Set by the SIGTERM/SIGINT handler; every loop and every wait polls it.
extern volatile std::sig_atomic_t g_stopRequested;

double monotonicMs();
void emitLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The module's register image and the policy of answering one request, shared by
// the TCP and the RTU front ends. Single-threaded.
class ModuleServer
{
public:
    explicit ModuleServer(const Options &opts);
    ~ModuleServer();
    ModuleServer(const ModuleServer &) = delete;
    ModuleServer &operator=(const ModuleServer &) = delete;

    bool valid() const { return map != nullptr; }

    // req is a complete ADU as libmodbus frames it for ctx (RTU: with CRC). True when a reply
    // went out.
    bool serve(modbus_t *ctx, const std::uint8_t *req, int length);

    // The times of --silent-after, --drop-after and --flap count from here: the first request
    // heard on the line or listener, whichever module it is for. Later calls change nothing.
    void startClock(double ms);
    // Called from the loops between requests: announces silence, tells when to drop, moves
    // between the phases of --flap.
    void poll();
    // Prints the --flap phase changes poll() made since the last call. The front ends call it
    // once their links follow the phase: whoever reads "flap up" finds the listener open, and
    // whoever reads "flap down" is refused.
    void announcePhase();
    bool dropDue() const { return dropPending; }
    // After serve(): the connection the request came on is to be closed (reset: with RST).
    bool takeCloseRequest(bool &reset);
    // Inside an outage of --flap: the front ends drop their links and answer nothing.
    bool down() const { return outage; }
    // The address (RTU) or unit id (TCP) it answers.
    int address() const { return opts.address; }

private:
    void fillIdentity();
    void refreshAi();
    bool touchesProtectedForWrite(int fc, int addr, int cnt) const;
    bool touchesAi(int addr, int cnt) const;
    void waitBeforeReply();
    bool hasFrameFaults() const;
    // Answers a read of the holding or input table with a hand-built frame, spoilt as the
    // fault options say for this reply.
    void replyRawRead(modbus_t *ctx, const std::uint8_t *req, int fc, int addr, int cnt);
    // Puts the --stray-byte bytes on a serial line; nothing over TCP.
    void sendStray(modbus_t *ctx);
    std::vector<std::uint8_t> strayBytes();
    // " unit N" for one of several units, appended to the lines it prints.
    std::string unitTag() const;
    // Waits out the reply delay; false when the module dropped or was stopped meanwhile.
    bool replyStillDue();

    Options opts;
    modbus_mapping_t *map = nullptr;
    double startMs = 0;
    double firstRequestMs = -1;
    bool silentAnnounced = false;
    bool dropPending = false;
    bool closeRequested = false;
    bool outage = false;
    std::vector<std::string> phaseLines; // not yet printed, see announcePhase()
    int readReplies = 0;
    std::uint32_t noiseState = 0x2545F491u;
};

} // namespace damsim

#endif // DAMSIM_MODULESERVER_H
