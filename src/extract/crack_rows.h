// The contrast of every crack of one image row, as bit masks.
//
// The scan and the reach planes ask, for every pixel of a row, whether the
// crack on its left and the crack below it have a contrast of at least the
// threshold, and which of the two pixels is the brighter one. Those answers
// are computed for a whole row at once (sixteen pixels per vector step where
// SSE2 is there), so that rows and stretches without contrast cost almost
// nothing and the scan visits only the pixels that can start a path.
//
// Bit b of word b / 64 stands for column xMin + b of the region; the masks of
// a row hold ceil((xMax - xMin) / 64) words.
#ifndef EXTRASEG_SRC_EXTRACT_CRACK_ROWS_H
#define EXTRASEG_SRC_EXTRACT_CRACK_ROWS_H

#include <cstddef>
#include <cstdint>

#include "../bits.h"
#include "../vector_width.h"

namespace extraseg::internal {

inline int MaskWords(int columns) { return columns > 0 ? (columns + 63) / 64 : 0; }

// The four contrast masks of one row y, for the columns x of the region:
//   leftBright  pixel (x - 1, y) >= pixel (x, y) + threshold   (x > xMin)
//   rightBright pixel (x, y) >= pixel (x - 1, y) + threshold   (x > xMin)
//   upperBright pixel (x, y) >= pixel (x, y + 1) + threshold
//   lowerBright pixel (x, y + 1) >= pixel (x, y) + threshold
// Bit 0 of the two vertical masks is always 0: the crack left of column xMin
// is outside the region. With threshold >= 1 the two masks of one crack never
// share a bit, and their union is the start test of the crack.
struct RowContrast {
    std::uint64_t *leftBright;
    std::uint64_t *rightBright;
    std::uint64_t *upperBright;
    std::uint64_t *lowerBright;
};

// `row` is pixel (xMin, y), `below` pixel (xMin, y + 1); threshold >= 1.
// Result: whether any bit is set. Only then are the masks to be read: a row
// without contrast may leave them as they were (most rows of a smooth image
// have none, and clearing their masks would cost more than finding that
// out).
bool ComputeRowContrast(const unsigned char *row, const unsigned char *below, int columns, int threshold,
                        const RowContrast &out);

// ComputeRowContrast with vectors of the given width (one that is
// available), all with the same result: one pixel at a time, sixteen pixels
// a step, and with AVX2 32 pixels a step to find the rows and stretches
// without contrast. ComputeRowContrast takes the widest.
bool ComputeRowContrastWith(VectorWidth width, const unsigned char *row, const unsigned char *below, int columns,
                            int threshold, const RowContrast &out);

// How many of `rows` rows from `row` on (each with the row `stride` bytes
// further as the one below it) a quick test finds without contrast: the
// count ends at the first row that may have some, and `from` tells where in
// that row the test found it, for ComputeRowContrastFrom to go on from
// there. So a smooth stretch of rows costs one call, and the row that ends
// it is read once. A row counted has no contrast; with `columns` < 17 none
// is counted.
int SmoothRows(const unsigned char *row, std::size_t stride, int rows, int columns, int threshold, int &from);
int SmoothRowsWith(VectorWidth width, const unsigned char *row, std::size_t stride, int rows, int columns,
                   int threshold, int &from);

// ComputeRowContrast of the row that ended a count of SmoothRows, from the
// `from` it gave (whatever the vector width that counted).
bool ComputeRowContrastFrom(const unsigned char *row, const unsigned char *below, int columns, int threshold, int from,
                            const RowContrast &out);

// Sets bits lo .. hi (inclusive) of `words` words and clears all others.
void MakeRangeMask(std::uint64_t *mask, int words, int lo, int hi);

}  // namespace extraseg::internal

#endif
