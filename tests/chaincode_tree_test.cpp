// Building, filling and releasing the two chain-code trees.
#include "chaincode/chaincode_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "test_support.h"

namespace extraseg::internal {
namespace {

using extraseg::testing::FailingAllocations;
using extraseg::testing::StderrOf;
using extraseg::testing::StoredWindows;
using extraseg::testing::Strings;

// A pair of trees that releases its pools.
struct TreePair {
    // Zeroed trees hold a null pool, which FreeChainCodeTree accepts, so the destructor also works
    // after a Build that failed before it took memory.
    ChainCodeTree tree0{};
    ChainCodeTree tree1{};
    // Runs on the early return of a failed ASSERT too, so the pools are given back whichever way a
    // test body ends.
    ~TreePair() {
        FreeChainCodeTree(&tree0);
        FreeChainCodeTree(&tree1);
    }
    int Build(int period, float minSlope) { return InitChainCodeTree(&tree0, &tree1, period, minSlope); }
};

int Totient(int n) {
    // gcd(1, 1) is 1, so the result for n = 1 is 1; for n = 6 the loop counts 1 and 5 and gives 2.
    int count = 0;
    for (int k = 1; k <= n; ++k) count += std::gcd(k, n) == 1;
    return count;
}

// Balanced strings of length L: 1 + sum over i = 1..L of (L - i + 1) phi(i);
// half of them begin with each code.
long long NodesWithEveryPeriod(int period) {
    // The root stands for the first code, so a tree holds one node per balanced string of length 1
    // to P that begins with its code. For P = 3 the lengths have 2, 4 and 8 balanced strings,
    // halved to 1, 2 and 4: 7 nodes.
    long long nodes = 0;
    for (int length = 1; length <= period; ++length) {
        long long balanced = 1;
        for (int i = 1; i <= length; ++i) balanced += static_cast<long long>(length - i + 1) * Totient(i);
        // Swapping 0 and 1 maps the balanced strings that begin with 0 onto those that begin with
        // 1, so the number is even and the division exact.
        nodes += balanced / 2;
    }
    return nodes;
}

// Every leaf at depth P - 1, every inner node with a child, and every child
// taken from the pool after its parent.
void ExpectWellFormed(const ChainCodeTree &tree) {
    // An explicit stack of nodes with their distance from the root; siblings may come off in
    // either order, since the checks look at one node at a time.
    std::vector<std::pair<const ChainCodeNode *, int>> pending{{&tree.nodes[0], 0}};
    long long reached = 0;
    while (!pending.empty()) {
        // The binding holds a copy of the pair, because pop_back destroys the element on the
        // stack.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        ++reached;
        const bool leaf = node->left == nullptr && node->right == nullptr;
        // A tree into which no window went is a lone root, a leaf at depth 0. That happens to
        // tree0 at P = 4 with minSlope 3.5.
        if (leaf && !(depth == 0 && tree.count == 1)) {
            // A window of P codes has its first code in the root and one edge for each further
            // code, so it ends P - 1 levels down.
            ASSERT_EQ(depth, tree.period - 1);
        }
        for (const ChainCodeNode *child : {node->left, node->right}) {
            if (child == nullptr) continue;
            // Both bounds are checked before the child is pushed, so a stray pointer is never
            // followed. Indices that grow from parent to child also rule out cycles, which is what
            // makes the walk end.
            ASSERT_GT(child - tree.nodes, node - tree.nodes);
            ASSERT_LT(child - tree.nodes, tree.count);
            pending.push_back({child, depth + 1});
        }
    }
    // A node hanging from two parents would be counted twice and one hanging from none not at all.
    EXPECT_EQ(reached, tree.count);
}

TEST(ChainCodeTree, StoredWindowsForSmallPeriodsAndSlopes) {
    struct Case {
        int period;
        float minSlope;
        std::set<std::string> windows0;
        // The root is included: 0101, 0110 and 0111 share the prefixes 0, 01, 010 and 011, so
        // these three windows take 4 + 3 = 7 nodes.
        int count0;
        std::set<std::string> windows1;
        int count1;
    };
    // A period is admitted when its ones per zero reach minSlope. At P = 4, 001 has slope 0.5 and
    // 0111 has slope 3, so 0010 disappears between the rows for 0.5 and 1, and 0111 between those
    // for 3 and 3.5. The period 1 has no zeros and stays in each row, as 1111 or its shorter form.
    const std::vector<Case> cases = {
        {2, 0.0f, Strings({"00", "01"}), 3, Strings({"10", "11"}), 3},
        {3, 0.0f, Strings({"000", "001", "010", "011"}), 7, Strings({"100", "101", "110", "111"}), 7},
        {3, 1.0f, Strings({"010", "011"}), 4, Strings({"101", "110", "111"}), 6},
        {4, 0.0f, Strings({"0000", "0001", "0010", "0100", "0101", "0110", "0111"}), 14,
         Strings({"1000", "1001", "1010", "1011", "1101", "1110", "1111"}), 14},
        {4, 0.5f, Strings({"0010", "0100", "0101", "0110", "0111"}), 11,
         Strings({"1001", "1010", "1011", "1101", "1110", "1111"}), 13},
        {4, 1.0f, Strings({"0101", "0110", "0111"}), 7, Strings({"1010", "1011", "1101", "1110", "1111"}), 11},
        {4, 3.0f, Strings({"0111"}), 4, Strings({"1011", "1101", "1110", "1111"}), 10},
        {4, 3.5f, Strings({"0"}), 1, Strings({"1111"}), 4},
        {4, 1e30f, Strings({"0"}), 1, Strings({"1111"}), 4},
    };
    for (const Case &c : cases) {
        TreePair trees;
        std::string errors;
        // The ASSERT returns from the lambda, not from the test; a text printed by a failed build
        // then shows in the comparison of errors.
        errors = StderrOf([&] { ASSERT_EQ(trees.Build(c.period, c.minSlope), 1); });
        const std::string label = "P=" + std::to_string(c.period) + " minSlope=" + std::to_string(c.minSlope);
        EXPECT_EQ(errors, "") << label;
        EXPECT_EQ(StoredWindows(trees.tree0, '0'), c.windows0) << label;
        EXPECT_EQ(StoredWindows(trees.tree1, '1'), c.windows1) << label;
        EXPECT_EQ(trees.tree0.count, c.count0) << label;
        EXPECT_EQ(trees.tree1.count, c.count1) << label;
        EXPECT_EQ(trees.tree0.period, c.period);
        EXPECT_EQ(trees.tree1.period, c.period);
        ExpectWellFormed(trees.tree0);
        ExpectWellFormed(trees.tree1);
    }
}

// Infinity does not continue the series of steep slopes: 1e30 leaves tree0 with its root alone,
// while infinity counts as no limit, like NaN and negative values.
TEST(ChainCodeTree, NegativeInfiniteAndNanSlopesAdmitEveryPeriod) {
    TreePair reference;
    ASSERT_EQ(reference.Build(6, 0.0f), 1);
    const float inf = std::numeric_limits<float>::infinity();
    for (float slope : {-1.0f, -inf, inf, std::numeric_limits<float>::quiet_NaN()}) {
        TreePair trees;
        ASSERT_EQ(trees.Build(6, slope), 1);
        EXPECT_EQ(StoredWindows(trees.tree0, '0'), StoredWindows(reference.tree0, '0')) << slope;
        EXPECT_EQ(StoredWindows(trees.tree1, '1'), StoredWindows(reference.tree1, '1')) << slope;
        EXPECT_EQ(trees.tree0.count, reference.tree0.count);
        EXPECT_EQ(trees.tree1.count, reference.tree1.count);
    }
}

// The node counts with every period admitted match the count of balanced
// strings computed independently; the pools always suffice.
void ExpectBalancedNodeCounts(int period) {
    // The pools are released at the end of each call, so a loop over periods holds one pair of
    // trees at a time.
    TreePair trees;
    std::string errors;
    errors = StderrOf([&] { ASSERT_EQ(trees.Build(period, 0.0f), 1); });
    EXPECT_EQ(errors, "") << "P=" << period;
    const long long expected = NodesWithEveryPeriod(period);
    EXPECT_EQ(trees.tree0.count, expected) << "P=" << period;
    EXPECT_EQ(trees.tree1.count, expected) << "P=" << period;
    // Strictly less: even with each period admitted a pool keeps spare nodes, for example 14 used
    // of 61 at P = 4.
    EXPECT_LT(trees.tree0.count, trees.tree0.capacity);
}

TEST(ChainCodeTree, NodeCountsMatchBalancedStrings) {
    for (int period = 2; period <= 48; ++period) ExpectBalancedNodeCounts(period);
    for (int period : {64, 74, 100, 128}) ExpectBalancedNodeCounts(period);
}

// A suite name of its own lets a test filter leave this case out. The pool for P = 252 has
// 53960630 nodes; with two 8-byte pointers in a node that is over 860 MB for each tree.
TEST(ChainCodeTreeSlow, NodeCountsMatchBalancedStringsAtTheLargestPeriod) {
    ExpectBalancedNodeCounts(252);
}

TEST(ChainCodeTree, CapacityTable) {
    struct Row {
        int period;
        long long listCapacity;
        long long poolCapacity;
    };
    // Worked for P = 4: the list takes 16 / 3 + 5 = 10 slots, and the pool 7158279 * 256 / 2^29 =
    // 3.41, cut to 3, plus 48 plus 10 = 61 nodes.
    const std::vector<Row> table = {
        {2, 6, 22},       {3, 8, 38},       {4, 10, 61},          {5, 13, 93},
        {8, 26, 256},     {10, 38, 443},    {16, 90, 1651},       {20, 138, 3343},
        {32, 346, 17063}, {64, 1370, 235994}, {74, 1830, 416259}, {100, 3338, 1363343},
        {128, 5466, 3628301}, {252, 21173, 53960630},
    };
    for (const Row &row : table) {
        EXPECT_EQ(PeriodListCapacity(row.period), row.listCapacity) << "P=" << row.period;
        EXPECT_EQ(TreePoolCapacity(row.period), row.poolCapacity) << "P=" << row.period;
    }
    // Exactly floor(P^2/3) + 5 slots, and exactly the truncated value of
    // 7158279/2^29 * P^4 + 3 P^2 + 10 nodes.
    for (long long p = 2; p <= 252; ++p) {
        EXPECT_EQ(PeriodListCapacity(static_cast<int>(p)), p * p / 3 + 5) << "P=" << p;
        // The LL constant makes the whole product 64-bit. At p = 252 it is about 2.9e16, far below
        // the limit, and the shift divides by 2^29 rounding down.
        const long long quartic = (7158279LL * p * p * p * p) >> 29;
        EXPECT_EQ(TreePoolCapacity(static_cast<int>(p)), quartic + 3 * p * p + 10) << "P=" << p;
    }
    // Sizes beyond int are reported as not fitting, never wrapped.
    EXPECT_EQ(PeriodListCapacity(std::numeric_limits<int>::max()), -1);
    // The square of a negative period is positive, so this size is too large in the same way as
    // the one above.
    EXPECT_EQ(PeriodListCapacity(std::numeric_limits<int>::min()), -1);
    // 700^4 * 7158279 / 2^29 is about 3.2e9, more than an int can hold.
    EXPECT_EQ(TreePoolCapacity(700), -1);
}

TEST(ChainCodeTree, CreateReturnsAnExistingChildWithoutTakingANode) {
    std::vector<ChainCodeNode> pool(3);
    // The fields are the pool, the nodes in use, the capacity and the period. One node is in use,
    // the root, and two are free.
    ChainCodeTree tree{pool.data(), 1, 3, 4};
    pool[0] = {nullptr, nullptr};
    ChainCodeNode *left = CreateLeft(&pool[0], &tree);
    // New nodes come from the pool in order, at the index that count had before the call. The
    // ASSERT stops the test before a null child is read.
    ASSERT_EQ(left, &pool[1]);
    EXPECT_EQ(left->left, nullptr);
    EXPECT_EQ(left->right, nullptr);
    EXPECT_EQ(CreateLeft(&pool[0], &tree), left);
    EXPECT_EQ(tree.count, 2);
    ChainCodeNode *right = CreateRight(&pool[0], &tree);
    EXPECT_EQ(right, &pool[2]);
    // The pool is full by now, 3 of 3, and the call still succeeds: an existing child is returned
    // without needing a free node.
    EXPECT_EQ(CreateRight(&pool[0], &tree), right);
    EXPECT_EQ(tree.count, 3);
}

TEST(ChainCodeTree, CreateInAFullPoolWritesItsTextAndChangesNothing) {
    std::vector<ChainCodeNode> pool(2);
    // Count equals capacity, and pool[1] has no children, so both calls below must ask for a node
    // that is not there.
    ChainCodeTree tree{pool.data(), 2, 2, 4};
    pool[0] = {nullptr, nullptr};
    pool[1] = {nullptr, nullptr};
    // Starts as a valid pointer, so the null seen later must have come from the call.
    ChainCodeNode *result = &pool[0];
    std::string errors = StderrOf([&] { result = CreateLeft(&pool[1], &tree); });
    EXPECT_EQ(result, nullptr);
    // The text is compared to the letter, here and for CreateRight, so a change of wording in the
    // library shows up in these tests.
    EXPECT_EQ(errors, "CreateLeft: Not enough memory in chain-code tree.\n");
    errors = StderrOf([&] { result = CreateRight(&pool[1], &tree); });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(errors, "CreateRight: Not enough memor in chain-code tree.\n");
    EXPECT_EQ(pool[1].left, nullptr);
    EXPECT_EQ(pool[1].right, nullptr);
    EXPECT_EQ(tree.count, 2);
}

// Fills a hand-made period list into pools of the given capacities.
struct SmallFill {
    // The trees point into pool0 and pool1, which own the nodes: FreeChainCodeTree must not be
    // called on them, and the trees of a copied SmallFill would still point into the original's
    // pools.
    std::vector<unsigned char> slots;
    ChainCodeList list{};
    std::vector<ChainCodeNode> pool0, pool1;
    ChainCodeTree tree0{}, tree1{};
    SmallFill(int period, const std::vector<std::string> &periods, int capacity0, int capacity1)
        : pool0(static_cast<std::size_t>(capacity0)), pool1(static_cast<std::size_t>(capacity1)) {
        list = extraseg::testing::HandMadeList(period, periods, slots);
        // The count of 5 is a marker. A refused fill must leave it standing, and an accepted one
        // must start again from the root.
        tree0 = {pool0.data(), 5, capacity0, period};
        tree1 = {pool1.data(), 5, capacity1, period};
    }
};

TEST(ChainCodeTree, InsertPeriodPutsEachRotationInTheTreeOfItsFirstCode) {
    SmallFill fill(4, {"011"}, 16, 16);
    // InsertPeriod is called here without FillChainCodeTrees, so the test itself sets up what it
    // builds on: one childless root in each tree.
    fill.tree0.count = 1;
    fill.tree1.count = 1;
    fill.pool0[0] = {nullptr, nullptr};
    fill.pool1[0] = {nullptr, nullptr};
    InsertPeriod(ListSlot(&fill.list, 0), &fill.tree0, &fill.tree1);
    // 011 repeated over four codes reads 0110, 1101 or 1011, depending on where it starts; the
    // first code then picks the tree.
    EXPECT_EQ(StoredWindows(fill.tree0, '0'), Strings({"0110"}));
    EXPECT_EQ(StoredWindows(fill.tree1, '1'), Strings({"1011", "1101"}));
}

TEST(ChainCodeTree, FillRefusesPoolsWithoutRoomForAChild) {
    // Capacity 1 holds the root alone. Each tree is the small one in turn, so a check of just one
    // of them would fail a round.
    for (auto [capacity0, capacity1] : {std::pair{1, 16}, std::pair{16, 1}}) {
        SmallFill fill(4, {"0", "01"}, capacity0, capacity1);
        const ChainCodeTree before0 = fill.tree0, before1 = fill.tree1;
        std::string errors;
        errors = StderrOf([&] { EXPECT_EQ(FillChainCodeTrees(&fill.list, 0.0f, &fill.tree0, &fill.tree1), 0); });
        EXPECT_EQ(errors, "");
        EXPECT_EQ(fill.tree0.count, before0.count);
        EXPECT_EQ(fill.tree1.count, before1.count);
    }
}

// The order of the list matters: 0 comes before 01, so 0000 uses up tree0 and 0101 is the window
// that fails, at its second code, a 1. In the other order the text would come from CreateLeft.
TEST(ChainCodeTree, FillIntoSmallPoolsEndsWindowsEarlyWithOneTextPerFailedCreation) {
    // Windows of 0 and 01 at P = 4: 0000, 0101 into tree0 (7 nodes needed),
    // 1010 and 1111 into tree1 (7 nodes needed). Pools of 4 and 5 nodes.
    SmallFill fill(4, {"0", "01"}, 4, 5);
    int result = 0;
    const std::string errors =
        StderrOf([&] { result = FillChainCodeTrees(&fill.list, 0.0f, &fill.tree0, &fill.tree1); });
    // Windows that were cut short do not make the fill fail; the sole sign of them is the text on
    // stderr.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fill.tree0.count, 4);
    EXPECT_EQ(fill.tree1.count, 5);
    // tree0: 0000 takes 3 nodes; 0101 fails at its first creation.
    // tree1: 1010 takes 3 nodes; 1111 takes 1 and fails at its second.
    EXPECT_EQ(errors,
              "CreateRight: Not enough memor in chain-code tree.\n"
              "CreateRight: Not enough memor in chain-code tree.\n");
    // A pool of capacity k holds the root and at most k - 1 created nodes.
    EXPECT_LE(fill.tree0.count, fill.tree0.capacity);
}

TEST(ChainCodeTree, FreeTwiceOnlyReturnsOne) {
    TreePair trees;
    ASSERT_EQ(trees.Build(4, 0.0f), 1);
    // A copy of the fields, taken for count, capacity and period; its pool pointer is dead after
    // the first release and is not used.
    const ChainCodeTree kept = trees.tree0;
    EXPECT_EQ(FreeChainCodeTree(&trees.tree0), 1);
    EXPECT_EQ(trees.tree0.nodes, nullptr);
    // The null pool left by the first call makes this one a successful no-op. The destructor of
    // TreePair relies on the same when it runs afterwards.
    EXPECT_EQ(FreeChainCodeTree(&trees.tree0), 1);
    EXPECT_EQ(trees.tree0.count, kept.count);
    EXPECT_EQ(trees.tree0.capacity, kept.capacity);
    EXPECT_EQ(trees.tree0.period, kept.period);
}

TEST(ChainCodeTree, BuildFailures) {
    ChainCodeTree tree{};
    // Neither 0 nor 1, so a later 0 must be the function's own answer.
    int result = -1;
    std::string errors = StderrOf([&] { result = InitChainCodeTree(nullptr, &tree, 4, 0.0f); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTree: ptree0 = NULL.");
    errors = StderrOf([&] { result = InitChainCodeTree(&tree, nullptr, 4, 0.0f); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTree: ptree1 = NULL.");
    errors = StderrOf([&] { result = InitChainCodeTree(nullptr, nullptr, 4, 0.0f); });
    // With both pointers null, ptree0 is reported and ptree1 is not mentioned.
    EXPECT_EQ(errors, "InitChainCodeTree: ptree0 = NULL.");

    // Bad periods: the range text after the list was allocated (and
    // released), or the memory text when its size cannot be had.
    struct Case {
        int period;
        const char *errors;
    };
    // 253 needs 64009 / 3 + 5 = 21341 slots, which can be had, so it reaches the range check.
    // 100000 would need 3333333338, more than an int holds, so it stops at the size.
    const std::vector<Case> cases = {
        {1, "CreateChainCodePeriods: Chain-code periode 1 lower than 2.\n"},
        {0, "CreateChainCodePeriods: Chain-code periode 0 lower than 2.\n"},
        {-1, "CreateChainCodePeriods: Chain-code periode -1 lower than 2.\n"},
        {-2, "InitChainCodeTree: Not enough memory.\n"},
        {253, "CreateChainCodePeriods: Chain-code periode 253 higher than 252.\n"},
        {100000, "InitChainCodeTree: Not enough memory.\n"},
        {std::numeric_limits<int>::max(), "InitChainCodeTree: Not enough memory.\n"},
        {std::numeric_limits<int>::min(), "InitChainCodeTree: Not enough memory.\n"},
    };
    for (const Case &c : cases) {
        // The trees point at these local nodes instead of a pool, so a build that released or
        // replaced the old pointer before failing would be noticed.
        ChainCodeNode sentinel0{}, sentinel1{};
        ChainCodeTree tree0{&sentinel0, 7, 8, 9}, tree1{&sentinel1, 7, 8, 9};
        errors = StderrOf([&] { result = InitChainCodeTree(&tree0, &tree1, c.period, 0.0f); });
        EXPECT_EQ(result, 0) << c.period;
        EXPECT_EQ(errors, c.errors) << c.period;
        EXPECT_EQ(tree0.nodes, &sentinel0);  // pools untouched
        EXPECT_EQ(tree1.nodes, &sentinel1);
        // The period is stored even when the build fails, in place of the 9 set above.
        EXPECT_EQ(tree0.period, c.period);
        EXPECT_EQ(tree1.period, c.period);
    }
}

TEST(ChainCodeTree, BuildFailsCleanlyWhenMemoryRunsOut) {
    // Allocations, in order: the period list, the pool of tree0, the pool of tree1.
    struct Case {
        int failAt;
        const char *errors;
        bool tree0HasPool;
    };
    const std::vector<Case> cases = {
        {1, "InitChainCodeTree: Not enough memory.\n", false},
        {2, "InitChainCodeTree: Not enough memory.\n", false},
        {3, "Not enough memory.\n", true},
    };
    for (const Case &c : cases) {
        TreePair trees;
        int result = -1;
        std::string errors;
        {
            // The inner scope ends the forced failure before the checks below, which may allocate
            // memory themselves.
            FailingAllocations failing(c.failAt);
            errors = StderrOf([&] { result = trees.Build(8, 0.0f); });
        }
        EXPECT_EQ(result, 0) << c.failAt;
        EXPECT_EQ(errors, c.errors) << c.failAt;
        // When the second pool fails, tree0 keeps its own, and the caller has to release it; the
        // destructor of TreePair does so here.
        EXPECT_EQ(trees.tree0.nodes != nullptr, c.tree0HasPool) << c.failAt;
        EXPECT_EQ(trees.tree1.nodes, nullptr) << c.failAt;
        // Both capacities are set before the first pool is requested, so they are in place from
        // the second allocation on: 256 for P = 8, as in the capacity table.
        if (c.failAt >= 2) {
            EXPECT_EQ(trees.tree0.capacity, 256);
            EXPECT_EQ(trees.tree1.capacity, 256);
        }
    }
}

}  // namespace
}  // namespace extraseg::internal
