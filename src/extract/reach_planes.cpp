#include "reach_planes.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace extraseg::internal {

namespace {

// A chain of minLength moves has minLength - 1 moves after its first, so a minimum of 5 gives 4
// planes unless the cap is lower. The subtraction is done in long long because the smallest int
// would overflow.
int PlanesFor(int minLength) {
    const long long k = static_cast<long long>(minLength) - 1;
    if (k <= 0) return 0;
    return k < kMostReachPlanes ? static_cast<int>(k) : kMostReachPlanes;
}

// Without planes no rows are stored, which empties every part that is sized by rows.
int RowCapacityFor(int planes) { return planes > 0 ? kReachBandRows + planes + 2 : 0; }

// Masks of the balanced families: two rows of two families of planes 1 ..
// planes - 1 for each table, and the four of the row's own families A and
// B' (two planes each: the one computed and the one before).
std::size_t FamilyMasks(int planes) {
    return planes > 1 ? static_cast<std::size_t>(2 * kReachTables * 2) * (planes - 1) + 4 : 0;
}

constexpr std::size_t kAlign = 64;
// Rounds up to a multiple of 64: 0 stays 0, 64 stays 64 and 65 becomes 128.
std::size_t Aligned(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// The parts of the storage, in this order, each aligned.
struct Layout {
    std::size_t header, rows, data, zeros, contrast, flags, scratch, families, total;
};

Layout LayoutFor(int columns, int minLength) {
    const std::size_t words = static_cast<std::size_t>(MaskWords(columns));
    const std::size_t stride = words + 2;
    const std::size_t planes = static_cast<std::size_t>(PlanesFor(minLength));
    const std::size_t rowCapacity = static_cast<std::size_t>(RowCapacityFor(static_cast<int>(planes)));
    Layout layout{};
    layout.header = 0;
    layout.rows = Aligned(sizeof(ReachPlanes));
    layout.data = layout.rows + Aligned(kReachTables * rowCapacity * sizeof(std::uint64_t *));
    layout.zeros = layout.data + Aligned(kReachTables * rowCapacity * planes * stride * sizeof(std::uint64_t));
    layout.contrast = layout.zeros + Aligned(planes * stride * sizeof(std::uint64_t));
    layout.flags = layout.contrast + Aligned(4 * rowCapacity * words * sizeof(std::uint64_t));
    layout.scratch = layout.flags + Aligned(rowCapacity);
    layout.families = layout.scratch + Aligned(kScratchMasks * words * sizeof(std::uint64_t));
    layout.total = layout.families + Aligned(FamilyMasks(static_cast<int>(planes)) * stride * sizeof(std::uint64_t));
    return layout;
}

std::uint64_t *Mask(const ReachPlanes *reach, int which) { return ScratchMaskOf(reach, which); }

// Returns the start of the row's block, which is the guard word of plane 1; mask words begin one
// further. With a rowCapacity of 50, table 2 and row 3 get block 103.
std::uint64_t *OwnPlanes(const ReachPlanes *reach, int table, int row) {
    return reach->data +
           (static_cast<std::size_t>(table) * reach->rowCapacity + row) * reach->planes * reach->stride;
}

RowContrast ScratchContrast(const ReachPlanes *reach) {
    return RowContrast{Mask(reach, kLeftBrightMask), Mask(reach, kRightBrightMask), Mask(reach, kUpperBrightMask),
                       Mask(reach, kLowerBrightMask)};
}

// Hands over row y together with the row below it, so y + 1 must be an image row as well.
bool ContrastInto(const ExtraSeg *seg, const ReachPlanes *reach, int y, const RowContrast &out) {
    const unsigned char *row = seg->image + static_cast<std::size_t>(y) * seg->width + seg->xMin;
    return ComputeRowContrast(row, row + seg->width, reach->columns, seg->threshold, out);
}

// The moves of one table in one row and its plane 1: up = the upward cracks
// that pass (those of the column to the right for an up-left table, whose
// upward crack is the left crack of x + 1) where a climb stays in the
// region, side = the sideways cracks that pass where a side move does, and
// plane 1 = up | side. Written two words at a time where SSE2 is there,
// the way NextPlane reads them back. Result: nonzero when any move passes.
template <bool UpRight>
std::uint64_t FirstPlane(const std::uint64_t *vertical, const std::uint64_t *horizontal, const std::uint64_t *upRegion,
                         const std::uint64_t *sideRegion, bool canClimb, std::uint64_t *up, std::uint64_t *side,
                         std::uint64_t *first, int words) {
    std::uint64_t any = 0;
    int w = 0;
#if defined(__SSE2__)
    const auto load = [](const std::uint64_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const auto store = [](std::uint64_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); };
    const __m128i climbs = canClimb ? _mm_set1_epi32(-1) : _mm_setzero_si128();
    __m128i anyMove = _mm_setzero_si128();
    // The up-left shift reads one word beyond the pair, which the last pair
    // does not have: it is left to the word loop.
    for (; w + 2 <= (UpRight ? words : words - 1); w += 2) {
        __m128i v = load(vertical + w);
        if (!UpRight) {
            const __m128i after = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(vertical + w + 2));
            const __m128i next = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(v), _mm_castsi128_pd(after), 1));
            v = _mm_or_si128(_mm_srli_epi64(v, 1), _mm_slli_epi64(next, 63));
        }
        const __m128i u = _mm_and_si128(_mm_and_si128(v, load(upRegion + w)), climbs);
        const __m128i s = _mm_and_si128(load(horizontal + w), load(sideRegion + w));
        store(up + w, u);
        store(side + w, s);
        const __m128i both = _mm_or_si128(u, s);
        store(first + w, both);
        anyMove = _mm_or_si128(anyMove, both);
    }
    any = _mm_movemask_epi8(_mm_cmpeq_epi8(anyMove, _mm_setzero_si128())) != 0xFFFF ? 1 : 0;
#endif
    for (; w < words; ++w) {
        std::uint64_t v = vertical[w];
        if (!UpRight) v = (v >> 1) | (w + 1 < words ? vertical[w + 1] << 63 : 0);
        up[w] = canClimb ? v & upRegion[w] : 0;
        side[w] = horizontal[w] & sideRegion[w];
        first[w] = up[w] | side[w];
        any |= first[w];
    }
    return any;
}

// plane = (up & above) | (side & shorter moved by one column towards the
// side move), over `words` words; `shorter` has its zero guard words.
template <bool UpRight>
void NextPlane(const std::uint64_t *up, const std::uint64_t *above, const std::uint64_t *side,
               const std::uint64_t *shorter, std::uint64_t *plane, int words) {
    int w = 0;
#if defined(__SSE2__)
    // `shorter` was written just before, two words at a time: its words are
    // read back the same way, and the neighbour word comes from an 8-byte
    // load within one of those writes, since a load that straddles two
    // writes waits for them to reach the cache.
    for (; w + 2 <= words; w += 2) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(shorter + w));
        __m128i moved;
        if (UpRight) {
            // [shorter[w + 1], shorter[w + 2]]; word `words` is the zero guard.
            const __m128i after = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(shorter + w + 2));
            const __m128i next = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(s0), _mm_castsi128_pd(after), 1));
            moved = _mm_or_si128(_mm_srli_epi64(s0, 1), _mm_slli_epi64(next, 63));
        } else {
            // [shorter[w - 1], shorter[w]]; word -1 is the zero guard.
            const __m128i before = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(shorter + w - 1));
            const __m128i previous = _mm_unpacklo_epi64(before, s0);
            moved = _mm_or_si128(_mm_slli_epi64(s0, 1), _mm_srli_epi64(previous, 63));
        }
        const __m128i climb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(up + w)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + w)));
        const __m128i along = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(side + w)), moved);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(plane + w), _mm_or_si128(climb, along));
    }
#endif
    for (; w < words; ++w) {
        const std::uint64_t moved = UpRight ? (shorter[w] >> 1) | (shorter[w + 1] << 63)
                                            : (shorter[w] << 1) | (shorter[w - 1] >> 63);
        plane[w] = (up[w] & above[w]) | (side[w] & moved);
    }
}

// One plane k >= 2 of the balanced families over `words` words, from
// plane k - 1 of A and B' of the same row (`aBefore`, `bpBefore`, with
// their zero guard words) and plane k - 1 of A' and B of the row above:
//     A'k = side & A(k-1) moved,  Ak = up & A'(k-1) above | A'k,
//     B'k = up & B(k-1) above,    Bk = B'k | side & B'(k-1) moved.
// Writes A'k, Ak, B'k and Bk through `out`, or, for the Last plane, only
// Ak | B'k through out.a and A'k | Bk through out.b and then tells whether
// Ak | Bk has a bit (nonzero). The planes before it are not asked: waiting
// for each plane's test would hold up the next one, and a row whose moves
// reach nothing far is rare where there are moves at all.
struct BalancedOut {
    std::uint64_t *ap, *a, *bp, *b;
};
template <bool UpRight, bool Last>
std::uint64_t BalancedPlane(const std::uint64_t *up, const std::uint64_t *side, const std::uint64_t *apAbove,
                            const std::uint64_t *bAbove, const std::uint64_t *aBefore, const std::uint64_t *bpBefore,
                            const BalancedOut &out, int words) {
    int w = 0;
    std::uint64_t any = 0;
#if defined(__SSE2__)
    const auto load = [](const std::uint64_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const auto store = [](std::uint64_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); };
    // Read back the way they were written, two words at a time, as in
    // NextPlane.
    const auto moved = [](const std::uint64_t *m, int at) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m + at));
        if (UpRight) {
            const __m128i after = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(m + at + 2));
            const __m128i next = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(s0), _mm_castsi128_pd(after), 1));
            return _mm_or_si128(_mm_srli_epi64(s0, 1), _mm_slli_epi64(next, 63));
        }
        const __m128i before = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(m + at - 1));
        const __m128i previous = _mm_unpacklo_epi64(before, s0);
        return _mm_or_si128(_mm_slli_epi64(s0, 1), _mm_srli_epi64(previous, 63));
    };
    __m128i anyVector = _mm_setzero_si128();
    for (; w + 2 <= words; w += 2) {
        const __m128i u = load(up + w), sd = load(side + w);
        const __m128i ap = _mm_and_si128(sd, moved(aBefore, w));
        const __m128i a = _mm_or_si128(_mm_and_si128(u, load(apAbove + w)), ap);
        const __m128i bp = _mm_and_si128(u, load(bAbove + w));
        const __m128i b = _mm_or_si128(bp, _mm_and_si128(sd, moved(bpBefore, w)));
        if (Last) {
            store(out.a + w, _mm_or_si128(a, bp));
            store(out.b + w, _mm_or_si128(ap, b));
        } else {
            store(out.ap + w, ap);
            store(out.a + w, a);
            store(out.bp + w, bp);
            store(out.b + w, b);
        }
        if (Last) anyVector = _mm_or_si128(anyVector, _mm_or_si128(a, b));
    }
    if (Last) any = _mm_movemask_epi8(_mm_cmpeq_epi8(anyVector, _mm_setzero_si128())) != 0xFFFF ? 1 : 0;
#endif
    for (; w < words; ++w) {
        const std::uint64_t movedA = UpRight ? (aBefore[w] >> 1) | (aBefore[w + 1] << 63)
                                             : (aBefore[w] << 1) | (aBefore[w - 1] >> 63);
        const std::uint64_t movedBp = UpRight ? (bpBefore[w] >> 1) | (bpBefore[w + 1] << 63)
                                              : (bpBefore[w] << 1) | (bpBefore[w - 1] >> 63);
        const std::uint64_t ap = side[w] & movedA;
        const std::uint64_t a = (up[w] & apAbove[w]) | ap;
        const std::uint64_t bp = up[w] & bAbove[w];
        const std::uint64_t b = bp | (side[w] & movedBp);
        if (Last) {
            out.a[w] = a | bp;
            out.b[w] = ap | b;
        } else {
            out.ap[w] = ap;
            out.a[w] = a;
            out.bp[w] = bp;
            out.b[w] = b;
        }
        if (Last) any |= a | b;
    }
    return any;
}

// The balanced families of one table in one row (see reach_planes.h), from
// its moves and the families A' and B of the row above (null: the band's
// top row, above which everything reaches). Writes A' and B of planes 1 ..
// used - 1 into ownAp and ownB (each plane `stride` words from the one
// before, words from index 1), and the two results into planes 1 and 2 of
// `planes`. `temp` is four masks of `stride` words. Result: nonzero when
// any start could still reach.
template <bool UpRight>
std::uint64_t BalancedRow(const std::uint64_t *up, const std::uint64_t *side, const std::uint64_t *aboveAp,
                          const std::uint64_t *aboveB, std::uint64_t *ownAp, std::uint64_t *ownB,
                          std::uint64_t *planes, std::uint64_t *temp, int used, int words, int stride) {
    // A and B' of the plane before and of this one, alternating.
    std::uint64_t *a[2] = {temp + 1, temp + stride + 1};
    std::uint64_t *bp[2] = {temp + 2 * stride + 1, temp + 3 * stride + 1};
    std::uint64_t *const h = planes + 1, *const v = planes + stride + 1;
    // Plane 1: A'1 = side, A1 = up | side, B'1 = up, B1 = up | side.
    for (int w = 0; w < words; ++w) {
        const std::uint64_t both = up[w] | side[w];
        a[1][w] = both;
        bp[1][w] = up[w];
        ownAp[w + 1] = side[w];
        ownB[w + 1] = both;
    }
    // Above the band's top row everything reaches: up & up = up.
    const std::size_t aboveStride = aboveAp != nullptr ? static_cast<std::size_t>(stride) : 0;
    const std::uint64_t *apAbove = aboveAp != nullptr ? aboveAp + 1 : up;
    const std::uint64_t *bAbove = aboveB != nullptr ? aboveB + 1 : up;
    for (int k = 2; k <= used; ++k) {
        const std::uint64_t any =
            k == used
                ? BalancedPlane<UpRight, true>(up, side, apAbove, bAbove, a[(k - 1) & 1], bp[(k - 1) & 1],
                                               BalancedOut{nullptr, h, nullptr, v}, words)
                : BalancedPlane<UpRight, false>(up, side, apAbove, bAbove, a[(k - 1) & 1], bp[(k - 1) & 1],
                                                BalancedOut{ownAp + static_cast<std::size_t>(k - 1) * stride + 1,
                                                            a[k & 1], bp[k & 1],
                                                            ownB + static_cast<std::size_t>(k - 1) * stride + 1},
                                                words);
        apAbove += aboveStride;
        bAbove += aboveStride;
        if (k == used) return any;
    }
    return 1;
}

}  // namespace

std::size_t ReachStorageBytes(int columns, int minLength) { return LayoutFor(columns, minLength).total; }

ReachPlanes *InitReachPlanes(void *storage, int columns, int minLength) {
    const Layout layout = LayoutFor(columns, minLength);
    auto *base = static_cast<unsigned char *>(storage);
    auto *reach = new (storage) ReachPlanes{};
    reach->planes = PlanesFor(minLength);
    reach->columns = columns > 0 ? columns : 0;
    reach->words = MaskWords(columns);
    reach->stride = reach->words + 2;
    reach->rowCapacity = RowCapacityFor(reach->planes);
    reach->top = 1;
    reach->bottom = 0;
    reach->used = 0;
    reach->rows = reinterpret_cast<const std::uint64_t **>(base + layout.rows);
    reach->data = reinterpret_cast<std::uint64_t *>(base + layout.data);
    reach->zeros = reinterpret_cast<std::uint64_t *>(base + layout.zeros);
    reach->contrast = reinterpret_cast<std::uint64_t *>(base + layout.contrast);
    reach->rowHasContrast = base + layout.flags;
    reach->scratch = reinterpret_cast<std::uint64_t *>(base + layout.scratch);
    reach->families = reinterpret_cast<std::uint64_t *>(base + layout.families);
    reach->balanced = 0;
    // The guard words of every plane stay zero for good, and so does the
    // shared block of zero planes; everything else is written before it is
    // read. The planes' guard words are set as the bands first reach their
    // rows (GuardRows): a region lower than the band's capacity never uses
    // the rows beyond its height, and setting them all here was a tenth of
    // the time of a small image.
    reach->guardedRows = 0;
    std::memset(reach->zeros, 0, static_cast<std::size_t>(reach->planes) * reach->stride * sizeof(std::uint64_t));
    // The families' guard words too: a family mask is shifted like a plane.
    const std::size_t familyMasks = FamilyMasks(reach->planes);
    for (std::size_t m = 0; m < familyMasks; ++m) {
        std::uint64_t *mask = reach->families + m * reach->stride;
        mask[0] = 0;
        mask[reach->stride - 1] = 0;
    }
    return reach;
}

void ComputeRegionMasks(const ReachPlanes *reach) {
    const int words = reach->words;
    const int columns = reach->columns;
    // Up-right positions are columns xMin + 1 .. xMax - 2 and move right
    // while x + 2 < xMax; up-left positions are xMin .. xMax - 2 and move
    // left while x > xMin.
    MakeRangeMask(Mask(reach, kUpRightUpRegion), words, 1, columns - 2);
    MakeRangeMask(Mask(reach, kUpRightSideRegion), words, 1, columns - 3);
    MakeRangeMask(Mask(reach, kUpLeftUpRegion), words, 0, columns - 2);
    MakeRangeMask(Mask(reach, kUpLeftSideRegion), words, 1, columns - 2);
}

const RowContrast *ContrastOfRowOutsideBand(const ExtraSeg *seg, ReachPlanes *reach, int y, RowContrast &out) {
    out = ScratchContrast(reach);
    return ContrastInto(seg, reach, y, out) ? &out : nullptr;
}

namespace {

// The moves of one table in one row and its plane 1 (FirstPlane), from the
// row's contrast masks.
std::uint64_t MovesOf(const ReachPlanes *reach, const RowContrast &contrast, int table, bool canClimb,
                      std::uint64_t *up, std::uint64_t *side, std::uint64_t *first) {
    const bool upRight = table == kUpRightLeftBright || table == kUpRightRightBright;
    const bool leftBright = table == kUpRightLeftBright || table == kUpLeftLeftBright;
    // The upward crack of an up-left position x is the left crack of
    // column x + 1; the sideways crack is the bottom crack of x.
    const std::uint64_t *vertical = leftBright ? contrast.leftBright : contrast.rightBright;
    const std::uint64_t *horizontal = (upRight == leftBright) ? contrast.upperBright : contrast.lowerBright;
    const std::uint64_t *upRegion = Mask(reach, upRight ? kUpRightUpRegion : kUpLeftUpRegion);
    const std::uint64_t *sideRegion = Mask(reach, upRight ? kUpRightSideRegion : kUpLeftSideRegion);
    return (upRight ? FirstPlane<true> : FirstPlane<false>)(vertical, horizontal, upRegion, sideRegion, canClimb, up,
                                                            side, first, reach->words);
}

// The band's next row from y on whose contrast is known: a row kept from
// the band before is; of the others, those that a quick test finds without
// contrast are recorded so in one call (no planes in any table), and the
// first that may have some gets its masks. The rows skipped are y .. the
// result - 1; bottom + 1 when all are.
int NextBandRow(const ExtraSeg *seg, ReachPlanes *reach, int top, int y, int bottom, int keptFrom, int keptTo) {
    const std::size_t capacity = static_cast<std::size_t>(reach->rowCapacity);
    const std::size_t width = static_cast<std::size_t>(seg->width);
    while (y <= bottom) {
        if (y >= keptFrom && y <= keptTo) return y;
        const unsigned char *row = seg->image + static_cast<std::size_t>(y) * width + seg->xMin;
        if (y > top && reach->rowHasContrast[y - top - 1]) {
            // After a row with contrast the next one mostly has some too
            // (rows of a photograph nearly all do): asked at once, with no
            // count of smooth rows before.
            reach->rowHasContrast[y - top] =
                ComputeRowContrast(row, row + width, reach->columns, seg->threshold, BandContrast(reach, y - top)) ? 1
                                                                                                                   : 0;
            return y;
        }
        const int last = y < keptFrom && keptFrom - 1 < bottom ? keptFrom - 1 : bottom;
        int from = 0;
        const int skipped = SmoothRows(row, width, last - y + 1, reach->columns, seg->threshold, from);
        for (int r = y - top; r < y - top + skipped; ++r) {
            reach->rowHasContrast[r] = 0;
            for (int table = 0; table < kReachTables; ++table) reach->rows[table * capacity + r] = reach->zeros;
        }
        y += skipped;
        if (y <= last) {
            row += static_cast<std::size_t>(skipped) * width;
            reach->rowHasContrast[y - top] =
                ComputeRowContrastFrom(row, row + width, reach->columns, seg->threshold, from, BandContrast(reach, y - top))
                    ? 1
                    : 0;
            return y;
        }
    }
    return y;
}

// Planes 1 .. used of the band's rows from top to bottom, each row's
// contrast computed just before its planes (rows keptFrom .. keptTo have
// theirs already).
void PlainBand(const ExtraSeg *seg, ReachPlanes *reach, int top, int bottom, int used, int keptFrom, int keptTo) {
    const int words = reach->words;
    const int stride = reach->stride;
    std::uint64_t *up = Mask(reach, kUpMoves), *side = Mask(reach, kSideMoves);
    const std::uint64_t *const zeros = reach->zeros;
    const std::uint64_t **const tableRows = reach->rows;
    const std::size_t capacity = static_cast<std::size_t>(reach->rowCapacity);
    for (int y = top; y <= bottom; ++y) {
        y = NextBandRow(seg, reach, top, y, bottom, keptFrom, keptTo);
        if (y > bottom) break;
        const int row = y - top;
        const RowContrast contrast = BandContrast(reach, row);
        if (!reach->rowHasContrast[row]) {
            // Most rows of a smooth image: no move, in any table.
            for (int table = 0; table < kReachTables; ++table) tableRows[table * capacity + row] = zeros;
            continue;
        }
        const bool canClimb = y > seg->yMin;
        for (int table = 0; table < kReachTables; ++table) {
            const std::uint64_t **rowPlanes = reach->rows + static_cast<std::size_t>(table) * reach->rowCapacity;
            const bool upRight = table == kUpRightLeftBright || table == kUpRightRightBright;
            // The moves and plane 1 (written whether or not the row keeps
            // its own planes).
            std::uint64_t *planes = OwnPlanes(reach, table, row);
            if (MovesOf(reach, contrast, table, canClimb, up, side, planes + 1) == 0) {
                rowPlanes[row] = reach->zeros;
                continue;
            }
            rowPlanes[row] = planes;
            // Row `row - 1` holds the planes above; the band's top row has
            // none and climbs freely.
            const std::uint64_t *abovePlanes = row > 0 ? rowPlanes[row - 1] : nullptr;
            for (int k = 2; k <= used; ++k) {
                const std::uint64_t *shorter = planes + static_cast<std::size_t>(k - 2) * stride + 1;
                std::uint64_t *plane = planes + static_cast<std::size_t>(k - 1) * stride + 1;
                const std::uint64_t *above =
                    abovePlanes != nullptr ? abovePlanes + static_cast<std::size_t>(k - 2) * stride + 1 : up;
                // With no row above, up & up = up: every climb reaches.
                if (upRight) {
                    NextPlane<true>(up, above, side, shorter, plane, words);
                } else {
                    NextPlane<false>(up, above, side, shorter, plane, words);
                }
            }
        }
    }
}

// The balanced results of `used` cracks for the band's rows from top to
// bottom (planes 1 and 2 of each row), its families two rows at a time;
// the contrast as in PlainBand.
void BalancedBand(const ExtraSeg *seg, ReachPlanes *reach, int top, int bottom, int used, int keptFrom,
                  int keptTo) {
    const int words = reach->words;
    const int stride = reach->stride;
    std::uint64_t *up = Mask(reach, kUpMoves), *side = Mask(reach, kSideMoves);
    // Where each row's A' and B are, whether the row reaches nothing (then
    // the row below reads zeros), and the four masks of A and B'.
    const std::size_t familyPlanes = static_cast<std::size_t>(reach->planes > 1 ? reach->planes - 1 : 0);
    const auto family = [&](int row, int table, int which) {
        return reach->families +
               (((static_cast<std::size_t>(row & 1) * kReachTables + table) * 2 + which) * familyPlanes) * stride;
    };
    std::uint64_t *const temp = reach->families + 2 * kReachTables * 2 * familyPlanes * stride;
    bool zeroRow[2][kReachTables] = {};
    for (int y = top; y <= bottom; ++y) {
        const int first = y;
        y = NextBandRow(seg, reach, top, y, bottom, keptFrom, keptTo);
        for (int r = first - top; r < y - top; ++r)
            for (int table = 0; table < kReachTables; ++table) zeroRow[r & 1][table] = true;
        if (y > bottom) break;
        const int row = y - top;
        const RowContrast contrast = BandContrast(reach, row);
        const bool anyContrast = reach->rowHasContrast[row] != 0;
        const bool canClimb = y > seg->yMin;
        for (int table = 0; table < kReachTables; ++table) {
            const std::uint64_t **rowPlanes = reach->rows + static_cast<std::size_t>(table) * reach->rowCapacity;
            std::uint64_t *planes = OwnPlanes(reach, table, row);
            if (!anyContrast || MovesOf(reach, contrast, table, canClimb, up, side, planes + 1) == 0) {
                rowPlanes[row] = reach->zeros;
                zeroRow[row & 1][table] = true;
                continue;
            }
            // The row above: none at the band's top (it reaches
            // everything), zeros where it reaches nothing.
            const std::uint64_t *aboveAp = nullptr, *aboveB = nullptr;
            if (row > 0) {
                const bool zero = zeroRow[(row - 1) & 1][table];
                aboveAp = zero ? reach->zeros : family(row - 1, table, 0);
                aboveB = zero ? reach->zeros : family(row - 1, table, 1);
            }
            const bool upRight = table == kUpRightLeftBright || table == kUpRightRightBright;
            const std::uint64_t reaches =
                (upRight ? BalancedRow<true> : BalancedRow<false>)(up, side, aboveAp, aboveB, family(row, table, 0),
                                                                   family(row, table, 1), planes, temp, used, words,
                                                                   stride);
            zeroRow[row & 1][table] = false;
            rowPlanes[row] = reaches != 0 ? planes : reach->zeros;
        }
    }
}

}  // namespace

namespace {

// Sets the guard words of the planes of rows 0 .. rows - 1 of every table
// not set yet.
void GuardRows(ReachPlanes *reach, int rows) {
    if (rows > reach->rowCapacity) rows = reach->rowCapacity;
    if (rows <= reach->guardedRows) return;
    const std::size_t stride = static_cast<std::size_t>(reach->stride);
    for (int table = 0; table < kReachTables; ++table)
        for (int row = reach->guardedRows; row < rows; ++row) {
            std::uint64_t *plane = OwnPlanes(reach, table, row);
            for (int p = 0; p < reach->planes; ++p, plane += stride) {
                plane[0] = 0;
                plane[stride - 1] = 0;
            }
        }
    reach->guardedRows = rows;
}

}  // namespace

void ComputeReachBand(const ExtraSeg *seg, ReachPlanes *reach, int top, int bottom, int used, bool balanced) {
    // Bands overlap by a few rows, whose contrast the band before holds
    // (from this scan: a scan starts with no band): moved, not computed.
    int keptFrom = bottom + 1, keptTo = bottom;
    if (reach->used > 0 && reach->top > top && reach->top <= bottom) {
        keptFrom = reach->top;
        keptTo = reach->bottom < bottom ? reach->bottom : bottom;
        const std::size_t rowWords = 4 * static_cast<std::size_t>(reach->words);
        // The masks of a row without contrast are not read.
        for (int y = keptTo; y >= keptFrom; --y) {
            const unsigned char has = reach->rowHasContrast[y - reach->top];
            if (has)
                std::memmove(reach->contrast + (y - top) * rowWords, reach->contrast + (y - reach->top) * rowWords,
                             rowWords * sizeof(std::uint64_t));
            reach->rowHasContrast[y - top] = has;
        }
    }
    reach->top = top;
    reach->bottom = bottom;
    reach->used = used;
    if (used == 0) return;
    GuardRows(reach, bottom - top + 1);
    balanced = balanced && used >= 2;
    reach->balanced = balanced ? 1 : 0;
    if (balanced) {
        BalancedBand(seg, reach, top, bottom, used, keptFrom, keptTo);
    } else {
        PlainBand(seg, reach, top, bottom, used, keptFrom, keptTo);
    }
}

}  // namespace extraseg::internal
