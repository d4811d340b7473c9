// The starts of a scan with a threshold of 1 or more, row by row.
//
// The start tests of a row come from its contrast masks, and a start whose
// first position cannot lead to minLength cracks (reach planes, tree depth)
// is dropped in the same word operations: its walk could neither report nor
// mark anything. So only the starts that walk are visited, in scan order: in
// a row the up-right pass from left to right, then the up-left pass from
// right to left, at each pixel the vertical start before the horizontal one.
//
// Rows come in bands that share one computation of the reach planes. With
// linked trees, whose scans run at low thresholds where most walks die of
// the trees' straightness, a band may be balanced (reach_planes.h): it
// drops more starts and costs more, so each band is chosen by how many
// walks the band before let through that reported nothing.
#ifndef EXTRASEG_SRC_EXTRACT_START_ROWS_H
#define EXTRASEG_SRC_EXTRACT_START_ROWS_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crack_marks.h"
#include "crack_rows.h"
#include "extraseg.h"
#include "reach_planes.h"

namespace extraseg::internal {

enum ScanPass : int { kUpRightPass, kUpLeftPass };

// One start that walks: its pass, its crack (vertical or horizontal), its
// pixel and which side of its first crack is bright.
struct WalkingStart {
    ScanPass pass;
    bool vertical;
    int x, y;
    bool leftBright;  // the start crack's left-hand pixel is the brighter one

    // The byte and bit of the start crack's mark (crack_marks.h): the left
    // crack of x (up-right) or of x + 1 (up-left) for a vertical start, the
    // bottom crack of x for a horizontal one.
    int MarkIndex(int width) const { return x + y * width + MarkColumnShift(pass == kUpRightPass, vertical); }
    unsigned char MarkBit() const { return MarkBitOfCode(vertical); }
};

// What launching a start needs: the walk's first position, the crack's
// left-hand and right-hand pixels, the bounds of the bright and the dark side
// (for the start's leftBright), the root of the first code's tree, and the
// crack's mark (byte index and bit).
struct StartCrack {
    int x, y;
    unsigned char left, right;
    unsigned char bright, dark;
    const ChainCodeNode *root;
    int markIndex;
    unsigned char markBit;
};

// The left-hand and right-hand pixel of a start's crack, walked in the
// direction of its pass: for a vertical crack the pixels on its two sides,
// for a horizontal one the upper and the lower pixel walking right, the lower
// and the upper walking left. Inline, for the plain scan's start tests.
struct CrackPixels {
    unsigned char left, right;
};
inline CrackPixels PixelsOf(const ExtraSeg *seg, const WalkingStart &s) {
    const int index = s.x + s.y * seg->width;
    const bool upRight = s.pass == kUpRightPass;
    if (s.vertical) return CrackPixels{seg->image[upRight ? index - 1 : index], seg->image[upRight ? index : index + 1]};
    const unsigned char upper = seg->image[index], lower = seg->image[index + seg->width];
    return upRight ? CrackPixels{upper, lower} : CrackPixels{lower, upper};
}

// The crack of start s. Inline: where the pass and the crack of a start are
// known where it is launched, the launch needs none of the tests here.
inline StartCrack CrackOf(const ExtraSeg *seg, const WalkingStart &s) {
    const int width = seg->width;
    const bool upRight = s.pass == kUpRightPass;
    StartCrack crack{};
    crack.x = s.x;
    crack.y = s.y;
    const CrackPixels pixels = PixelsOf(seg, s);
    const unsigned char a = pixels.left, b = pixels.right;
    if (s.vertical) {
        // The left crack of x (up-right) or of x + 1 (up-left), walked up.
        crack.y -= 1;
        crack.root = &seg->tree1.nodes[0];
    } else {
        // The bottom crack of x, walked right or left.
        crack.x += upRight ? 1 : -1;
        crack.root = &seg->tree0.nodes[0];
    }
    crack.markIndex = s.MarkIndex(width);
    crack.markBit = s.MarkBit();
    crack.left = a;
    crack.right = b;
    crack.bright = s.leftBright ? a : b;
    crack.dark = s.leftBright ? b : a;
    return crack;
}

// Whether the trees were linked for curves (paths are then unbounded).
bool TreesAreLinked(const ExtraSeg *seg);

// Whether every path of `cracks` codes (1 .. period) in seg's trees, the
// tree's own code first, lacks "00" or lacks "11", as every piece of a
// digital straight line does.
bool TreesAreBalancedTo(const ExtraSeg *seg, int cracks);

// What one StartRows hands on to the next of the same scan (a parallel
// walker's next chunk): the kind of band it held, how its walks did, and
// what it found of the trees.
struct BandChoice {
    bool known = false;
    bool balanced = false;
    bool treesChecked = false, treesBalanced = false;
    long long wasted = 0;
    int rows = 0;
};

class StartRows {
public:
    // `reach` is storage sized for seg's region; it is overwritten. With
    // `carried`, the bands go on from where the StartRows before left it,
    // and leave it for the next one.
    StartRows(const ExtraSeg *seg, ReachPlanes *reach, BandChoice *carried = nullptr);
    ~StartRows();
    StartRows(const StartRows &) = delete;
    StartRows &operator=(const StartRows &) = delete;

    // Calls visit(y) for the start rows first, first - step, ... (count rows,
    // all above yMin), computing the planes of each band before its rows.
    template <typename Visit>
    void ForEachRow(int first, int count, int step, Visit &&visit) {
        int y = first;
        while (count > 0) {
            int last = y, rows = 1;
            while (planes_ > 0 && rows < count && last - step >= last - planes_ - 2 &&
                   static_cast<long long>(y) - (static_cast<long long>(last) - step - planes_ - 1) + 1 <=
                       reach_->rowCapacity) {
                last -= step;
                ++rows;
            }
            if (planes_ > 0) {
                const int top = last - planes_ - 1 > yMin_ ? last - planes_ - 1 : yMin_;
                ChooseBands(rows);
                ComputeReachBand(seg_, reach_, top, y, planes_, balanced_);
            }
            for (int r = 0, row = y; r < rows; ++r, row -= step) visit(row);
            count -= rows;
            if (count > 0) y = last - step;
        }
    }

    // Told by the caller after each walk of a start that reported nothing:
    // how many such walks the bands let through decides whether the next
    // band is balanced.
    void NothingReported() { ++wasted_; }

    // Calls start(const WalkingStart &) for every start of row y that
    // walks, in scan order. Walks may run in between (they do not change the
    // image). Result: false when no crack of the row has contrast.
    //
    // With `marks` (the scan's mark buffer, whose marks are only ever set
    // while it runs), the starts whose crack is already marked when their
    // word of the row is reached may be left out: the caller would drop them
    // on its own mark test, which it still makes for the marks that walks of
    // the row set later. At the low thresholds of linked trees most starts
    // that pass the planes lie on paths reported from the rows below
    // (brick: nine in ten); leaving them out 64 at a time spares a test,
    // and often a mispredicted branch, each. With straight trees, whose
    // short paths mark few starts, reading the marks costs more than it
    // spares: only scans with linked trees leave marked starts out.
    template <typename Start>
    bool ForEachWalkingStart(int y, Start &&start, const unsigned char *marks = nullptr) {
        RowContrast masks;
        const RowContrast *contrast = ContrastOfRow(seg_, reach_, y, masks);
        if (contrast == nullptr) return false;
        const RowContrast &c = *contrast;
        const int words = reach_->words;
        std::uint64_t *leftward = ScratchMaskOf(reach_, kLeftwardStarts);  // two masks, interleaved by word
        const RowPlanes planes = PlanesOf(y);
        for (int w = 0; w < words; ++w) {
            Masks walking = Walking(c, planes, w);
            if (marks != nullptr && dropMarked_ &&
                (walking.rightVertical | walking.rightHorizontal | walking.leftVertical | walking.leftHorizontal) != 0) {
                const MarkedCracks marked = MarkedOf(marks, y, w);
                walking.rightVertical &= ~marked.left;
                walking.rightHorizontal &= ~marked.bottom;
                walking.leftVertical &= ~marked.leftOfNext;
                walking.leftHorizontal &= ~marked.bottom;
            }
            leftward[2 * w] = walking.leftVertical;
            leftward[2 * w + 1] = walking.leftHorizontal;
            for (std::uint64_t bits = walking.rightVertical | walking.rightHorizontal; bits != 0; bits &= bits - 1) {
                const int bit = LowestBit(bits);
                const int x = xMin_ + w * 64 + bit;
                if ((walking.rightVertical >> bit) & 1)
                    start(WalkingStart{kUpRightPass, true, x, y, ((c.leftBright[w] >> bit) & 1) != 0});
                if ((walking.rightHorizontal >> bit) & 1)
                    start(WalkingStart{kUpRightPass, false, x, y, ((c.upperBright[w] >> bit) & 1) != 0});
            }
        }
        for (int w = words - 1; w >= 0; --w) {
            const std::uint64_t vertical = leftward[2 * w], horizontal = leftward[2 * w + 1];
            const std::uint64_t leftNext = Next(c.leftBright, w);
            for (std::uint64_t bits = vertical | horizontal; bits != 0;) {
                const int bit = HighestBit(bits);
                bits &= ~(std::uint64_t{1} << bit);
                const int x = xMin_ + w * 64 + bit;
                // The up-left vertical start at x is the crack left of x + 1;
                // walking left, the lower pixel is on the left-hand side.
                if ((vertical >> bit) & 1) start(WalkingStart{kUpLeftPass, true, x, y, ((leftNext >> bit) & 1) != 0});
                if ((horizontal >> bit) & 1)
                    start(WalkingStart{kUpLeftPass, false, x, y, ((c.lowerBright[w] >> bit) & 1) != 0});
            }
        }
        return true;
    }

    // The last start that the plain scan launches, (x, y), found backwards
    // from row `lastRow` (the last start row with contrast): the first
    // candidate whose crack is unmarked in `marks`, or the last start that
    // reported (`reported`, when `anyReported`). The marks must be final:
    // no report follows that start. False when there is no candidate.
    bool FindLastLaunch(const unsigned char *marks, int lastRow, int step, bool anyReported,
                        const WalkingStart &reported, int &x, int &y);

private:
    struct Masks {
        std::uint64_t rightVertical, rightHorizontal, leftVertical, leftHorizontal;
    };
    // The marks of the 64 columns of word w of row y: bit i for column
    // xMin + 64 w + i, of its left crack, of the left crack of the column
    // after it, and of its bottom crack. Columns from xMax on, where no
    // start's crack lies, read as unmarked.
    struct MarkedCracks {
        std::uint64_t left, leftOfNext, bottom;
    };
    MarkedCracks MarkedOf(const unsigned char *marks, int y, int w) const;

    std::uint64_t Next(const std::uint64_t *mask, int w) const {
        return (mask[w] >> 1) | (w + 1 < reach_->words ? mask[w + 1] << 63 : 0);
    }
    Masks Candidates(const RowContrast &c, int w) const;
    // Plane K of the four tables in row y - 1 and in row y.
    struct RowPlanes {
        const std::uint64_t *rightLeftAbove, *rightRightAbove, *leftLeftAbove, *leftRightAbove;
        const std::uint64_t *rightLeft, *rightRight, *leftLeft, *leftRight;
    };
    RowPlanes PlanesOf(int y) const;
    Masks Walking(const RowContrast &c, const RowPlanes &planes, int w) const;
    // Whether the band of `rows` start rows about to be computed is
    // balanced, from the walks of the band before.
    void ChooseBands(int rows);

    const ExtraSeg *seg_;
    ReachPlanes *reach_;
    int xMin_, yMin_;
    bool canReport_ = true;
    int planes_ = 0;
    bool balancedAllowed_ = false;  // balanced bands may be exact for this scan (and are, once treesChecked_)
    bool treesChecked_ = false;
    bool balanced_ = false;         // the band now held is balanced (reach_planes.h)
    long long wasted_ = 0;          // walks that reported nothing since the band began
    int bandRows_ = 0;              // start rows of the band now held (0: none yet)
    BandChoice *carried_ = nullptr;
    bool dropMarked_ = false;  // given marks, the words leave out starts already marked (linked trees)
};

inline StartRows::MarkedCracks StartRows::MarkedOf(const unsigned char *marks, int y, int w) const {
    const int x0 = xMin_ + w * 64;
    const unsigned char *bytes = marks + (static_cast<std::ptrdiff_t>(y) * seg_->width + x0);
    // Only the bytes of columns x0 .. xMax - 1 are read: they lie in the row.
    const int readable = seg_->xMax - x0;
    const int own = readable < 64 ? readable : 64;
    std::uint64_t left = 0, bottom = 0;
    int i = 0;
#if defined(__SSE2__)
    static_assert(MARK_LEFT_CRACK == 1 && MARK_BOTTOM_CRACK == 2, "the shifts below move these bits to each byte's top");
    for (; i + 16 <= own; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // Shifted left so that the mark bit lands in each byte's top bit.
        left |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 7)))) << i;
        bottom |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 6)))) << i;
    }
#endif
    for (; i < own; ++i) {
        left |= static_cast<std::uint64_t>((bytes[i] & MARK_LEFT_CRACK) != 0) << i;
        bottom |= static_cast<std::uint64_t>((bytes[i] & MARK_BOTTOM_CRACK) != 0) << i;
    }
    const std::uint64_t leftAfter = readable > 64 && (bytes[64] & MARK_LEFT_CRACK) != 0;
    return MarkedCracks{left, (left >> 1) | (leftAfter << 63), bottom};
}

// Inline: they run for every word of every start row.
inline StartRows::Masks StartRows::Candidates(const RowContrast &c, int w) const {
    const std::uint64_t vertical = c.leftBright[w] | c.rightBright[w];
    const std::uint64_t horizontal = c.upperBright[w] | c.lowerBright[w];
    const std::uint64_t verticalRight = Next(c.leftBright, w) | Next(c.rightBright, w);
    const std::uint64_t leftward = ScratchMaskOf(reach_, kUpLeftSideRegion)[w];
    return Masks{vertical & ScratchMaskOf(reach_, kUpRightUpRegion)[w],
                 horizontal & ScratchMaskOf(reach_, kUpRightSideRegion)[w], verticalRight & leftward,
                 horizontal & leftward};
}

inline StartRows::Masks StartRows::Walking(const RowContrast &c, const RowPlanes &p, int w) const {
    const Masks candidates = Candidates(c, w);
    if (!canReport_) return Masks{0, 0, 0, 0};
    if (planes_ == 0) return candidates;
    // The planes carry zero guard words, so w - 1 and w + 1 may be read.
    const auto next = [w](const std::uint64_t *plane) { return (plane[w] >> 1) | (plane[w + 1] << 63); };
    const auto previous = [w](const std::uint64_t *plane) { return (plane[w] << 1) | (plane[w - 1] >> 63); };
    const std::uint64_t leftNext = Next(c.leftBright, w), rightNext = Next(c.rightBright, w);
    return Masks{
        candidates.rightVertical & ((c.leftBright[w] & p.rightLeftAbove[w]) | (c.rightBright[w] & p.rightRightAbove[w])),
        candidates.rightHorizontal & ((c.upperBright[w] & next(p.rightLeft)) | (c.lowerBright[w] & next(p.rightRight))),
        candidates.leftVertical & ((leftNext & p.leftLeftAbove[w]) | (rightNext & p.leftRightAbove[w])),
        candidates.leftHorizontal & ((c.lowerBright[w] & previous(p.leftLeft)) | (c.upperBright[w] & previous(p.leftRight)))};
}

}  // namespace extraseg::internal

#endif
