#include "window_keys.h"

#include <algorithm>
#include <numeric>

#include "../bits.h"

namespace extraseg::internal {

const unsigned char kVerticalPeriod[1] = {1};

namespace {

// The inverse of k modulo n, for k and n coprime (0 when n is 1).
int InverseModulo(int k, int n) {
    int r0 = n, r1 = k % n, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const int q = r0 / r1;
        std::swap(r0, r1);
        r1 -= q * r0;
        std::swap(t0, t1);
        t1 -= q * t0;
    }
    return ((t0 % n) + n) % n;
}

// Writes the keys of one period's windows that begin with `firstCode`, in
// sorted order, and returns how many there are. The window at start s is
// the digital line of slope k/n (k codes 1) at phase (s k mod n) / n, and a
// line's windows rise in sorted order with its phase; those that begin
// with 1 are the phases from n - k on. `windowBase` is the insertion index
// of the period's first such window. Sets `sorted` to false when the keys
// are not in order after all (a period that is not a line's).
std::uint32_t PeriodKeys(const unsigned char *codes, int n, int firstCode, int period,
                         const std::uint64_t *lastWordMask, std::uint32_t windowBase, WindowKey *out,
                         bool &sorted) {
    // The period repeated over n + period codes holds every window as a run
    // of bits; one spare word keeps the shifted reads in bounds.
    constexpr int kRunWords = (2 * kKeyBits) / 64 + 1;
    std::uint64_t run[kRunWords] = {};
    for (int i = 0, j = 0; i < n + period; ++i) {
        if (codes[j] != 0) run[i / 64] |= std::uint64_t{1} << (63 - i % 64);
        if (++j == n) j = 0;
    }
    // Insertion index of each start among the period's windows of this tree.
    std::uint32_t before[kKeyBits];
    int ones = 0;
    std::uint32_t taken = 0;
    for (int s = 0; s < n; ++s) {
        before[s] = taken;
        taken += codes[s] == firstCode;
        ones += codes[s];
    }
    auto write = [&](std::uint32_t k, int start) {
        WindowKey &key = out[k];
        for (int q = 0; q < kKeyWords; ++q) {
            const int offset = start + 64 * q;
            const int word = offset / 64;
            const int shift = offset % 64;
            const std::uint64_t bits =
                shift == 0 ? run[word] : (run[word] << shift) | (run[word + 1] >> (64 - shift));
            key.bits[q] = bits & lastWordMask[q];
        }
        key.window = windowBase + before[start];
    };
    bool phases = std::gcd(ones, n) == 1;
    if (phases) {
        const int step = InverseModulo(ones, n);  // start of the next phase
        const int firstPhase = firstCode == 0 ? 0 : n - ones;
        int start = static_cast<int>((static_cast<long long>(firstPhase) * step) % n);
        for (std::uint32_t k = 0; k < taken && phases; ++k) {
            // Distinct starts, all of this tree: then they are all of them.
            phases = codes[start] == firstCode;
            write(k, start);
            if (k > 0 && !KeyBefore(out[k - 1], out[k])) sorted = false;
            start += step;
            if (start >= n) start -= n;
        }
    }
    if (!phases) {
        // Not a digital line's period: every start in turn, for the plain sort.
        std::uint32_t k = 0;
        for (int start = 0; start < n; ++start) {
            if (codes[start] == firstCode) write(k++, start);
        }
        sorted = false;
    }
    return taken;
}

// Merges neighbouring sorted runs pairwise until one is left.
WindowKey *MergeRuns(WindowKey *from, WindowKey *to, std::uint32_t *runs, std::uint32_t runCount) {
    while (runCount > 1) {
        std::uint32_t merged = 0;
        for (std::uint32_t i = 0; i < runCount; i += 2) {
            const std::uint32_t low = runs[i];
            const std::uint32_t middle = runs[std::min(i + 1, runCount)];
            const std::uint32_t high = runs[std::min(i + 2, runCount)];
            std::merge(from + low, from + middle, from + middle, from + high, to + low, KeyBefore);
            runs[merged++] = low;
        }
        runs[merged] = runs[runCount];
        runCount = merged;
        std::swap(from, to);
    }
    return from;
}

}  // namespace

int SharedPrefix(const WindowKey &a, const WindowKey &b, int period) {
    for (int q = 0; q < kKeyWords; ++q) {
        const std::uint64_t differ = a.bits[q] ^ b.bits[q];
        if (differ != 0) return std::min(64 * q + 63 - HighestBit(differ), period);
    }
    return period;
}

WindowKey *SortedWindowKeys(const ChainCodeList *list, float minSlope, int firstCode, int period,
                            std::uint32_t count, WindowKey *keys, WindowKey *spare, std::uint32_t *runs) {
    std::uint64_t lastWordMask[kKeyWords];
    for (int q = 0; q < kKeyWords; ++q) {
        const int bitsInWord = std::clamp(period - 64 * q, 0, 64);
        lastWordMask[q] = bitsInWord == 0 ? 0 : ~std::uint64_t{0} << (64 - bitsInWord);
    }
    // Each period gives one sorted run; merging them sorts all.
    std::uint32_t made = 0;
    std::uint32_t runCount = 0;
    bool sorted = true;
    ForEachInsertedPeriod(list, minSlope, [&](const unsigned char *codes, int n) {
        const std::uint32_t taken =
            PeriodKeys(codes, n, firstCode, period, lastWordMask, made, keys + made, sorted);
        if (taken == 0) return;
        runs[runCount++] = made;
        made += taken;
    });
    runs[runCount] = made;
    if (!sorted || made != count) {
        // Not the lines they should be: sort them the plain way.
        std::sort(keys, keys + made, KeyBefore);
        return keys;
    }
    return MergeRuns(keys, spare, runs, runCount);
}

}  // namespace extraseg::internal
