// What the bench programs that call the C interface share besides their
// images: a callback that only counts paths (userData points to a long),
// a clock in milliseconds, and the medians and quartiles they print.
#ifndef EXTRASEG_BENCH_BENCH_SUPPORT_H
#define EXTRASEG_BENCH_BENCH_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "extraseg.h"

inline int CountPath(ExtraSeg *seg, int, int, unsigned char, unsigned char) {
    ++*static_cast<long *>(seg->userData);
    return 1;
}

inline double Milliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The value at fraction q (0 .. 1) of the sorted values, between neighbours.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

inline double Median(std::vector<double> values) { return Quantile(std::move(values), 0.5); }

#endif
