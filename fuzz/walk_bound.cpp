#include "walk_bound.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace extraseg::fuzz {

namespace {

constexpr double kSaturated = 1e300;

enum class Side { Left, Right, Either };

bool Passes(Side bright, int leftHand, int rightHand, int threshold) {
    switch (bright) {
    case Side::Left: return leftHand >= rightHand + threshold;
    case Side::Right: return rightHand >= leftHand + threshold;
    case Side::Either: return true;  // threshold 0: every crack may pass
    }
    return false;
}

// paths[(x, y)]: monotone crack paths from position (x, y), the empty one
// included, through cracks that pass for `bright`. Up-right positions are
// lower-left corners, up-left ones lower-right corners, as in the tracers.
class PathCounts {
public:
    PathCounts(const ExtraSeg &seg, bool upRight, Side bright)
        : seg_(seg), paths_(static_cast<std::size_t>(seg.width) * seg.height, 0.0) {
        const int t = seg.threshold;
        // Rows from the top: an upward move needs the row above. Within a
        // row, the side step needs the next position in walking direction.
        for (int y = seg.yMin; y <= seg.yMax - 2; ++y) {
            if (upRight) {
                for (int x = seg.xMax - 2; x >= seg.xMin + 1; --x) {
                    double n = 1;
                    if (y > seg.yMin && Passes(bright, Pixel(x - 1, y), Pixel(x, y), t)) n += At(x, y - 1);
                    if (x + 2 < seg.xMax && Passes(bright, Pixel(x, y), Pixel(x, y + 1), t)) n += At(x + 1, y);
                    Set(x, y, n);
                }
            } else {
                for (int x = seg.xMin; x <= seg.xMax - 2; ++x) {
                    double n = 1;
                    if (y > seg.yMin && Passes(bright, Pixel(x, y), Pixel(x + 1, y), t)) n += At(x, y - 1);
                    if (x > seg.xMin && Passes(bright, Pixel(x, y + 1), Pixel(x, y), t)) n += At(x - 1, y);
                    Set(x, y, n);
                }
            }
        }
    }
    double At(int x, int y) const { return paths_[static_cast<std::size_t>(x + y * seg_.width)]; }

private:
    int Pixel(int x, int y) const { return seg_.image[x + y * seg_.width]; }
    void Set(int x, int y, double n) { paths_[static_cast<std::size_t>(x + y * seg_.width)] = std::min(n, kSaturated); }

    const ExtraSeg &seg_;
    std::vector<double> paths_;
};

}  // namespace

long long LongestPath(const ExtraSeg &seg, bool curves) {
    const long long columns = std::max(0LL, static_cast<long long>(seg.xMax) - seg.xMin);
    const long long rows = std::max(0LL, static_cast<long long>(seg.yMax) - seg.yMin);
    const long long inRegion = std::max(1LL, columns + rows);
    return curves ? inRegion : std::min<long long>(inRegion, seg.tree0.period);
}

double WalkFrameBound(const ExtraSeg &seg, int step, bool curves) {
    // Regions without a start pixel make no walk (and their bounds may lie
    // far outside the image).
    if (static_cast<long long>(seg.xMax) - seg.xMin <= 2 || static_cast<long long>(seg.yMax) - seg.yMin <= 2) return 0;
    const int t = seg.threshold;
    const bool anySide = t == 0;
    const PathCounts rightLeftBright(seg, true, anySide ? Side::Either : Side::Left);
    const PathCounts rightRightBright(seg, true, anySide ? Side::Either : Side::Right);
    const PathCounts leftLeftBright(seg, false, anySide ? Side::Either : Side::Left);
    const PathCounts leftRightBright(seg, false, anySide ? Side::Either : Side::Right);
    const double verticalCap = curves ? kSaturated : seg.tree1.count;
    const double horizontalCap = curves ? kSaturated : seg.tree0.count;
    auto pixel = [&](int x, int y) { return static_cast<int>(seg.image[x + y * seg.width]); };
    auto contrast = [&](int a, int b) { return std::max(a, b) >= std::min(a, b) + t; };

    double frames = 0;
    for (int y = seg.yMax - 2; y > seg.yMin; y -= step) {
        for (int x = seg.xMin + 1; x < seg.xMax - 1; ++x) {
            // Up-right: the left crack walked up, the bottom crack walked right.
            int a = pixel(x - 1, y), b = pixel(x, y);
            if (contrast(a, b))
                frames += std::min(verticalCap, (a > b ? rightLeftBright : rightRightBright).At(x, y - 1));
            a = pixel(x, y), b = pixel(x, y + 1);
            if (contrast(a, b) && x + 2 < seg.xMax)
                frames += std::min(horizontalCap, (a > b ? rightLeftBright : rightRightBright).At(x + 1, y));
            // Up-left: the left crack of the next pixel walked up, the bottom
            // crack walked left with the lower pixel on the left-hand side.
            a = pixel(x, y), b = pixel(x + 1, y);
            if (contrast(a, b))
                frames += std::min(verticalCap, (b > a ? leftRightBright : leftLeftBright).At(x, y - 1));
            a = pixel(x, y + 1), b = pixel(x, y);
            if (contrast(a, b))
                frames += std::min(horizontalCap, (b > a ? leftRightBright : leftLeftBright).At(x - 1, y));
        }
        if (frames > kSaturated) return kSaturated;
    }
    return frames;
}

}  // namespace extraseg::fuzz
