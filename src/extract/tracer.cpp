#include "tracer.h"

#include "record_blocks.h"

namespace extraseg::internal {

namespace {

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
    static int UpMark(int index) { return index; }
    static bool SideAllowed(const ExtraSeg *seg, int x) { return x + 2 < seg->xMax; }
    // The same test against a bound read once: x < SideBound(seg).
    static int SideBound(const ExtraSeg *seg) { return seg->xMax - 2; }
    static bool WithinSideBound(int x, int bound) { return x < bound; }
    static int PathLength(const ExtraSeg *seg, int x, int y) { return (x - seg->xStart) + (seg->yStart - y); }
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
    static int UpMark(int index) { return index + 1; }
    static bool SideAllowed(const ExtraSeg *seg, int x) { return x > seg->xMin; }
    static int SideBound(const ExtraSeg *seg) { return seg->xMin; }
    static bool WithinSideBound(int x, int bound) { return x > bound; }
    static int PathLength(const ExtraSeg *seg, int x, int y) { return (seg->xStart - x) + (seg->yStart - y); }
};

// Updates the bounds with a crack's left-hand pixel a and right-hand pixel
// b: the bright side keeps its least grey level, the dark side its
// greatest. True when the bright bound stays threshold above the dark one.
inline bool KeepsContrast(bool leftIsBright, unsigned char a, unsigned char b, int threshold,
                          WalkFrame &next) {
    if (leftIsBright) {
        next.leftBound = a < next.leftBound ? a : next.leftBound;
        next.rightBound = b > next.rightBound ? b : next.rightBound;
        return next.leftBound >= next.rightBound + threshold;
    }
    next.rightBound = b < next.rightBound ? b : next.rightBound;
    next.leftBound = a > next.leftBound ? a : next.leftBound;
    return next.rightBound >= next.leftBound + threshold;
}

template <typename Direction>
int Trace(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound,
          const ChainCodeNode *node) {
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    const int threshold = seg->threshold;
    const int yMin = seg->yMin;
    WalkFrame *frames = WalkFrames(seg);
    unsigned char *codes = WalkCodes(seg);
    const int capacity = seg->walkCapacity;

    enum : unsigned char { kTryUp, kTrySide, kDone };

    // codes[d] is the code of the crack that leads to frame d; the first
    // crack is vertical exactly when it left the start row.
    codes[0] = y == seg->yStart ? 0 : 1;
    frames[0] = WalkFrame{node, leftBound, rightBound, kTryUp, 0};
    int top = 0;
    for (;;) {
        WalkFrame &frame = frames[top];
        const int index = x + y * width;
        const bool leftIsBright = Direction::LeftIsBright(frame.leftBound, frame.rightBound);
        if (frame.stage == kTryUp) {
            frame.stage = kTrySide;
            if (frame.node->right != nullptr && y > yMin && top + 1 < capacity) {
                WalkFrame next{frame.node->right, frame.leftBound, frame.rightBound, kTryUp, 0};
                if (KeepsContrast(leftIsBright, image[Direction::UpLeftHand(index, width)],
                                  image[Direction::UpRightHand(index, width)], threshold, next)) {
                    frames[++top] = next;
                    codes[top] = 1;
                    --y;
                    continue;
                }
            }
        }
        if (frame.stage == kTrySide) {
            frame.stage = kDone;
            if (frame.node->left != nullptr && Direction::SideAllowed(seg, x) && top + 1 < capacity) {
                WalkFrame next{frame.node->left, frame.leftBound, frame.rightBound, kTryUp, 0};
                if (KeepsContrast(leftIsBright, image[Direction::SideLeftHand(index, width)],
                                  image[Direction::SideRightHand(index, width)], threshold, next)) {
                    frames[++top] = next;
                    codes[top] = 0;
                    x += Direction::kSideStep;
                    continue;
                }
            }
        }

        // Both continuations tried: a dead end unless a path went on.
        unsigned char reported = frame.reported;
        if (!reported && Direction::PathLength(seg, x, y) >= seg->minLength) {
            seg->tracer = Direction::kTracer;
            seg->pathCodes = codes;
            seg->pathLength = top + 1;
            seg->callback(seg, x, y, frame.leftBound, frame.rightBound);
            // Outside a callback the record names no tracer.
            seg->tracer = TRACE_NONE;
            reported = 1;
        }
        if (top == 0) return reported;

        // Back to the position before this crack; mark it if a reported
        // path runs through it.
        if (codes[top] == 1) {
            ++y;
            if (reported) marks[Direction::UpMark(x + y * width)] |= MARK_LEFT_CRACK;
        } else {
            x -= Direction::kSideStep;
            if (reported) marks[x + y * width] |= MARK_BOTTOM_CRACK;
        }
        --top;
        frames[top].reported |= reported;
    }
}

// The walk with a fixed bright side. Frames hold the bright bound in
// `leftBound` and the dark bound in `rightBound`; the report turns them back
// into left-hand and right-hand bounds. A crack is accepted when its bright
// pixel keeps the bright bound threshold above the dark bound grown by its
// dark pixel, and when a path through it can still reach minLength.
template <typename Direction, bool LeftBright, bool Marks>
int TraceKnownSide(ExtraSeg *seg, int x, int y, unsigned char bright, unsigned char dark,
                   const ChainCodeNode *node, const ReachPlanes *reach) {
    constexpr int table = LeftBright ? Direction::kLeftBrightTable : Direction::kRightBrightTable;
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    const int threshold = seg->threshold;
    const int yMin = seg->yMin;
    const int xMin = seg->xMin;
    // Every path has at least one crack, so a minLength below 1 acts as 1;
    // clamping keeps `need` below from overflowing.
    const int minLength = seg->minLength < 1 ? 1 : seg->minLength;
    WalkFrame *frames = WalkFrames(seg);
    unsigned char *codes = WalkCodes(seg);
    const int capacity = seg->walkCapacity;
    const int sideBound = Direction::SideBound(seg);
    const ReachView view = ViewOf(reach, table);

    enum : unsigned char { kTryUp, kTrySide, kDone };

    codes[0] = y == seg->yStart ? 0 : 1;
    frames[0] = WalkFrame{node, bright, dark, kTryUp, 0};
    int top = 0;
    for (;;) {
        WalkFrame &frame = frames[top];
        const int index = x + y * width;
        // Cracks a path still lacks after the next one.
        const int need = minLength - (top + 2);
        if (frame.stage == kTryUp) {
            frame.stage = kTrySide;
            const ChainCodeNode *child = frame.node->right;
            if (child != nullptr && y > yMin && top + 1 < capacity) {
                const unsigned char a = image[Direction::UpLeftHand(index, width)];
                const unsigned char b = image[Direction::UpRightHand(index, width)];
                const unsigned char brightPixel = LeftBright ? a : b, darkPixel = LeftBright ? b : a;
                const unsigned char newBright = brightPixel < frame.leftBound ? brightPixel : frame.leftBound;
                const unsigned char newDark = darkPixel > frame.rightBound ? darkPixel : frame.rightBound;
                if (newBright >= newDark + threshold && CanReach(view, x - xMin, y - 1, need)) {
                    frames[++top] = WalkFrame{child, newBright, newDark, kTryUp, 0};
                    codes[top] = 1;
                    --y;
                    continue;
                }
            }
        }
        if (frame.stage == kTrySide) {
            frame.stage = kDone;
            const ChainCodeNode *child = frame.node->left;
            if (child != nullptr && Direction::WithinSideBound(x, sideBound) && top + 1 < capacity) {
                const unsigned char a = image[Direction::SideLeftHand(index, width)];
                const unsigned char b = image[Direction::SideRightHand(index, width)];
                const unsigned char brightPixel = LeftBright ? a : b, darkPixel = LeftBright ? b : a;
                const unsigned char newBright = brightPixel < frame.leftBound ? brightPixel : frame.leftBound;
                const unsigned char newDark = darkPixel > frame.rightBound ? darkPixel : frame.rightBound;
                if (newBright >= newDark + threshold &&
                    CanReach(view, x + Direction::kSideStep - xMin, y, need)) {
                    frames[++top] = WalkFrame{child, newBright, newDark, kTryUp, 0};
                    codes[top] = 0;
                    x += Direction::kSideStep;
                    continue;
                }
            }
        }

        unsigned char reported = frame.reported;
        if (!reported && top + 1 >= minLength) {
            seg->tracer = Direction::kTracer;
            seg->pathCodes = codes;
            seg->pathLength = top + 1;
            if (LeftBright) {
                seg->callback(seg, x, y, frame.leftBound, frame.rightBound);
            } else {
                seg->callback(seg, x, y, frame.rightBound, frame.leftBound);
            }
            // Outside a callback the record names no tracer.
            seg->tracer = TRACE_NONE;
            reported = 1;
        }
        if (top == 0) return reported;

        if (codes[top] == 1) {
            ++y;
            if (Marks && reported) marks[Direction::UpMark(x + y * width)] |= MARK_LEFT_CRACK;
        } else {
            x -= Direction::kSideStep;
            if (Marks && reported) marks[x + y * width] |= MARK_BOTTOM_CRACK;
        }
        --top;
        frames[top].reported |= reported;
    }
}

}  // namespace

int TraceUpRight(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound,
                 const ChainCodeNode *node) {
    return Trace<UpRight>(seg, x, y, leftBound, rightBound, node);
}

int TraceUpLeft(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound,
                const ChainCodeNode *node) {
    return Trace<UpLeft>(seg, x, y, leftBound, rightBound, node);
}

int TraceUpRightKnownSide(ExtraSeg *seg, int x, int y, unsigned char bright, unsigned char dark, bool leftBright,
                          const ChainCodeNode *node, const ReachPlanes *reach) {
    return leftBright ? TraceKnownSide<UpRight, true, true>(seg, x, y, bright, dark, node, reach)
                      : TraceKnownSide<UpRight, false, true>(seg, x, y, bright, dark, node, reach);
}

int TraceUpLeftKnownSide(ExtraSeg *seg, int x, int y, unsigned char bright, unsigned char dark, bool leftBright,
                         const ChainCodeNode *node, const ReachPlanes *reach) {
    return leftBright ? TraceKnownSide<UpLeft, true, true>(seg, x, y, bright, dark, node, reach)
                      : TraceKnownSide<UpLeft, false, true>(seg, x, y, bright, dark, node, reach);
}

int TraceKnownSideWithoutMarks(ExtraSeg *seg, bool upRight, int x, int y, unsigned char bright, unsigned char dark,
                               bool leftBright, const ChainCodeNode *node, const ReachPlanes *reach) {
    if (upRight) {
        return leftBright ? TraceKnownSide<UpRight, true, false>(seg, x, y, bright, dark, node, reach)
                          : TraceKnownSide<UpRight, false, false>(seg, x, y, bright, dark, node, reach);
    }
    return leftBright ? TraceKnownSide<UpLeft, true, false>(seg, x, y, bright, dark, node, reach)
                      : TraceKnownSide<UpLeft, false, false>(seg, x, y, bright, dark, node, reach);
}

}  // namespace extraseg::internal
