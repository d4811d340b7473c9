#include "prefilter/edge_sharpen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(EXTRASEG_RUNTIME_AVX2)
#include <immintrin.h>
#endif

namespace extraseg::internal {
namespace {

#if defined(EXTRASEG_RUNTIME_AVX2)
// Row kernels in AVX2, for the processors that have it: the smoothing and
// the toggle at radius 2 (the segments' default), 32 columns a step. Where
// the compiler's own vectorisation of the passes below, built for AVX2,
// takes some 0.75 of the base build's time, these take some 0.53; in SSE2
// the same kernels gain nothing over the compiler's, and are not kept.
// Every loop steps 32 columns at a time and ends with one step that stops
// at its last column, overlapping the step before it: each step writes only
// what it computes from buffers it does not write, so that columns done
// twice come out the same. They need rows of 32 columns or more.
// (clang takes the target from an attribute on each function, not from
// GCC's pragma.)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
using V = __m256i;
constexpr int kLanes = 32;
inline V Load(const std::uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void Store(std::uint8_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
inline V Min(V a, V b) { return _mm256_min_epu8(a, b); }
inline V Max(V a, V b) { return _mm256_max_epu8(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_epi8(a, b); }
inline V Select(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
inline V NotGreater(V a, V b) { return _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256()); }
inline V Widen(const std::uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
inline void SumColumns(const std::uint8_t *a, const std::uint8_t *b, const std::uint8_t *c, std::uint16_t *v) {
    for (int half = 0; half < 32; half += 16) {
        const V sum = _mm256_add_epi16(_mm256_add_epi16(Widen(a + half), Widen(c + half)),
                                       _mm256_slli_epi16(Widen(b + half), 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(v + half), sum);
    }
}
inline V Load16(const std::uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline V Smooth16(const std::uint16_t *v) {
    const V sum = _mm256_add_epi16(_mm256_add_epi16(Load16(v - 1), Load16(v + 1)), _mm256_slli_epi16(Load16(v), 1));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
}
inline void SmoothColumns(const std::uint16_t *v, std::uint8_t *o) {
    // The pack works within each half of the register: put the quarters back in order.
    Store(o, _mm256_permute4x64_epi64(_mm256_packus_epi16(Smooth16(v), Smooth16(v + 16)), 0xD8));
}

// Smooths one row of the image from its rows above, here and below into
// `out`; `sums` holds width + 2 columns and is the kernel's own.
inline void SmoothRow(const std::uint8_t *above, const std::uint8_t *here, const std::uint8_t *below,
                      std::uint8_t *out, int width, std::uint16_t *sums) {
    std::uint16_t *v = sums + 1;
    for (int x = 0;; x += kLanes) {
        if (x > width - kLanes) x = width - kLanes;
        SumColumns(above + x, here + x, below + x, v + x);
        if (x == width - kLanes) break;
    }
    v[-1] = v[0];
    v[width] = v[width - 1];
    for (int x = 0;; x += kLanes) {
        if (x > width - kLanes) x = width - kLanes;
        SmoothColumns(v + x, out + x);
        if (x == width - kLanes) break;
    }
}

// One toggle pass at radius 2 over the rows `rows[0..4]` (the rows two
// above to two below, borders repeated, each with two repeated columns on
// either side), into `out`. `lo` and `hi` hold width + 4 columns each.
inline void ToggleRowOfRadius2(const std::uint8_t *const rows[5], std::uint8_t *out, int width, std::uint8_t *lo,
                               std::uint8_t *hi) {
    // Down the columns, the padding included, so that the sweep along the
    // row needs no bounds.
    const int padded = width + 4;
    for (int i = 0;; i += kLanes) {
        if (i > padded - kLanes) i = padded - kLanes;
        const V r0 = Load(rows[0] - 2 + i), r1 = Load(rows[1] - 2 + i), r2 = Load(rows[2] - 2 + i),
                r3 = Load(rows[3] - 2 + i), r4 = Load(rows[4] - 2 + i);
        Store(lo + i, Min(Min(Min(r2, Min(r1, r3)), r0), r4));
        Store(hi + i, Max(Max(Max(r2, Max(r1, r3)), r0), r4));
        if (i == padded - kLanes) break;
    }
    // Along the row: lo[x .. x + 4] is the window of column x.
    for (int x = 0;; x += kLanes) {
        if (x > width - kLanes) x = width - kLanes;
        const V least = Min(Min(Min(Load(lo + x), Load(lo + x + 1)), Min(Load(lo + x + 2), Load(lo + x + 3))),
                            Load(lo + x + 4));
        const V most = Max(Max(Max(Load(hi + x), Load(hi + x + 1)), Max(Load(hi + x + 2), Load(hi + x + 3))),
                           Load(hi + x + 4));
        const V c = Load(rows[2] + x);
        // The window holds the pixel, so neither difference wraps.
        const V below = Sub(c, least), above = Sub(most, c);
        // The nearer extreme; the pixel's own level on a tie.
        const V r = Select(NotGreater(below, above), c, most);
        Store(out + x, Select(NotGreater(above, below), r, least));
        if (x == width - kLanes) break;
    }
}

// The smoothing (when `smooth`) and one toggle pass at radius 2 in one
// sweep down the image: the smoothed rows live in a ring of five, each
// made once, as the window of the toggle moves down over them, rather than
// in an image of their own. `scratch` holds RowsScratchBytes(width).
inline void SmoothAndToggleOfRadius2(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst,
                                     std::ptrdiff_t dstStride, int width, int height, bool smooth,
                                     std::uint8_t *scratch) {
    const std::size_t padded = static_cast<std::size_t>(width) + 4;
    std::uint8_t *ring[5];
    for (int k = 0; k < 5; ++k) ring[k] = scratch + k * padded + 2;
    std::uint8_t *lo = scratch + 5 * padded, *hi = lo + padded;
    auto *sums = reinterpret_cast<std::uint16_t *>(hi + padded + (hi + padded - scratch) % 2);
    // Row y + 2 of the filter's input is made before row y's toggle; the
    // first two ahead of the sweep.
    for (int y = -2; y < height; ++y) {
        const int next = y + 2;
        if (next < height) {
            std::uint8_t *s = ring[next % 5];
            const std::uint8_t *here = src + next * srcStride;
            if (smooth)
                SmoothRow(next > 0 ? here - srcStride : here, here, next + 1 < height ? here + srcStride : here, s,
                          width, sums);
            else
                std::memcpy(s, here, static_cast<std::size_t>(width));
            s[-2] = s[-1] = s[0];
            s[width] = s[width + 1] = s[width - 1];
        }
        if (y < 0) continue;
        const std::uint8_t *window[5];
        for (int k = 0; k < 5; ++k) {
            const int at = y + k - 2;
            window[k] = ring[(at < 0 ? 0 : (at >= height ? height - 1 : at)) % 5];
        }
        ToggleRowOfRadius2(window, dst + y * dstStride, width, lo, hi);
    }
}

// One smoothing pass, row by row.
inline void SmoothPassOfRows(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst,
                             std::ptrdiff_t dstStride, int width, int height, std::uint16_t *sums) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *here = src + y * srcStride;
        SmoothRow(y > 0 ? here - srcStride : here, here, y + 1 < height ? here + srcStride : here, dst + y * dstStride,
                  width, sums);
    }
}

}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// A plain view of rows for the passes below.
struct Plane {
    const std::uint8_t *data;
    std::ptrdiff_t stride;
    const std::uint8_t *Row(int y) const { return data + y * stride; }
};

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One pass of the kernel [1 2 1] x [1 2 1] / 16, rounded, borders repeated.
// The inner loops run over plain arrays without branches, so that the
// compiler vectorises them.
void SmoothPass(const Plane &in, std::uint8_t *out, std::ptrdiff_t outStride, int width, int height,
                std::vector<std::uint16_t> &column) {
    column.resize(static_cast<std::size_t>(width) + 2);
    std::uint16_t *v = column.data() + 1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *above = in.Row(Clamp(y - 1, 0, height - 1));
        const std::uint8_t *here = in.Row(y);
        const std::uint8_t *below = in.Row(Clamp(y + 1, 0, height - 1));
        for (int x = 0; x < width; ++x)
            v[x] = static_cast<std::uint16_t>(above[x] + 2 * here[x] + below[x]);
        v[-1] = v[0];
        v[width] = v[width - 1];
        std::uint8_t *o = out + y * outStride;
        for (int x = 0; x < width; ++x)
            o[x] = static_cast<std::uint8_t>((v[x - 1] + 2 * v[x] + v[x + 1] + 8) >> 4);
    }
}

// One toggle pass: each pixel becomes whichever of the least and greatest
// level of its window is nearer to its own, and keeps its level on a tie
// (so that a flat area and the middle of a symmetric ramp stay put).
void TogglePass(const Plane &in, std::uint8_t *out, std::ptrdiff_t outStride, int width, int height, int radius,
                std::vector<std::uint8_t> &rows) {
    const std::size_t padded = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(radius);
    rows.resize(2 * padded + 2 * static_cast<std::size_t>(width));
    std::uint8_t *lo = rows.data() + radius;
    std::uint8_t *hi = rows.data() + padded + radius;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *here = in.Row(y);
        // Down the columns; the first pair of rows around starts from the
        // row itself rather than from a copy of it.
        for (int k = 1; k <= radius; ++k) {
            const std::uint8_t *a = in.Row(Clamp(y - k, 0, height - 1));
            const std::uint8_t *b = in.Row(Clamp(y + k, 0, height - 1));
            const std::uint8_t *least = k == 1 ? here : lo, *most = k == 1 ? here : hi;
            for (int x = 0; x < width; ++x) {
                lo[x] = std::min(least[x], std::min(a[x], b[x]));
                hi[x] = std::max(most[x], std::max(a[x], b[x]));
            }
        }
        // Repeat the border columns into the padding, so that the
        // horizontal pass needs no bounds.
        for (int k = 1; k <= radius; ++k) {
            lo[-k] = lo[0];
            hi[-k] = hi[0];
            lo[width - 1 + k] = lo[width - 1];
            hi[width - 1 + k] = hi[width - 1];
        }
        // Along the row: the columns from -radius to radius - 1 into mn and
        // mx, the last one with the choice below.
        std::uint8_t *mn = rows.data() + 2 * padded;
        std::uint8_t *mx = mn + width;
        for (int x = 0; x < width; ++x) {
            mn[x] = std::min(lo[x - radius], lo[x + 1 - radius]);
            mx[x] = std::max(hi[x - radius], hi[x + 1 - radius]);
        }
        for (int k = 2 - radius; k < radius; ++k)
            for (int x = 0; x < width; ++x) {
                mn[x] = std::min(mn[x], lo[x + k]);
                mx[x] = std::max(mx[x], hi[x + k]);
            }
        std::uint8_t *o = out + y * outStride;
        // The window holds the pixel itself, so both differences lie in
        // 0 .. 255: worked out in bytes, sixteen pixels a vector.
        for (int x = 0; x < width; ++x) {
            const std::uint8_t least = std::min(mn[x], lo[x + radius]), most = std::max(mx[x], hi[x + radius]);
            const std::uint8_t c = here[x];
            const auto below = static_cast<std::uint8_t>(c - least), above = static_cast<std::uint8_t>(most - c);
            o[x] = below < above ? least : (above < below ? most : c);
        }
    }
}

// TogglePass at the usual radius of 2, written out: each row of output
// reads the window's five rows in one sweep for the least levels and in one
// for the greatest, and the five columns of those in one sweep, where the
// pass for any radius goes over its buffers once for each pair of rows and
// once for each column. The levels chosen are the same, at some 0.65 of
// the sharpening's time (its smoothing included).
void TogglePassOfRadius2(const Plane &in, std::uint8_t *out, std::ptrdiff_t outStride, int width, int height,
                         std::vector<std::uint8_t> &rows) {
    const std::size_t padded = static_cast<std::size_t>(width) + 4;
    rows.resize(2 * padded);
    std::uint8_t *lo = rows.data() + 2;
    std::uint8_t *hi = rows.data() + padded + 2;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *here = in.Row(y);
        const std::uint8_t *a1 = in.Row(Clamp(y - 1, 0, height - 1)), *b1 = in.Row(Clamp(y + 1, 0, height - 1));
        const std::uint8_t *a2 = in.Row(Clamp(y - 2, 0, height - 1)), *b2 = in.Row(Clamp(y + 2, 0, height - 1));
        // Down the columns: the least and the greatest in sweeps of their
        // own, as one sweep writing both buffers would need more checks of
        // overlap than GCC's vectoriser makes, and stay scalar.
        for (int x = 0; x < width; ++x)
            lo[x] = std::min(std::min(here[x], std::min(a1[x], b1[x])), std::min(a2[x], b2[x]));
        for (int x = 0; x < width; ++x)
            hi[x] = std::max(std::max(here[x], std::max(a1[x], b1[x])), std::max(a2[x], b2[x]));
        lo[-2] = lo[-1] = lo[0];
        hi[-2] = hi[-1] = hi[0];
        lo[width] = lo[width + 1] = lo[width - 1];
        hi[width] = hi[width + 1] = hi[width - 1];
        std::uint8_t *o = out + y * outStride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t least =
                std::min(std::min(std::min(lo[x - 2], lo[x - 1]), std::min(lo[x], lo[x + 1])), lo[x + 2]);
            const std::uint8_t most =
                std::max(std::max(std::max(hi[x - 2], hi[x - 1]), std::max(hi[x], hi[x + 1])), hi[x + 2]);
            const std::uint8_t c = here[x];
            const auto below = static_cast<std::uint8_t>(c - least), above = static_cast<std::uint8_t>(most - c);
            o[x] = below < above ? least : (above < below ? most : c);
        }
    }
}

// Runs `passes` passes (1 or more) from src, pass(k, in, inStride, out,
// outStride) for the k-th: the intermediate images alternate between two
// buffers (only as many as there are passes before the last), and the last
// pass writes into dst.
template <typename Pass>
void ChainPasses(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst, std::ptrdiff_t dstStride,
                 int width, int height, int passes, Pass &&pass) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> buffers[2];
    const std::uint8_t *in = src;
    std::ptrdiff_t inStride = srcStride;
    for (int k = 0; k < passes; ++k) {
        std::uint8_t *out = dst;
        std::ptrdiff_t outStride = dstStride;
        if (k + 1 < passes) {
            std::vector<std::uint8_t> &b = buffers[k % 2];
            b.resize(pixels);
            out = b.data();
            outStride = width;
        }
        pass(k, in, inStride, out, outStride);
        in = out;
        inStride = outStride;
    }
}

// The passes one at a time, each into an image of its own: any settings,
// any processor.
void SharpenByPasses(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst, std::ptrdiff_t dstStride,
                     int width, int height, const SharpenSettings &settings) {
    std::vector<std::uint16_t> column;
    std::vector<std::uint8_t> rows;
    // With no toggle pass (SmoothInto) the last smoothing pass writes dst.
    ChainPasses(src, srcStride, dst, dstStride, width, height, settings.smoothing + settings.iterations,
                [&](int pass, const std::uint8_t *from, std::ptrdiff_t fromStride, std::uint8_t *out,
                    std::ptrdiff_t outStride) {
                    const Plane in{from, fromStride};
                    if (pass < settings.smoothing)
                        SmoothPass(in, out, outStride, width, height, column);
                    else if (settings.radius == 2)
                        TogglePassOfRadius2(in, out, outStride, width, height, rows);
                    else
                        TogglePass(in, out, outStride, width, height, settings.radius, rows);
                });
}

#if defined(EXTRASEG_RUNTIME_AVX2)
__attribute__((target("avx2"))) void SmoothPassAvx2(const std::uint8_t *src, std::ptrdiff_t srcStride,
                                                    std::uint8_t *dst, std::ptrdiff_t dstStride, int width,
                                                    int height, std::uint16_t *sums) {
    avx2::SmoothPassOfRows(src, srcStride, dst, dstStride, width, height, sums);
}

__attribute__((target("avx2"))) void SmoothAndToggleAvx2(const std::uint8_t *src, std::ptrdiff_t srcStride,
                                                         std::uint8_t *dst, std::ptrdiff_t dstStride, int width,
                                                         int height, bool smooth, std::uint8_t *scratch) {
    avx2::SmoothAndToggleOfRadius2(src, srcStride, dst, dstStride, width, height, smooth, scratch);
}

// Bytes of scratch the row kernels of SmoothAndToggleOfRadius2 take: a ring
// of five padded rows, the padded rows of column extremes, the column sums
// of the smoothing (and a byte to align them).
std::size_t RowsScratchBytes(int width) {
    const std::size_t padded = static_cast<std::size_t>(width) + 4;
    return 7 * padded + 1 + 2 * (static_cast<std::size_t>(width) + 2);
}

// `passes` (1 or more) smoothing passes with the row kernels, the last into
// dst.
void SmoothByRows(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst, std::ptrdiff_t dstStride,
                  int width, int height, int passes) {
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(width) + 2);
    ChainPasses(src, srcStride, dst, dstStride, width, height, passes,
                [&](int, const std::uint8_t *in, std::ptrdiff_t inStride, std::uint8_t *out, std::ptrdiff_t outStride) {
                    SmoothPassAvx2(in, inStride, out, outStride, width, height, sums.data());
                });
}

// The sharpening with the row kernels at radius 2 and one or more toggle
// passes, each together with the smoothing pass before it.
void SharpenByRowsOfRadius2(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst,
                            std::ptrdiff_t dstStride, int width, int height, const SharpenSettings &settings) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> buffers[2];
    const std::uint8_t *in = src;
    std::ptrdiff_t inStride = srcStride;
    // All the smoothing passes but the last into an image.
    if (settings.smoothing > 1) {
        buffers[1].resize(pixels);
        SmoothByRows(src, srcStride, buffers[1].data(), width, width, height, settings.smoothing - 1);
        in = buffers[1].data();
        inStride = width;
    }
    std::vector<std::uint8_t> scratch(RowsScratchBytes(width));
    for (int pass = 0; pass < settings.iterations; ++pass) {
        std::uint8_t *out = dst;
        std::ptrdiff_t outStride = dstStride;
        if (pass + 1 < settings.iterations) {
            std::vector<std::uint8_t> &b = buffers[pass % 2];
            b.resize(pixels);
            out = b.data();
            outStride = width;
        }
        SmoothAndToggleAvx2(in, inStride, out, outStride, width, height, pass == 0 && settings.smoothing > 0,
                            scratch.data());
        in = out;
        inStride = outStride;
    }
}
#endif

}  // namespace

void SharpenEdgesInto(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst,
                      std::ptrdiff_t dstStride, int width, int height, const SharpenSettings &settings) {
    SharpenEdgesInto(src, srcStride, dst, dstStride, width, height, settings, WidestVectors());
}

void SharpenEdgesInto(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst,
                      std::ptrdiff_t dstStride, int width, int height, const SharpenSettings &settings,
                      VectorWidth vectors) {
#if defined(EXTRASEG_RUNTIME_AVX2)
    if (vectors == VectorWidth::kAvx2 && width >= avx2::kLanes) {
        // The smoothing alone (SmoothInto).
        if (settings.iterations == 0 && settings.smoothing > 0) {
            SmoothByRows(src, srcStride, dst, dstStride, width, height, settings.smoothing);
            return;
        }
        if (settings.radius == 2 && settings.iterations > 0) {
            SharpenByRowsOfRadius2(src, srcStride, dst, dstStride, width, height, settings);
            return;
        }
    }
#else
    (void)vectors;
#endif
    SharpenByPasses(src, srcStride, dst, dstStride, width, height, settings);
}

void SmoothInto(const std::uint8_t *src, std::ptrdiff_t srcStride, std::uint8_t *dst, std::ptrdiff_t dstStride,
                int width, int height, int passes) {
    SharpenEdgesInto(src, srcStride, dst, dstStride, width, height, SharpenSettings{passes, 1, 0});
}

}  // namespace extraseg::internal
