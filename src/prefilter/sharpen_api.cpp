// The C entry point of the edge-sharpening pre-filter.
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

}  // namespace

// Returns 1 once dst is filled, or 0 after reporting through Fail, in which case no pixel of dst
// has been written.
extern "C" int SharpenEdges(const unsigned char *src, ptrdiff_t srcStride, unsigned char *dst, ptrdiff_t dstStride,
                            int width, int height, int smoothing, int radius, int iterations) {
    // height >= 1 must come before the divisions by it. With width <= stride <= PTRDIFF_MAX /
    // height, the extents computed below cannot overflow.
    const bool sound = src != nullptr && dst != nullptr && width >= 1 && height >= 1 &&
                       static_cast<long long>(width) * height <= INT_MAX && srcStride >= width &&
                       dstStride >= width && smoothing >= 0 && smoothing <= 8 && radius >= 1 && radius <= 8 &&
                       iterations >= 1 && iterations <= 8 && srcStride <= PTRDIFF_MAX / height &&
                       dstStride <= PTRDIFF_MAX / height;
    // The last row counts only its width: 10 x 3 pixels at stride 16 span 42 bytes, not 48. Gaps
    // between rows do count, so two images interleaved in one buffer are refused.
    if (!sound || Overlap(src, static_cast<std::size_t>((height - 1) * srcStride + width), dst,
                          static_cast<std::size_t>((height - 1) * dstStride + width))) {
        extraseg::internal::Fail(extraseg::internal::failures::kSharpenBadInput);
        return 0;
    }
    // The scratch vectors may throw, and the exception must not reach a C caller.
    try {
        extraseg::internal::SharpenEdgesInto(src, srcStride, dst, dstStride, width, height,
                                             {smoothing, radius, iterations});
    } catch (const std::bad_alloc &) {
        extraseg::internal::Fail(extraseg::internal::failures::kSharpenNoMemory);
        return 0;
    }
    return 1;
}
