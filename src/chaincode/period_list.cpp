#include "period_list.h"

#include "../diagnostics.h"

namespace extraseg::internal {

namespace {

constexpr int kLowestPeriod = 2;
constexpr int kHighestPeriod = 252;

// Appends the replacement of each source code; `expanded` is the code that
// becomes the pair 0 1, the other code stays as it is.
int Substitute(const unsigned char *source, int period, unsigned char *destination,
               unsigned char expanded) {
    const int n = source[0];
    int length = 0;
    for (int i = 1; i <= n; ++i) {
        const unsigned char code = source[i];
        if (code == expanded) {
            if (length + 2 > period) return 0;
            destination[1 + length++] = 0;
            destination[1 + length++] = 1;
        } else {
            if (length + 1 > period) return 0;
            destination[1 + length++] = code;
        }
    }
    destination[0] = static_cast<unsigned char>(length);
    return 1;
}

bool ListIsFull(const ChainCodeList *list) {
    if (list->count < list->capacity) return false;
    WriteText("CreateChainCodePeriods: Not enough space in chain-code list.\n");
    return true;
}

// Makes one successor of `parent` with `substitute`; when it fits, appends
// it and generates its own successors before returning. Result 0 only when
// the list ran out of slots.
int AppendSuccessor(const unsigned char *parent, ChainCodeList *list,
                    int (*substitute)(const unsigned char *, int, unsigned char *)) {
    if (ListIsFull(list)) return 0;
    unsigned char *slot = ListSlot(list, list->count);
    if (substitute(parent, list->period, slot) == 0) return 1;
    ++list->count;
    return CreateChainCodePeriods(slot, list);
}

}  // namespace

int SubstituteZero(const unsigned char *source, int period, unsigned char *destination) {
    return Substitute(source, period, destination, 0);
}

int SubstituteOne(const unsigned char *source, int period, unsigned char *destination) {
    return Substitute(source, period, destination, 1);
}

int CountOnes(const unsigned char *slot) {
    int ones = 0;
    for (int i = 1; i <= slot[0]; ++i) ones += slot[i];
    return ones;
}

int CreateChainCodePeriods(const unsigned char *parent, ChainCodeList *list) {
    if (parent == nullptr) {
        if (list->period > kHighestPeriod) {
            WriteTextWithNumber("CreateChainCodePeriods: Chain-code periode %d higher than 252.\n",
                                list->period);
            return 0;
        }
        if (list->period < kLowestPeriod) {
            WriteTextWithNumber("CreateChainCodePeriods: Chain-code periode %d lower than 2.\n",
                                list->period);
            return 0;
        }
        unsigned char *seed = ListSlot(list, 0);
        seed[0] = 1;
        seed[1] = 0;
        list->count = 1;
        parent = seed;
    }
    const int n = parent[0];
    if (n >= list->period) return 1;
    // The seed is its own image under SubstituteOne, so it has only the
    // SubstituteZero successor.
    if (n > 1 && AppendSuccessor(parent, list, SubstituteOne) == 0) return 0;
    return AppendSuccessor(parent, list, SubstituteZero);
}

bool SlopeAdmits(int length, int ones, float minSlope) {
    // ones / zeros >= minSlope, written without a division as
    // n * minSlope <= ones * (minSlope + 1). An unordered comparison (NaN)
    // admits, and so does +inf, whose products compare equal.
    const double slope = minSlope;
    return !(static_cast<double>(length) * slope > static_cast<double>(ones) * (slope + 1.0));
}

}  // namespace extraseg::internal
