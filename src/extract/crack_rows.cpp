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

void ComputeRowContrast(const unsigned char *row, const unsigned char *below, int columns, int threshold,
                        const RowContrast &out) {
    const int words = MaskWords(columns);
    const std::size_t bytes = static_cast<std::size_t>(words) * sizeof(std::uint64_t);
    std::memset(out.leftBright, 0, bytes);
    std::memset(out.rightBright, 0, bytes);
    std::memset(out.upperBright, 0, bytes);
    std::memset(out.lowerBright, 0, bytes);
    int b = 0;
#if defined(__SSE2__)
    {
        // a >= b + t exactly when the saturated difference a - b reaches t.
        const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
        // Column 0 has no vertical crack inside the region: start at 16.
        ContrastOfColumns(row, below, 0, columns < 16 ? columns : 16, threshold, out);
        for (b = 16; b + 16 <= columns; b += 16) {
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b - 1));
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b));
            const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i *>(below + b));
            const __m128i dl = _mm_subs_epu8(left, here);
            const __m128i dr = _mm_subs_epu8(here, left);
            const __m128i du = _mm_subs_epu8(here, under);
            const __m128i dd = _mm_subs_epu8(under, here);
            const auto bits = [&](__m128i d) {
                return static_cast<std::uint64_t>(
                           static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, t), d))))
                       << (b & 63);
            };
            const int word = b >> 6;
            out.leftBright[word] |= bits(dl);
            out.rightBright[word] |= bits(dr);
            out.upperBright[word] |= bits(du);
            out.lowerBright[word] |= bits(dd);
        }
    }
#endif
    ContrastOfColumns(row, below, b, columns, threshold, out);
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
