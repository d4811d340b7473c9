// The C entry point of the noise estimate.
#include <climits>
#include <cstddef>
#include <new>

#include "../diagnostics.h"
#include "extraseg.h"
#include "prefilter/noise_level.h"

// Checks the caller's image and pointers, runs the estimate and copies its two levels out,
// returning 1, or reports a failure code and returns 0 with both outputs untouched.
extern "C" int EstimateNoise(const unsigned char *image, ptrdiff_t stride, int width, int height, float *noise,
                             float *texture) {
    // Order matters: height >= 1 is settled before the division by it. The product is widened
    // first, so 50000 x 50000 (2.5 billion) is refused rather than overflowing int.
    const bool sound = image != nullptr && noise != nullptr && texture != nullptr && width >= 1 && height >= 1 &&
                       static_cast<long long>(width) * height <= INT_MAX && stride >= width &&
                       stride <= PTRDIFF_MAX / height;
    if (!sound) {
        extraseg::internal::Fail(extraseg::internal::failures::kNoiseBadInput);
        return 0;
    }
    // The estimate's scratch vectors may throw std::bad_alloc, which must not escape into a C
    // caller.
    try {
        const extraseg::internal::NoiseLevels levels =
            extraseg::internal::EstimateNoiseLevels(image, stride, width, height);
        *noise = levels.noise;
        *texture = levels.texture;
    } catch (const std::bad_alloc &) {
        extraseg::internal::Fail(extraseg::internal::failures::kNoiseNoMemory);
        return 0;
    }
    return 1;
}
