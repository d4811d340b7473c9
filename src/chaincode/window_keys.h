// The windows of one chain-code tree as sortable bit strings.
#ifndef EXTRASEG_SRC_CHAINCODE_WINDOW_KEYS_H
#define EXTRASEG_SRC_CHAINCODE_WINDOW_KEYS_H

#include <cstddef>
#include <cstdint>

#include "chaincode_tree.h"
#include "period_list.h"

namespace extraseg::internal {

constexpr int kKeyWords = 4;  // 256 bits hold a window of up to 252 codes
constexpr int kKeyBits = 64 * kKeyWords;

// A window's codes as one big-endian bit string, code 0 in the top bit of
// bits[0] and zeros after the last code, so that comparing keys word by
// word compares windows code by code.
struct WindowKey {
    std::uint64_t bits[kKeyWords];
    std::uint32_t window;  // its place in insertion order, which breaks ties
};

inline bool KeyBefore(const WindowKey &a, const WindowKey &b) {
    for (int q = 0; q < kKeyWords; ++q) {
        if (a.bits[q] != b.bits[q]) return a.bits[q] < b.bits[q];
    }
    return a.window < b.window;
}

// The number of codes two windows of `period` codes share at their front.
int SharedPrefix(const WindowKey &a, const WindowKey &b, int period);

// The all-ones window is inserted like a period "1" of tree1.
extern const unsigned char kVerticalPeriod[1];

// Calls visit(codes, n) for every period whose windows go into the trees,
// in insertion order: the periods of `list` admitted by minSlope, then the
// all-ones period.
template <typename Visit>
void ForEachInsertedPeriod(const ChainCodeList *list, float minSlope, Visit visit) {
    for (int k = 0; k < list->count; ++k) {
        const unsigned char *slot = ListSlot(list, k);
        // An empty period has no window to insert.
        if (slot[0] != 0 && SlopeAdmits(slot[0], CountOnes(slot), minSlope)) visit(slot + 1, static_cast<int>(slot[0]));
    }
    visit(kVerticalPeriod, 1);
}

// Calls visit(codes, n, start) for every window that begins with
// `firstCode`, in the order in which insertion takes them.
template <typename Visit>
void ForEachWindow(const ChainCodeList *list, float minSlope, int firstCode, Visit visit) {
    ForEachInsertedPeriod(list, minSlope, [&](const unsigned char *codes, int n) {
        for (int start = 0; start < n; ++start) {
            if (codes[start] == firstCode) visit(codes, n, start);
        }
    });
}

// The keys of all `count` windows that begin with `firstCode`, sorted.
// `keys` and `spare` have room for `count` keys and `runs` for count + 1
// entries; the result is `keys` or `spare`, whichever ends up holding the
// sorted keys.
WindowKey *SortedWindowKeys(const ChainCodeList *list, float minSlope, int firstCode, int period,
                            std::uint32_t count, WindowKey *keys, WindowKey *spare, std::uint32_t *runs);

}  // namespace extraseg::internal

#endif
