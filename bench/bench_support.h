// What the bench programs that call the C interface share besides their
// images: a callback that only counts paths (userData points to a long),
// and a clock in milliseconds.
#ifndef EXTRASEG_BENCH_BENCH_SUPPORT_H
#define EXTRASEG_BENCH_BENCH_SUPPORT_H

#include <chrono>

#include "extraseg.h"

inline int CountPath(ExtraSeg *seg, int, int, unsigned char, unsigned char) {
    ++*static_cast<long *>(seg->userData);
    return 1;
}

inline double Milliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#endif
