// How noisy an image is, measured cheaply and robustly, so that the
// pre-filter, the scan threshold and the filtering of segments can follow
// it: the grey-level noise of single pixels, and the fluctuation left at a
// coarser scale (a texture), which pixel noise alone does not show.
#ifndef EXTRASEG_SRC_PREFILTER_NOISE_LEVEL_H
#define EXTRASEG_SRC_PREFILTER_NOISE_LEVEL_H

#include <cstddef>
#include <cstdint>

namespace extraseg::internal {

struct NoiseLevels {
    float noise;    // standard deviation of white noise that would explain the image's fine grain
    float texture;  // fluctuation of 4 x 4 block means beyond what that noise explains, grey levels
};

// Both levels come from the median absolute response of the 3 x 3 kernel
// [1 -2 1]^T [1 -2 1], which cancels every plane and so answers to edges
// only on their few pixels; the median ignores those. At the pixel scale
// the kernel sees the noise, on means of 4 x 4 blocks what is left of it
// (a quarter) plus any grain of 2 to 8 pixels. Images too small for a
// measure give 0. Takes scratch for a sixteenth of the image; throws
// std::bad_alloc when it cannot be had.
NoiseLevels EstimateNoiseLevels(const std::uint8_t *image, std::ptrdiff_t stride, int width, int height);

}  // namespace extraseg::internal

#endif
