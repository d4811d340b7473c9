/*
 * Finds edge paths along the cracks between grey pixels and hands those that are long enough to
 * the record's callback. Run takes rows from the bottom up, each first rightwards and then
 * leftwards, and starts a Trace at unmarked cracks with enough contrast. Trace walks depth-first,
 * up and to one side, as far as the chain-code trees admit, on an explicit stack instead of by
 * recursion. UpRight and UpLeft supply the geometry of the two directions. Both passes share the
 * marks of reported paths, which keep later starts off the same cracks.
 */
#include "baseline_scan.h"

#include <cstring>

namespace {

using Frame = BaselineScan::Frame;

bool HasContrast(int a, int b, int threshold) { return a > b ? a >= b + threshold : b >= a + threshold; }

// Geometry of walks up and to the right. Left and right hand are as the walker sees them: going
// up, the crack lies between index - 1 and index; going right, the upper pixel is on the left hand
// and the one below it on the right.
struct UpRight {
    static constexpr int kTracer = TRACE_UP_RIGHT;
    static constexpr int kSideStep = 1;
    static bool LeftIsBright(unsigned char left, unsigned char right) { return left > right; }
    static int UpLeftHand(int index, int) { return index - 1; }
    static int UpRightHand(int index, int) { return index; }
    static int SideLeftHand(int index, int) { return index; }
    static int SideRightHand(int index, int width) { return index + width; }
    static int UpMark(int index) { return index; }
    static bool SideAllowed(const ExtraSeg *seg, int x) { return x + 2 < seg->xMax; }
    static int PathLength(const ExtraSeg *seg, int x, int y) { return (x - seg->xStart) + (seg->yStart - y); }
};

// Mirror of UpRight: the crack of an up step lies between index and index + 1, so its mark goes on
// index + 1, whose left crack it is. Going left puts the lower pixel on the left hand. Equal
// bounds count as a bright left here, but as a dark left in UpRight.
struct UpLeft {
    static constexpr int kTracer = TRACE_UP_LEFT;
    static constexpr int kSideStep = -1;
    static bool LeftIsBright(unsigned char left, unsigned char right) { return !(right > left); }
    static int UpLeftHand(int index, int) { return index; }
    static int UpRightHand(int index, int) { return index + 1; }
    static int SideLeftHand(int index, int width) { return index + width; }
    static int SideRightHand(int index, int) { return index; }
    static int UpMark(int index) { return index + 1; }
    static bool SideAllowed(const ExtraSeg *seg, int x) { return x > seg->xMin; }
    static int PathLength(const ExtraSeg *seg, int x, int y) { return (seg->xStart - x) + (seg->yStart - y); }
};

// Folds the pair a, b into the bounds of next: the bright side keeps its minimum, the dark side
// its maximum, and their gap must stay at least threshold. With threshold 20 and bounds 100 and
// 60, the pair 90, 75 leaves a gap of 15 and is refused. next changes even then, so callers pass a
// copy.
bool KeepsContrast(bool leftIsBright, unsigned char a, unsigned char b, int threshold, Frame &next) {
    if (leftIsBright) {
        next.leftBound = a < next.leftBound ? a : next.leftBound;
        next.rightBound = b > next.rightBound ? b : next.rightBound;
        return next.leftBound >= next.rightBound + threshold;
    }
    next.rightBound = b < next.rightBound ? b : next.rightBound;
    next.leftBound = a > next.leftBound ? a : next.leftBound;
    return next.rightBound >= next.leftBound + threshold;
}

// The caller has already taken the first step: x, y is the position after it, and the bounds are
// its two pixels. Returns 1 if a path through that step was reported, so that the caller can mark
// the first crack, which is not marked here.
template <typename Direction>
int Trace(ExtraSeg *seg, Frame *frames, unsigned char *codes, int capacity, int x, int y, unsigned char leftBound,
          unsigned char rightBound, const ChainCodeNode *node) {
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    const int threshold = seg->threshold;
    const int yMin = seg->yMin;
    enum : unsigned char { kTryUp, kTrySide, kDone };
    codes[0] = y == seg->yStart ? 0 : 1;
    frames[0] = Frame{node, leftBound, rightBound, kTryUp, 0};
    int top = 0;
    for (;;) {
        Frame &frame = frames[top];
        const int index = x + y * width;
        const bool leftIsBright = Direction::LeftIsBright(frame.leftBound, frame.rightBound);
        // The stage moves on before the descent, so that a frame resumes with its next
        // continuation once the child is popped.
        if (frame.stage == kTryUp) {
            frame.stage = kTrySide;
            if (frame.node->right != nullptr && y > yMin && top + 1 < capacity) {
                Frame next{frame.node->right, frame.leftBound, frame.rightBound, kTryUp, 0};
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
                Frame next{frame.node->left, frame.leftBound, frame.rightBound, kTryUp, 0};
                if (KeepsContrast(leftIsBright, image[Direction::SideLeftHand(index, width)],
                                  image[Direction::SideRightHand(index, width)], threshold, next)) {
                    frames[++top] = next;
                    codes[top] = 0;
                    x += Direction::kSideStep;
                    continue;
                }
            }
        }
        // Both continuations are exhausted. A frame reports its own path only if nothing beyond it
        // was reported, so the prefixes of a reported path stay silent.
        unsigned char reported = frame.reported;
        if (!reported && Direction::PathLength(seg, x, y) >= seg->minLength) {
            seg->tracer = Direction::kTracer;
            seg->pathCodes = codes;
            seg->pathLength = top + 1;
            seg->callback(seg, x, y, frame.leftBound, frame.rightBound);
            reported = 1;
        }
        if (top == 0) return reported;
        // Step back first: the mark belongs to the position the step started from.
        if (codes[top] == 1) {
            ++y;
            if (reported) marks[Direction::UpMark(x + y * width)] |= MARK_LEFT_CRACK;
        } else {
            x -= Direction::kSideStep;
            if (reported) marks[x + y * width] |= MARK_BOTTOM_CRACK;
        }
        --top;
        // Combined with OR because the up branch may have reported before a side branch that did
        // not.
        frames[top].reported |= reported;
    }
}

}  // namespace

BaselineScan::BaselineScan(const ExtraSeg &seg) {
    const long long columns = seg.xMax > seg.xMin ? seg.xMax - seg.xMin : 0;
    const long long rows = seg.yMax > seg.yMin ? seg.yMax - seg.yMin : 0;
    // A path moves only up and to one side, so columns plus rows bound its steps: a 640 x 480
    // region gets 1120 entries. At least one is kept because Trace always fills entry 0.
    const std::size_t capacity = static_cast<std::size_t>(columns + rows > 0 ? columns + rows : 1);
    frames_.resize(capacity);
    codes_.resize(capacity);
}

void BaselineScan::Run(int step, ExtraSeg *seg) {
    Frame *frames = frames_.data();
    unsigned char *codes = codes_.data();
    const int capacity = static_cast<int>(frames_.size());
    std::memset(seg->marks, 0, static_cast<std::size_t>(seg->width) * static_cast<std::size_t>(seg->height));
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int threshold = seg->threshold;
    // Starting at yMax - 2 keeps the row below, read for bottom cracks, inside the region.
    for (int y = seg->yMax - 2; y > seg->yMin; y -= step) {
        for (int x = seg->xMin + 1; x < seg->xMax - 1; ++x) {
            const int index = x + y * seg->width;
            if (!(marks[index] & MARK_LEFT_CRACK)) {
                const unsigned char left = image[index - 1], right = image[index];
                if (HasContrast(left, right, threshold) && y > seg->yMin) {
                    seg->xStart = x;
                    seg->yStart = y;
                    if (Trace<UpRight>(seg, frames, codes, capacity, x, y - 1, left, right, &seg->tree1.nodes[0]))
                        marks[index] |= MARK_LEFT_CRACK;
                }
            }
            if (!(marks[index] & MARK_BOTTOM_CRACK)) {
                const unsigned char upper = image[index], lower = image[index + seg->width];
                if (HasContrast(upper, lower, threshold) && x + 2 < seg->xMax) {
                    seg->xStart = x;
                    seg->yStart = y;
                    if (Trace<UpRight>(seg, frames, codes, capacity, x + 1, y, upper, lower, &seg->tree0.nodes[0]))
                        marks[index] |= MARK_BOTTOM_CRACK;
                }
            }
        }
        for (int x = seg->xMax - 2; x > seg->xMin; --x) {
            const int index = x + y * seg->width;
            if (!(marks[index + 1] & MARK_LEFT_CRACK)) {
                const unsigned char left = image[index], right = image[index + 1];
                if (HasContrast(left, right, threshold) && y > seg->yMin) {
                    seg->xStart = x;
                    seg->yStart = y;
                    if (Trace<UpLeft>(seg, frames, codes, capacity, x, y - 1, left, right, &seg->tree1.nodes[0]))
                        marks[index + 1] |= MARK_LEFT_CRACK;
                }
            }
            if (!(marks[index] & MARK_BOTTOM_CRACK)) {
                const unsigned char upper = image[index], lower = image[index + seg->width];
                if (HasContrast(upper, lower, threshold) && x > seg->xMin) {
                    seg->xStart = x;
                    seg->yStart = y;
                    // Going left, the lower pixel is on the left hand, hence the swapped order.
                    if (Trace<UpLeft>(seg, frames, codes, capacity, x - 1, y, lower, upper, &seg->tree0.nodes[0]))
                        marks[index] |= MARK_BOTTOM_CRACK;
                }
            }
        }
    }
    // pathCodes pointed into this object's buffer, so the record must not keep it after the scan.
    seg->tracer = TRACE_NONE;
    seg->pathCodes = nullptr;
    seg->pathLength = 0;
}
