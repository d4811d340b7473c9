// The walk: follows a grey-level edge upwards from a start crack, one crack
// at a time, while walking the chain-code trees in step, and hands every
// dead end of at least minLength cracks to its sink.
//
// An up-right walk takes upward and rightward cracks, its position (x, y)
// being the lower-left corner of pixel (x, y); an up-left walk takes upward
// and leftward cracks from the lower-right corner. At each position the
// upward crack (code 1) is tried before the sideways one (code 0), each only
// when the node has that child, the side bounds updated with the crack's two
// pixels keep the contrast, and the move stays in the region. Where both
// pass the path branches and both are followed, depth first. On the way
// back every crack of a reported path is handed to the sink to be marked
// (MARK_LEFT_CRACK for a vertical crack, MARK_BOTTOM_CRACK for a horizontal
// one), just after the reports of the paths through it.
//
// The walk keeps one frame per crack of the path in a WalkStack (the last
// crack's in registers) instead of recursing, so a path of any length costs
// no call stack; the order of visits, reports and marks is that of the plain
// recursion.
//
// Every scan runs this one template, with
//   - a direction: UpRight or UpLeft;
//   - a side rule: KnownSide, for a threshold of 1 or more, where the
//     start crack fixes the bright side and, for paths that still lack many
//     cracks, the reach planes leave out continuations that cannot reach
//     minLength cracks (they could report and mark nothing); or TieAware,
//     for a threshold of 0, where ties let the bright side change along the
//     path;
//   - a sink: ReportToHost (the record's callback and marks) or a sink that
//     keeps the reports for a replay and marks nothing.
#ifndef EXTRASEG_SRC_EXTRACT_WALK_H
#define EXTRASEG_SRC_EXTRACT_WALK_H

#include <cstddef>

#include "crack_marks.h"
#include "extraseg.h"
#include "reach_planes.h"
#include "walk_stack.h"

#if defined(__GNUC__)
#define EXTRASEG_NOINLINE __attribute__((noinline))
#define EXTRASEG_ALWAYS_INLINE inline __attribute__((always_inline))
#define EXTRASEG_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define EXTRASEG_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#define EXTRASEG_NOINLINE
#define EXTRASEG_ALWAYS_INLINE inline
#define EXTRASEG_LIKELY(condition) (condition)
#define EXTRASEG_UNLIKELY(condition) (condition)
#endif

namespace extraseg::internal {

// What differs between the two directions. Pixels are given as offsets from
// the position's pixel index x + y * width.
struct UpRight {
    static constexpr int kTracer = TRACE_UP_RIGHT;
    static constexpr int kLeftBrightTable = kUpRightLeftBright;
    static constexpr int kRightBrightTable = kUpRightRightBright;
    static constexpr int kSideStep = 1;
    // On a tie the side below the path (here the right-hand one) is bright.
    static bool LeftIsBright(unsigned char left, unsigned char right) { return left > right; }
    static int UpLeftHand(int index, int) { return index - 1; }
    static int UpRightHand(int index, int) { return index; }
    static int SideLeftHand(int index, int) { return index; }
    static int SideRightHand(int index, int width) { return index + width; }
    static constexpr bool kUpRight = true;
    // A sideways move from x stays in the region when x < SideBound(seg).
    static int SideBound(const ExtraSeg &seg) { return seg.xMax - 2; }
    static bool WithinSideBound(int x, int bound) { return x < bound; }
};

struct UpLeft {
    static constexpr int kTracer = TRACE_UP_LEFT;
    static constexpr int kLeftBrightTable = kUpLeftLeftBright;
    static constexpr int kRightBrightTable = kUpLeftRightBright;
    static constexpr int kSideStep = -1;
    // On a tie the side below the path (here the left-hand one) is bright.
    static bool LeftIsBright(unsigned char left, unsigned char right) { return !(right > left); }
    static int UpLeftHand(int index, int) { return index; }
    static int UpRightHand(int index, int) { return index + 1; }
    static int SideLeftHand(int index, int width) { return index + width; }
    static int SideRightHand(int index, int) { return index; }
    static constexpr bool kUpRight = false;
    static int SideBound(const ExtraSeg &seg) { return seg.xMin; }
    static bool WithinSideBound(int x, int bound) { return x > bound; }
};

// The side rule of a threshold of 1 or more: the bright side is the one the
// start crack has bright (the left-hand one when LeftBright), the walk keeps
// the bright bound first and the dark bound second, and a crack is accepted
// when its bright pixel keeps the bright bound threshold above the dark bound
// grown by its dark pixel, and, for a path that still lacks many cracks, when
// a path through it can still reach minLength cracks. `view` may hold no
// planes (then nothing is left out).
template <bool LeftBright, bool Prunes = true>
struct KnownSide {
    ReachView view;

    static bool Accepts(unsigned bright, unsigned dark, unsigned char a, unsigned char b, int threshold,
                        unsigned char &first, unsigned char &second) {
        const unsigned char brightPixel = LeftBright ? a : b, darkPixel = LeftBright ? b : a;
        first = brightPixel < bright ? brightPixel : bright;
        second = darkPixel > dark ? darkPixel : dark;
        return first >= second + threshold;
    }
    // The planes are asked only where a path still lacks many cracks: what
    // they could cut below a crack is shallower than what it lacks, and for
    // the short paths of straight trees a lookup at every step costs more
    // than the few short walks it saves (the starts are filtered by the
    // planes before any walk, see start_rows.h). So they are asked for the
    // continuations of cracks at depths 0 .. LastPrunedDepth, where a path
    // lacks at least kLeastNeedAsked cracks after the next one.
    static constexpr int kLeastNeedAsked = 16;
    static int LastPrunedDepth(int minLength) {
        return Prunes && minLength > 2 + kLeastNeedAsked ? minLength - 2 - kLeastNeedAsked : -1;
    }
    static constexpr bool kAsksPlanes = Prunes;
    // Whether a path through the crack into position (x, y) can still get
    // `need` more cracks. Kept out of the walk's loop, which rarely asks.
    EXTRASEG_NOINLINE bool MayReach(const ExtraSeg &seg, int x, int y, int need) const {
        return CanReach(view, x - seg.xMin, y, need);
    }
    static unsigned char LeftBound(unsigned char first, unsigned char second) { return LeftBright ? first : second; }
    static unsigned char RightBound(unsigned char first, unsigned char second) { return LeftBright ? second : first; }
};

// The side rule of a threshold of 0: the walk keeps the left-hand bound
// first and the right-hand one second, and the bright side is chosen anew at
// each crack from them, a tie going to the side below the path. The bright
// side keeps its least grey level, the dark side its greatest.
template <typename Direction>
struct TieAware {
    static bool Accepts(unsigned left, unsigned right, unsigned char a, unsigned char b, int threshold,
                        unsigned char &first, unsigned char &second) {
        if (Direction::LeftIsBright(left, right)) {
            first = a < left ? a : left;
            second = b > right ? b : right;
            return first >= second + threshold;
        }
        second = b < right ? b : right;
        first = a > left ? a : left;
        return second >= first + threshold;
    }
    static int LastPrunedDepth(int) { return -1; }
    static constexpr bool kAsksPlanes = false;
    bool MayReach(const ExtraSeg &, int, int, int) const { return true; }
    static unsigned char LeftBound(unsigned char first, unsigned char) { return first; }
    static unsigned char RightBound(unsigned char, unsigned char second) { return second; }
};

// The sink of the scans on the record: each report goes to the record's
// callback with the path in the extension fields, and the cracks of reported
// paths are marked in the record's mark buffer.
class ReportToHost {
public:
    explicit ReportToHost(ExtraSeg *seg) : seg_(seg), marks_(seg->marks) {}
    // Before a start's walk: the start pixel, which the callback may read.
    void Begin(int xStart, int yStart) const {
        seg_->xStart = xStart;
        seg_->yStart = yStart;
    }
    void Report(int tracer, int x, int y, unsigned char leftBound, unsigned char rightBound, const unsigned char *codes,
                int length) const {
        seg_->tracer = tracer;
        seg_->pathCodes = codes;
        seg_->pathLength = length;
        seg_->callback(seg_, x, y, leftBound, rightBound);
        // Outside a callback the record names no tracer.
        seg_->tracer = TRACE_NONE;
    }
    void Mark(int index, unsigned char bit) const { marks_[index] |= bit; }

private:
    ExtraSeg *seg_;
    unsigned char *marks_;
};

// Where a walk begins: the position after the start crack, that crack's
// code, the two bounds in the side rule's order (the start crack's pixels)
// and the tree node of the start crack.
struct WalkBegin {
    int x, y;
    unsigned char firstCode;
    unsigned char first, second;
    const ChainCodeNode *node;
};

// The walk from `begin`, reading the image, region, threshold and minLength
// of `seg`. Result 1 when a path was reported from here, else 0. The sink
// is taken by value: its pointers stay in registers although the marks it
// writes are bytes that could alias anything.
template <typename Direction, typename SideRule, typename Sink>
EXTRASEG_ALWAYS_INLINE int Walk(const ExtraSeg &seg, const WalkStack &stack, SideRule rule, Sink sink,
                                const WalkBegin &begin) {
    const unsigned char *const image = seg.image;
    const std::ptrdiff_t width = seg.width;
    const int threshold = seg.threshold;
    // Every path has at least one crack, so a minLength below 1 acts as 1;
    // clamping keeps the depths below from overflowing.
    const int minLength = seg.minLength < 1 ? 1 : seg.minLength;
    // The deepest crack whose continuations are checked against the planes
    // (see the side rule), and the deepest one whose continuation still
    // fits the stack.
    const std::ptrdiff_t lastPruned = rule.LastPrunedDepth(minLength);
    const std::ptrdiff_t lastFitting = static_cast<std::ptrdiff_t>(stack.capacity) - 2;
    WalkFrame *const frames = stack.frames;
    unsigned char *const codes = stack.codes;
    const int sideBound = Direction::SideBound(seg);
    // The pixels of the two cracks from a position, as offsets from the
    // position's pixel.
    const std::ptrdiff_t upLeft = Direction::UpLeftHand(0, width), upRight = Direction::UpRightHand(0, width);
    const std::ptrdiff_t sideLeft = Direction::SideLeftHand(0, width), sideRight = Direction::SideRightHand(0, width);

    // The walk keeps the position as its column x and its pixel `at`: a
    // position lies in columns 0 .. width - 1, so it is above row yMin
    // exactly when its pixel is at or after the first pixel of row
    // yMin + 1. Its row y is needed only for reports, where it is
    // (at - image - x) / width, and for the planes: a walk that asks them
    // keeps it.
    int x = begin.x;
    const unsigned char *at = image + (static_cast<std::ptrdiff_t>(begin.y) * width + x);
    const unsigned char *const climbs = image + (static_cast<std::ptrdiff_t>(seg.yMin) + 1) * width;
    int y = begin.y;
    const auto row = [&] {
        if constexpr (SideRule::kAsksPlanes) {
            return y;
        } else {
            return static_cast<int>((at - image - x) / width);
        }
    };
    const auto moveRow = [&](int rows) {
        if constexpr (SideRule::kAsksPlanes) y += rows;
    };

    // The crack being walked lives in registers: its node and its bounds. A
    // frame keeps them for a crack whose continuation is being walked, and
    // the code of that continuation (codes[top], the code of the crack that
    // leads to depth top) tells on the way back which one it was: after the
    // upward one the sideways one is tried, after the sideways one the crack
    // is done. The cracks at depths 0 .. reportedTo (-1: none) are those of
    // the path walked now through which a path was reported: after a report
    // at depth d they are 0 .. d, and a crack walked anew after the way back
    // lies deeper than that.
    codes[0] = begin.firstCode;
    const ChainCodeNode *node = begin.node;
    unsigned first = begin.first, second = begin.second;
    std::ptrdiff_t top = 0, reportedTo = -1;
    // Each turn of this loop has just reached a crack.
    for (;;) {
        // Its upward continuation first.
        {
            const ChainCodeNode *child = node->right;
            unsigned char nextFirst, nextSecond;
            if (child != nullptr && at >= climbs && top <= lastFitting &&
                SideRule::Accepts(first, second, at[upLeft], at[upRight], threshold, nextFirst, nextSecond) &&
                (EXTRASEG_LIKELY(top > lastPruned) ||
                 rule.MayReach(seg, x, row() - 1, minLength - static_cast<int>(top + 2)))) {
                frames[top] = WalkFrame{node, static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
                codes[++top] = 1;
                at -= width;
                moveRow(-1);
                node = child;
                first = nextFirst;
                second = nextSecond;
                continue;
            }
        }
        // Each turn of this loop is at a crack whose upward continuation is
        // done: the sideways one, else the way back.
        for (;;) {
            const ChainCodeNode *child = node->left;
            unsigned char nextFirst, nextSecond;
            if (child != nullptr && Direction::WithinSideBound(x, sideBound) && top <= lastFitting &&
                SideRule::Accepts(first, second, at[sideLeft], at[sideRight], threshold, nextFirst, nextSecond) &&
                (EXTRASEG_LIKELY(top > lastPruned) ||
                 rule.MayReach(seg, x + Direction::kSideStep, row(), minLength - static_cast<int>(top + 2)))) {
                frames[top] = WalkFrame{node, static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
                codes[++top] = 0;
                x += Direction::kSideStep;
                at += Direction::kSideStep;
                node = child;
                first = nextFirst;
                second = nextSecond;
                break;
            }
            // Both continuations tried: a dead end unless a path went on.
            // Then back to the crack before, as long as its continuations
            // are done.
            unsigned char code;
            do {
                if (EXTRASEG_UNLIKELY(top + 1 >= minLength && top > reportedTo)) {
                    sink.Report(Direction::kTracer, x, row(), SideRule::LeftBound(first, second),
                                SideRule::RightBound(first, second), codes, static_cast<int>(top + 1));
                    reportedTo = top;
                }
                if (top == 0) return reportedTo >= 0 ? 1 : 0;
                // Back to the position before this crack; mark it if a
                // reported path runs through it.
                code = codes[top];
                const bool marked = top <= reportedTo;
                if (code == 1) {
                    at += width;
                    moveRow(1);
                    if (EXTRASEG_UNLIKELY(marked))
                        sink.Mark(static_cast<int>(at - image) + MarkColumnShift(Direction::kUpRight, 1),
                                  MarkBitOfCode(1));
                } else {
                    x -= Direction::kSideStep;
                    at -= Direction::kSideStep;
                    if (EXTRASEG_UNLIKELY(marked))
                        sink.Mark(static_cast<int>(at - image) + MarkColumnShift(Direction::kUpRight, 0),
                                  MarkBitOfCode(0));
                }
                const WalkFrame &back = frames[--top];
                if (reportedTo > top) reportedTo = top;
                node = back.node;
                first = back.first;
                second = back.second;
            } while (code != 1);
        }
    }
}

}  // namespace extraseg::internal

#endif
