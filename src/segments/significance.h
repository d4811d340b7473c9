// Whether a segment stands out of the image's noise. Its mean contrast
// over a length of L pixels averages about L independent samples of the
// noise, whose mean has a deviation of noise / sqrt(L): a segment is kept
// when its contrast is minSignificance such deviations. A clean image
// (noise below 1 counts as 1, the grain of 8-bit levels) thus keeps short
// faint edges that a fixed least score would drop, and a noisy one drops
// the short runs that noise forms by chance.
#ifndef EXTRASEG_SRC_SEGMENTS_SIGNIFICANCE_H
#define EXTRASEG_SRC_SEGMENTS_SIGNIFICANCE_H

#include <algorithm>
#include <cmath>

#include "extraseg.h"

namespace extraseg::internal {

inline bool StandsOutOfNoise(double length, double contrast, const SegmentParams &params) {
    if (params.minSignificance <= 0) return true;
    const double noise = std::max(static_cast<double>(params.noise), 1.0);
    return contrast * std::sqrt(std::max(length, 0.0)) >= params.minSignificance * noise;
}

}  // namespace extraseg::internal

#endif
