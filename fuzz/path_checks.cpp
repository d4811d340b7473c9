/*
 * Replays the code string of a reported path over the image and the trees and ends the process at
 * the first broken rule. CheckReport goes from the start position through the moves, the tree
 * windows and the side bounds to the dead end; later steps rely on the earlier ones, since the
 * pixel reads need the region tests and the dead-end test needs the end position and the last tree
 * node. CrackAt holds the geometry of both tracers for the walk, the dead-end test and MarkPath.
 * CheckCost estimates the work in advance, so its terms must follow the loops of CheckReport.
 */
#include "path_checks.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "fuzz_check.h"

namespace extraseg::fuzz {

namespace {

// One crack of a path: its code and its left-hand and right-hand pixels.
struct Crack {
    // 1 is a step up, 0 a step sideways in the tracer's direction.
    int code;
    // Left and right are seen in walking direction, so for a sideways crack they are the pixels
    // above and below it.
    int leftX, leftY, rightX, rightY;
};

// The crack leaving position (x, y) with `code`, and the position after it.
Crack CrackAt(bool upRight, int x, int y, int code, int &nextX, int &nextY) {
    // A position is the lower-left corner of its pixel for up-right and the lower-right corner for
    // up-left. A step up from (5, 7) therefore runs between columns 4 and 5 in the first case and
    // between 5 and 6 in the second; both lead to (5, 6).
    nextX = x;
    nextY = y;
    if (code == 1) {
        --nextY;
        return upRight ? Crack{1, x - 1, y, x, y} : Crack{1, x, y, x + 1, y};
    }
    if (upRight) {
        ++nextX;
        return Crack{0, x, y, x, y + 1};
    }
    --nextX;
    // Walking left puts the lower pixel on the left hand, the reverse of walking right.
    return Crack{0, x, y + 1, x, y};
}

bool InRegion(const ExtraSeg &seg, int x, int y) {
    return x >= seg.xMin && x < seg.xMax && y >= seg.yMin && y < seg.yMax;
}

// Reads without a bounds test, so callers must have established that the pixel lies in the region.
int Pixel(const ExtraSeg &seg, int x, int y) { return seg.image[x + y * seg.width]; }

// Each root already stands for the first code of a string, which is why walks through the trees
// begin with the second code.
const ChainCodeNode *Root(const ExtraSeg &seg, char code) {
    return code == '1' ? &seg.tree1.nodes[0] : &seg.tree0.nodes[0];
}

const ChainCodeNode *Child(const ChainCodeNode *node, char code) { return code == '1' ? node->right : node->left; }

// The window of `length` codes from `first` leads from its root through the
// trees.
bool Admitted(const ExtraSeg &seg, const std::string &codes, std::size_t first, std::size_t length) {
    const ChainCodeNode *node = Root(seg, codes[first]);
    // The null test comes before Child, which dereferences the node. A window of one code is
    // admitted by its root alone.
    for (std::size_t i = first + 1; i < first + length && node != nullptr; ++i) node = Child(node, codes[i]);
    return node != nullptr;
}

// Any two pieces of equal length differ by at most one in their codes 1.
bool Balanced(const std::string &codes) {
    // Prefix sums give the number of 1s in a piece by one subtraction. In 0011 the pieces of
    // length 2 hold 0, 1 and 2 of them, a spread of 2, so the string is not balanced.
    std::vector<int> ones(codes.size() + 1, 0);
    for (std::size_t i = 0; i < codes.size(); ++i) ones[i + 1] = ones[i] + (codes[i] == '1');
    for (std::size_t length = 1; length < codes.size(); ++length) {
        int least = ones[length], most = ones[length];
        for (std::size_t start = 1; start + length <= codes.size(); ++start) {
            const int n = ones[start + length] - ones[start];
            least = std::min(least, n);
            most = std::max(most, n);
        }
        if (most - least > 1) return false;
    }
    return true;
}

// The tracer's contrast rule for one more crack with left-hand pixel a and
// right-hand pixel b after the bounds `left` and `right`.
bool Continues(bool upRight, int left, int right, int a, int b, int threshold) {
    // On a tie the side below the path counts as bright.
    const bool leftBright = upRight ? left > right : !(right > left);
    // The new crack may only narrow the gap: the bright bound falls, the dark one rises. With
    // bounds 100 and 60 and threshold 30, pixels 95 and 65 pass (95 >= 95), while 95 and 70 fail
    // (95 < 100).
    if (leftBright) return std::min(left, a) >= std::max(right, b) + threshold;
    return std::min(right, b) >= std::max(left, a) + threshold;
}

}  // namespace

// The 8n term stands for the linear walks, n * n for Balanced, and the window term for Admitted.
// With curves, 100 cracks and period 16 cost 800 + 85 * 16 = 2160. Doubles keep the products from
// overflowing.
double CheckCost(long long longest, int period, bool curves) {
    const double n = static_cast<double>(longest);
    if (!curves) return 8 * n + n * n;
    const double windows = n > period ? (n - period + 1) * static_cast<double>(period) : n;
    return 8 * n + windows;
}

void CheckReport(const ExtraSeg &seg, int step, bool curves, const Report &report) {
    const bool upRight = report.tracer == TRACE_UP_RIGHT;
    Check(upRight || report.tracer == TRACE_UP_LEFT, "the tracer field names a direction");
    const std::string &codes = report.codes;
    const long long length = static_cast<long long>(codes.size());
    const int period = seg.tree0.period;
    // At least one crack is required even when minLength is zero or negative, because codes[0] is
    // read further down.
    Check(length >= 1 && length >= seg.minLength, "a path has at least minLength cracks, and at least one");
    Check(curves || length <= period, "without curves a path has at most period cracks");

    // The row below the start must exist, as a sideways crack reads row y + 1; hence yMax - 2 with
    // an exclusive yMax.
    Check(report.yStart > seg.yMin && report.yStart <= seg.yMax - 2, "the start lies in a start row");
    // Scanned rows count upwards from yMax - 2: with yMax 20 and step 3 they are 18, 15, 12 and so
    // on. `step` must not be zero.
    Check((static_cast<long long>(seg.yMax) - 2 - report.yStart) % step == 0, "the start row is a scanned row");
    Check(report.xStart >= seg.xMin + 1 && report.xStart <= seg.xMax - 2, "the start lies in a start column");

    // Walk the codes from the start: every move passes the region test and
    // every pixel beside the path lies in the region.
    int x = report.xStart, y = report.yStart;
    // Each extreme starts at the opposite end of the grey range, so the first crack replaces it.
    int leftLeast = 255, leftMost = 0, rightLeast = 255, rightMost = 0;
    for (char c : codes) {
        const int code = c == '1' ? 1 : 0;
        if (code == 1) {
            Check(y > seg.yMin, "no upward move from row yMin");
        } else {
            // Up-right must not pass column xMax - 2: with xMax 10, a move from 7 to 8 is allowed
            // and one from 8 is not.
            Check(upRight ? x + 2 < seg.xMax : x > seg.xMin, "sideways moves stay in the region");
        }
        int nextX, nextY;
        const Crack crack = CrackAt(upRight, x, y, code, nextX, nextY);
        // This has to precede the two pixel reads, which have no test of their own.
        Check(InRegion(seg, crack.leftX, crack.leftY) && InRegion(seg, crack.rightX, crack.rightY),
              "the pixels beside the path lie in the region");
        const int a = Pixel(seg, crack.leftX, crack.leftY), b = Pixel(seg, crack.rightX, crack.rightY);
        leftLeast = std::min(leftLeast, a);
        leftMost = std::max(leftMost, a);
        rightLeast = std::min(rightLeast, b);
        rightMost = std::max(rightMost, b);
        x = nextX;
        y = nextY;
    }
    Check(x == report.x && y == report.y, "the codes lead from the start to the end");
    const long long ones = std::count(codes.begin(), codes.end(), '1');
    Check(ones == static_cast<long long>(report.yStart) - report.y, "codes 1 count the rows climbed");
    Check(length - ones == (upRight ? static_cast<long long>(report.x) - report.xStart
                                    : static_cast<long long>(report.xStart) - report.x),
          "codes 0 count the columns crossed");

    // The trees admit the path's beginning and, with curves, every window.
    const std::size_t window = static_cast<std::size_t>(period);
    // A path shorter than the period is tested as a whole.
    Check(Admitted(seg, codes, 0, std::min(codes.size(), window)), "the trees admit the beginning of the path");
    if (curves) {
        // Window 0 was tested above. With 20 codes and period 16, this covers starts 1 to 4;
        // shorter paths give no further window.
        for (std::size_t first = 1; first + window <= codes.size(); ++first)
            Check(Admitted(seg, codes, first, window), "the trees admit every window of the path");
    } else {
        Check(Balanced(codes), "a straight path is a balanced code string");
    }

    const int threshold = seg.threshold;
    const int left = report.leftBound, right = report.rightBound;
    // With threshold 0 the two bounds may be equal, so neither side need be the bright one.
    if (threshold >= 1) {
        Check(left != right, "with a threshold the two bounds differ");
        if (left > right) {
            Check(left == leftLeast && right == rightMost, "bright left side: least left level, greatest right level");
            Check(left >= right + threshold, "the bounds differ by at least the threshold");
        } else {
            Check(right == rightLeast && left == leftMost, "bright right side: least right level, greatest left level");
            Check(right >= left + threshold, "the bounds differ by at least the threshold");
        }
    }

    // A report is a dead end: neither continuation passes.
    const ChainCodeNode *node = Root(seg, codes[0]);
    // Follows the entire path rather than one window, so that `node` ends up knowing which codes
    // may come next. Beyond `period` codes this needs linked trees.
    for (std::size_t i = 1; i < codes.size(); ++i) {
        node = Child(node, codes[i]);
        Check(node != nullptr, "the walk of the path stays in the trees");
    }
    int nextX, nextY;
    // A missing child or the region's edge explains the end by itself; only otherwise must the
    // contrast rule have refused the move. The row test also guards the pixel reads.
    if (node->right != nullptr && y > seg.yMin) {
        const Crack up = CrackAt(upRight, x, y, 1, nextX, nextY);
        Check(!Continues(upRight, left, right, Pixel(seg, up.leftX, up.leftY), Pixel(seg, up.rightX, up.rightY),
                         threshold),
              "a report is made only where the upward move fails");
    }
    if (node->left != nullptr && (upRight ? x + 2 < seg.xMax : x > seg.xMin)) {
        const Crack side = CrackAt(upRight, x, y, 0, nextX, nextY);
        Check(!Continues(upRight, left, right, Pixel(seg, side.leftX, side.leftY),
                         Pixel(seg, side.rightX, side.rightY), threshold),
              "a report is made only where the sideways move fails");
    }
}

// Bits are added with OR, so the marks of several reports can gather in one array. Indexes are not
// tested: `marks` must cover the image and the path must lie inside it, which CheckReport
// establishes.
void MarkPath(const ExtraSeg &seg, const Report &report, std::vector<unsigned char> &marks) {
    const bool upRight = report.tracer == TRACE_UP_RIGHT;
    int x = report.xStart, y = report.yStart;
    for (char c : report.codes) {
        int nextX, nextY;
        if (c == '1') {
            CrackAt(upRight, x, y, 1, nextX, nextY);
            // An upward crack is stored at the pixel to its right, a sideways one at the pixel
            // above it, so both tracers mark the same crack in the same place.
            marks[static_cast<std::size_t>((upRight ? x : x + 1) + y * seg.width)] |= MARK_LEFT_CRACK;
        } else {
            CrackAt(upRight, x, y, 0, nextX, nextY);
            marks[static_cast<std::size_t>(x + y * seg.width)] |= MARK_BOTTOM_CRACK;
        }
        x = nextX;
        y = nextY;
    }
}

}  // namespace extraseg::fuzz
