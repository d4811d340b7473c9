// Linking the chain-code trees for curves, and scans on linked trees.
#include "chaincode/curve_linking.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <map>

#include "chaincode/chaincode_tree.h"
#include "scan_fixtures.h"
#include "test_support.h"
#include "walk_calls.h"

namespace extraseg::internal {
namespace {

using extraseg::testing::FollowedLength;
using extraseg::testing::MakeImage;
using extraseg::testing::R;
using extraseg::testing::Report;
using extraseg::testing::Scanner;
using extraseg::testing::StderrOf;
using extraseg::testing::StoredWindows;
using extraseg::testing::Walk;

// Builds both trees for one period and minimum slope, links them unless told not to, and frees
// both when it goes out of scope. A test passes link = false when it needs to see the pools before
// linking, or call LinkLeaves itself.
struct LinkedTrees {
    ChainCodeTree tree0{}, tree1{};
    LinkedTrees(int period, float minSlope, bool link = true) {
        // EXPECT rather than ASSERT: googletest's ASSERT macros return from the enclosing function
        // and cannot be used in a constructor. A failed setup is therefore recorded while the test
        // body still runs.
        EXPECT_EQ(InitChainCodeTree(&tree0, &tree1, period, minSlope), 1);
        if (link) {
            EXPECT_EQ(LinkLeaves(&tree0, &tree1), 1);
        }
    }
    ~LinkedTrees() {
        FreeChainCodeTree(&tree0);
        FreeChainCodeTree(&tree1);
    }
    // For a string of exactly P codes this is the leaf of that window. On linked trees a longer
    // string goes on from leaf to leaf and ends at the leaf of its last P codes.
    const ChainCodeNode *Node(const std::string &codes) const { return Walk(tree0, tree1, codes); }
};

// Every child pointer of both pools, to compare before and after.
std::vector<const void *> Snapshot(const ChainCodeTree &tree0, const ChainCodeTree &tree1) {
    // Holds left then right for each used node, tree0 before tree1, so unused pool entries beyond
    // count are left out. The values are addresses, so two snapshots compare meaningfully only
    // when taken from the same pair of trees.
    std::vector<const void *> pointers;
    for (const ChainCodeTree *tree : {&tree0, &tree1})
        for (int i = 0; i < tree->count; ++i) {
            pointers.push_back(tree->nodes[i].left);
            pointers.push_back(tree->nodes[i].right);
        }
    return pointers;
}

// The rule behind the table: a leaf w1..w4 continues with code c at the leaf w2 w3 w4 c. From
// 0110, code 1 leads to 1101, while code 0 would need 1100, which has no row, hence "-". Raising
// minSlope to 1 also removes windows, so 1010 loses its code-0 child 0100.
TEST(CurveLinking, LeafChildrenForPeriodFour) {
    // window: {minSlope 0 code 0, code 1, minSlope 1 code 0, code 1};
    // "-" no child, "x" window not stored.
    const std::map<std::string, std::array<const char *, 4>> table = {
        {"0000", {"0000", "0001", "x", "x"}}, {"0001", {"0010", "-", "x", "x"}},
        {"0010", {"0100", "0101", "x", "x"}}, {"0100", {"1000", "1001", "x", "x"}},
        {"0101", {"1010", "1011", "1010", "1011"}}, {"0110", {"-", "1101", "-", "1101"}},
        {"0111", {"1110", "1111", "1110", "1111"}}, {"1000", {"0000", "0001", "x", "x"}},
        {"1001", {"0010", "-", "x", "x"}},   {"1010", {"0100", "0101", "-", "0101"}},
        {"1011", {"0110", "0111", "0110", "0111"}}, {"1101", {"1010", "1011", "1010", "1011"}},
        {"1110", {"-", "1101", "-", "1101"}}, {"1111", {"1110", "1111", "1110", "1111"}},
    };
    // The column is the offset of a minSlope's pair of entries in a row; adding the code picks the
    // child, so column 2 with code 1 reads the fourth entry.
    for (int column : {0, 2}) {
        LinkedTrees trees(4, column == 0 ? 0.0f : 1.0f);
        for (const auto &[window, row] : table) {
            const std::string label = window + " minSlope " + (column == 0 ? "0" : "1");
            if (std::string(row[column]) == "x") {
                // A window lives in the tree of its first code, so absence has to be shown for
                // both trees together.
                EXPECT_EQ(StoredWindows(trees.tree0, '0').count(window) +
                              StoredWindows(trees.tree1, '1').count(window), 0u) << label;
                continue;
            }
            const ChainCodeNode *leaf = trees.Node(window);
            ASSERT_NE(leaf, nullptr) << label;
            for (int code : {0, 1}) {
                const std::string expected = row[column + code];
                const ChainCodeNode *child = code ? leaf->right : leaf->left;
                if (expected == "-") {
                    EXPECT_EQ(child, nullptr) << label << " code " << code;
                } else {
                    // A missing target cannot pass here as null equal to null: each window named
                    // as a child has its own row, and under the same minSlope that row asserts
                    // that the window is stored.
                    EXPECT_EQ(child, trees.Node(expected)) << label << " code " << code;
                }
            }
        }
    }
}

// Before linking, a walk ends at a leaf after P = 4 codes. After linking, it lasts as long as each
// window of four successive codes is stored. In 01010100 the windows 0101, 1010, 0101, 1010 pass
// and 0100 fails, so 7 codes are followed.
TEST(CurveLinking, WalksFollowEverySlidingWindow) {
    LinkedTrees before(4, 1.0f, false);
    LinkedTrees after(4, 1.0f);
    struct Case {
        std::string codes;
        std::size_t followed;
        const char *lastWindow;
    };
    const std::vector<Case> cases = {
        {"0101011011", 10, "1011"},          // slope one, then slope two
        {"01010100", 7, "1010"},             // 0100 is not stored
        {std::string(13, '1'), 13, "1111"},  // the all-ones leaf is its own code-1 child
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FollowedLength(before.tree0, before.tree1, c.codes), 4u) << c.codes;
        EXPECT_EQ(FollowedLength(after.tree0, after.tree1, c.codes), c.followed) << c.codes;
        // The codes are cut to the followed part, because the node reached by the last successful
        // step is the one to compare.
        EXPECT_EQ(Walk(after.tree0, after.tree1, c.codes.substr(0, c.followed)), after.Node(c.lastWindow))
            << c.codes;
    }
    const ChainCodeNode *ones = after.Node("1111");
    EXPECT_EQ(ones->right, ones);
}

// With every window of P codes stored, every leaf gets both children: the
// leaves of w2 .. wP 0 and w2 .. wP 1.
TEST(CurveLinking, CompleteTreesLinkEveryLeafBothWays) {
    // Periods 2 and 3 are complete at minSlope 0; period 4 is not, since the table above has no
    // 0011 or 1100.
    for (int period : {2, 3}) {
        LinkedTrees trees(period, 0.0f);
        for (int bits = 0; bits < (1 << period); ++bits) {
            std::string window;
            // Writes the bits from the highest down, so period 3 with bits = 6 gives "110", whose
            // children must be 100 and 101.
            for (int i = period - 1; i >= 0; --i) window.push_back(static_cast<char>('0' + ((bits >> i) & 1)));
            const ChainCodeNode *leaf = trees.Node(window);
            ASSERT_NE(leaf, nullptr) << window;
            EXPECT_EQ(leaf->left, trees.Node(window.substr(1) + "0")) << window;
            EXPECT_EQ(leaf->right, trees.Node(window.substr(1) + "1")) << window;
        }
    }
}

TEST(CurveLinking, SteepestAndNoAdmittedPeriod) {
    // minSlope P - 1: tree0 stores only 0 followed by P - 1 ones.
    {
        LinkedTrees trees(5, 4.0f);
        EXPECT_EQ(StoredWindows(trees.tree0, '0'), extraseg::testing::Strings({"01111"}));
        const ChainCodeNode *leaf = trees.Node("01111");
        // These links cross from tree0 into tree1: dropping the leading 0 of 01111 leaves 1111, so
        // both continuations start with 1.
        EXPECT_EQ(leaf->left, trees.Node("11110"));
        EXPECT_EQ(leaf->right, trees.Node("11111"));
    }
    // Above P - 1 nothing is admitted: tree0 keeps its bare root, the
    // all-ones leaf links to itself and has no code-0 child.
    for (float slope : {4.5f, 1e9f}) {
        LinkedTrees trees(5, slope);
        EXPECT_EQ(trees.tree0.count, 1);
        EXPECT_EQ(trees.tree0.nodes[0].left, nullptr);
        EXPECT_EQ(trees.tree0.nodes[0].right, nullptr);
        const ChainCodeNode *ones = trees.Node("11111");
        EXPECT_EQ(ones->right, ones);
        EXPECT_EQ(ones->left, nullptr);
    }
}

// Linking may only redirect child pointers of existing leaves, never add nodes. The second call
// meets leaves that already have children and form cycles, such as the all-ones leaf pointing to
// itself, so a missing child cannot be what marks a leaf there.
TEST(CurveLinking, LinkingKeepsNodeCountsAndASecondLinkingChangesNothing) {
    for (auto [period, slope] : {std::pair{4, 0.0f}, {7, 0.5f}, {16, 0.0f}, {20, 2.0f}}) {
        LinkedTrees trees(period, slope, false);
        const int count0 = trees.tree0.count, count1 = trees.tree1.count;
        ASSERT_EQ(LinkLeaves(&trees.tree0, &trees.tree1), 1);
        EXPECT_EQ(trees.tree0.count, count0);
        EXPECT_EQ(trees.tree1.count, count1);
        const auto once = Snapshot(trees.tree0, trees.tree1);
        std::string errors;
        // The second call runs under capture to show that already linked leaves are not reported
        // as bad.
        errors = StderrOf([&] { EXPECT_EQ(LinkLeaves(&trees.tree0, &trees.tree1), 1); });
        EXPECT_EQ(errors, "");
        EXPECT_EQ(Snapshot(trees.tree0, trees.tree1), once) << "P=" << period;
    }
}

// With both trees null only ptree0 is named, so it is checked first. The final snapshot shows that
// a refused call leaves the valid tree as it was.
TEST(CurveLinking, NullTreesAreRefused) {
    LinkedTrees trees(4, 0.0f, false);
    const auto before = Snapshot(trees.tree0, trees.tree1);
    // Starts at -1, a value the checks do not accept, so a 0 afterwards must come from the call.
    int result = -1;
    std::string errors = StderrOf([&] { result = LinkLeaves(nullptr, &trees.tree1); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: ptree0 = NULL.");
    errors = StderrOf([&] { result = LinkLeaves(&trees.tree0, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: ptree1 = NULL.");
    errors = StderrOf([&] { result = LinkLeaves(nullptr, nullptr); });
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: ptree0 = NULL.");
    EXPECT_EQ(Snapshot(trees.tree0, trees.tree1), before);
}

TEST(CurveLinking, LeafWithoutContinuationIsReportedAndTheWalkGoesOn) {
    // Hand-made trees of P = 3: tree0 stores 001 and 000, whose lookups
    // "01" (not stored) and "00" (stored); tree1 stores 111.
    std::vector<ChainCodeNode> pool0(8), pool1(8);
    // The count starts at 1 because entry 0 of each pool is the root, which stands for the first
    // code alone: 0 in tree0, 1 in tree1. Leaves of P = 3 therefore sit two levels below it.
    ChainCodeTree tree0{pool0.data(), 1, 8, 3}, tree1{pool1.data(), 1, 8, 3};
    for (auto *pool : {&pool0, &pool1})
        for (auto &node : *pool) node = {nullptr, nullptr};
    // A leaf takes over the children of the node for its last P - 1 codes. For 000 that node is
    // n0, whose children are 000 and 001. For 001 it would be "01", the root's right child, which
    // is never created.
    ChainCodeNode *n0 = CreateLeft(&pool0[0], &tree0);  // "00"
    ChainCodeNode *leaf000 = CreateLeft(n0, &tree0);
    ChainCodeNode *leaf001 = CreateRight(n0, &tree0);
    ChainCodeNode *n1 = CreateRight(&pool1[0], &tree1);  // "11"
    ChainCodeNode *leaf111 = CreateRight(n1, &tree1);
    int result = -1;
    const std::string errors = StderrOf([&] { result = LinkLeaves(&tree0, &tree1); });
    // One bad leaf makes the whole result 0, yet the other leaves still get their links, as the
    // checks below show.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "GoTree: Bad tree for searching curves.");
    EXPECT_EQ(leaf001->left, nullptr);
    EXPECT_EQ(leaf001->right, nullptr);
    EXPECT_EQ(leaf000->left, leaf000);  // "00" + 0 is 000
    EXPECT_EQ(leaf000->right, leaf001);
    EXPECT_EQ(leaf111->right, leaf111);  // linked after the bad leaf
}

// Three records without usable trees are refused with the same text: a null record, one already
// ended, and one whose setup failed. Unlike the messages of LinkLeaves, this one ends in a
// newline.
TEST(CurveLinking, ExportedFormRefusesRecordsWithoutTrees) {
    int result = -1;
    std::string errors = StderrOf([&] { result = ::InitChainCodeTreeForCurves(nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n");

    auto image = MakeImage(6, 6, [](int, int) { return 0; });
    Scanner released(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    // Setup has to succeed first, so that the refusal below is due to EndExtraSeg and not to a
    // failed start.
    ASSERT_TRUE(released.ready);
    EndExtraSeg(&released.seg);
    errors = StderrOf([&] { result = ::InitChainCodeTreeForCurves(&released.seg); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n");

    Scanner failed(image, 6, 6, 3, 1, 100, 0, 6, 0, 6);  // period 1 fails
    ASSERT_FALSE(failed.ready);
    errors = StderrOf([&] { result = ::InitChainCodeTreeForCurves(&failed.seg); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n");
}

TEST(CurveLinking, ExportedFormLinksTheRecordsTreesOnly) {
    auto image = MakeImage(6, 6, [](int x, int y) { return x + y <= 4 ? 200 : 50; });
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    // A shallow copy: its tree pointers lead to the same pools as the record's, so it serves for
    // the byte comparison only and must not be ended itself.
    ExtraSeg before = s.seg;
    ASSERT_EQ(::InitChainCodeTreeForCurves(&s.seg), 1);
    EXPECT_EQ(std::memcmp(&before, &s.seg, sizeof before), 0);  // only the pools changed
    const ChainCodeNode *ones = Walk(s.seg.tree0, s.seg.tree1, "1111");
    // The comparison above would also hold if nothing had been linked; the self-link proves that
    // the pools were written.
    EXPECT_EQ(ones->right, ones);
}

// The reported curves have 8 and 7 codes, more than the period of 4, so the walks went through
// leaf links. The 7-code curve from (1, 4) to (4, 0) is four steps up (1) and three right (0);
// with minLength 8 it is too short and nothing is reported.
TEST(CurveLinking, ScansOnLinkedTreesFollowCurves) {
    struct Case {
        const char *name;
        std::function<int(int, int)> level;
        int minLength;
        std::vector<Report> reports;
    };
    const std::vector<Case> cases = {
        {"edge climbing up-left", [](int x, int y) { return x >= y ? 200 : 50; }, 3,
         {R(0, 0, 50, 200, 4, 4, TRACE_UP_LEFT, "01010101")}},
        {"edge climbing up-right", [](int x, int y) { return x + y <= 4 ? 200 : 50; }, 3,
         {R(4, 0, 200, 50, 1, 4, TRACE_UP_RIGHT, "1010101")}},
        {"edge climbing up-right, minLength 8", [](int x, int y) { return x + y <= 4 ? 200 : 50; }, 8, {}},
    };
    for (const Case &c : cases) {
        auto image = MakeImage(6, 6, c.level);
        Scanner s(image, 6, 6, c.minLength, 4, 100, 0, 6, 0, 6);
        ASSERT_TRUE(s.ready);
        ASSERT_EQ(::InitChainCodeTreeForCurves(&s.seg), 1);
        EXPECT_EQ(s.Scan(), c.reports) << c.name;
    }
}

// Calls the tracer directly and expects the same report that a full scan gives for this image.
TEST(CurveLinking, LinkedWalkFromTheTracerGoesOnToTheRegionBorder) {
    auto image = MakeImage(6, 6, [](int x, int y) { return x + y <= 4 ? 200 : 50; });
    Scanner s(image, 6, 6, 3, 4, 100, 0, 6, 0, 6);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(::InitChainCodeTreeForCurves(&s.seg), 1);
    // Sets by hand what the tracer relies on: cleared marks, 6 x 6 bytes, and the start (1, 4)
    // that appears in the report.
    std::memset(s.seg.marks, 0, 36);
    s.seg.xStart = 1;
    s.seg.yStart = 4;
    // The first step, code 1 from (1, 4) up to (1, 3), counts as taken. That is why the call
    // starts at (1, 3) with the root of tree1, the node for a first code of 1.
    EXPECT_EQ(TraceUpRight(&s.seg, 1, 3, 1, 200, 50, &s.seg.tree1.nodes[0]), 1);
    EXPECT_EQ(s.recorder.reports, std::vector<Report>({R(4, 0, 200, 50, 1, 4, TRACE_UP_RIGHT, "1010101")}));
}

// A staircase edge across a large image, traced as one curve on a thread
// with a small stack: the walk must not use the call stack per crack.
struct StaircaseRun {
    // The test sets side before the thread starts; the thread fills in the other two fields, which
    // are read only after the join.
    int side = 0;
    std::vector<Report> reports;
    bool ready = false;
};

// Thread entry point. It makes no assertions of its own but leaves its outcome in the run for the
// test to check. The image, 64,000,000 bytes at side 8000, is in a vector because it could not fit
// on the small stack.
void *ScanStaircase(void *argument) {
    auto *run = static_cast<StaircaseRun *>(argument);
    const int side = run->side;
    std::vector<unsigned char> image(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        std::memset(image.data() + static_cast<std::size_t>(y) * side, 50, static_cast<std::size_t>(side));
    for (int y = 0; y < side; ++y) {
        const int brightUpTo = side - 1 - y;  // pixel bright where x + y <= side - 1
        // The + 1 turns the last bright column into a pixel count: row 0 is bright all through,
        // the last row in one pixel only.
        std::memset(image.data() + static_cast<std::size_t>(y) * side, 200, static_cast<std::size_t>(brightUpTo) + 1);
    }
    Scanner s(image, side, side, 10000, 8, 100, 0, side, 0, side);
    // The short circuit keeps linking from running on a record whose setup failed.
    run->ready = s.ready && ::InitChainCodeTreeForCurves(&s.seg) == 1;
    if (run->ready) run->reports = s.Scan();
    return nullptr;
}

// The curve has 15994 codes and the stack 262144 bytes, about 16 bytes per code, too little for a
// call frame at each crack. Plain pthreads are used because std::thread offers no way to set the
// stack size.
TEST(CurveLinking, LongCurveOnASmallThreadStack) {
    StaircaseRun run;
    run.side = 8000;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, ScanStaircase, &run), 0);
    // The join must come before any read of run, and before run leaves scope, since the thread
    // writes to it through a pointer.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_TRUE(run.ready);
    ASSERT_EQ(run.reports.size(), 1u);
    const Report &r = run.reports[0];
    // The first start is the bottom crack of pixel (1, side - 2), the
    // lowest crack of the staircase that the scan meets; the curve then
    // climbs it, one right and one up, until the region ends it.
    EXPECT_EQ(r.tracer, TRACE_UP_RIGHT);
    EXPECT_EQ(r.xStart, 1);
    EXPECT_EQ(r.yStart, run.side - 2);
    const int length = static_cast<int>(r.codes.size());
    EXPECT_GT(length, 10000);
    // Each code moves one position right or up, so the length must equal the two distances added
    // together.
    EXPECT_EQ(length, (r.x - r.xStart) + (r.yStart - r.y));
    // ASSERT stops at the first wrong code; EXPECT could print thousands of failures.
    for (int i = 0; i < length; ++i) ASSERT_EQ(r.codes[static_cast<std::size_t>(i)], i % 2 == 0 ? '0' : '1') << i;
    // It stops where the next rightward step would reach column side - 2
    // (no up-right position lies beyond it) and the upward one is refused.
    EXPECT_EQ(r.x, run.side - 2);
    // For side 8000, x goes from 1 to 7998 and y from 7998 to 1: 7997 steps each way, 15994
    // together.
    EXPECT_EQ(length, 2 * (run.side - 3));
    EXPECT_EQ(r.y, 1);
}

}  // namespace
}  // namespace extraseg::internal
