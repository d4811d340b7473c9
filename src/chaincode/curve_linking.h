// Curve linking: turns the two tries of windows into a closed automaton
// over sliding windows.
//
// The leaf of window w1 w2 ... wP gets as its child for code b the leaf of
// w2 ... wP b, when that window is stored. A walk can then go on for as
// long as every P consecutive codes form a stored window: each stretch of P
// codes is a digital straight piece, while the whole path may bend.
//
// Leaves are found by their depth (P - 1), not by their missing children,
// so linking trees a second time finds the same links again and changes
// nothing. Only the children of leaves are written; no node is created.
#ifndef EXTRASEG_SRC_CHAINCODE_CURVE_LINKING_H
#define EXTRASEG_SRC_CHAINCODE_CURVE_LINKING_H

#include "extraseg.h"

namespace extraseg::internal {

// Links the leaves of both trees (what InitChainCodeTreeForCurves does to a
// record's trees). Result 1 when every leaf was linked; 0 when a pointer
// is null ("InitChainCodeTreeForCurves: ptree0 = NULL." or
// "... ptree1 = NULL.", no line end, nothing changed) or when a leaf's
// continuation was not found in the trees ("GoTree: Bad tree for searching
// curves.", once per such leaf, which then keeps no children; the other
// leaves are still linked). The window length is ptree0->period, 2 to 252.
int LinkLeaves(ChainCodeTree *ptree0, ChainCodeTree *ptree1);

// Depth-first walk below `node`, which lies at `depth`, code 0 before code
// 1. `path` is the byte of the path buffer that receives the code of a step
// leaving `node`; bytes 0 .. depth before it hold the codes that lead here,
// the tree's own code first. Result 0 when a leaf below could not be linked.
int GoTree(unsigned char *path, int depth, ChainCodeNode *node, ChainCodeTree *ptree0, ChainCodeTree *ptree1);

// The node of a code string (its first code picks the tree), or null when
// the string leaves the trees. `length` is at least 1.
ChainCodeNode *FindNode(ChainCodeTree *ptree0, ChainCodeTree *ptree1, const unsigned char *codes, int length);

}  // namespace extraseg::internal

#endif
