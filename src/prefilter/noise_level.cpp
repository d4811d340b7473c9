#include "prefilter/noise_level.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace extraseg::internal {
namespace {

// For white noise of deviation s the kernel's response has deviation 6 s
// (the root of the sum of its squared weights, 36), and the median of a
// normal variable's absolute value is 0.6745 of its deviation.
constexpr double kMedianOfUnitNoise = 0.6745 * 6.0;

// The median of the responses' absolute values, from their histogram: with
// whole-numbered responses the median bin is interpolated linearly, so
// that the estimate moves smoothly with the noise rather than in steps.
// The bins are read up to the median's only: `histogram(bin)` gives them.
template <typename Histogram>
double InterpolatedMedian(Histogram &&histogram, std::size_t bins, std::uint64_t count) {
    const double half = 0.5 * static_cast<double>(count);
    std::uint64_t below = 0;
    for (std::size_t bin = 0; bin < bins; ++bin) {
        const std::uint32_t inBin = histogram(bin);
        if (static_cast<double>(below + inBin) >= half) {
            const double inside = (half - static_cast<double>(below)) / static_cast<double>(inBin);
            return std::max(0.0, static_cast<double>(bin) - 0.5 + inside);
        }
        below += inBin;
    }
    return 0.0;
}

// Enough responses for a median within a few tenths of a percent; larger
// images are measured on every few rows only, which keeps the estimate a
// small part of the pipeline's time.
constexpr std::uint64_t kEnoughResponses = 1u << 16;

double PixelNoise(const std::uint8_t *image, std::ptrdiff_t stride, int width, int height) {
    if (width < 3 || height < 3) return 0.0;
    const auto perRow = static_cast<std::uint64_t>(width - 2);
    const auto rows = static_cast<std::uint64_t>(height - 2);
    const int step = static_cast<int>(std::max<std::uint64_t>(1, rows * perRow / kEnoughResponses));
    // |response| is at most 16 * 255. Eight histograms, filled in turn:
    // the responses of a plain image fall into a few bins, and each
    // count waits on its previous increment, so that one histogram would
    // count one response after the other (four still held a clean
    // photograph's estimate back).
    constexpr std::size_t kBins = 16 * 255 + 1, kHistograms = 8;
    std::vector<std::uint32_t> counts(kHistograms * kBins, 0);
    std::vector<std::int16_t> response(static_cast<std::size_t>(width));
    std::uint64_t count = 0;
    for (int y = 1; y + 1 < height; y += step) {
        const std::uint8_t *a = image + (y - 1) * stride, *b = image + y * stride, *c = image + (y + 1) * stride;
        // [1 -2 1] across each of the three rows, then down: branch-free,
        // for the vectoriser.
        for (int x = 1; x + 1 < width; ++x) {
            const int top = a[x - 1] - 2 * a[x] + a[x + 1];
            const int middle = b[x - 1] - 2 * b[x] + b[x + 1];
            const int bottom = c[x - 1] - 2 * c[x] + c[x + 1];
            const int r = top - 2 * middle + bottom;
            response[x] = static_cast<std::int16_t>(r < 0 ? -r : r);
        }
        int x = 1;
        // Written out: as a loop the compiler makes a slower one of it.
        for (; x + 8 < width; x += 8) {
            ++counts[static_cast<std::size_t>(response[x])];
            ++counts[kBins + static_cast<std::size_t>(response[x + 1])];
            ++counts[2 * kBins + static_cast<std::size_t>(response[x + 2])];
            ++counts[3 * kBins + static_cast<std::size_t>(response[x + 3])];
            ++counts[4 * kBins + static_cast<std::size_t>(response[x + 4])];
            ++counts[5 * kBins + static_cast<std::size_t>(response[x + 5])];
            ++counts[6 * kBins + static_cast<std::size_t>(response[x + 6])];
            ++counts[7 * kBins + static_cast<std::size_t>(response[x + 7])];
        }
        for (; x + 1 < width; ++x) ++counts[static_cast<std::size_t>(response[x])];
        count += perRow;
    }
    // The median reads the bins only up to its own (a few, mostly): they
    // are summed over the histograms as it reads them, not all first.
    auto histogram = [&](std::size_t bin) {
        std::uint32_t inBin = 0;
        for (std::size_t k = 0; k < kHistograms; ++k) inBin += counts[k * kBins + bin];
        return inBin;
    };
    return InterpolatedMedian(histogram, kBins, count) / kMedianOfUnitNoise;
}

// The same measure on the sums of 4 x 4 blocks, scaled so that white noise
// gives the pixel scale's value: the mean of 16 pixels has a quarter of
// their deviation.
double BlockNoise(const std::uint8_t *image, std::ptrdiff_t stride, int width, int height) {
    const int bw = width / 4, bh = height / 4;
    if (bw < 3 || bh < 3) return 0.0;
    std::vector<int> sums(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh), 0);
    // Each block row's four rows added first, column by column (vectorised),
    // then each block's four columns of that.
    std::vector<std::uint16_t> columns(static_cast<std::size_t>(4 * bw));
    for (int by = 0; by < bh; ++by) {
        const std::uint8_t *p0 = image + 4 * by * stride, *p1 = p0 + stride, *p2 = p1 + stride, *p3 = p2 + stride;
        int *row = sums.data() + static_cast<std::size_t>(by) * static_cast<std::size_t>(bw);
        int bx = 0;
#if defined(__SSE2__)
        // Four blocks at a time, the four columns of each added in pairs by
        // the multiply-add (which the vectoriser does not find on its own).
        const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
        for (; 4 * bx + 16 <= 4 * bw; bx += 4) {
            auto load = [&](const std::uint8_t *p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * bx));
            };
            const __m128i r0 = load(p0), r1 = load(p1), r2 = load(p2), r3 = load(p3);
            const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero)),
                                              _mm_add_epi16(_mm_unpacklo_epi8(r2, zero), _mm_unpacklo_epi8(r3, zero)));
            const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(r0, zero), _mm_unpackhi_epi8(r1, zero)),
                                               _mm_add_epi16(_mm_unpackhi_epi8(r2, zero), _mm_unpackhi_epi8(r3, zero)));
            // Pairs of columns, then the two pairs of each block.
            const __m128 pairsLow = _mm_castsi128_ps(_mm_madd_epi16(low, ones));
            const __m128 pairsHigh = _mm_castsi128_ps(_mm_madd_epi16(high, ones));
            const __m128i first = _mm_castps_si128(_mm_shuffle_ps(pairsLow, pairsHigh, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i second = _mm_castps_si128(_mm_shuffle_ps(pairsLow, pairsHigh, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + bx), _mm_add_epi32(first, second));
        }
#endif
        for (int x = 4 * bx; x < 4 * bw; ++x)
            columns[x] = static_cast<std::uint16_t>(p0[x] + p1[x] + p2[x] + p3[x]);
        for (; bx < bw; ++bx)
            row[bx] = columns[4 * bx] + columns[4 * bx + 1] + columns[4 * bx + 2] + columns[4 * bx + 3];
    }
    // A histogram again, of responses in whole units of the sums; a median
    // beyond its last bin (a block mean swinging by a hundred levels) is
    // worth no more precision. The responses of a row are worked out first,
    // branch-free, for the vectoriser.
    // Four histograms filled in turn, summed as the median reads them (see
    // PixelNoise).
    constexpr std::size_t kBins = 4096, kHistograms = 4;
    std::vector<std::uint32_t> counts(kHistograms * kBins, 0);
    std::vector<int> response(static_cast<std::size_t>(bw));
    for (int y = 1; y + 1 < bh; ++y) {
        const int *a = sums.data() + static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(bw);
        const int *b = a + bw, *c = b + bw;
        for (int x = 1; x + 1 < bw; ++x) {
            const int top = a[x - 1] - 2 * a[x] + a[x + 1];
            const int middle = b[x - 1] - 2 * b[x] + b[x + 1];
            const int bottom = c[x - 1] - 2 * c[x] + c[x + 1];
            const int r = top - 2 * middle + bottom;
            response[x] = std::min(r < 0 ? -r : r, static_cast<int>(kBins - 1));
        }
        int x = 1;
        for (; x + 4 < bw; x += 4) {
            ++counts[static_cast<std::size_t>(response[x])];
            ++counts[kBins + static_cast<std::size_t>(response[x + 1])];
            ++counts[2 * kBins + static_cast<std::size_t>(response[x + 2])];
            ++counts[3 * kBins + static_cast<std::size_t>(response[x + 3])];
        }
        for (; x + 1 < bw; ++x) ++counts[static_cast<std::size_t>(response[x])];
    }
    auto histogram = [&](std::size_t bin) {
        return counts[bin] + counts[kBins + bin] + counts[2 * kBins + bin] + counts[3 * kBins + bin];
    };
    const auto count = static_cast<std::uint64_t>(bw - 2) * static_cast<std::uint64_t>(bh - 2);
    // Sums of 16 pixels: their means are a sixteenth; times 4 for the scale.
    return InterpolatedMedian(histogram, kBins, count) / 16.0 * 4.0 / kMedianOfUnitNoise;
}

}  // namespace

NoiseLevels EstimateNoiseLevels(const std::uint8_t *image, std::ptrdiff_t stride, int width, int height) {
    const double noise = PixelNoise(image, stride, width, height);
    const double coarse = BlockNoise(image, stride, width, height);
    // White noise leaves the block measure a little above the pixel one
    // (the blocks' kernel also sees the noise's leftovers of rounding and
    // the scene's slow shading): only what exceeds 1.1 times it counts.
    const double excess = coarse * coarse - 1.21 * noise * noise;
    return NoiseLevels{static_cast<float>(noise), static_cast<float>(excess > 0 ? std::sqrt(excess) : 0.0)};
}

}  // namespace extraseg::internal
