#include "tree_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../alloc.h"
#include "chaincode_tree.h"
#include "window_keys.h"

namespace extraseg::internal {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// Per window, what the sort found and the writing needs: the node its
// fresh nodes hang below, and its shared prefix length m. It is kept in
// blocks of windows, and the writing of the second tree releases each block
// as soon as it is through with it, so that the plan adds next to nothing to
// the peak that the two finished pools set.
class TreePlan {
public:
    TreePlan() = default;
    TreePlan(const TreePlan &) = delete;
    TreePlan &operator=(const TreePlan &) = delete;
    ~TreePlan() { ReleaseAll(); }

    // Room for `windows` windows; false, holding nothing, if memory is short.
    bool Reserve(std::uint32_t windows) {
        blockCount_ = (windows >> kBlockShift) + 1;
        blocks_ = static_cast<unsigned char **>(Allocate(blockCount_ * sizeof(unsigned char *)));
        if (blocks_ == nullptr) return false;
        for (std::uint32_t b = 0; b < blockCount_; ++b) blocks_[b] = nullptr;
        for (std::uint32_t b = 0; b < blockCount_; ++b) {
            blocks_[b] = static_cast<unsigned char *>(Allocate(kBlockWindows * kEntryBytes));
            if (blocks_[b] == nullptr) {
                ReleaseAll();
                return false;
            }
        }
        return true;
    }

    std::uint32_t &attach(std::uint32_t w) const {
        return reinterpret_cast<std::uint32_t *>(blocks_[w >> kBlockShift])[w & kBlockMask];
    }
    unsigned char &shared(std::uint32_t w) const {
        return blocks_[w >> kBlockShift][kBlockWindows * sizeof(std::uint32_t) + (w & kBlockMask)];
    }

    // Called after the last use of window w's entries.
    void Used(std::uint32_t w) {
        if ((w & kBlockMask) == kBlockMask) {
            Release(blocks_[w >> kBlockShift]);
            blocks_[w >> kBlockShift] = nullptr;
        }
    }

private:
    static constexpr int kBlockShift = 16;
    static constexpr std::uint32_t kBlockWindows = std::uint32_t{1} << kBlockShift;
    static constexpr std::uint32_t kBlockMask = kBlockWindows - 1;
    static constexpr std::size_t kEntryBytes = sizeof(std::uint32_t) + 1;

    void ReleaseAll() {
        if (blocks_ == nullptr) return;
        for (std::uint32_t b = 0; b < blockCount_; ++b) {
            if (blocks_[b] != nullptr) Release(blocks_[b]);
        }
        Release(blocks_);
        blocks_ = nullptr;
    }

    unsigned char **blocks_ = nullptr;
    std::uint32_t blockCount_ = 0;
};

// Keeps, for every window w, the longer of its prefixes shared with `near`,
// an earlier window, in plan.shared(w), and that window in plan.attach(w).
void KeepLonger(const TreePlan &plan, const WindowKey &key, const WindowKey &near, int period) {
    const int shared = SharedPrefix(near, key, period);
    if (shared > plan.shared(key.window)) {
        plan.shared(key.window) = static_cast<unsigned char>(shared);
        plan.attach(key.window) = near.window;
    }
}

// For every window, m and the node of its length-m prefix, from the sorted
// keys. `stack` and `firstFresh` hold `count` entries each.
// Returns the number of nodes the tree needs, root included.
long long PlanTree(const WindowKey *keys, std::uint32_t count, int period, std::uint32_t *stack,
                   std::uint32_t *firstFresh, const TreePlan &plan) {
    for (std::uint32_t w = 0; w < count; ++w) plan.shared(w) = 0;

    // The earlier window sharing the longest prefix with a window is the
    // nearest earlier window before it or after it in sorted order: the
    // nearest smaller window index on either side, which one pass each way
    // with a stack finds in sorted order.
    std::uint32_t depth = 0;
    for (std::uint32_t r = 0; r < count; ++r) {
        while (depth > 0 && keys[stack[depth - 1]].window > keys[r].window) --depth;
        if (depth > 0) KeepLonger(plan, keys[r], keys[stack[depth - 1]], period);
        stack[depth++] = r;
    }
    depth = 0;
    for (std::uint32_t r = count; r-- > 0;) {
        while (depth > 0 && keys[stack[depth - 1]].window > keys[r].window) --depth;
        if (depth > 0) KeepLonger(plan, keys[r], keys[stack[depth - 1]], period);
        stack[depth++] = r;
    }

    // In insertion order, each window's fresh nodes follow those of the
    // windows before it. The node of its length-m prefix was made by the
    // first window that had that prefix: the partner, or, when the partner
    // itself found that prefix already there, the window that made the
    // partner's own attachment node, and so on back.
    std::uint32_t *maker = stack;  // per window: the window that made its attachment node
    long long nodes = 1;
    for (std::uint32_t w = 0; w < count; ++w) {
        const int m = std::max<int>(plan.shared(w), 1);
        std::uint32_t node = 0;  // the root stands for every prefix of length 1
        maker[w] = kNone;
        if (m > 1) {
            std::uint32_t x = plan.attach(w);
            while (plan.shared(x) >= m) x = maker[x];
            maker[w] = x;
            node = firstFresh[x] + static_cast<std::uint32_t>(m - plan.shared(x) - 1);
        }
        plan.shared(w) = static_cast<unsigned char>(m);
        plan.attach(w) = node;
        // Beyond every pool index: the caller refuses the plan then.
        firstFresh[w] = nodes > INT32_MAX ? kNone : static_cast<std::uint32_t>(nodes);
        nodes += period - m;
    }
    return nodes;
}

// Writes the pool from the plan: each window's fresh nodes one below the
// other, the first hung below its attachment node.
// When `releaseAsUsed` is set, the plan's blocks go as they are used.
void WriteTree(const ChainCodeList *list, float minSlope, int firstCode, TreePlan &plan, bool releaseAsUsed,
               ChainCodeTree *tree) {
    const int period = tree->period;
    ChainCodeNode *nodes = tree->nodes;
    ChainCodeNode *fresh = nodes + 1;
    // The period repeated over n + period codes, so that every window is a
    // run of it.
    unsigned char run[2 * kKeyBits];
    const unsigned char *runOf = nullptr;
    std::uint32_t window = 0;
    ForEachWindow(list, minSlope, firstCode, [&](const unsigned char *codes, int n, int start) {
        if (codes != runOf) {
            runOf = codes;
            for (int i = 0, j = 0; i < n + period; ++i) {
                run[i] = codes[j];
                if (++j == n) j = 0;
            }
        }
        const unsigned char *code = run + start;  // code[j]: the window's code j
        const int m = plan.shared(window);
        ChainCodeNode *parent = nodes + plan.attach(window);
        if (releaseAsUsed) plan.Used(window);
        ++window;
        if (m >= period) return;  // a repeated window makes nothing
        (code[m] != 0 ? parent->right : parent->left) = fresh;
        for (int length = m + 1; length < period; ++length, ++fresh) {
            ChainCodeNode *next = fresh + 1;
            const bool one = code[length] != 0;
            fresh->left = one ? nullptr : next;
            fresh->right = one ? next : nullptr;
        }
        fresh->left = nullptr;  // the leaf
        fresh->right = nullptr;
        ++fresh;
    });
    tree->count = static_cast<int>(fresh - nodes);
}

std::uint32_t CountWindows(const ChainCodeList *list, float minSlope, int firstCode) {
    long long windows = 0;
    ForEachWindow(list, minSlope, firstCode, [&](const unsigned char *, int, int) { ++windows; });
    return windows >= INT32_MAX ? kNone : static_cast<std::uint32_t>(windows);
}

}  // namespace

int LayOutChainCodeTrees(const ChainCodeList *list, float minSlope, ChainCodeTree *ptree0,
                         ChainCodeTree *ptree1) {
    const int period = ptree0->period;
    if (period < 2 || period > kKeyBits || list->period != period || ptree1->period != period) return 0;
    const std::uint32_t counts[2] = {CountWindows(list, minSlope, 0), CountWindows(list, minSlope, 1)};
    if (counts[0] == kNone || counts[1] == kNone) return 0;
    const std::size_t most = std::max(counts[0], counts[1]);

    // One set of scratch serves both trees, so that its pages are faulted
    // in once. The sort's part goes before the second pool is written, and
    // the plan goes while it is: the pools alone set the peak.
    TreePlan plan;
    if (!plan.Reserve(static_cast<std::uint32_t>(most))) return 0;
    void *sortBlock = Allocate(most * 2 * sizeof(WindowKey) + (most + 1) * 2 * sizeof(std::uint32_t));
    if (sortBlock == nullptr) return 0;
    auto *keys = static_cast<WindowKey *>(sortBlock);
    auto *spare = keys + most;
    auto *stack = reinterpret_cast<std::uint32_t *>(spare + most);  // also the runs of the sort

    int result = 1;
    for (int firstCode = 0; firstCode < 2 && result == 1; ++firstCode) {
        ChainCodeTree *tree = firstCode == 0 ? ptree0 : ptree1;
        const std::uint32_t count = counts[firstCode];
        long long nodes = 1;  // a tree without windows keeps its root alone
        if (count > 0) {
            const WindowKey *sorted =
                SortedWindowKeys(list, minSlope, firstCode, period, count, keys, spare, stack);
            nodes = PlanTree(sorted, count, period, stack, stack + most + 1, plan);
        }
        if (firstCode == 1) {
            Release(sortBlock);
            sortBlock = nullptr;
        }
        if (nodes > tree->capacity) {
            result = 0;
        } else if (count > 0) {
            WriteTree(list, minSlope, firstCode, plan, firstCode == 1, tree);
        }
    }
    if (sortBlock != nullptr) Release(sortBlock);
    return result;
}

}  // namespace extraseg::internal
