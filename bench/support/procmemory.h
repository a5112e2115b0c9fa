#ifndef PROCMEMORY_H
#define PROCMEMORY_H

// The benchmarks' memory figures, read from the kernel's own account of this process.

// A field of /proc/self/status in KiB, key with its colon ("VmHWM:"); -1 when unreadable.
long statusKb(const char *key);

// Resets the resident-set high-water mark (VmHWM) to the present resident set, so that a peak
// measured afterwards belongs to what ran since. False where the kernel refuses it.
bool resetPeak();

#endif // PROCMEMORY_H
