#include "crack_rows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace extraseg::internal {

namespace {

inline bool AtLeast(int a, int b, int threshold) { return a >= b + threshold; }

// Columns b0 .. b1 - 1, one pixel at a time.
void ContrastOfColumns(const unsigned char *row, const unsigned char *below, int b0, int b1, int threshold,
                       const RowContrast &out) {
    for (int b = b0; b < b1; ++b) {
        const std::uint64_t bit = std::uint64_t{1} << (b & 63);
        const int word = b >> 6;
        if (b > 0) {
            if (AtLeast(row[b - 1], row[b], threshold)) out.leftBright[word] |= bit;
            if (AtLeast(row[b], row[b - 1], threshold)) out.rightBright[word] |= bit;
        }
        if (AtLeast(row[b], below[b], threshold)) out.upperBright[word] |= bit;
        if (AtLeast(below[b], row[b], threshold)) out.lowerBright[word] |= bit;
    }
}

}  // namespace

bool ComputeRowContrast(const unsigned char *row, const unsigned char *below, int columns, int threshold,
                        const RowContrast &out) {
    const int words = MaskWords(columns);
    const std::size_t bytes = static_cast<std::size_t>(words) * sizeof(std::uint64_t);
    std::memset(out.leftBright, 0, bytes);
    std::memset(out.rightBright, 0, bytes);
    std::memset(out.upperBright, 0, bytes);
    std::memset(out.lowerBright, 0, bytes);
#if defined(__SSE2__)
    if (columns >= 17) {
        // a >= b + t exactly when the saturated difference a - b reaches t.
        const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
        const auto load = [](const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
        const auto reaches = [&](__m128i d) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, t), d))));
        };
        // The largest difference of a chunk's pixels to their left and lower
        // neighbours: most chunks of a smooth row stay below the threshold.
        const auto largest = [](__m128i left, __m128i here, __m128i under) {
            const __m128i sideways = _mm_or_si128(_mm_subs_epu8(left, here), _mm_subs_epu8(here, left));
            const __m128i downwards = _mm_or_si128(_mm_subs_epu8(here, under), _mm_subs_epu8(under, here));
            return _mm_max_epu8(sideways, downwards);
        };
        // Columns b .. b + 15; the bits may straddle two words.
        const auto put = [&](int b, __m128i left, __m128i here, __m128i under) {
            const std::uint64_t bits[4] = {reaches(_mm_subs_epu8(left, here)), reaches(_mm_subs_epu8(here, left)),
                                           reaches(_mm_subs_epu8(here, under)), reaches(_mm_subs_epu8(under, here))};
            std::uint64_t *const masks[4] = {out.leftBright, out.rightBright, out.upperBright, out.lowerBright};
            const int word = b >> 6, shift = b & 63;
            for (int m = 0; m < 4; ++m) {
                masks[m][word] |= bits[m] << shift;
                if (shift > 48) masks[m][word + 1] |= bits[m] >> (64 - shift);
            }
        };
        const auto chunk = [&](int b, __m128i left) {
            const __m128i here = load(row + b), under = load(below + b);
            if (reaches(largest(left, here, under)) != 0) put(b, left, here, under);
        };
        // Column 0 has no vertical crack in the region: its left neighbour
        // is taken equal to itself.
        const __m128i first = load(row);
        chunk(0, _mm_or_si128(_mm_slli_si128(first, 1), _mm_and_si128(first, _mm_cvtsi32_si128(0xFF))));
        int b = 16;
        for (; b + 32 <= columns; b += 32) {
            const __m128i l0 = load(row + b - 1), h0 = load(row + b), u0 = load(below + b);
            const __m128i l1 = load(row + b + 15), h1 = load(row + b + 16), u1 = load(below + b + 16);
            // A crack of the two chunks can reach the threshold only if the
            // spread of the pixels around it does.
            const __m128i low0 = _mm_min_epu8(_mm_min_epu8(l0, h0), u0), low1 = _mm_min_epu8(_mm_min_epu8(l1, h1), u1);
            const __m128i high0 = _mm_max_epu8(_mm_max_epu8(l0, h0), u0), high1 = _mm_max_epu8(_mm_max_epu8(l1, h1), u1);
            const __m128i spread = _mm_max_epu8(_mm_subs_epu8(high0, low0), _mm_subs_epu8(high1, low1));
            if (reaches(spread) == 0) continue;
            put(b, l0, h0, u0);
            put(b + 16, l1, h1, u1);
        }
        for (; b + 16 <= columns; b += 16) chunk(b, load(row + b - 1));
        // The last chunk may overlap the one before it, which only sets the
        // same bits again.
        if (b < columns) chunk(columns - 16, load(row + columns - 17));
    } else {
        ContrastOfColumns(row, below, 0, columns, threshold, out);
    }
#else
    ContrastOfColumns(row, below, 0, columns, threshold, out);
#endif
    std::uint64_t any = 0;
    for (int w = 0; w < words; ++w) any |= out.leftBright[w] | out.rightBright[w] | out.upperBright[w] | out.lowerBright[w];
    return any != 0;
}

void MakeRangeMask(std::uint64_t *mask, int words, int lo, int hi) {
    for (int w = 0; w < words; ++w) {
        const int first = w * 64, last = first + 63;
        const int from = lo > first ? lo : first, to = hi < last ? hi : last;
        if (from > to) {
            mask[w] = 0;
            continue;
        }
        const int count = to - from + 1;
        const std::uint64_t run = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
        mask[w] = run << (from - first);
    }
}

}  // namespace extraseg::internal
