#include "curve_linking.h"

#include "../diagnostics.h"

namespace extraseg::internal {

namespace {

// Byte 0 holds the tree's code and bytes 1 .. P - 1 the path to a leaf; the
// largest window length is 252.
constexpr int kPathBufferBytes = 256;

}  // namespace

ChainCodeNode *FindNode(ChainCodeTree *ptree0, ChainCodeTree *ptree1, const unsigned char *codes, int length) {
    ChainCodeNode *node = codes[0] ? &ptree1->nodes[0] : &ptree0->nodes[0];
    for (int i = 1; i < length && node != nullptr; ++i) node = codes[i] ? node->right : node->left;
    return node;
}

int GoTree(unsigned char *path, int depth, ChainCodeNode *node, ChainCodeTree *ptree0, ChainCodeTree *ptree1) {
    const int period = ptree0->period;
    if (depth == period - 1) {
        // A leaf: path points at byte P, bytes 1 .. P - 1 are its window
        // without the first code, which is where the window slides to.
        const ChainCodeNode *next = FindNode(ptree0, ptree1, path - (period - 1), period - 1);
        if (next == nullptr) {
            WriteText("GoTree: Bad tree for searching curves.");
            node->left = nullptr;
            node->right = nullptr;
            return 0;
        }
        node->left = next->left;
        node->right = next->right;
        return 1;
    }
    int linked = 1;
    if (node->left != nullptr) {
        *path = 0;
        linked &= GoTree(path + 1, depth + 1, node->left, ptree0, ptree1);
    }
    if (node->right != nullptr) {
        *path = 1;
        linked &= GoTree(path + 1, depth + 1, node->right, ptree0, ptree1);
    }
    return linked;
}

int LinkLeaves(ChainCodeTree *ptree0, ChainCodeTree *ptree1) {
    if (ptree0 == nullptr) {
        WriteText("InitChainCodeTreeForCurves: ptree0 = NULL.");
        return 0;
    }
    if (ptree1 == nullptr) {
        WriteText("InitChainCodeTreeForCurves: ptree1 = NULL.");
        return 0;
    }
    unsigned char path[kPathBufferBytes] = {};
    // A tree0 that stores no window keeps its bare root: no stored window
    // begins with code 0, so nothing needs to link into it.
    path[0] = 0;
    int linked = GoTree(path + 1, 0, &ptree0->nodes[0], ptree0, ptree1);
    path[0] = 1;
    linked &= GoTree(path + 1, 0, &ptree1->nodes[0], ptree0, ptree1);
    return linked;
}

}  // namespace extraseg::internal

extern "C" int InitChainCodeTreeForCurves(ExtraSeg *seg) {
    // Trees without pools were never built or are released; a window
    // length outside 2 .. 252 cannot come from a successful build.
    // Shared trees belong to another record, whose other sharers may be
    // scanning them right now. A set tracer means the call comes from the
    // callback of a scan of this very record.
    if (seg == nullptr || seg->tree0.nodes == nullptr || seg->tree1.nodes == nullptr || seg->tree0.period < 2 ||
        seg->tree0.period > 252 || seg->sharesTrees || seg->tracer != TRACE_NONE) {
        extraseg::internal::WriteText("InitChainCodeTreeForCurves: Bad input parameters.\n");
        return 0;
    }
    return extraseg::internal::LinkLeaves(&seg->tree0, &seg->tree1);
}
