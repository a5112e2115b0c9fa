#ifndef LINETRACE_H
#define LINETRACE_H

#include <QStringList>

#include <vector>

// What a serial line carried, worked out from the requests a simulator with --pace-line and
// --trace heard: it stamps each request as it comes in and paces its replies at the line's
// rate, so the line's busy and quiet times follow from the stamps and the frame lengths.

// One read request the simulator heard.
struct TracedRequest
{
    double atMs = 0; // CLOCK_MONOTONIC
    int unit = 0;
    int function = 0; // 3: holding registers (AI), 4: input registers (DI)
    int count = 0;    // registers read
};

// The REQ lines of reads (function 3 or 4) stamped from fromMs to toMs, in order.
std::vector<TracedRequest> tracedReads(const QStringList &lines, double fromMs, double toMs);

// A read on the line in characters: the 8-byte request, the 3.5 characters that end it and the
// reply (unit, function, byte count, the registers, CRC).
double readChars(int registers);

// Medians over the polling cycles traced (a cycle begins with firstUnit's AI read).
struct LineFigures
{
    int cycles = 0;
    double cycleMs = 0; // from one cycle's first request to the next one's
    double busyMs = 0;  // from a cycle's first request to the end of its last reply
    // The quiet time between a reply and the next request of the same cycle beyond the 3.5
    // characters the line needs: dead time the master adds between exchanges.
    double extraGapMs = 0;
};

LineFigures lineFigures(const std::vector<TracedRequest> &reads, int firstUnit, double charMs);

#endif // LINETRACE_H
