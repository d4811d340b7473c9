#include "scan.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "../diagnostics.h"
#include "reach_planes.h"
#include "tracer.h"

namespace extraseg::internal {

int StartUpRight(ExtraSeg *seg, int x, int y) {
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int index = x + y * seg->width;
    const int threshold = seg->threshold;
    int result = 0;

    if (!(marks[index] & MARK_LEFT_CRACK)) {
        const unsigned char left = image[index - 1], right = image[index];
        if (HasContrast(left, right, threshold) && y > seg->yMin) {
            seg->xStart = x;
            seg->yStart = y;
            result = TraceUpRight(seg, x, y - 1, left, right, &seg->tree1.nodes[0]);
            if (result) marks[index] |= MARK_LEFT_CRACK;
        }
    }
    if (!(marks[index] & MARK_BOTTOM_CRACK)) {
        const unsigned char upper = image[index], lower = image[index + seg->width];
        if (HasContrast(upper, lower, threshold) && x + 2 < seg->xMax) {
            seg->xStart = x;
            seg->yStart = y;
            const int r = TraceUpRight(seg, x + 1, y, upper, lower, &seg->tree0.nodes[0]);
            if (r) marks[index] |= MARK_BOTTOM_CRACK;
            result |= r;
        }
    }
    return result;
}

int StartUpLeft(ExtraSeg *seg, int x, int y) {
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int index = x + y * seg->width;
    const int threshold = seg->threshold;
    int result = 0;

    if (!(marks[index + 1] & MARK_LEFT_CRACK)) {
        const unsigned char left = image[index], right = image[index + 1];
        if (HasContrast(left, right, threshold) && y > seg->yMin) {
            seg->xStart = x;
            seg->yStart = y;
            result = TraceUpLeft(seg, x, y - 1, left, right, &seg->tree1.nodes[0]);
            if (result) marks[index + 1] |= MARK_LEFT_CRACK;
        }
    }
    if (!(marks[index] & MARK_BOTTOM_CRACK)) {
        const unsigned char upper = image[index], lower = image[index + seg->width];
        if (HasContrast(upper, lower, threshold) && x > seg->xMin) {
            seg->xStart = x;
            seg->yStart = y;
            // Walking left, the lower pixel is on the left-hand side.
            const int r = TraceUpLeft(seg, x - 1, y, lower, upper, &seg->tree0.nodes[0]);
            if (r) marks[index] |= MARK_BOTTOM_CRACK;
            result |= r;
        }
    }
    return result;
}

namespace {

// The straight run of tree1 gets a continuation only from curve linking, so
// its leaf tells whether paths are bounded by the window length.
bool TreesAreLinked(const ExtraSeg *seg) {
    const ChainCodeNode *node = &seg->tree1.nodes[0];
    for (int j = 1; j < seg->tree1.period && node != nullptr; ++j) node = node->right;
    return node != nullptr && node->right != nullptr;
}

// The scan for a threshold of 1 or more. The start tests of a row come from
// its contrast masks, and a start whose first position cannot lead to
// minLength cracks (reach planes, tree depth) is dropped in the same word
// operations: it would walk without reporting or marking anything. So the
// row loops visit only the starts that walk.
//
// A dropped start still counts as launched for xStart / yStart, which the
// plain scan leaves at its last launched start. Only the last one matters,
// and it is found after the scan, going backwards in scan order from the
// last row with a contrasted crack: no walk follows it, so the marks it saw
// are the final ones.
class KnownSideScan {
public:
    KnownSideScan(ExtraSeg *seg, ReachPlanes *reach)
        : seg_(seg), reach_(reach), width_(seg->width), xMin_(seg->xMin), words_(reach->words) {
        const int longest = TreesAreLinked(seg) ? INT_MAX : seg->tree1.period;
        canReport_ = longest >= seg->minLength;
        const long long wanted = static_cast<long long>(seg->minLength) - 1;
        planes_ = canReport_ && wanted > 0 ? static_cast<int>(wanted < reach->planes ? wanted : reach->planes) : 0;
        need_ = seg->minLength - 1;
        walkingLeft_ = ScratchMaskOf(reach, kUpMoves);
        ComputeRegionMasks(reach);
    }

    void Run(int step) {
        const int yMin = seg_->yMin;
        reach_->used = 0;
        for (int y = seg_->yMax - 2; y > yMin;) {
            // A band of start rows whose planes fit in the row capacity.
            int last = y;
            int next = y - step;
            while (planes_ > 0 && next > yMin && next >= last - planes_ - 2 &&
                   static_cast<long long>(y) - (next - planes_ - 1) + 1 <= reach_->rowCapacity) {
                last = next;
                next -= step;
            }
            if (planes_ > 0) {
                const int top = last - planes_ - 1 > yMin ? last - planes_ - 1 : yMin;
                ComputeReachBand(seg_, reach_, top, y, planes_);
            }
            for (int row = y; row >= last; row -= step) ScanRow(row);
            y = next;
        }
        if (lastRowWithStarts_ >= 0) FindLastLaunch(step);
    }

private:
    enum Pass : int { kUpRightPass, kUpLeftPass };

    // The start masks of row y: candidates pass the plain start test, the
    // walking ones also the reach test.
    struct RowStarts {
        std::uint64_t rightVertical, rightHorizontal, leftVertical, leftHorizontal;
    };

    static std::uint64_t Next(const std::uint64_t *mask, int w, int words) {
        return (mask[w] >> 1) | (w + 1 < words ? mask[w + 1] << 63 : 0);
    }
    static std::uint64_t Previous(const std::uint64_t *mask, int w) {
        return (mask[w] << 1) | (w > 0 ? mask[w - 1] >> 63 : 0);
    }

    RowStarts Candidates(const RowContrast &c, int w) const {
        const int words = words_;
        const std::uint64_t vertical = c.leftBright[w] | c.rightBright[w];
        const std::uint64_t horizontal = c.upperBright[w] | c.lowerBright[w];
        const std::uint64_t verticalRight = (vertical >> 1) | (w + 1 < words ? (c.leftBright[w + 1] | c.rightBright[w + 1]) << 63 : 0);
        const std::uint64_t leftward = ScratchMaskOf(reach_, kUpLeftSideRegion)[w];
        return RowStarts{vertical & ScratchMaskOf(reach_, kUpRightUpRegion)[w],
                         horizontal & ScratchMaskOf(reach_, kUpRightSideRegion)[w], verticalRight & leftward,
                         horizontal & leftward};
    }

    RowStarts Walking(const RowContrast &c, int y, int w) const {
        const RowStarts candidates = Candidates(c, w);
        if (!canReport_) return RowStarts{0, 0, 0, 0};
        if (planes_ == 0) return candidates;
        const int words = words_;
        const int k = planes_;
        // Vertical starts reach row y - 1 first, horizontal ones stay in row y.
        const std::uint64_t *rlAbove = PlaneRow(views_[kUpRightLeftBright], y - 1, k);
        const std::uint64_t *rrAbove = PlaneRow(views_[kUpRightRightBright], y - 1, k);
        const std::uint64_t *llAbove = PlaneRow(views_[kUpLeftLeftBright], y - 1, k);
        const std::uint64_t *lrAbove = PlaneRow(views_[kUpLeftRightBright], y - 1, k);
        const std::uint64_t *rl = PlaneRow(views_[kUpRightLeftBright], y, k);
        const std::uint64_t *rr = PlaneRow(views_[kUpRightRightBright], y, k);
        const std::uint64_t *ll = PlaneRow(views_[kUpLeftLeftBright], y, k);
        const std::uint64_t *lr = PlaneRow(views_[kUpLeftRightBright], y, k);
        const std::uint64_t leftNext = Next(c.leftBright, w, words), rightNext = Next(c.rightBright, w, words);
        return RowStarts{
            candidates.rightVertical & ((c.leftBright[w] & rlAbove[w]) | (c.rightBright[w] & rrAbove[w])),
            candidates.rightHorizontal & ((c.upperBright[w] & Next(rl, w, words)) | (c.lowerBright[w] & Next(rr, w, words))),
            candidates.leftVertical & ((leftNext & llAbove[w]) | (rightNext & lrAbove[w])),
            candidates.leftHorizontal & ((c.lowerBright[w] & Previous(ll, w)) | (c.upperBright[w] & Previous(lr, w)))};
    }

    void ScanRow(int y) {
        for (int t = 0; t < kReachTables; ++t) views_[t] = ViewOf(reach_, t);
        RowContrast masks;
        const RowContrast *contrast = ContrastOfRow(seg_, reach_, y, masks);
        if (contrast == nullptr) return;  // no crack of the row can start
        lastRowWithStarts_ = y;
        const RowContrast &c = *contrast;
        const int words = words_;

        for (int w = 0; w < words; ++w) {
            const RowStarts walking = Walking(c, y, w);
            walkingLeft_[2 * w] = walking.leftVertical;
            walkingLeft_[2 * w + 1] = walking.leftHorizontal;
            for (std::uint64_t bits = walking.rightVertical | walking.rightHorizontal; bits != 0; bits &= bits - 1) {
                const int bit = LowestBit(bits);
                const int b = w * 64 + bit;
                if ((walking.rightVertical >> bit) & 1) StartUpRightVertical(b, y, (c.leftBright[w] >> bit) & 1);
                if ((walking.rightHorizontal >> bit) & 1) StartUpRightHorizontal(b, y, (c.upperBright[w] >> bit) & 1);
            }
        }
        for (int w = words - 1; w >= 0; --w) {
            // Walks of the up-right pass leave the image as it is, so the
            // masks of the up-left starts still hold.
            const std::uint64_t vertical = walkingLeft_[2 * w], horizontal = walkingLeft_[2 * w + 1];
            for (std::uint64_t bits = vertical | horizontal; bits != 0;) {
                const int bit = HighestBit(bits);
                bits &= ~(std::uint64_t{1} << bit);
                const int b = w * 64 + bit;
                if ((vertical >> bit) & 1) StartUpLeftVertical(b, y, (Next(c.leftBright, w, words) >> bit) & 1);
                if ((horizontal >> bit) & 1) StartUpLeftHorizontal(b, y, (c.lowerBright[w] >> bit) & 1);
            }
        }
    }

    void Launched(int x, int y, Pass pass) {
        launched_ = true;
        lastX_ = x;
        lastY_ = y;
        lastPass_ = pass;
    }

    void StartUpRightVertical(int b, int y, bool leftBright) {
        const int x = xMin_ + b;
        const int index = x + y * width_;
        if (seg_->marks[index] & MARK_LEFT_CRACK) return;
        Launched(x, y, kUpRightPass);
        const unsigned char a = seg_->image[index - 1], c = seg_->image[index];
        seg_->xStart = x;
        seg_->yStart = y;
        if (TraceUpRightKnownSide(seg_, x, y - 1, leftBright ? a : c, leftBright ? c : a, leftBright,
                                  &seg_->tree1.nodes[0], reach_))
            seg_->marks[index] |= MARK_LEFT_CRACK;
    }

    void StartUpRightHorizontal(int b, int y, bool upperBright) {
        const int x = xMin_ + b;
        const int index = x + y * width_;
        if (seg_->marks[index] & MARK_BOTTOM_CRACK) return;
        Launched(x, y, kUpRightPass);
        // Walking right, the upper pixel is on the left-hand side.
        const unsigned char upper = seg_->image[index], lower = seg_->image[index + width_];
        seg_->xStart = x;
        seg_->yStart = y;
        if (TraceUpRightKnownSide(seg_, x + 1, y, upperBright ? upper : lower, upperBright ? lower : upper,
                                  upperBright, &seg_->tree0.nodes[0], reach_))
            seg_->marks[index] |= MARK_BOTTOM_CRACK;
    }

    void StartUpLeftVertical(int b, int y, bool leftBright) {
        const int x = xMin_ + b;
        const int index = x + y * width_;
        if (seg_->marks[index + 1] & MARK_LEFT_CRACK) return;
        Launched(x, y, kUpLeftPass);
        const unsigned char a = seg_->image[index], c = seg_->image[index + 1];
        seg_->xStart = x;
        seg_->yStart = y;
        if (TraceUpLeftKnownSide(seg_, x, y - 1, leftBright ? a : c, leftBright ? c : a, leftBright,
                                 &seg_->tree1.nodes[0], reach_))
            seg_->marks[index + 1] |= MARK_LEFT_CRACK;
    }

    void StartUpLeftHorizontal(int b, int y, bool lowerBright) {
        const int x = xMin_ + b;
        const int index = x + y * width_;
        if (seg_->marks[index] & MARK_BOTTOM_CRACK) return;
        Launched(x, y, kUpLeftPass);
        // Walking left, the lower pixel is on the left-hand side.
        const unsigned char upper = seg_->image[index], lower = seg_->image[index + width_];
        seg_->xStart = x;
        seg_->yStart = y;
        if (TraceUpLeftKnownSide(seg_, x - 1, y, lowerBright ? lower : upper, lowerBright ? upper : lower,
                                 lowerBright, &seg_->tree0.nodes[0], reach_))
            seg_->marks[index] |= MARK_BOTTOM_CRACK;
    }

    // Backwards from the last row with a candidate: the first candidate
    // whose crack is unmarked, or the last walking start, is the last start
    // that the plain scan launched.
    void FindLastLaunch(int step) {
        reach_->used = 0;  // the band's contrast may not be the rows below
        const int firstRow = seg_->yMax - 2;
        const unsigned char *marks = seg_->marks;
        for (int y = lastRowWithStarts_; y <= firstRow; y += step) {
            RowContrast masks;
            const RowContrast *contrast = ContrastOfRow(seg_, reach_, y, masks);
            if (contrast == nullptr) {
                if (y > firstRow - step) break;
                continue;
            }
            const RowContrast &c = *contrast;
            for (int w = 0; w < words_; ++w) {  // the up-left pass, backwards
                const RowStarts candidates = Candidates(c, w);
                for (std::uint64_t bits = candidates.leftVertical | candidates.leftHorizontal; bits != 0; bits &= bits - 1) {
                    const int bit = LowestBit(bits);
                    const int x = xMin_ + w * 64 + bit;
                    const int index = x + y * width_;
                    const bool free = (((candidates.leftVertical >> bit) & 1) && !(marks[index + 1] & MARK_LEFT_CRACK)) ||
                                      (((candidates.leftHorizontal >> bit) & 1) && !(marks[index] & MARK_BOTTOM_CRACK));
                    if (free || IsLastLaunch(x, y, kUpLeftPass)) return SetStart(x, y);
                }
            }
            for (int w = words_ - 1; w >= 0; --w) {  // the up-right pass, backwards
                const RowStarts candidates = Candidates(c, w);
                for (std::uint64_t bits = candidates.rightVertical | candidates.rightHorizontal; bits != 0;) {
                    const int bit = HighestBit(bits);
                    bits &= ~(std::uint64_t{1} << bit);
                    const int x = xMin_ + w * 64 + bit;
                    const int index = x + y * width_;
                    const bool free = (((candidates.rightVertical >> bit) & 1) && !(marks[index] & MARK_LEFT_CRACK)) ||
                                      (((candidates.rightHorizontal >> bit) & 1) && !(marks[index] & MARK_BOTTOM_CRACK));
                    if (free || IsLastLaunch(x, y, kUpRightPass)) return SetStart(x, y);
                }
            }
            if (y > firstRow - step) break;
        }
    }

    bool IsLastLaunch(int x, int y, Pass pass) const {
        return launched_ && x == lastX_ && y == lastY_ && pass == lastPass_;
    }
    void SetStart(int x, int y) {
        seg_->xStart = x;
        seg_->yStart = y;
    }

    ExtraSeg *seg_;
    ReachPlanes *reach_;
    const int width_;
    const int xMin_;
    const int words_;
    bool canReport_ = true;
    int planes_ = 0;
    int need_ = 0;
    ReachView views_[kReachTables]{};
    std::uint64_t *walkingLeft_ = nullptr;  // two masks per word, in the scratch
    int lastRowWithStarts_ = -1;
    bool launched_ = false;
    int lastX_ = 0, lastY_ = 0;
    Pass lastPass_ = kUpRightPass;
};

// The plain scan, for a threshold of 0 (where ties let the bright side
// change along a path) and for a record whose region no longer matches the
// storage it was sized for.
void PlainScan(ExtraSeg *seg, int step) {
    for (int y = seg->yMax - 2; y > seg->yMin; y -= step) {
        for (int x = seg->xMin + 1; x < seg->xMax - 1; ++x) StartUpRight(seg, x, y);
        for (int x = seg->xMax - 2; x > seg->xMin; --x) StartUpLeft(seg, x, y);
    }
}

}  // namespace

}  // namespace extraseg::internal

extern "C" int ExtractSegments(int step, ExtraSeg *seg) {
    using namespace extraseg::internal;
    // A step below 1 would scan one row for ever or run below the region;
    // a record without buffers was never initialised or is released.
    if (seg == nullptr || step < 1 || seg->marks == nullptr || seg->walk == nullptr) {
        WriteText("ExtractSegments: Bad input parameters.\n");
        return 0;
    }
    std::memset(seg->marks, 0, static_cast<std::size_t>(seg->width) * static_cast<std::size_t>(seg->height));

    ReachPlanes *reach = ReachPlanesOf(seg);
    if (seg->threshold >= 1 && reach->columns == seg->xMax - seg->xMin && seg->xMax - seg->xMin > 2) {
        KnownSideScan(seg, reach).Run(step);
    } else {
        PlainScan(seg, step);
    }
    seg->tracer = TRACE_NONE;
    seg->pathCodes = nullptr;
    seg->pathLength = 0;
    return 1;
}
