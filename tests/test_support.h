// Helpers shared by the library's tests: capturing the standard error
// stream, making chosen allocations fail, and reading trees back as sets of
// code strings.
#ifndef EXTRASEG_TESTS_TEST_SUPPORT_H
#define EXTRASEG_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "alloc.h"
#include "chaincode/period_list.h"
#include "extraseg.h"

namespace extraseg::testing {

// Runs `action` and returns everything it wrote to standard error.
template <typename Action>
std::string StderrOf(Action &&action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
}

// While alive, the allocation numbered `failAt` (1 = the next one) and, if
// `failAll` is set, every one after it returns null. Counts every request.
class FailingAllocations {
public:
    explicit FailingAllocations(int failAt, bool failAll = false) {
        state().failAt = failAt;
        state().failAll = failAll;
        state().requests = 0;
        internal::allocateHook = &Allocate;
    }
    ~FailingAllocations() { internal::allocateHook = std::malloc; }
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;

    static int requests() { return state().requests; }

private:
    // Worker threads of the parallel scan allocate too.
    struct State {
        int failAt = 0;
        bool failAll = false;
        std::atomic<int> requests{0};
    };
    static State &state() {
        static State s;
        return s;
    }
    static void *Allocate(std::size_t bytes) {
        const int number = ++state().requests;
        if (number == state().failAt || (state().failAll && number > state().failAt)) return nullptr;
        return std::malloc(bytes);
    }
};

// Every root-to-leaf code string of a tree whose root stands for `rootCode`,
// with the root's code in front. Only nodes of depth < maxDepth are
// expanded, so linked trees can be read too.
inline void CollectLeaves(const ChainCodeNode *node, std::string &prefix, int maxDepth,
                          std::set<std::string> &out) {
    const int depth = static_cast<int>(prefix.size()) - 1;
    if (depth >= maxDepth || (node->left == nullptr && node->right == nullptr)) {
        out.insert(prefix);
        return;
    }
    if (node->left != nullptr) {
        prefix.push_back('0');
        CollectLeaves(node->left, prefix, maxDepth, out);
        prefix.pop_back();
    }
    if (node->right != nullptr) {
        prefix.push_back('1');
        CollectLeaves(node->right, prefix, maxDepth, out);
        prefix.pop_back();
    }
}

inline std::set<std::string> StoredWindows(const ChainCodeTree &tree, char rootCode) {
    std::set<std::string> out;
    std::string prefix(1, rootCode);
    CollectLeaves(&tree.nodes[0], prefix, tree.period - 1, out);
    return out;
}

inline std::set<std::string> Strings(std::initializer_list<const char *> items) {
    return std::set<std::string>(items.begin(), items.end());
}

// The node reached by `codes` (first code picks the tree), or null.
inline const ChainCodeNode *Walk(const ChainCodeTree &tree0, const ChainCodeTree &tree1,
                                 const std::string &codes) {
    const ChainCodeNode *node = codes[0] == '1' ? &tree1.nodes[0] : &tree0.nodes[0];
    for (std::size_t i = 1; i < codes.size() && node != nullptr; ++i)
        node = codes[i] == '1' ? node->right : node->left;
    return node;
}

// Number of codes of `codes` that a walk follows before it stops.
inline std::size_t FollowedLength(const ChainCodeTree &tree0, const ChainCodeTree &tree1,
                                  const std::string &codes) {
    const ChainCodeNode *node = codes[0] == '1' ? &tree1.nodes[0] : &tree0.nodes[0];
    std::size_t followed = 1;
    for (std::size_t i = 1; i < codes.size(); ++i) {
        node = codes[i] == '1' ? node->right : node->left;
        if (node == nullptr) break;
        ++followed;
    }
    return followed;
}

// A period list of window length `period` holding the given periods (code
// strings such as "011"), in `slots`, which the caller keeps alive.
inline internal::ChainCodeList HandMadeList(int period, const std::vector<std::string> &periods,
                                            std::vector<unsigned char> &slots) {
    slots.assign(periods.size() * static_cast<std::size_t>(period + 1), 0);
    internal::ChainCodeList list{slots.data(), static_cast<int>(periods.size()), static_cast<int>(periods.size()),
                                 period};
    for (std::size_t k = 0; k < periods.size(); ++k) {
        unsigned char *slot = internal::ListSlot(&list, static_cast<int>(k));
        slot[0] = static_cast<unsigned char>(periods[k].size());
        for (std::size_t i = 0; i < periods[k].size(); ++i) slot[i + 1] = static_cast<unsigned char>(periods[k][i] - '0');
    }
    return list;
}

}  // namespace extraseg::testing

#endif
