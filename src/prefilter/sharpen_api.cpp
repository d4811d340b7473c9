// The C entry points of the pre-filter: the edge sharpening, and its
// smoothing alone.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

#include "../diagnostics.h"
#include "extraseg.h"
#include "prefilter/edge_sharpen.h"

namespace {

// Whether the byte ranges [a, a + an) and [b, b + bn) share a byte.
bool Overlap(const unsigned char *a, std::size_t an, const unsigned char *b, std::size_t bn) {
    // std::less gives a total order even for unrelated buffers.
    std::less<const unsigned char *> before;
    // The ends are exclusive, so ranges that merely touch (b == a + an) do not overlap.
    return before(a, b + bn) && before(b, a + an);
}

// Whether two images of the given size and strides can be filtered one
// into the other.
bool SoundPair(const unsigned char *src, ptrdiff_t srcStride, const unsigned char *dst, ptrdiff_t dstStride,
               int width, int height) {
    return src != nullptr && dst != nullptr && width >= 1 && height >= 1 &&
           static_cast<long long>(width) * height <= INT_MAX && srcStride >= width && dstStride >= width &&
           srcStride <= PTRDIFF_MAX / height && dstStride <= PTRDIFF_MAX / height &&
           !Overlap(src, static_cast<std::size_t>((height - 1) * srcStride + width), dst,
                    static_cast<std::size_t>((height - 1) * dstStride + width));
}

}  // namespace

extern "C" int SharpenEdges(const unsigned char *src, ptrdiff_t srcStride, unsigned char *dst, ptrdiff_t dstStride,
                            int width, int height, int smoothing, int radius, int iterations) {
    const bool sound = SoundPair(src, srcStride, dst, dstStride, width, height) && smoothing >= 0 &&
                       smoothing <= 8 && radius >= 1 && radius <= 8 && iterations >= 1 && iterations <= 8;
    if (!sound) {
        extraseg::internal::Fail(extraseg::internal::failures::kSharpenBadInput);
        return 0;
    }
    try {
        extraseg::internal::SharpenEdgesInto(src, srcStride, dst, dstStride, width, height,
                                             {smoothing, radius, iterations});
    } catch (const std::bad_alloc &) {
        extraseg::internal::Fail(extraseg::internal::failures::kSharpenNoMemory);
        return 0;
    }
    return 1;
}

extern "C" int SmoothImage(const unsigned char *src, ptrdiff_t srcStride, unsigned char *dst, ptrdiff_t dstStride,
                           int width, int height, int passes) {
    if (!SoundPair(src, srcStride, dst, dstStride, width, height) || passes < 1 || passes > 8) {
        extraseg::internal::Fail(extraseg::internal::failures::kSmoothBadInput);
        return 0;
    }
    try {
        extraseg::internal::SmoothInto(src, srcStride, dst, dstStride, width, height, passes);
    } catch (const std::bad_alloc &) {
        extraseg::internal::Fail(extraseg::internal::failures::kSmoothNoMemory);
        return 0;
    }
    return 1;
}
