// The segment scan through the public operation ExtractSegments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "scan_fixtures.h"
#include "test_support.h"

namespace {

using extraseg::testing::MakeImage;
using extraseg::testing::R;
using extraseg::testing::ReferenceScan;
using extraseg::testing::Report;
using extraseg::testing::Scanner;
using extraseg::testing::StderrOf;

std::vector<unsigned char> ImageA() {  // edge climbing up-left, bright above
    return MakeImage(6, 6, [](int x, int y) { return x >= y ? 200 : 50; });
}
std::vector<unsigned char> ImageB() {  // edge climbing up-right, bright above
    return MakeImage(6, 6, [](int x, int y) { return x + y <= 4 ? 200 : 50; });
}

std::vector<unsigned char> MarksWith(const std::vector<std::tuple<int, int, int>> &bits, int width = 6,
                                     int height = 6) {
    std::vector<unsigned char> marks(static_cast<std::size_t>(width) * height, 0);
    for (auto [x, y, b] : bits) marks[static_cast<std::size_t>(x + y * width)] |= b;
    return marks;
}

constexpr int L = MARK_LEFT_CRACK;
constexpr int B = MARK_BOTTOM_CRACK;

TEST(Scan, EdgeClimbingUpLeft) {
    auto image = ImageA();
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    const std::vector<Report> both = {R(2, 2, 50, 200, 4, 4, TRACE_UP_LEFT, "0101"),
                                      R(0, 0, 50, 200, 2, 2, TRACE_UP_LEFT, "0101")};
    EXPECT_EQ(s.Scan(1), both);
    EXPECT_EQ(s.Marks(), MarksWith({{1, 1, L | B}, {2, 2, L | B}, {3, 3, L | B}, {4, 4, L | B}}));
    // Rows 4 and 2 give the same; rows 4 and 1 only the first (the walk from
    // pixel (1, 1) is two cracks long); larger steps scan row 4 alone.
    EXPECT_EQ(s.Scan(2), both);
    for (int step : {3, 4, 5, 100, INT32_MAX}) {
        EXPECT_EQ(s.Scan(step), std::vector<Report>({both[0]})) << step;
    }
}

TEST(Scan, EdgeClimbingUpRight) {
    auto image = ImageB();
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(s.Scan(), std::vector<Report>({R(3, 2, 200, 50, 1, 4, TRACE_UP_RIGHT, "1010"),
                                             R(4, 0, 200, 50, 3, 2, TRACE_UP_RIGHT, "101")}));
    EXPECT_EQ(s.Marks(), MarksWith({{1, 4, L}, {2, 3, L}, {3, 2, L}, {4, 1, L}, {1, 3, B}, {2, 2, B}, {3, 1, B}}));

    // With minLength 4 the second walk is too short: not reported, not marked.
    Scanner longer(image, 6, 6, 4, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(longer.ready);
    EXPECT_EQ(longer.Scan(), std::vector<Report>({R(3, 2, 200, 50, 1, 4, TRACE_UP_RIGHT, "1010")}));
    EXPECT_EQ(longer.Marks(), MarksWith({{1, 4, L}, {2, 3, L}, {1, 3, B}, {2, 2, B}}));
}

// Different code strings from one start that end on one pixel are reported
// separately, in depth-first order with the upward move first.
TEST(Scan, FlatImageBranchesEverywhere) {
    auto image = MakeImage(5, 5, [](int, int) { return 77; });
    Scanner s(image, 5, 5, 3, 3, 0, 0, 5, 0, 5);
    ASSERT_TRUE(s.ready);
    const std::vector<Report> reports = s.Scan();
    std::vector<std::string> toTwoOne;
    for (const Report &r : reports)
        if (r.xStart == 1 && r.yStart == 3 && r.tracer == TRACE_UP_RIGHT && r.x == 2 && r.y == 1)
            toTwoOne.push_back(r.codes);
    EXPECT_EQ(toTwoOne, std::vector<std::string>({"110", "101", "011"}));
    for (const Report &r : reports) {
        EXPECT_EQ(r.leftBound, 77);
        EXPECT_EQ(r.rightBound, 77);
    }
    // The very first reports of the scan come from that start.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].xStart, 1);
    EXPECT_EQ(reports[0].yStart, 3);
}

// Rows from the bottom up; in a row all up-right starts left to right, then
// all up-left starts right to left; at a pixel the vertical start first. A
// crack that one pass reported is no start for the other.
TEST(Scan, ReportOrderAcrossPassesAndRows) {
    // Left part: two bright columns on a dark ground, whose vertical edges
    // the up-right pass takes, left to right. Right part: an edge climbing
    // up-left, which only the up-left pass follows.
    auto image = MakeImage(14, 6, [](int x, int y) {
        if (x < 8) return x == 2 || x == 5 ? 220 : 20;
        return x - 8 >= y ? 220 : 20;
    });
    Scanner s(image, 14, 6, 4, 4, 100, 0, 14, 0, 6);
    ASSERT_TRUE(s.ready);
    const std::vector<Report> reports = s.Scan();
    std::vector<std::tuple<int, int, int>> order;
    for (const Report &r : reports) order.push_back({r.yStart, r.tracer, r.xStart});
    const std::vector<std::tuple<int, int, int>> expected = {
        {4, TRACE_UP_RIGHT, 2}, {4, TRACE_UP_RIGHT, 3}, {4, TRACE_UP_RIGHT, 5}, {4, TRACE_UP_RIGHT, 6},
        {4, TRACE_UP_LEFT, 12}, {2, TRACE_UP_LEFT, 10}};
    EXPECT_EQ(order, expected);
    for (std::size_t i = 0; i < 4 && i < reports.size(); ++i) EXPECT_EQ(reports[i].codes, "1111");
}

TEST(Scan, ContrastOfExactlyTheThresholdStarts) {
    for (auto [difference, reported] : {std::pair{100, true}, {99, false}, {255, true}}) {
        const int step = difference;  // a structured binding cannot be captured in C++17
        auto image = MakeImage(6, 6, [step](int x, int) { return x >= 3 ? step : 0; });
        Scanner s(image, 6, 6, 4, 4, 100, 0, 6, 0, 6);
        ASSERT_TRUE(s.ready);
        EXPECT_EQ(!s.Scan().empty(), reported) << difference;
    }
}

TEST(Scan, CallbackResultChangesNothing) {
    auto image = MakeImage(16, 16, [](int x, int y) { return (x * 7 + y * 3) % 5 < 2 ? 180 : 40; });
    std::vector<Report> reference;
    std::vector<unsigned char> referenceMarks;
    for (int answer : {1, 0, -3, 99}) {
        Scanner s(image, 16, 16, 3, 6, 60, 0, 16, 0, 16);
        ASSERT_TRUE(s.ready);
        s.recorder.result = answer;
        const auto reports = s.Scan();
        if (reference.empty()) {
            reference = reports;
            referenceMarks = s.Marks();
            ASSERT_FALSE(reference.empty());
        }
        EXPECT_EQ(reports, reference) << answer;
        EXPECT_EQ(s.Marks(), referenceMarks) << answer;
    }
}

TEST(Scan, EachScanReadsTheImageOfItsTime) {
    auto image = ImageA();
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(s.Scan().size(), 2u);
    const auto b = ImageB();
    std::memcpy(image.data(), b.data(), b.size());
    EXPECT_EQ(s.Scan(), std::vector<Report>({R(3, 2, 200, 50, 1, 4, TRACE_UP_RIGHT, "1010"),
                                             R(4, 0, 200, 50, 3, 2, TRACE_UP_RIGHT, "101")}));
}

TEST(Scan, CallbackSeesStartUserDataAndPath) {
    auto image = ImageB();
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    int checked = 0;
    s.recorder.onReport = [&](ExtraSeg *seg) {
        EXPECT_EQ(seg, &s.seg);
        EXPECT_EQ(seg->userData, &s.recorder);
        EXPECT_EQ(seg->tracer, TRACE_UP_RIGHT);
        ASSERT_NE(seg->pathCodes, nullptr);
        // The codes agree with the two ends: ones climb, zeros move right.
        int ones = 0;
        for (int i = 0; i < seg->pathLength; ++i) ones += seg->pathCodes[i];
        const Report &r = s.recorder.reports.back();
        EXPECT_EQ(seg->yStart - r.y, ones);
        EXPECT_EQ(r.x - seg->xStart, seg->pathLength - ones);
        ++checked;
    };
    s.Scan();
    EXPECT_EQ(checked, 2);
    // Outside a callback the path fields say so.
    EXPECT_EQ(s.seg.tracer, TRACE_NONE);
    EXPECT_EQ(s.seg.pathCodes, nullptr);
    EXPECT_EQ(s.seg.pathLength, 0);
    // The last start launched stays in the record.
    EXPECT_GE(s.seg.xStart, 1);
}

TEST(Scan, RegionsWithoutStartRows) {
    auto image = ImageA();
    // yMax - 2 <= yMin: no row; xMax - xMin <= 2: rows without start pixels.
    for (auto [xMin, xMax, yMin, yMax] : {std::tuple{0, 6, 4, 6}, {0, 6, 0, 1}, {2, 4, 0, 6}, {3, 3, 0, 6},
                                          {6, 6, 6, 6}}) {
        Scanner s(image, 6, 6, 1, 4, 100, xMin, xMax, yMin, yMax);
        ASSERT_TRUE(s.ready);
        std::memset(s.seg.marks, 0xFF, 36);
        EXPECT_EQ(ExtractSegments(1, &s.seg), 1);
        EXPECT_TRUE(s.recorder.reports.empty());
        EXPECT_EQ(s.Marks(), std::vector<unsigned char>(36, 0));  // cleared all the same
    }
}

TEST(Scan, PathsStayInsideTheRegion) {
    auto image = MakeImage(12, 12, [](int x, int y) { return (x * 5 + y * 11) % 7 < 3 ? 230 : 10; });
    const int xMin = 3, xMax = 9, yMin = 2, yMax = 10;
    Scanner s(image, 12, 12, 1, 6, 50, xMin, xMax, yMin, yMax);
    ASSERT_TRUE(s.ready);
    const auto reports = s.Scan();
    ASSERT_FALSE(reports.empty());
    for (const Report &r : reports) {
        EXPECT_GE(r.y, yMin);
        EXPECT_LE(r.yStart, yMax - 2);
        if (r.tracer == TRACE_UP_RIGHT) {
            EXPECT_LE(r.x, xMax - 2);  // never reads column xMax - 1 as a position
            EXPECT_GE(r.xStart, xMin + 1);
        } else {
            EXPECT_GE(r.x, xMin);
            EXPECT_LE(r.xStart, xMax - 2);
        }
    }
    const auto marks = s.Marks();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            if (x < xMin || x >= xMax || y < yMin || y >= yMax) {
                EXPECT_EQ(marks[static_cast<std::size_t>(x + y * 12)], 0) << x << "," << y;
            }
}

TEST(Scan, Refusals) {
    int result = -1;
    std::string errors = StderrOf([&] { result = ExtractSegments(1, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "ExtractSegments: Bad input parameters.\n");

    auto image = ImageA();
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    for (int step : {0, -1, INT32_MIN}) {
        errors = StderrOf([&] { result = ExtractSegments(step, &s.seg); });
        EXPECT_EQ(result, 0) << step;
        EXPECT_EQ(errors, "ExtractSegments: Bad input parameters.\n");
        EXPECT_TRUE(s.recorder.reports.empty());
    }
    EndExtraSeg(&s.seg);
    errors = StderrOf([&] { result = ExtractSegments(1, &s.seg); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "ExtractSegments: Bad input parameters.\n");
    EXPECT_TRUE(s.recorder.reports.empty());
}

// The walk with its own stack against a plain recursion, on random images
// of several kinds and random parameters: same reports, same order, same
// arguments, same codes, same marks.
TEST(Scan, MatchesThePlainRecursionOnRandomImages) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 400; ++round) {
        const int width = 3 + static_cast<int>(random() % 30);
        const int height = 3 + static_cast<int>(random() % 30);
        const int kind = static_cast<int>(random() % 3);
        std::vector<unsigned char> image(static_cast<std::size_t>(width) * height);
        const int cx = static_cast<int>(random() % width), cy = static_cast<int>(random() % height);
        const double angle = (random() % 1000) / 1000.0 * 3.14159;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int v;
                if (kind == 0) {
                    v = static_cast<int>(random() % 256);  // noise
                } else if (kind == 1) {  // a straight edge with noise
                    const double side = (x - cx) * std::cos(angle) + (y - cy) * std::sin(angle);
                    v = (side > 0 ? 190 : 60) + static_cast<int>(random() % 21) - 10;
                } else {  // a disc: curved edges
                    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    v = r2 < (width * height) / 6.0 ? 210 : 30;
                }
                image[static_cast<std::size_t>(x + y * width)] = static_cast<unsigned char>(v);
            }
        const int period = 2 + static_cast<int>(random() % 11);
        const int threshold = static_cast<int>(random() % 120);
        const int minLength = static_cast<int>(random() % 8) - 1;
        const float minSlope = static_cast<float>(random() % 5) * 0.5f - 0.5f;
        const int step = 1 + static_cast<int>(random() % 3);
        const int xMin = static_cast<int>(random() % 3), yMin = static_cast<int>(random() % 3);
        const int xMax = width - static_cast<int>(random() % 3), yMax = height - static_cast<int>(random() % 3);
        Scanner s(image, width, height, minLength, period, threshold, xMin, xMax, yMin, yMax, minSlope);
        ASSERT_TRUE(s.ready);
        const auto reports = s.Scan(step);
        ReferenceScan reference(s.seg);
        reference.Run(step);
        ASSERT_EQ(reports, reference.reports()) << "round " << round;
        ASSERT_EQ(s.Marks(), reference.marks()) << "round " << round;
    }
}

// One scan of the comparisons below: its parameters and what to compare.
struct ScanCase {
    unsigned kind, seed;
    int width, height;
    int period, threshold, minLength;
    float minSlope;
    int step;
    int xMin, xMax, yMin, yMax;
    bool curves;
};

std::string Describe(const ScanCase &c) {
    std::ostringstream out;
    out << "kind " << c.kind % 7 << " seed " << c.seed << " " << c.width << "x" << c.height << " P" << c.period
        << " T" << c.threshold << " L" << c.minLength << " slope " << c.minSlope << " step " << c.step
        << " region " << c.xMin << ".." << c.xMax << " x " << c.yMin << ".." << c.yMax << (c.curves ? " curves" : "");
    return out.str();
}

// Random cases with margins, widths around the mask word size and every
// threshold; curves only where walks stay bounded (a threshold of some
// size), a threshold of 0 only on small images with short windows.
ScanCase RandomCase(std::mt19937 &random, int largest) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    ScanCase c{};
    c.kind = static_cast<unsigned>(random());
    c.seed = static_cast<unsigned>(random());
    static const int kWidths[] = {16, 17, 18, 19, 33, 63, 64, 65, 66, 67, 129, 130, 131};
    c.width = pick(3) == 0 ? kWidths[pick(13)] : 3 + pick(largest);
    c.height = 3 + pick(largest * 3 / 4);
    const int roll = pick(16);
    c.threshold = roll == 0 ? 0 : roll == 1 ? 1 : roll == 2 ? 255 : 1 + pick(120);
    c.curves = c.threshold >= 12 && pick(3) == 0;
    c.period = 2 + pick(c.curves ? 15 : 31);
    if (c.threshold == 0) {
        c.width = 3 + pick(20);
        c.height = 3 + pick(20);
        c.period = 2 + pick(5);
        c.curves = false;
    }
    c.minLength = pick(4) == 0 ? 20 + pick(20) : pick(14) - 1;
    c.minSlope = static_cast<float>(pick(5)) * 0.5f - 0.5f;
    c.step = pick(5) == 0 ? 1 + pick(40) : 1 + pick(3);
    c.xMin = pick(4);
    c.yMin = pick(4);
    c.xMax = c.width - pick(4);
    c.yMax = c.height - pick(4);
    if (c.xMax < c.xMin) c.xMax = c.xMin;
    if (c.yMax < c.yMin) c.yMax = c.yMin;
    return c;
}

// The row-by-row scan with its exact pruning against the plain recursion:
// same reports (end, bounds, start, tracer, codes and so pathLength), same
// order, same marks, the same last start left in the record.
TEST(Scan, MatchesThePlainRecursionOnVariedImagesAndParameters) {
    std::mt19937 random(20261219);
    std::size_t reported = 0;
    for (int round = 0; round < 1500; ++round) {
        const ScanCase c = RandomCase(random, 180);
        auto image = extraseg::testing::VariedImage(c.kind, c.seed, c.width, c.height);
        Scanner s(image, c.width, c.height, c.minLength, c.period, c.threshold, c.xMin, c.xMax, c.yMin, c.yMax,
                  c.minSlope);
        ASSERT_TRUE(s.ready) << Describe(c);
        if (c.curves) {
            ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
        }
        const auto reports = s.Scan(c.step);
        reported += reports.size();
        ReferenceScan reference(s.seg);
        reference.Run(c.step);
        ASSERT_EQ(reports, reference.reports()) << Describe(c);
        ASSERT_EQ(s.Marks(), reference.marks()) << Describe(c);
        if (reference.launched()) {
            ASSERT_EQ(s.seg.xStart, reference.lastXStart()) << Describe(c);
            ASSERT_EQ(s.seg.yStart, reference.lastYStart()) << Describe(c);
        }
    }
    EXPECT_GT(reported, 20000u);  // the cases do report, and plenty
}

// A host may change the region or the threshold between scans. A region
// narrower than the one the record was made for no longer matches its reach
// planes, so the scan takes the plain per-pixel starts with a threshold of 1
// or more; threshold 0 always does. Both scans must still be the plain
// recursion's, on the calling thread and in parallel alike.
TEST(Scan, ParametersChangedAfterInitMatchThePlainRecursion) {
    // Cells of 14 pixels: their edges meet the narrowed regions' sides.
    const auto cells = MakeImage(200, 240, [](int x, int y) { return (x / 14 + y / 14) % 2 ? 170 : 70; });
    struct Change {
        std::vector<unsigned char> image;
        int xMin, xMax, yMin, yMax, threshold;
    };
    const std::vector<Change> changes = {
        {cells, 3, 197, 0, 240, 30},  // narrower: the plain scan with a known threshold
        {cells, 1, 183, 0, 240, 30},
        {extraseg::testing::VariedImage(0, 31, 200, 240), 10, 150, 5, 200, 8},
        {cells, 0, 200, 20, 220, 30},   // fewer rows only: still the row scan
        {cells, 80, 110, 100, 130, 0},  // threshold 0: the plain scan, ties and all
    };
    for (const Change &c : changes) {
        auto image = c.image;
        Scanner s(image, 200, 240, 8, 16, 30, 0, 200, 0, 240);
        ASSERT_TRUE(s.ready);
        s.seg.xMin = c.xMin;
        s.seg.xMax = c.xMax;
        s.seg.yMin = c.yMin;
        s.seg.yMax = c.yMax;
        s.seg.threshold = static_cast<unsigned char>(c.threshold);
        ReferenceScan reference(s.seg);
        reference.Run(1);
        ASSERT_FALSE(reference.reports().empty()) << c.xMin << ".." << c.xMax << " T" << c.threshold;
        EXPECT_EQ(s.Scan(), reference.reports()) << c.xMin << ".." << c.xMax << " T" << c.threshold;
        EXPECT_EQ(s.Marks(), reference.marks()) << c.xMin << ".." << c.xMax << " T" << c.threshold;
        s.recorder.reports.clear();
        ASSERT_EQ(ExtractSegmentsInParallel(1, &s.seg, 4), 1);
        EXPECT_EQ(s.recorder.reports, reference.reports()) << "parallel, T" << c.threshold;
        EXPECT_EQ(s.Marks(), reference.marks()) << "parallel, T" << c.threshold;
    }
}

// The scan that the segments make: linked trees at low thresholds on a
// sharpened image, piecewise flat, where most walks die of the trees'
// straightness and the bands may be balanced (reach_planes.h). Textured
// rows and flat ones in one image let the bands change kind within a scan;
// the lengths around the window length reach the ends of where balanced
// bands apply. On the calling thread and in parallel alike.
TEST(Scan, CurveScanOfSharpenedImagesMatchesThePlainRecursion) {
    struct Case {
        unsigned kind, seed;
        int width, height, threshold, minLength, period, step;
        int xMin, xMax, yMin, yMax;
    };
    const std::vector<Case> cases = {
        {0, 11, 150, 230, 6, 10, 16, 1, 0, 150, 0, 230},   // the segments' settings on texture
        {0, 12, 131, 200, 4, 10, 16, 1, 3, 129, 2, 197},   // threshold 4, a region
        {2, 13, 140, 210, 6, 10, 16, 2, 0, 140, 0, 210},   // discs, every other row
        {1, 14, 129, 190, 4, 4, 8, 1, 0, 129, 0, 190},     // three cracks after the start: the fewest
        {1, 15, 130, 180, 6, 16, 16, 1, 0, 130, 0, 180},   // the window's length
        {1, 16, 130, 180, 6, 17, 16, 1, 0, 130, 0, 180},   // one more: plain bands only
        {5, 17, 160, 220, 6, 10, 16, 1, 0, 160, 0, 220},
        {2, 18, 160, 220, 4, 12, 12, 3, 1, 158, 0, 220},
        // Starts already marked by the rows below are left out a mask word
        // at a time, reading the marks up to the region's last columns:
        // regions ending just after, at and before a word's 65th column, one
        // narrower than a word, and one whose words begin mid-row.
        {0, 19, 67, 160, 4, 10, 16, 1, 0, 67, 0, 160},
        {0, 20, 66, 160, 4, 10, 16, 1, 0, 66, 0, 160},
        {5, 21, 65, 160, 6, 10, 16, 1, 0, 65, 0, 160},
        {0, 22, 45, 140, 4, 10, 16, 1, 2, 43, 1, 139},
        {0, 23, 210, 150, 4, 12, 16, 1, 5, 136, 0, 150},
    };
    for (const Case &c : cases) {
        // Texture in the lower half, the same image smoothed flat above.
        auto varied = extraseg::testing::VariedImage(c.kind, c.seed, c.width, c.height);
        for (int y = 0; y < c.height / 2; ++y)
            for (int x = 0; x < c.width; ++x) {
                unsigned char &v = varied[static_cast<std::size_t>(x + y * c.width)];
                v = static_cast<unsigned char>(100 + (v - 100) / 8);
            }
        std::vector<unsigned char> image(varied.size());
        ASSERT_EQ(SharpenEdges(varied.data(), c.width, image.data(), c.width, c.width, c.height, 1, 2, 1), 1);
        Scanner s(image, c.width, c.height, c.minLength, c.period, c.threshold, c.xMin, c.xMax, c.yMin, c.yMax);
        ASSERT_TRUE(s.ready);
        ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
        const std::string what = "kind " + std::to_string(c.kind) + " T" + std::to_string(c.threshold) + " L" +
                                 std::to_string(c.minLength) + " P" + std::to_string(c.period);
        ReferenceScan reference(s.seg);
        reference.Run(c.step);
        ASSERT_GE(reference.reports().size(), 10u) << what;
        EXPECT_EQ(s.Scan(c.step), reference.reports()) << what;
        EXPECT_EQ(s.Marks(), reference.marks()) << what;
        EXPECT_EQ(s.seg.xStart, reference.lastXStart()) << what;
        EXPECT_EQ(s.seg.yStart, reference.lastYStart()) << what;
        s.recorder.reports.clear();
        ASSERT_EQ(ExtractSegmentsInParallel(c.step, &s.seg, 3), 1);
        EXPECT_EQ(s.recorder.reports, reference.reports()) << what << ", parallel";
        EXPECT_EQ(s.Marks(), reference.marks()) << what << ", parallel";
    }
}

// Balanced bands rest on trees whose paths are pieces of straight lines.
// Trees a host has changed so that a path turns a corner ("0011") must
// still be scanned exactly: the scan checks the trees, not how they were
// made. Here the foot of a bright bar two pixels wide is such a path (two
// cracks along its bottom, then up its right side), reported only through
// the changed node, in the scan's first band.
TEST(Scan, TreesWithACornerAreScannedExactly) {
    const int w = 120, h = 100;
    auto image = MakeImage(w, h, [](int x, int y) { return (x == 59 || x == 60) && y <= 70 ? 200 : 30; });
    Scanner s(image, w, h, 10, 16, 6, 0, w, 0, h);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
    // After codes 0 0 1, a code 1 now leads on as tree1's root does after
    // a single 1: paths 0 0 1 1 1 ...
    ChainCodeNode *node = &s.seg.tree0.nodes[0];
    node = node->left;  // 0 0
    ASSERT_NE(node, nullptr);
    node = node->right;  // 0 0 1
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->right, nullptr);  // no straight window turns that corner
    node->right = &s.seg.tree1.nodes[0];
    ReferenceScan reference(s.seg);
    reference.Run(1);
    const auto turnsTheCorner = [](const Report &r) { return r.codes.compare(0, 4, "0011") == 0; };
    ASSERT_TRUE(std::any_of(reference.reports().begin(), reference.reports().end(), turnsTheCorner));
    EXPECT_EQ(s.Scan(), reference.reports());
    EXPECT_EQ(s.Marks(), reference.marks());
    s.recorder.reports.clear();
    ASSERT_EQ(ExtractSegmentsInParallel(1, &s.seg, 3), 1);
    EXPECT_EQ(s.recorder.reports, reference.reports());
    EXPECT_EQ(s.Marks(), reference.marks());
}

// Rows added to the region after init keep the row scan (its columns still
// match the planes) but allow paths longer than the walk storage was made
// for: every walk stays within that storage, whichever loop it takes (the
// sanitizer builds catch a frame written past it).
TEST(Scan, RowsAddedAfterInitKeepWalksWithinTheirStorage) {
    // One long vertical edge: straight up-right and up-left paths of up to a
    // period of cracks from every row.
    auto image = MakeImage(4, 80, [](int x, int) { return x < 2 ? 40 : 200; });
    for (const int minLength : {1, 5, 20}) {  // 20: the loop that asks the planes
        Scanner s(image, 4, 80, minLength, 40, 30, 0, 4, 0, 4);
        ASSERT_TRUE(s.ready);
        ASSERT_EQ(s.seg.walkCapacity, 8);
        s.seg.yMax = 80;
        const auto reports = s.Scan();
        if (minLength <= 8) {
            ASSERT_FALSE(reports.empty()) << "minLength " << minLength;
        }
        for (const auto &r : reports) EXPECT_LE(r.codes.size(), 8u) << "minLength " << minLength;
    }
}

// A scan run twice on one record gives the same twice, however the marks
// were left; and a scan after the image changed reads the new image.
TEST(Scan, RepeatedScansAgree) {
    auto image = extraseg::testing::VariedImage(2, 7, 140, 90);
    Scanner s(image, 140, 90, 10, 16, 30, 0, 140, 0, 90);
    ASSERT_TRUE(s.ready);
    const auto first = s.Scan();
    const auto firstMarks = s.Marks();
    ASSERT_FALSE(first.empty());
    std::memset(s.seg.marks, 0xFF, 140 * 90);
    EXPECT_EQ(s.Scan(), first);
    EXPECT_EQ(s.Marks(), firstMarks);
    const auto next = extraseg::testing::VariedImage(3, 8, 140, 90);
    std::memcpy(image.data(), next.data(), next.size());
    const auto second = s.Scan();
    ReferenceScan reference(s.seg);
    reference.Run(1);
    EXPECT_EQ(second, reference.reports());
    EXPECT_EQ(s.Marks(), reference.marks());
}

}  // namespace
