// The walk with the tie-aware side rule (threshold 0's), reporting to the
// host, called directly from a chosen position.
#include "walk_calls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scan_fixtures.h"

namespace extraseg::internal {
namespace {

using extraseg::testing::MakeImage;
using extraseg::testing::R;
using extraseg::testing::Report;
using extraseg::testing::Scanner;

// Image B: bright above an edge that climbs up and to the right.
std::vector<unsigned char> EdgeUpRight() {
    return MakeImage(6, 6, [](int x, int y) { return x + y <= 4 ? 200 : 50; });
}
// Image A: bright above an edge that climbs up and to the left.
std::vector<unsigned char> EdgeUpLeft() {
    return MakeImage(6, 6, [](int x, int y) { return x >= y ? 200 : 50; });
}

void ClearMarks(Scanner &s) { std::memset(s.seg.marks, 0, 36); }

// Expects exactly the listed marks (pixel, bits) and no others.
void ExpectMarks(const Scanner &s, const std::vector<std::tuple<int, int, int>> &expected) {
    std::vector<unsigned char> want(static_cast<std::size_t>(s.seg.width) * s.seg.height, 0);
    for (auto [x, y, bits] : expected) want[static_cast<std::size_t>(x + y * s.seg.width)] |= bits;
    EXPECT_EQ(s.Marks(), want);
}

TEST(Tracer, SingleUpRightWalk) {
    auto image = EdgeUpRight();
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    ClearMarks(s);
    s.seg.xStart = 1;
    s.seg.yStart = 4;
    const int result = TraceUpRight(&s.seg, 1, 3, 1, 200, 50, &s.seg.tree1.nodes[0]);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.recorder.reports, std::vector<Report>({R(3, 2, 200, 50, 1, 4, TRACE_UP_RIGHT, "1010")}));
    ExpectMarks(s, {{2, 2, MARK_BOTTOM_CRACK}, {1, 3, MARK_BOTTOM_CRACK}, {2, 3, MARK_LEFT_CRACK}});
}

TEST(Tracer, SingleUpLeftWalk) {
    auto image = EdgeUpLeft();
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    ClearMarks(s);
    s.seg.xStart = 4;
    s.seg.yStart = 4;
    const int result = TraceUpLeft(&s.seg, 3, 4, 0, 50, 200, &s.seg.tree0.nodes[0]);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.recorder.reports, std::vector<Report>({R(2, 2, 50, 200, 4, 4, TRACE_UP_LEFT, "0101")}));
    ExpectMarks(s, {{4, 4, MARK_LEFT_CRACK}, {3, 3, MARK_LEFT_CRACK | MARK_BOTTOM_CRACK}});
}

// A hand-made tree: the root has the children asked for, all of them leaves.
struct TinyTree {
    ChainCodeNode up{}, side{}, root{};
    TinyTree(bool withUp, bool withSide) {
        root.right = withUp ? &up : nullptr;
        root.left = withSide ? &side : nullptr;
    }
};

// A flat 6 x 6 image with two chosen pixels, threshold 0.
struct TieCase {
    bool upRight;  // TraceUpRight, else TraceUpLeft
    int leftHand, rightHand;
    bool accepted;
};

TEST(Tracer, TieCountsTheSideBelowThePathBright) {
    const std::vector<TieCase> cases = {
        {true, 90, 110, true}, {true, 110, 90, false}, {false, 110, 90, true}, {false, 90, 110, false}};
    for (const TieCase &c : cases) {
        auto image = MakeImage(6, 6, [](int, int) { return 100; });
        // The upward crack at position (3, 3): pixels (2,3)/(3,3) up-right,
        // (3,3)/(4,3) up-left.
        const int leftX = c.upRight ? 2 : 3;
        image[static_cast<std::size_t>(leftX + 3 * 6)] = static_cast<unsigned char>(c.leftHand);
        image[static_cast<std::size_t>(leftX + 1 + 3 * 6)] = static_cast<unsigned char>(c.rightHand);
        Scanner s(image, 6, 6, 2, 4, 0, 0, 6, 0, 6);
        ASSERT_TRUE(s.ready);
        ClearMarks(s);
        s.seg.xStart = 3;
        s.seg.yStart = 4;  // the call at (3, 3) is at path length 1
        TinyTree tree(true, false);
        const int result = c.upRight ? TraceUpRight(&s.seg, 3, 3, 1, 100, 100, &tree.root)
                                     : TraceUpLeft(&s.seg, 3, 3, 1, 100, 100, &tree.root);
        const std::string label = std::string(c.upRight ? "up-right " : "up-left ") + std::to_string(c.leftHand) +
                                  "/" + std::to_string(c.rightHand);
        EXPECT_EQ(result, c.accepted ? 1 : 0) << label;
        if (c.accepted) {
            ASSERT_EQ(s.recorder.reports.size(), 1u) << label;
            EXPECT_EQ(s.recorder.reports[0].y, 2) << label;
            EXPECT_EQ(s.recorder.reports[0].leftBound, 100) << label;
            EXPECT_EQ(s.recorder.reports[0].rightBound, 100) << label;
        } else {
            EXPECT_TRUE(s.recorder.reports.empty()) << label;
        }
    }
}

TEST(Tracer, RegionBoundsEndWalks) {
    // Flat image, threshold 0: every crack passes, only the region stops.
    struct Case {
        bool upRight;
        int x, y;
        bool withUp, withSide;
        int xMin, xMax, yMin;
    };
    const std::vector<Case> deadEnds = {
        {true, 3, 0, true, false, 0, 6, 0},   // y = yMin: no upward step
        {true, 2, 3, true, false, 0, 6, 3},
        {true, 4, 3, false, true, 0, 6, 0},   // x = xMax - 2: no rightward step
        {true, 2, 3, false, true, 0, 4, 0},
        {false, 0, 3, false, true, 0, 6, 0},  // x = xMin: no leftward step
        {false, 2, 3, false, true, 2, 6, 0},
        {false, 3, 1, true, false, 0, 6, 1},
    };
    for (const Case &c : deadEnds) {
        auto image = MakeImage(6, 6, [](int, int) { return 100; });
        Scanner s(image, 6, 6, 1, 4, 0, c.xMin, c.xMax, c.yMin, 6);
        ASSERT_TRUE(s.ready);
        ClearMarks(s);
        s.seg.xStart = c.x;
        s.seg.yStart = c.y + 1;
        TinyTree tree(c.withUp, c.withSide);
        const int result = c.upRight ? TraceUpRight(&s.seg, c.x, c.y, 1, 100, 100, &tree.root)
                                     : TraceUpLeft(&s.seg, c.x, c.y, 1, 100, 100, &tree.root);
        EXPECT_EQ(result, 1);
        // The call itself is the dead end: reported at its own position.
        ASSERT_EQ(s.recorder.reports.size(), 1u);
        EXPECT_EQ(s.recorder.reports[0].x, c.x);
        EXPECT_EQ(s.recorder.reports[0].y, c.y);
        EXPECT_EQ(s.recorder.reports[0].codes, "1");
    }
}

TEST(Tracer, ShortWalksAreNotReportedAndLeaveNoMarks) {
    auto image = EdgeUpRight();
    // minLength 0 and 1 both report a one-crack path; 2 does not.
    for (auto [minLength, reported] : {std::pair{0, true}, {1, true}, {2, false}, {-5, true}}) {
        Scanner s(image, 6, 6, minLength, 4, 100, 0, 6, 0, 6);
        ASSERT_TRUE(s.ready);
        ClearMarks(s);
        s.seg.xStart = 3;
        s.seg.yStart = 2;
        // From the vertical start at pixel (3, 2): up to (3, 1) is refused
        // (pixel (3,1) is bright on the dark side) and so is the bottom crack
        // of (3,1) for lack of a child in this tiny tree.
        TinyTree tree(true, false);
        const int result = TraceUpRight(&s.seg, 3, 1, 1, 200, 50, &tree.root);
        EXPECT_EQ(result, reported ? 1 : 0) << minLength;
        EXPECT_EQ(s.recorder.reports.size(), reported ? 1u : 0u) << minLength;
    }
    // A walk that accepts cracks but whose ends are all too short reports
    // nothing and marks nothing.
    Scanner s(image, 6, 6, 4, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    ClearMarks(s);
    s.seg.xStart = 3;
    s.seg.yStart = 2;
    EXPECT_EQ(TraceUpRight(&s.seg, 3, 1, 1, 200, 50, &s.seg.tree1.nodes[0]), 0);
    EXPECT_TRUE(s.recorder.reports.empty());
    ExpectMarks(s, {});
}

TEST(Tracer, DarkBoundBeyondReachStopsAtOnce) {
    // A dark bound of 200 with threshold 100 needs a bright pixel of 300.
    auto image = MakeImage(6, 6, [](int x, int) { return x < 3 ? 255 : 0; });
    Scanner s(image, 6, 6, 2, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    ClearMarks(s);
    s.seg.xStart = 3;
    s.seg.yStart = 4;
    EXPECT_EQ(TraceUpRight(&s.seg, 3, 3, 1, 200, 200, &s.seg.tree1.nodes[0]), 0);
    EXPECT_TRUE(s.recorder.reports.empty());
}

TEST(Tracer, CallbackResultChangesNothing) {
    auto image = EdgeUpRight();
    std::vector<Report> reference;
    std::vector<unsigned char> referenceMarks;
    for (int answer : {1, 0, -1, 42}) {
        Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
        ASSERT_TRUE(s.ready);
        ClearMarks(s);
        s.recorder.result = answer;
        s.seg.xStart = 1;
        s.seg.yStart = 4;
        EXPECT_EQ(TraceUpRight(&s.seg, 1, 3, 1, 200, 50, &s.seg.tree1.nodes[0]), 1) << answer;
        if (reference.empty()) {
            reference = s.recorder.reports;
            referenceMarks = s.Marks();
        }
        EXPECT_EQ(s.recorder.reports, reference) << answer;
        EXPECT_EQ(s.Marks(), referenceMarks) << answer;
    }
}

}  // namespace
}  // namespace extraseg::internal
