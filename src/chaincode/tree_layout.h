// Filling the chain-code trees without walking them.
//
// Inserting window after window walks, for each window, some 200 existing
// nodes before it creates any: at large periods the pools are far larger
// than any cache, so nearly every step of those walks is a cache miss, and
// the walks cost several times what writing the pools does.
//
// The layout that insertion produces is fixed by one number per window:
// the length m of its longest prefix that an earlier window of the same
// tree shares. The window then takes P - m fresh nodes from the end of the
// pool, the prefix of length m + 1 onwards, linked one below the other, and
// hangs the first of them below the node of its length-m prefix. So the
// pools can be written front to back once each window's m and the index of
// that node are known, and those follow from sorting the windows: the
// earlier window sharing the longest prefix is, among the earlier windows,
// a nearest one in sorted order on one side or the other.
#ifndef EXTRASEG_SRC_CHAINCODE_TREE_LAYOUT_H
#define EXTRASEG_SRC_CHAINCODE_TREE_LAYOUT_H

#include "extraseg.h"
#include "period_list.h"

namespace extraseg::internal {

// Fills both trees with the windows of the periods of `list` admitted by
// minSlope, then the all-ones window, leaving exactly the pools, counts and
// links that inserting them one by one in list order leaves. The trees must
// hold pools for windows of length ptree0->period (== list->period), each
// with just its root in use, as a fill's reset leaves them.
//
// Result 1 when both trees are filled. Result 0, with nothing printed, when
// a pool is too small for all its windows or scratch memory is missing; the
// pools are then in no useful state and the caller fills them again by
// insertion (which also reports a full pool the way it should).
int LayOutChainCodeTrees(const ChainCodeList *list, float minSlope, ChainCodeTree *ptree0,
                         ChainCodeTree *ptree1);

}  // namespace extraseg::internal

#endif
