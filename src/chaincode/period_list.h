// The periods of digital straight lines up to a window length P.
//
// A digital straight line of rational slope repeats one period of codes
// (0: horizontal unit move, 1: upward unit move). Starting from the seed
// period "0", two substitutions applied depth-first generate every such
// period of at most P codes exactly once:
//   SubstituteZero: 0 -> 01, 1 -> 1
//   SubstituteOne:  0 -> 0,  1 -> 01
// The list holds, for every length n in 2..P and every k in 1..n-1 coprime
// to n, the period whose code i is floor((i+1)k/n) - floor(ik/n), plus the
// seed: 1 + sum of Euler's totient over 2..P periods. The vertical period
// "1" is not generated; the trees add the all-ones window themselves.
#ifndef EXTRASEG_SRC_CHAINCODE_PERIOD_LIST_H
#define EXTRASEG_SRC_CHAINCODE_PERIOD_LIST_H

namespace extraseg::internal {

// A buffer of `capacity` fixed-size slots of period + 1 bytes: a length
// byte n (1..period) followed by n codes. Slots 0 .. count-1 are in use, in
// generation order. The owner allocates `slots`, sets `capacity` and
// `period`, and sets `count` to 0 before generating.
struct ChainCodeList {
    unsigned char *slots;
    int count;
    int capacity;
    int period;
};

// Fills the list. Called by the owner with a null `parent`, it checks the
// period range (2..252) and writes the seed; it then calls itself with each
// slot it has just filled. Result 1 when the generation below `parent` is
// complete, 0 after a failure whose text has been written:
//   "CreateChainCodePeriods: Chain-code periode %d higher than 252.\n"
//   "CreateChainCodePeriods: Chain-code periode %d lower than 2.\n"
//   "CreateChainCodePeriods: Not enough space in chain-code list.\n"
int CreateChainCodePeriods(const unsigned char *parent, ChainCodeList *list);

// Writes the image of the period in `source` into `destination` and returns
// 1 when it has at most `period` codes; otherwise returns 0 and leaves the
// destination's length byte alone (code bytes beyond `period` are never
// written).
int SubstituteZero(const unsigned char *source, int period, unsigned char *destination);
int SubstituteOne(const unsigned char *source, int period, unsigned char *destination);

// The number of codes 1 in a slot.
int CountOnes(const unsigned char *slot);

// Whether a period of `length` codes, `ones` of them 1, has a ratio of codes
// 1 to codes 0 of at least minSlope (NaN and infinities admit all).
bool SlopeAdmits(int length, int ones, float minSlope);

// Slot k of the list.
inline unsigned char *ListSlot(const ChainCodeList *list, int k) {
    return list->slots + static_cast<long>(k) * (list->period + 1);
}

}  // namespace extraseg::internal

#endif
