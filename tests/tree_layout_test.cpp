// Laying the trees out from sorted windows gives, node for node, the pools
// that inserting the windows one by one gives.
#include "chaincode/tree_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "chaincode/chaincode_tree.h"
#include "chaincode/period_list.h"
#include "test_support.h"

namespace extraseg::internal {
namespace {

using extraseg::testing::FailingAllocations;
using extraseg::testing::StderrOf;

// The period list of one window length with two pairs of pools of the
// given capacity: one to insert into, one to lay out.
struct Fills {
    std::vector<unsigned char> slots;
    ChainCodeList list{};
    std::vector<ChainCodeNode> pools[4];
    ChainCodeTree inserted0{}, inserted1{}, laidOut0{}, laidOut1{};

    explicit Fills(int period, long long capacity = -1) {
        slots.resize(static_cast<std::size_t>(PeriodListCapacity(period)) * (period + 1));
        list = {slots.data(), 0, static_cast<int>(PeriodListCapacity(period)), period};
        EXPECT_EQ(CreateChainCodePeriods(nullptr, &list), 1);
        MakePools(period, capacity);
    }

    // A list of the given periods, which need not be lines' periods.
    Fills(int period, const std::vector<std::string> &periods) {
        list = extraseg::testing::HandMadeList(period, periods, slots);
        MakePools(period, -1);
    }

    void MakePools(int period, long long capacity) {
        if (capacity < 0) capacity = TreePoolCapacity(period);
        ChainCodeTree *trees[4] = {&inserted0, &inserted1, &laidOut0, &laidOut1};
        for (int k = 0; k < 4; ++k) {
            pools[k].assign(static_cast<std::size_t>(capacity), ChainCodeNode{nullptr, nullptr});
            *trees[k] = {pools[k].data(), 0, static_cast<int>(capacity), period};
        }
    }

    int Insert(float minSlope) { return InsertChainCodeWindows(&list, minSlope, &inserted0, &inserted1); }

    // The layout needs the roots that a fill leaves.
    int LayOut(float minSlope) {
        laidOut0.count = laidOut1.count = 1;
        laidOut0.nodes[0] = laidOut1.nodes[0] = ChainCodeNode{nullptr, nullptr};
        return LayOutChainCodeTrees(&list, minSlope, &laidOut0, &laidOut1);
    }
};

long Offset(const ChainCodeTree &tree, const ChainCodeNode *node) {
    return node == nullptr ? -1 : static_cast<long>(node - tree.nodes);
}

// Same count and, at every index in use, the same children by index.
void ExpectSamePool(const ChainCodeTree &expected, const ChainCodeTree &actual, const std::string &label) {
    ASSERT_EQ(actual.count, expected.count) << label;
    for (int i = 0; i < expected.count; ++i) {
        const ChainCodeNode &e = expected.nodes[i];
        const ChainCodeNode &a = actual.nodes[i];
        ASSERT_EQ(Offset(actual, a.left), Offset(expected, e.left)) << label << " node " << i;
        ASSERT_EQ(Offset(actual, a.right), Offset(expected, e.right)) << label << " node " << i;
    }
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(TreeLayout, SamePoolsAsInsertionForEveryPeriodAndManySlopes) {
    // Slopes that admit everything, cut the list at various places, and
    // admit no period at all (tree0 keeps only its root).
    const std::vector<float> slopes = {0.0f, -1.0f, kNan, kInf, -kInf, 0.2f, 0.5f, 1.0f, 1.5f, 3.0f, 1e30f};
    struct Case {
        int period;
        std::vector<float> slopes;
    };
    std::vector<Case> cases;
    for (int p = 2; p <= 40; ++p) cases.push_back({p, slopes});
    for (int p : {47, 64, 65}) cases.push_back({p, {0.0f, 0.5f, 3.0f, 1e30f}});
    for (int p : {96, 127}) cases.push_back({p, {0.0f, 1.5f}});
    for (const Case &c : cases) {
        const int period = c.period;
        Fills fills(period);
        for (float slope : c.slopes) {
            const std::string label = "P=" + std::to_string(period) + " minSlope=" + std::to_string(slope);
            ASSERT_EQ(fills.Insert(slope), 1) << label;
            std::string errors;
            errors = StderrOf([&] { ASSERT_EQ(fills.LayOut(slope), 1) << label; });
            EXPECT_EQ(errors, "") << label;
            ExpectSamePool(fills.inserted0, fills.laidOut0, label + " tree0");
            ExpectSamePool(fills.inserted1, fills.laidOut1, label + " tree1");
        }
    }
}

TEST(TreeLayoutSlow, SamePoolsAsInsertionAtTheLargestPeriod) {
    Fills fills(252);
    ASSERT_EQ(fills.Insert(0.0f), 1);
    ASSERT_EQ(fills.LayOut(0.0f), 1);
    ExpectSamePool(fills.inserted0, fills.laidOut0, "P=252 tree0");
    ExpectSamePool(fills.inserted1, fills.laidOut1, "P=252 tree1");
}

TEST(TreeLayout, PeriodsThatAreNotLinesPeriodsAreLaidOutAsInserted) {
    // Periods in rotations other than the line's own, periods with a
    // common factor of length and ones, unbalanced ones, and a repeat.
    Fills fills(kLayoutFromPeriod, {"0", "01", "10010", "0011", "0111011", "011", "00101", "01", "1"});
    ASSERT_EQ(fills.Insert(0.0f), 1);
    ASSERT_EQ(fills.LayOut(0.0f), 1);
    ExpectSamePool(fills.inserted0, fills.laidOut0, "tree0");
    ExpectSamePool(fills.inserted1, fills.laidOut1, "tree1");
}

TEST(TreeLayout, PoolsTooSmallAreRefusedAndTheFillInsertsAsBefore) {
    // At a length that the fill lays out, pools one node short of the need,
    // and far too short, make it insert instead, with the texts and
    // truncated trees of insertion.
    const int period = kLayoutFromPeriod;
    Fills exact(period);
    ASSERT_EQ(exact.Insert(0.0f), 1);
    for (long long capacity : {static_cast<long long>(exact.inserted0.count) - 1, 500LL}) {
        Fills fills(period, capacity);
        EXPECT_EQ(fills.LayOut(0.0f), 0) << capacity;
        std::string insertedErrors, filledErrors;
        insertedErrors = StderrOf([&] { EXPECT_EQ(fills.Insert(0.0f), 1); });
        filledErrors = StderrOf(
            [&] { EXPECT_EQ(FillChainCodeTrees(&fills.list, 0.0f, &fills.laidOut0, &fills.laidOut1), 1); });
        EXPECT_NE(insertedErrors, "") << capacity;
        EXPECT_EQ(filledErrors, insertedErrors) << capacity;
        ExpectSamePool(fills.inserted0, fills.laidOut0, "capacity " + std::to_string(capacity));
        ExpectSamePool(fills.inserted1, fills.laidOut1, "capacity " + std::to_string(capacity));
    }
}

TEST(TreeLayout, MissingScratchMemoryFallsBackToInsertionSilently) {
    // Whichever scratch block cannot be had, the work is left to insertion,
    // and the pools come out the same.
    Fills fills(kLayoutFromPeriod);
    ASSERT_EQ(fills.Insert(0.5f), 1);
    int scratchBlocks = 0;
    {
        FailingAllocations counting(0);
        ASSERT_EQ(fills.LayOut(0.5f), 1);
        scratchBlocks = FailingAllocations::requests();
    }
    ASSERT_GE(scratchBlocks, 2);
    for (int failAt = 1; failAt <= scratchBlocks; ++failAt) {
        int result = -1;
        std::string errors;
        {
            FailingAllocations failing(failAt);
            errors = StderrOf([&] { result = FillChainCodeTrees(&fills.list, 0.5f, &fills.laidOut0, &fills.laidOut1); });
        }
        EXPECT_EQ(result, 1) << failAt;
        EXPECT_EQ(errors, "") << failAt;
        ExpectSamePool(fills.inserted0, fills.laidOut0, "failing allocation " + std::to_string(failAt));
        ExpectSamePool(fills.inserted1, fills.laidOut1, "failing allocation " + std::to_string(failAt));
    }
}

TEST(TreeLayout, RefusesListsAndTreesOfDifferentLengths) {
    Fills fills(20);
    fills.laidOut1.period = 21;
    EXPECT_EQ(fills.LayOut(0.0f), 0);
    fills.laidOut1.period = 20;
    fills.list.period = 19;
    EXPECT_EQ(fills.LayOut(0.0f), 0);
}

}  // namespace
}  // namespace extraseg::internal
