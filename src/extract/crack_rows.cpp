#include "crack_rows.h"

#include <cstring>

#include "../vector_width.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(EXTRASEG_RUNTIME_AVX2)
#include <immintrin.h>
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

#if defined(__SSE2__)

// a >= b + t exactly when the saturated difference a - b reaches t.
inline std::uint64_t Reaches(__m128i d, __m128i t) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, t), d))));
}

inline __m128i Load16(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The spread of the three pixels around the two cracks of each column (its
// left neighbour, itself, the one below): no crack of the column reaches the
// threshold unless the spread does.
inline __m128i Spread(__m128i left, __m128i here, __m128i under) {
    const __m128i low = _mm_min_epu8(_mm_min_epu8(left, here), under);
    const __m128i high = _mm_max_epu8(_mm_max_epu8(left, here), under);
    return _mm_subs_epu8(high, low);
}

// Column 0 has no vertical crack in the region: its left neighbour is taken
// equal to itself.
inline __m128i LeftOfFirstChunk(const unsigned char *row) {
    const __m128i first = Load16(row);
    return _mm_or_si128(_mm_slli_si128(first, 1), _mm_and_si128(first, _mm_cvtsi32_si128(0xFF)));
}

// Whether the spread of the row's first chunk (columns 0 .. 15) reaches the
// threshold (t1 = threshold - 1 in every byte).
inline bool FirstChunkReaches(const unsigned char *row, const unsigned char *below, __m128i t1) {
    const __m128i spread = Spread(LeftOfFirstChunk(row), Load16(row), Load16(below));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(spread, t1), _mm_setzero_si128())) != 0xFFFF;
}

// The chunks of a row (columns >= 17) are columns 0 .. 15, 16 .. 31, ...
// while whole, then the last sixteen columns, which may overlap the chunk
// before. The first chunk from `b` (a multiple of 16) on whose spread
// reaches the threshold: its first column, where the last chunk is taken
// to begin at the multiple of 16 it overlaps; `columns` when there is none.
// Most rows of a smooth image have none, and leave their masks unwritten.
// Always inlined, so that the AVX2 pass below gets its own copy: called
// there as a function of its own, in the other instruction encoding, it
// made the AVX2 pass some four times slower than this one.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline int FirstSpreadFrom(const unsigned char *row, const unsigned char *below, int b, int columns, __m128i t1) {
    // A spread reaches t when its saturated difference to t - 1 is nonzero.
    const auto hit = [](__m128i spread, __m128i t1v) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(spread, t1v), _mm_setzero_si128())) != 0xFFFF;
    };
    if (b == 0) {
        if (FirstChunkReaches(row, below, t1)) return 0;
        b = 16;
    }
    for (; b + 64 <= columns; b += 64) {
        __m128i s = Spread(Load16(row + b - 1), Load16(row + b), Load16(below + b));
        s = _mm_max_epu8(s, Spread(Load16(row + b + 15), Load16(row + b + 16), Load16(below + b + 16)));
        s = _mm_max_epu8(s, Spread(Load16(row + b + 31), Load16(row + b + 32), Load16(below + b + 32)));
        s = _mm_max_epu8(s, Spread(Load16(row + b + 47), Load16(row + b + 48), Load16(below + b + 48)));
        if (hit(s, t1)) return b;
    }
    for (; b + 16 <= columns; b += 16)
        if (hit(Spread(Load16(row + b - 1), Load16(row + b), Load16(below + b)), t1)) return b;
    if (b < columns && hit(Spread(Load16(row + columns - 17), Load16(row + columns - 16), Load16(below + columns - 16)), t1))
        return b;
    return columns;
}

#if defined(EXTRASEG_RUNTIME_AVX2)

// Spread, 32 columns at a time: those from b on, with their left
// neighbours and the row below.
__attribute__((target("avx2"))) inline __m256i Load32(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx2"))) inline __m256i Spread32(const unsigned char *row, const unsigned char *below, int b) {
    const __m256i left = Load32(row + b - 1), here = Load32(row + b), under = Load32(below + b);
    const __m256i low = _mm256_min_epu8(_mm256_min_epu8(left, here), under);
    const __m256i high = _mm256_max_epu8(_mm256_max_epu8(left, here), under);
    return _mm256_subs_epu8(high, low);
}
__attribute__((target("avx2"))) inline bool Hit32(__m256i spread, __m256i t1) {
    return !_mm256_testz_si256(_mm256_subs_epu8(spread, t1), _mm256_set1_epi8(-1));
}

// FirstSpreadFrom with 32 columns a vector step, for processors that have
// AVX2; the same chunks and the same answer.
__attribute__((target("avx2"))) int FirstSpreadFromAvx2(const unsigned char *row, const unsigned char *below,
                                                         int columns, int threshold) {
    const __m128i t1x = _mm_set1_epi8(static_cast<char>(threshold - 1));
    if (FirstChunkReaches(row, below, t1x)) return 0;
    const __m256i t1 = _mm256_set1_epi8(static_cast<char>(threshold - 1));
    int b = 16;
    for (; b + 128 <= columns; b += 128) {
        __m256i s = Spread32(row, below, b);
        s = _mm256_max_epu8(s, Spread32(row, below, b + 32));
        s = _mm256_max_epu8(s, Spread32(row, below, b + 64));
        s = _mm256_max_epu8(s, Spread32(row, below, b + 96));
        if (Hit32(s, t1)) return b;
    }
    for (; b + 32 <= columns; b += 32)
        if (Hit32(Spread32(row, below, b), t1)) return b;
    // The chunks left (fewer than 32 columns) as without AVX2.
    return FirstSpreadFrom(row, below, b, columns, t1x);
}

#endif

// The masks of the chunks from `from` (as FirstSpreadFrom returns it) on,
// into masks cleared before. Result: whether any bit is set.
bool PutChunksFrom(const unsigned char *row, const unsigned char *below, int from, int columns, int threshold,
                   const RowContrast &out) {
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    std::uint64_t any = 0;
    // The largest difference of a chunk's pixels to their left and lower
    // neighbours: most chunks of a smooth row stay below the threshold.
    const auto largest = [](__m128i left, __m128i here, __m128i under) {
        const __m128i sideways = _mm_or_si128(_mm_subs_epu8(left, here), _mm_subs_epu8(here, left));
        const __m128i downwards = _mm_or_si128(_mm_subs_epu8(here, under), _mm_subs_epu8(under, here));
        return _mm_max_epu8(sideways, downwards);
    };
    // The bits of columns b .. b + 15, one mask after the other.
    struct Bits {
        std::uint64_t left, right, upper, lower;
    };
    const auto bitsOf = [&](__m128i left, __m128i here, __m128i under) {
        return Bits{Reaches(_mm_subs_epu8(left, here), t), Reaches(_mm_subs_epu8(here, left), t),
                    Reaches(_mm_subs_epu8(here, under), t), Reaches(_mm_subs_epu8(under, here), t)};
    };
    // Bits at `shift` of word `word`, and the ones past its end in the next
    // word (only the last chunk, which may begin anywhere, has any).
    const auto put = [&](int word, int shift, const Bits &bits) {
        out.leftBright[word] |= bits.left << shift;
        out.rightBright[word] |= bits.right << shift;
        out.upperBright[word] |= bits.upper << shift;
        out.lowerBright[word] |= bits.lower << shift;
        if (shift > 48) {
            out.leftBright[word + 1] |= bits.left >> (64 - shift);
            out.rightBright[word + 1] |= bits.right >> (64 - shift);
            out.upperBright[word + 1] |= bits.upper >> (64 - shift);
            out.lowerBright[word + 1] |= bits.lower >> (64 - shift);
        }
        any |= bits.left | bits.right | bits.upper | bits.lower;
    };
    const auto chunk = [&](int b, __m128i left) {
        const __m128i here = Load16(row + b), under = Load16(below + b);
        if (Reaches(largest(left, here, under), t) != 0) put(b >> 6, b & 63, bitsOf(left, here, under));
    };
    int b = from;
    if (b == 0) {
        chunk(0, LeftOfFirstChunk(row));
        b = 16;
    }
    // Pairs of chunks from a multiple of 32 on, whose 32 bits lie in one word.
    if ((b & 31) != 0 && b + 16 <= columns) {
        chunk(b, Load16(row + b - 1));
        b += 16;
    }
    for (; b + 32 <= columns; b += 32) {
        const __m128i l0 = Load16(row + b - 1), h0 = Load16(row + b), u0 = Load16(below + b);
        const __m128i l1 = Load16(row + b + 15), h1 = Load16(row + b + 16), u1 = Load16(below + b + 16);
        // A crack of the two chunks can reach the threshold only if the
        // spread of the pixels around it does.
        if (Reaches(_mm_max_epu8(Spread(l0, h0, u0), Spread(l1, h1, u1)), t) == 0) continue;
        const Bits first = bitsOf(l0, h0, u0), second = bitsOf(l1, h1, u1);
        const int word = b >> 6, shift = b & 32;
        out.leftBright[word] |= (first.left | second.left << 16) << shift;
        out.rightBright[word] |= (first.right | second.right << 16) << shift;
        out.upperBright[word] |= (first.upper | second.upper << 16) << shift;
        out.lowerBright[word] |= (first.lower | second.lower << 16) << shift;
        any |= first.left | first.right | first.upper | first.lower | second.left | second.right | second.upper |
               second.lower;
    }
    for (; b + 16 <= columns; b += 16) chunk(b, Load16(row + b - 1));
    // The last chunk may overlap the one before it, which only sets the
    // same bits again.
    if (b < columns) chunk(columns - 16, Load16(row + columns - 17));
    return any != 0;
}

#endif

void ClearMasks(int columns, const RowContrast &out) {
    const std::size_t bytes = static_cast<std::size_t>(MaskWords(columns)) * sizeof(std::uint64_t);
    std::memset(out.leftBright, 0, bytes);
    std::memset(out.rightBright, 0, bytes);
    std::memset(out.upperBright, 0, bytes);
    std::memset(out.lowerBright, 0, bytes);
}

bool PortableContrast(const unsigned char *row, const unsigned char *below, int columns, int threshold,
                      const RowContrast &out) {
    ClearMasks(columns, out);
    ContrastOfColumns(row, below, 0, columns, threshold, out);
    std::uint64_t any = 0;
    for (int w = 0; w < MaskWords(columns); ++w)
        any |= out.leftBright[w] | out.rightBright[w] | out.upperBright[w] | out.lowerBright[w];
    return any != 0;
}

#if defined(__SSE2__)
// The contrast of the chunks from `from` on, the chunks before having none.
bool ContrastFrom(const unsigned char *row, const unsigned char *below, int from, int columns, int threshold,
                  const RowContrast &out) {
    ClearMasks(columns, out);
    return PutChunksFrom(row, below, from, columns, threshold, out);
}

bool Sse2Contrast(const unsigned char *row, const unsigned char *below, int columns, int threshold,
                  const RowContrast &out) {
    if (columns < 17 || threshold < 1) return PortableContrast(row, below, columns, threshold, out);
    const int from = FirstSpreadFrom(row, below, 0, columns, _mm_set1_epi8(static_cast<char>(threshold - 1)));
    return from < columns && ContrastFrom(row, below, from, columns, threshold, out);
}
#endif

#if defined(EXTRASEG_RUNTIME_AVX2)
__attribute__((target("avx2"))) bool Avx2Contrast(const unsigned char *row, const unsigned char *below, int columns,
                                                  int threshold, const RowContrast &out) {
    if (columns < 17 || threshold < 1) return PortableContrast(row, below, columns, threshold, out);
    const int from = FirstSpreadFromAvx2(row, below, columns, threshold);
    return from < columns && ContrastFrom(row, below, from, columns, threshold, out);
}
#endif

using RowContrastFunction = bool (*)(const unsigned char *, const unsigned char *, int, int, const RowContrast &);

// Without vectors (narrow regions, builds without SSE2) no row is counted:
// each is asked on its own.
int PortableSmoothRows(const unsigned char *, std::size_t, int, int, int, int &from) {
    from = 0;
    return 0;
}

#if defined(__SSE2__)
int Sse2SmoothRows(const unsigned char *row, std::size_t stride, int rows, int columns, int threshold, int &from) {
    from = 0;
    if (columns < 17 || threshold < 1) return 0;
    const __m128i t1 = _mm_set1_epi8(static_cast<char>(threshold - 1));
    for (int r = 0; r < rows; ++r, row += stride)
        if ((from = FirstSpreadFrom(row, row + stride, 0, columns, t1)) < columns) return r;
    return rows;
}
#endif

#if defined(EXTRASEG_RUNTIME_AVX2)
__attribute__((target("avx2"))) int Avx2SmoothRows(const unsigned char *row, std::size_t stride, int rows,
                                                   int columns, int threshold, int &from) {
    from = 0;
    if (columns < 17 || threshold < 1) return 0;
    for (int r = 0; r < rows; ++r, row += stride)
        if ((from = FirstSpreadFromAvx2(row, row + stride, columns, threshold)) < columns) return r;
    return rows;
}
#endif

using SmoothRowsFunction = int (*)(const unsigned char *, std::size_t, int, int, int, int &);

// The passes of one vector width.
struct RowKernels {
    RowContrastFunction contrast;
    SmoothRowsFunction smoothRows;
};

// The passes for vectors of `width`; nulls where they are not available.
RowKernels KernelsOf(VectorWidth width) {
    switch (width) {
        case VectorWidth::kPortable:
            return {&PortableContrast, &PortableSmoothRows};
        case VectorWidth::kSse2:
#if defined(__SSE2__)
            return {&Sse2Contrast, &Sse2SmoothRows};
#else
            break;
#endif
        case VectorWidth::kAvx2:
#if defined(EXTRASEG_RUNTIME_AVX2)
            if (VectorWidthAvailable(VectorWidth::kAvx2)) return {&Avx2Contrast, &Avx2SmoothRows};
#endif
            break;
    }
    return {nullptr, nullptr};
}

}  // namespace

bool ComputeRowContrastWith(VectorWidth width, const unsigned char *row, const unsigned char *below, int columns,
                            int threshold, const RowContrast &out) {
    const RowContrastFunction function = KernelsOf(width).contrast;
    return (function != nullptr ? function : PortableContrast)(row, below, columns, threshold, out);
}

bool ComputeRowContrast(const unsigned char *row, const unsigned char *below, int columns, int threshold,
                        const RowContrast &out) {
    static const RowContrastFunction fastest = KernelsOf(WidestVectors()).contrast;
    return fastest(row, below, columns, threshold, out);
}

int SmoothRowsWith(VectorWidth width, const unsigned char *row, std::size_t stride, int rows, int columns,
                   int threshold, int &from) {
    const SmoothRowsFunction function = KernelsOf(width).smoothRows;
    return (function != nullptr ? function : PortableSmoothRows)(row, stride, rows, columns, threshold, from);
}

int SmoothRows(const unsigned char *row, std::size_t stride, int rows, int columns, int threshold, int &from) {
    static const SmoothRowsFunction widest = KernelsOf(WidestVectors()).smoothRows;
    return widest(row, stride, rows, columns, threshold, from);
}

bool ComputeRowContrastFrom(const unsigned char *row, const unsigned char *below, int columns, int threshold, int from,
                            const RowContrast &out) {
#if defined(__SSE2__)
    if (columns >= 17 && threshold >= 1) return ContrastFrom(row, below, from, columns, threshold, out);
#endif
    (void)from;
    return PortableContrast(row, below, columns, threshold, out);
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
