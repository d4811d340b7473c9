// Where the mark of a crack is. Each pixel's mark byte has two bits: that of
// its left crack (MARK_LEFT_CRACK) and that of its bottom crack
// (MARK_BOTTOM_CRACK). A path's crack of code 1 (upward) taken from the
// position of pixel (x, y) is the left crack of pixel x walking up-right and
// of pixel x + 1 walking up-left; a crack of code 0 (sideways) is the bottom
// crack of pixel x, the position then moving one column right or left. The
// walk, the launches, the chunk walkers and the replay all mark by these.
#ifndef EXTRASEG_SRC_EXTRACT_CRACK_MARKS_H
#define EXTRASEG_SRC_EXTRACT_CRACK_MARKS_H

#include <cstddef>

#include "extraseg.h"

namespace extraseg::internal {

// The mark bit of a crack of `code`.
constexpr unsigned char MarkBitOfCode(int code) { return code == 1 ? MARK_LEFT_CRACK : MARK_BOTTOM_CRACK; }

// The column of a crack's mark, counted from the position's pixel.
constexpr int MarkColumnShift(bool upRight, int code) { return code == 1 && !upRight ? 1 : 0; }

// The same per code as pixel-index offsets, for following a path's marks
// without branching on its codes: the crack of code c from the position at
// pixel index i has its mark at i + offset[c] with bit bit[c], and leads to
// the position at i + step[c].
struct PathMarks {
    std::ptrdiff_t offset[2];
    unsigned char bit[2];
    std::ptrdiff_t step[2];

    PathMarks(bool upRight, int width)
        : offset{MarkColumnShift(upRight, 0), MarkColumnShift(upRight, 1)},
          bit{MarkBitOfCode(0), MarkBitOfCode(1)},
          step{upRight ? 1 : -1, -static_cast<std::ptrdiff_t>(width)} {}
};

}  // namespace extraseg::internal

#endif
