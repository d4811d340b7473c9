#include "reach_planes.h"

#include <cstring>
#include <new>

namespace extraseg::internal {

namespace {

int PlanesFor(int minLength) {
    const long long k = static_cast<long long>(minLength) - 1;
    if (k <= 0) return 0;
    return k < kMostReachPlanes ? static_cast<int>(k) : kMostReachPlanes;
}

int RowCapacityFor(int planes) { return kReachBandRows + planes + 2; }

std::size_t HeaderBytes() { return (sizeof(ReachPlanes) + 63) / 64 * 64; }

std::size_t PlaneWords(int words, int planes) {
    return static_cast<std::size_t>(kReachTables) * RowCapacityFor(planes) * planes * words;
}

std::size_t ContrastWords(int words, int planes) {
    return planes > 0 ? static_cast<std::size_t>(4) * RowCapacityFor(planes) * words : 0;
}

RowContrast BandContrast(const ReachPlanes *reach, int row) {
    std::uint64_t *base = reach->contrast + static_cast<std::size_t>(row) * 4 * reach->words;
    const int w = reach->words;
    return RowContrast{base, base + w, base + 2 * w, base + 3 * w};
}

enum : int {
    kLeft = kLeftBrightMask,
    kRight = kRightBrightMask,
    kUpper = kUpperBrightMask,
    kLower = kLowerBrightMask,
    kUpRightUp = kUpRightUpRegion,
    kUpRightSide = kUpRightSideRegion,
    kUpLeftUp = kUpLeftUpRegion,
    kUpLeftSide = kUpLeftSideRegion,
    kUp = kUpMoves,
    kSide = kSideMoves
};

std::uint64_t *Mask(const ReachPlanes *reach, int which) { return ScratchMaskOf(reach, which); }

std::uint64_t *Plane(const ReachPlanes *reach, int table, int row, int k) {
    return reach->data +
           (static_cast<std::size_t>(table * reach->rowCapacity + row) * reach->planes + (k - 1)) * reach->words;
}

}  // namespace

std::size_t ReachStorageBytes(int columns, int minLength) {
    const int words = MaskWords(columns);
    const int planes = PlanesFor(minLength);
    return HeaderBytes() + (PlaneWords(words, planes) + ContrastWords(words, planes) +
                            static_cast<std::size_t>(kScratchMasks) * words) *
                               sizeof(std::uint64_t);
}

ReachPlanes *InitReachPlanes(void *storage, int columns, int minLength) {
    auto *reach = new (storage) ReachPlanes{};
    reach->planes = PlanesFor(minLength);
    reach->columns = columns > 0 ? columns : 0;
    reach->words = MaskWords(columns);
    reach->rowCapacity = RowCapacityFor(reach->planes);
    reach->top = 1;
    reach->bottom = 0;
    reach->used = 0;
    reach->data = reinterpret_cast<std::uint64_t *>(static_cast<unsigned char *>(storage) + HeaderBytes());
    reach->contrast = reach->data + PlaneWords(reach->words, reach->planes);
    reach->scratch = reach->contrast + ContrastWords(reach->words, reach->planes);
    return reach;
}

RowContrast ScratchContrast(const ReachPlanes *reach) {
    return RowContrast{Mask(reach, kLeft), Mask(reach, kRight), Mask(reach, kUpper), Mask(reach, kLower)};
}

namespace {

void ContrastInto(const ExtraSeg *seg, const ReachPlanes *reach, int y, const RowContrast &out) {
    const unsigned char *row = seg->image + static_cast<std::size_t>(y) * seg->width + seg->xMin;
    ComputeRowContrast(row, row + seg->width, reach->columns, seg->threshold, out);
}

}  // namespace

void ComputeScratchContrast(const ExtraSeg *seg, const ReachPlanes *reach, int y) {
    ContrastInto(seg, reach, y, ScratchContrast(reach));
}

RowContrast ContrastOfRow(const ExtraSeg *seg, const ReachPlanes *reach, int y) {
    if (reach->used > 0 && y >= reach->top && y <= reach->bottom) return BandContrast(reach, y - reach->top);
    ComputeScratchContrast(seg, reach, y);
    return ScratchContrast(reach);
}

void ComputeRegionMasks(const ReachPlanes *reach) {
    const int words = reach->words;
    const int columns = reach->columns;
    // Up-right positions are columns xMin + 1 .. xMax - 2 and move right
    // while x + 2 < xMax; up-left positions are xMin .. xMax - 2 and move
    // left while x > xMin.
    MakeRangeMask(Mask(reach, kUpRightUp), words, 1, columns - 2);
    MakeRangeMask(Mask(reach, kUpRightSide), words, 1, columns - 3);
    MakeRangeMask(Mask(reach, kUpLeftUp), words, 0, columns - 2);
    MakeRangeMask(Mask(reach, kUpLeftSide), words, 1, columns - 2);
}

void ComputeReachBand(const ExtraSeg *seg, ReachPlanes *reach, int top, int bottom, int used) {
    reach->top = top;
    reach->bottom = bottom;
    reach->used = used;
    if (used == 0) return;
    const int words = reach->words;
    std::uint64_t *up = Mask(reach, kUp), *side = Mask(reach, kSide);
    const std::size_t planeBytes = static_cast<std::size_t>(words) * sizeof(std::uint64_t);

    for (int y = top; y <= bottom; ++y) {
        const int row = y - top;
        const RowContrast contrast = BandContrast(reach, row);
        ContrastInto(seg, reach, y, contrast);
        const std::uint64_t *left = contrast.leftBright, *right = contrast.rightBright;
        const std::uint64_t *upper = contrast.upperBright, *lower = contrast.lowerBright;
        const bool canClimb = y > seg->yMin;
        for (int table = 0; table < kReachTables; ++table) {
            const bool upRight = table == kUpRightLeftBright || table == kUpRightRightBright;
            const bool leftBright = table == kUpRightLeftBright || table == kUpLeftLeftBright;
            // The upward crack of an up-left position x is the left crack of
            // column x + 1; the sideways crack is the bottom crack of x.
            const std::uint64_t *vertical = leftBright ? left : right;
            const std::uint64_t *horizontal = (upRight == leftBright) ? upper : lower;
            const std::uint64_t *upRegion = Mask(reach, upRight ? kUpRightUp : kUpLeftUp);
            const std::uint64_t *sideRegion = Mask(reach, upRight ? kUpRightSide : kUpLeftSide);
            std::uint64_t any = 0;
            for (int w = 0; w < words; ++w) {
                std::uint64_t v = vertical[w];
                if (!upRight) v = (v >> 1) | (w + 1 < words ? vertical[w + 1] << 63 : 0);
                up[w] = canClimb ? v & upRegion[w] : 0;
                side[w] = horizontal[w] & sideRegion[w];
                any |= up[w] | side[w];
            }
            if (any == 0) {
                for (int k = 1; k <= used; ++k) std::memset(Plane(reach, table, row, k), 0, planeBytes);
                continue;
            }
            std::uint64_t *first = Plane(reach, table, row, 1);
            for (int w = 0; w < words; ++w) first[w] = up[w] | side[w];
            for (int k = 2; k <= used; ++k) {
                const std::uint64_t *shorter = Plane(reach, table, row, k - 1);
                const std::uint64_t *above = row > 0 ? Plane(reach, table, row - 1, k - 1) : nullptr;
                std::uint64_t *plane = Plane(reach, table, row, k);
                for (int w = 0; w < words; ++w) {
                    // The neighbour in the direction of the sideways move.
                    const std::uint64_t next =
                        upRight ? (shorter[w] >> 1) | (w + 1 < words ? shorter[w + 1] << 63 : 0)
                                : (shorter[w] << 1) | (w > 0 ? shorter[w - 1] >> 63 : 0);
                    const std::uint64_t climb = above != nullptr ? up[w] & above[w] : up[w];
                    plane[w] = climb | (side[w] & next);
                }
            }
        }
    }
}

}  // namespace extraseg::internal
