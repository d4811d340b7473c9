// Bit positions in 64-bit words, for the scan's masks and the tree keys.
#ifndef EXTRASEG_SRC_BITS_H
#define EXTRASEG_SRC_BITS_H

#include <cstdint>

namespace extraseg::internal {

// Index of the lowest and the highest set bit of a non-zero word.
#if defined(__GNUC__)
inline int LowestBit(std::uint64_t word) { return __builtin_ctzll(word); }
inline int HighestBit(std::uint64_t word) { return 63 - __builtin_clzll(word); }
#else
inline int LowestBit(std::uint64_t word) {
    int b = 0;
    while (!(word & 1)) word >>= 1, ++b;
    return b;
}
inline int HighestBit(std::uint64_t word) {
    int b = 63;
    while (!(word >> 63)) word <<= 1, --b;
    return b;
}
#endif

}  // namespace extraseg::internal

#endif
