/*
 * Builds two binary trees of chain-code windows, ptree0 for those that begin with code 0 and
 * ptree1 for those that begin with 1; below the root, left is a 0 and right a 1. InitChainCodeTree
 * generates a temporary list of periods, allocates one node pool per tree and fills both through
 * FillChainCodeTrees. Nodes are handed out in order from the pool and never freed singly;
 * FreeChainCodeTree returns the whole pool.
 */
#include "chaincode_tree.h"

#include <cstddef>
#include <cstdint>

#include "../alloc.h"
#include "../diagnostics.h"
#include "tree_layout.h"

namespace extraseg::internal {

namespace {

// Sizes beyond this are refused before any allocation is tried.
constexpr long long kLargestBuffer = PTRDIFF_MAX;
constexpr double kIntLimit = 2147483648.0;  // 2^31

// Gives -1 for a value that is negative, NaN or at least 2^31, so that the caller can refuse the
// size before allocating.
long long TruncateToInt(double value) {
    if (!(value < kIntLimit) || value < 0.0) return -1;
    return static_cast<long long>(value);
}

// Does not check the bound: count must be below capacity. The children are cleared because the
// pool comes uninitialised.
ChainCodeNode *TakeNode(ChainCodeTree *tree) {
    ChainCodeNode *node = &tree->nodes[tree->count++];
    node->left = nullptr;
    node->right = nullptr;
    return node;
}

void ResetTree(ChainCodeTree *tree) {
    tree->count = 0;
    TakeNode(tree);
}

}  // namespace

// Period 10 gives 100 / 3 + 5 = 38.33, so 38 slots.
long long PeriodListCapacity(int period) {
    const float p = static_cast<float>(period);
    const double third = 0.33333334f;
    const double five = 5.0f;
    return TruncateToInt(static_cast<double>(p) * p * third + five);
}

// About P^4 / 75 + 3 P^2 + 10 nodes for each tree: period 10 gives 133.33 + 300 + 10, so 443.
// Period 633 still fits an int, 634 gives -1.
long long TreePoolCapacity(int period) {
    const float p = static_cast<float>(period);
    const double quartic = 0.013333334f;
    const double three = 3.0f;
    const double ten = 10.0f;
    return TruncateToInt(((static_cast<double>(p) * p * quartic + three) * p) * p + ten);
}

// An existing child is reused, so windows with a common beginning share its nodes. Null means the
// pool is full.
ChainCodeNode *CreateLeft(ChainCodeNode *node, ChainCodeTree *tree) {
    if (node->left != nullptr) return node->left;
    if (tree->count >= tree->capacity) {
        WriteText("CreateLeft: Not enough memory in chain-code tree.\n");
        return nullptr;
    }
    node->left = TakeNode(tree);
    return node->left;
}

ChainCodeNode *CreateRight(ChainCodeNode *node, ChainCodeTree *tree) {
    if (node->right != nullptr) return node->right;
    if (tree->count >= tree->capacity) {
        WriteText("CreateRight: Not enough memor in chain-code tree.\n");
        return nullptr;
    }
    node->right = TakeNode(tree);
    return node->right;
}

// Inserts the window that starts at each position of one period, whose length is slot[0]. With
// codes 0 0 1 and a window length of 5, the windows are 00100, 01001 and 10010: the first two go
// into ptree0, the last into ptree1. The root stands for the first code, so each window descends
// four levels.
void InsertPeriod(const unsigned char *slot, ChainCodeTree *ptree0, ChainCodeTree *ptree1) {
    const int n = slot[0];
    const unsigned char *codes = slot + 1;
    const int windowLength = ptree0->period;
    for (int start = 0; start < n; ++start) {
        ChainCodeTree *tree = codes[start] ? ptree1 : ptree0;
        ChainCodeNode *node = &tree->nodes[0];
        int i = start;
        for (int j = 1; j < windowLength && node != nullptr; ++j) {
            if (++i == n) i = 0;  // windows longer than the period repeat it
            node = codes[i] ? CreateRight(node, tree) : CreateLeft(node, tree);
        }
    }
}

int InsertChainCodeWindows(const ChainCodeList *list, float minSlope, ChainCodeTree *ptree0,
                           ChainCodeTree *ptree1) {
    if (ptree0->capacity < 2) return 0;
    if (ptree1->capacity < 2) return 0;
    ResetTree(ptree0);
    ResetTree(ptree1);
    for (int k = 0; k < list->count; ++k) {
        const unsigned char *slot = ListSlot(list, k);
        if (SlopeAdmits(slot[0], CountOnes(slot), minSlope)) InsertPeriod(slot, ptree0, ptree1);
    }

    // The vertical line has no generated period: its window of P ones is
    // always admitted.
    ChainCodeNode *node = &ptree1->nodes[0];
    // The root is already the first one, so a period of 5 takes four steps.
    for (int j = 1; j < list->period && node != nullptr; ++j) node = CreateRight(node, ptree1);
    return 1;
}

int FillChainCodeTrees(const ChainCodeList *list, float minSlope, ChainCodeTree *ptree0,
                       ChainCodeTree *ptree1) {
    if (ptree0->capacity < 2) return 0;
    if (ptree1->capacity < 2) return 0;
    if (ptree0->period >= kLayoutFromPeriod) {
        ResetTree(ptree0);
        ResetTree(ptree1);
        // A 0 here is not final: InsertChainCodeWindows resets both trees and builds them afresh
        // from the same list.
        if (LayOutChainCodeTrees(list, minSlope, ptree0, ptree1)) return 1;
    }
    return InsertChainCodeWindows(list, minSlope, ptree0, ptree1);
}

// Returns 1 when the trees are filled, else 0. The node pointers are overwritten without a
// release, so a tree that already holds a pool must go through FreeChainCodeTree first.
int InitChainCodeTree(ChainCodeTree *ptree0, ChainCodeTree *ptree1, int period, float minSlope) {
    if (ptree0 == nullptr) {
        WriteText("InitChainCodeTree: ptree0 = NULL.");
        return 0;
    }
    if (ptree1 == nullptr) {
        WriteText("InitChainCodeTree: ptree1 = NULL.");
        return 0;
    }
    ChainCodeList list{};
    ptree0->period = period;
    list.period = period;
    ptree1->period = period;
    list.count = 0;

    // The list is sized before the period range is checked (the check is
    // the generator's), so an absurd period fails here on its size.
    const long long listCapacity = PeriodListCapacity(period);
    const long long slotBytes = static_cast<long long>(period) + 1;
    const long long listBytes = listCapacity * slotBytes;
    void *listBuffer = nullptr;
    if (listCapacity >= 0 && slotBytes >= 0 && listBytes <= kLargestBuffer) {
        // A zero-byte request (period -1) still gets a real block, so that
        // the generator, not the allocator, reports the bad period.
        listBuffer = Allocate(listBytes > 0 ? static_cast<std::size_t>(listBytes) : 1);
    }
    if (listBuffer == nullptr) {
        WriteText("InitChainCodeTree: Not enough memory.\n");
        return 0;
    }
    list.slots = static_cast<unsigned char *>(listBuffer);
    list.capacity = static_cast<int>(listCapacity);

    if (CreateChainCodePeriods(nullptr, &list) == 0) {
        Release(listBuffer);
        return 0;
    }

    const long long poolCapacity = TreePoolCapacity(period);
    const long long poolBytes = poolCapacity * static_cast<long long>(sizeof(ChainCodeNode));
    ptree0->capacity = static_cast<int>(poolCapacity);
    ptree1->capacity = static_cast<int>(poolCapacity);
    const bool poolSizeFits = poolCapacity >= 0 && poolBytes <= kLargestBuffer;

    ptree0->nodes = poolSizeFits
                        ? static_cast<ChainCodeNode *>(Allocate(static_cast<std::size_t>(poolBytes)))
                        : nullptr;
    if (ptree0->nodes == nullptr) {
        WriteText("InitChainCodeTree: Not enough memory.\n");
        Release(listBuffer);
        return 0;
    }
    ptree1->nodes = static_cast<ChainCodeNode *>(Allocate(static_cast<std::size_t>(poolBytes)));
    if (ptree1->nodes == nullptr) {
        WriteText("Not enough memory.\n");
        Release(listBuffer);
        return 0;
    }

    const int filled = FillChainCodeTrees(&list, minSlope, ptree0, ptree1);
    Release(listBuffer);
    return filled;
}

// nodes must be null or a pool from Allocate; an InitChainCodeTree that fails early leaves it as
// the caller set it. Clearing it makes a second call harmless.
int FreeChainCodeTree(ChainCodeTree *tree) {
    if (tree->nodes != nullptr) Release(tree->nodes);
    tree->nodes = nullptr;
    return 1;
}

}  // namespace extraseg::internal
