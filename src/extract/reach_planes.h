// Reach planes: an exact way to leave out walks that cannot report.
//
// With a threshold of 1 or more the bright side of a path never changes: the
// start crack has one strictly brighter pixel, and every accepted crack keeps
// the bright bound at least `threshold` above the dark one. Every crack of a
// path therefore passes the contrast test on its own two pixels, for the
// path's bright side. The longest chain of such individually passing cracks
// from a position bounds the length of any path from there; a walk whose
// length plus that bound stays below minLength can report nothing and marks
// nothing, so leaving it out changes no report, no order and no mark.
//
// The bound is kept as bit planes: plane k of a row has bit x set when a
// chain of at least k individually passing cracks leaves position (x, y).
//     reach>=k (x, y) = up(x, y)   and reach>=k-1 (x, y - 1)
//                    or side(x, y) and reach>=k-1 (x +- 1, y)
// One plane of a row costs a few word operations per 64 columns. There are
// four tables (up-right and up-left, left-hand or right-hand side bright), and
// planes 1 .. K with K = minLength - 1, at most kMostReachPlanes.
//
// The chains of a path are tighter than that when the trees are straight
// for as long as the planes look ahead: a path whose first K + 1 codes lie
// in a window of the trees (K + 1 <= period) is a piece of a digital
// straight line, and such a piece never holds both two upward and two
// sideways moves in a row. So a band may instead be computed *balanced*:
// from the chains whose codes, the start crack's code first, lack "11"
// (family A, A' after a code 1) or lack "00" (family B, B' after a code 0),
//     A'k (x, y) = side(x, y) and Ak-1 (x +- 1, y)
//     Ak  (x, y) = up(x, y) and A'k-1 (x, y - 1)  or  A'k (x, y)
//     B'k (x, y) = up(x, y) and Bk-1 (x, y - 1)
//     Bk  (x, y) = B'k (x, y)  or  side(x, y) and B'k-1 (x +- 1, y)
// each row keeps only what the starts ask: plane 1 = AK | B'K for a start
// whose crack is sideways (code 0), plane 2 = A'K | BK for an upward one.
// The scan asks for balanced bands only after checking its trees (see
// start_rows.h), and the walks then ask no planes.
//
// Planes are computed for a band of rows at a time, from its top row down.
// The row above a band is taken as reaching everything, so the planes are
// upper bounds whatever the band, and exact from K rows below its top on; a
// query outside the band answers "reaches", which prunes nothing. Memory is
// a fixed number of rows, whatever the image height.
#ifndef EXTRASEG_SRC_EXTRACT_REACH_PLANES_H
#define EXTRASEG_SRC_EXTRACT_REACH_PLANES_H

#include <cstddef>
#include <cstdint>

#include "crack_rows.h"
#include "extraseg.h"

namespace extraseg::internal {

enum ReachTable : int {
    kUpRightLeftBright = 0,
    kUpRightRightBright = 1,
    kUpLeftLeftBright = 2,
    kUpLeftRightBright = 3,
    kReachTables = 4
};

constexpr int kMostReachPlanes = 24;
constexpr int kReachBandRows = 64;

// Masks in `scratch`: four contrast masks, four region masks, the two move
// masks of the band computation and the two of the start rows.
enum ScratchMask : int {
    kLeftBrightMask,
    kRightBrightMask,
    kUpperBrightMask,
    kLowerBrightMask,
    kUpRightUpRegion,    // up-right positions that may climb: columns 1 .. n - 2
    kUpRightSideRegion,  // up-right positions that may move right: 1 .. n - 3
    kUpLeftUpRegion,     // up-left positions that may climb: 0 .. n - 2
    kUpLeftSideRegion,   // up-left positions that may move left: 1 .. n - 2
    kUpMoves,
    kSideMoves,
    kLeftwardStarts,  // two masks: the up-left starts of a row, kept for its second pass
    kScratchMasks = kLeftwardStarts + 2
};

// The planes of one row of one table are `planes` masks of `stride` words:
// a zero word, the `words` words of the mask, a zero word, so that a mask
// can be shifted by one column without tests at its ends. A row without any
// passing crack points to a shared block of zeros instead of its own.
struct ReachPlanes {
    int planes;       // planes held per row (K)
    int columns;      // columns of the region they were sized for
    int words;        // words per mask
    int stride;       // words + 2
    int rowCapacity;  // rows held per table
    int top, bottom;  // rows of the band now held; top > bottom: none
    int used;         // planes computed for the band, 0 .. planes
    int balanced;     // the band holds balanced results (planes 1 and 2), not planes 1 .. used
    int guardedRows;  // rows 0 .. guardedRows - 1 of every table have their guard words set
    const std::uint64_t **rows;  // [table][row]: the row's planes (plane 1 first)
    std::uint64_t *data;         // [table][row][plane - 1][stride]
    std::uint64_t *zeros;        // planes * stride zero words
    std::uint64_t *contrast;     // [row][four contrast masks][word] of the band
    unsigned char *rowHasContrast;  // [row]: a crack of the row has contrast
    std::uint64_t *scratch;         // kScratchMasks masks of `words` words
    // For balanced bands: [row parity][table][family A' or B][plane - 1]
    // masks of `stride` words (planes 1 .. planes - 1 of the row above and
    // of the row being computed), then four masks of `stride` words for
    // the families A and B' of that row.
    std::uint64_t *families;
};

inline std::uint64_t *ScratchMaskOf(const ReachPlanes *reach, int which) {
    return reach->scratch + static_cast<std::size_t>(which) * reach->words;
}

// Bytes of a ReachPlanes with its data for a region of `columns` columns and
// paths of at least `minLength` cracks (header included).
std::size_t ReachStorageBytes(int columns, int minLength);

// Lays out a ReachPlanes in `storage` (ReachStorageBytes bytes, 8-aligned).
ReachPlanes *InitReachPlanes(void *storage, int columns, int minLength);

// Sets the four region masks of the scratch (where moves and starts stay in
// the region); once per scan, before ComputeReachBand and the start masks.
void ComputeRegionMasks(const ReachPlanes *reach);

// Computes planes 1 .. used of all four tables for rows top .. bottom
// (yMin <= top <= bottom <= yMax - 2, bottom - top < rowCapacity), and keeps
// the contrast masks of those rows. With `balanced` (used >= 2) the rows
// keep the balanced results of used cracks instead.
void ComputeReachBand(const ExtraSeg *seg, ReachPlanes *reach, int top, int bottom, int used, bool balanced = false);

// The contrast masks of row `row` of the band now held.
inline RowContrast BandContrast(const ReachPlanes *reach, int row) {
    std::uint64_t *base = reach->contrast + static_cast<std::size_t>(row) * 4 * reach->words;
    const int w = reach->words;
    return RowContrast{base, base + w, base + 2 * w, base + 3 * w};
}

// ContrastOfRow for a row that the band does not hold.
const RowContrast *ContrastOfRowOutsideBand(const ExtraSeg *seg, ReachPlanes *reach, int y, RowContrast &out);

// The contrast masks of row y: those kept by the band when it holds the
// row, else computed into the scratch masks 0 .. 3. Null when no crack of
// the row has contrast (the masks are then not to be read). Inline: the
// scan asks for every start row, and most rows of a smooth image have none.
inline const RowContrast *ContrastOfRow(const ExtraSeg *seg, ReachPlanes *reach, int y, RowContrast &out) {
    if (reach->used > 0 && y >= reach->top && y <= reach->bottom) {
        const int row = y - reach->top;
        if (!reach->rowHasContrast[row]) return nullptr;
        out = BandContrast(reach, row);
        return &out;
    }
    return ContrastOfRowOutsideBand(seg, reach, y, out);
}

// One table of the band now held, for the lookups of a walk.
struct ReachView {
    const std::uint64_t *const *rows;  // the table's row pointers, from the band's top
    int stride;
    int top;
    unsigned lastRow;  // bottom - top
    int used;          // 0: nothing is held, every lookup answers "reaches"
};

inline ReachView ViewOf(const ReachPlanes *reach, int table) {
    ReachView view{};
    view.rows = reach->rows + static_cast<std::size_t>(table) * reach->rowCapacity;
    view.stride = reach->stride;
    view.top = reach->top;
    view.used = reach->bottom >= reach->top ? reach->used : 0;
    view.lastRow = view.used > 0 ? static_cast<unsigned>(reach->bottom - reach->top) : 0u;
    return view;
}

// True unless the planes show that no chain of `need` individually passing
// cracks leaves position (xMin + b, y).
inline bool CanReach(const ReachView &view, int b, int y, int need) {
    if (need <= 0 || view.used == 0) return true;
    const unsigned row = static_cast<unsigned>(y - view.top);
    if (row > view.lastRow) return true;
    const int k = need < view.used ? need : view.used;
    const std::uint64_t *plane = view.rows[row] + static_cast<std::size_t>(k - 1) * view.stride + 1;
    return (plane[b >> 6] >> (b & 63)) & 1;
}

// Plane `k` (1 .. used) of row y (in the band), with a zero word before
// and after it.
inline const std::uint64_t *PlaneRow(const ReachView &view, int y, int k) {
    return view.rows[y - view.top] + static_cast<std::size_t>(k - 1) * view.stride + 1;
}

}  // namespace extraseg::internal

#endif
