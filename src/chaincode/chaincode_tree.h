// The two chain-code trees: tries of the admitted windows.
//
// A window is a string of P codes read cyclically out of an admitted
// period (or the all-ones window). Its first code picks the tree (tree0 for
// 0, tree1 for 1); its other P - 1 codes are the path from that tree's root
// to a leaf, code 0 following `left` and code 1 following `right`. So a
// walker that enters the root of its first code's tree and follows one child
// per further code stays on admitted code strings.
//
// Nodes come from one pool per tree, allocated once and never moved, in the
// order in which the filling first needs them.
#ifndef EXTRASEG_SRC_CHAINCODE_CHAINCODE_TREE_H
#define EXTRASEG_SRC_CHAINCODE_CHAINCODE_TREE_H

#include "extraseg.h"
#include "period_list.h"

namespace extraseg::internal {

// The child of `node` for code 0 (CreateLeft) or 1 (CreateRight), taken from
// the pool of `tree` if it is missing. Null, with
//   "CreateLeft: Not enough memory in chain-code tree.\n" or
//   "CreateRight: Not enough memor in chain-code tree.\n",
// when it is missing and the pool is full; node then stays unchanged.
ChainCodeNode *CreateLeft(ChainCodeNode *node, ChainCodeTree *tree);
ChainCodeNode *CreateRight(ChainCodeNode *node, ChainCodeTree *tree);

// Inserts every cyclic window of the period in `slot` (length byte, codes)
// into the tree of its first code. The window length is ptree0->period. A
// window whose node creation fails is abandoned; the others go on.
void InsertPeriod(const unsigned char *slot, ChainCodeTree *ptree0, ChainCodeTree *ptree1);

// From this window length on, the fill lays the pools out. Below it the
// trees fit in the caches, and inserting the windows one by one is faster.
constexpr int kLayoutFromPeriod = 64;

// Resets both trees and fills them with the windows of the periods of `list`
// admitted by minSlope, then with the all-ones window. Result 0, with
// nothing changed and nothing printed, when a pool has fewer than 2 nodes;
// else 1. At large periods the pools are laid out from the sorted windows
// (see tree_layout.h), which gives the very pools that insertion gives.
int FillChainCodeTrees(const ChainCodeList *list, float minSlope, ChainCodeTree *ptree0,
                       ChainCodeTree *ptree1);

// The same fill by inserting the windows one by one, period by period.
int InsertChainCodeWindows(const ChainCodeList *list, float minSlope, ChainCodeTree *ptree0,
                           ChainCodeTree *ptree1);

// Builds both trees for window length `period`: generates the period list,
// sizes and allocates one pool per tree and fills them. Result 1 when both
// trees are built, else 0 after one text:
//   "InitChainCodeTree: ptree0 = NULL." / "InitChainCodeTree: ptree1 = NULL."
//   "InitChainCodeTree: Not enough memory.\n" (list buffer or pool of ptree0)
//   "Not enough memory.\n" (pool of ptree1)
//   or the range text of CreateChainCodePeriods.
// Pools that the trees already hold are not released. A tree whose pool was
// not allocated keeps its `nodes` as they were.
int InitChainCodeTree(ChainCodeTree *ptree0, ChainCodeTree *ptree1, int period, float minSlope);

// Releases a tree's pool (if any) and sets `nodes` to null. Always 1.
int FreeChainCodeTree(ChainCodeTree *tree);

// The sizes InitChainCodeTree gives the period list and each pool, or -1
// when the size does not fit in an int: floor(P^2/3) + 5 slots and
// 0.013333334 P^4 + 3 P^2 + 10 nodes for P in 2..252. Both are evaluated in
// double precision from single-precision constants and truncated toward
// zero, so that every period gets the same sizes on every host; the limits
// tests pin the requests they lead to.
long long PeriodListCapacity(int period);
long long TreePoolCapacity(int period);

}  // namespace extraseg::internal

#endif
