#ifndef DAMSIM_LINEPACER_H
#define DAMSIM_LINEPACER_H

#include <cstddef>
#include <cstdint>

namespace damsim {

// Gives a pseudo-terminal the timing of a real serial line. A pty hands every byte over the
// moment it is written, whatever its baud rate, so a master polling through one would never
// pay the wire time a real line costs. The line is half duplex, as on RS-485: a request holds
// it for its length in characters, and a reply waits for the request to be over and then for
// the 3.5 characters of silence that end a frame before its first byte goes out.
class LinePacer
{
public:
    // charMs: how long one character takes on the line (damsim::charMs of the options).
    explicit LinePacer(double charMs);

    // count bytes read from the line at nowMs: they came in back to back from nowMs on, or
    // from the end of whatever held the line then.
    void heard(size_t count, double nowMs);

    // Writes a reply to fd, each byte once its last bit would have arrived. Blocks until it
    // is all out or a stop is requested.
    void send(int fd, const std::uint8_t *data, size_t count);

private:
    double charMs_;
    double busyUntilMs = 0; // the end of the last frame on the line
};

} // namespace damsim

#endif // DAMSIM_LINEPACER_H
