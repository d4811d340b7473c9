// The edge-sharpening pre-filter: a binomial smoothing, then a toggle that
// moves every pixel to the nearer of its local minimum and maximum, so that
// a ramp spread over a few pixels becomes a step of the edge's full
// contrast, which the crack test of the scan can see.
#ifndef EXTRASEG_SRC_PREFILTER_EDGE_SHARPEN_H
#define EXTRASEG_SRC_PREFILTER_EDGE_SHARPEN_H

#include <cstddef>
#include <cstdint>

#include "../vector_width.h"

namespace extraseg::internal {

struct SharpenSettings {
    int smoothing;   // passes of the 3 x 3 binomial kernel (sigma 0.71 each), 0 or more
    int radius;      // the toggle's window is (2 radius + 1) squared, 1 or more
    int iterations;  // toggle passes, 1 or more
};

// Filters `width` x `height` pixels of `src` (rows `srcStride` bytes apart)
// into `dst` (rows `dstStride` apart). Borders repeat the outermost pixels.
// Takes up to two images' worth of scratch; throws std::bad_alloc when it
// cannot be had. The arguments are the caller's to check; `dst` must not
// overlap `src`.
void SharpenEdgesInto(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst,
                      std::ptrdiff_t dstStride, int width, int height, const SharpenSettings &settings);

// The same with the vectors of `vectors` (which must be available, see
// VectorWidthAvailable): the same bytes at every width. kAvx2 runs row
// kernels of its own for rows of 32 pixels or more, the others (and those
// rows) the pass-by-pass loops the compiler vectorises for the base build.
void SharpenEdgesInto(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst,
                      std::ptrdiff_t dstStride, int width, int height, const SharpenSettings &settings,
                      VectorWidth vectors);

// The smoothing alone: `passes` (1 or more) passes of the binomial kernel,
// as SharpenEdgesInto does them before its toggle.
void SmoothInto(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst, std::ptrdiff_t dstStride,
                int width, int height, int passes);

}  // namespace extraseg::internal

#endif
