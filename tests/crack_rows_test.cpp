// The contrast masks of a row: every way of computing them gives the masks
// and the answer that the pixel-by-pixel definition gives, whatever the
// masks held before.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "extract/crack_rows.h"

namespace {

using extraseg::internal::ComputeRowContrastWith;
using extraseg::internal::VectorWidth;
using extraseg::internal::VectorWidthAvailable;
using extraseg::internal::MaskWords;
using extraseg::internal::RowContrast;

constexpr std::uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;

struct Masks {
    explicit Masks(int columns) : words(MaskWords(columns)) {
        for (auto &m : mask) m.assign(static_cast<std::size_t>(words), kUntouched);
    }
    RowContrast View() { return RowContrast{mask[0].data(), mask[1].data(), mask[2].data(), mask[3].data()}; }
    int words;
    std::vector<std::uint64_t> mask[4];
};

// The masks straight from their definition.
Masks Expected(const std::vector<unsigned char> &row, const std::vector<unsigned char> &below, int threshold) {
    const int columns = static_cast<int>(row.size());
    Masks m(columns);
    for (auto &mask : m.mask) mask.assign(mask.size(), 0);
    for (int x = 0; x < columns; ++x) {
        const std::uint64_t bit = std::uint64_t{1} << (x % 64);
        const std::size_t w = static_cast<std::size_t>(x / 64);
        if (x > 0 && row[x - 1] >= row[x] + threshold) m.mask[0][w] |= bit;
        if (x > 0 && row[x] >= row[x - 1] + threshold) m.mask[1][w] |= bit;
        if (row[x] >= below[x] + threshold) m.mask[2][w] |= bit;
        if (below[x] >= row[x] + threshold) m.mask[3][w] |= bit;
    }
    return m;
}

const VectorWidth kWidths[] = {VectorWidth::kPortable, VectorWidth::kSse2, VectorWidth::kAvx2};

// Runs every available vector width on the row pair, on masks that hold stale
// bits, and compares with the definition.
void ExpectAllWidthsAgree(const std::vector<unsigned char> &row, const std::vector<unsigned char> &below,
                           int threshold, const char *what) {
    const int columns = static_cast<int>(row.size());
    const Masks expected = Expected(row, below, threshold);
    bool anyExpected = false;
    for (const auto &mask : expected.mask)
        for (std::uint64_t word : mask) anyExpected = anyExpected || word != 0;
    for (VectorWidth width : kWidths) {
        if (!VectorWidthAvailable(width)) continue;
        Masks got(columns);
        const bool any = ComputeRowContrastWith(width, row.data(), below.data(), columns, threshold, got.View());
        SCOPED_TRACE(testing::Message() << what << ", vector width " << static_cast<int>(width) << ", " << columns
                                        << " columns, threshold " << threshold);
        ASSERT_EQ(any, anyExpected);
        // Without contrast the masks are not read, whatever they hold.
        if (any) {
            for (int m = 0; m < 4; ++m) ASSERT_EQ(got.mask[m], expected.mask[m]) << "mask " << m;
        }
    }
}

// Widths around the vector steps (16 and 32 columns), the 64-column words
// and the unrolled steps of 64 and 128 columns.
const int kColumns[] = {1, 2, 3, 15, 16, 17, 18, 31, 32, 33, 47, 48, 49, 63, 64, 65, 79, 80, 81, 95, 96, 97, 111,
                        112, 113, 127, 128, 129, 143, 144, 145, 159, 160, 161, 175, 176, 177, 191, 192, 193, 200,
                        255, 256, 257, 300, 640};

TEST(CrackRows, NoisyRowsMatchTheDefinition) {
    std::mt19937 random(12345);
    for (int columns : kColumns) {
        for (int threshold : {1, 2, 20, 30, 128, 255}) {
            std::vector<unsigned char> row(static_cast<std::size_t>(columns)), below(row.size());
            for (auto &p : row) p = static_cast<unsigned char>(random() & 0xFF);
            for (auto &p : below) p = static_cast<unsigned char>(random() & 0xFF);
            ExpectAllWidthsAgree(row, below, threshold, "noise");
        }
    }
}

// A smooth ramp whose neighbours differ by less than the threshold (every
// column of the pair differs from its left neighbour and the pixel below,
// and the spread of the three stays below it too), with one crack that
// reaches it: at each column, across or below the pixel, either side bright.
TEST(CrackRows, OneEdgeInASmoothRowIsFoundWhereverItIs) {
    const int threshold = 20;
    for (int columns : kColumns) {
        std::vector<unsigned char> row(static_cast<std::size_t>(columns)), below(row.size());
        const auto smooth = [&] {
            for (int x = 0; x < columns; ++x) {
                row[x] = static_cast<unsigned char>(100 + (x * 7) % 9);
                below[x] = static_cast<unsigned char>(row[x] + 5);
            }
        };
        smooth();
        ExpectAllWidthsAgree(row, below, threshold, "smooth");
        for (int x = 0; x < columns; ++x) {
            for (int kind = 0; kind < 4; ++kind) {
                smooth();
                switch (kind) {
                    case 0: row[x] = static_cast<unsigned char>(row[x] + 40); break;    // brighter than both
                    case 1: row[x] = static_cast<unsigned char>(row[x] - 40); break;    // darker than both
                    case 2: below[x] = static_cast<unsigned char>(below[x] + 40); break;
                    case 3: below[x] = static_cast<unsigned char>(below[x] - 40); break;
                }
                ExpectAllWidthsAgree(row, below, threshold, "one edge");
            }
        }
    }
}

// The spread of three pixels may reach the threshold where neither crack
// does: the masks stay empty, and the row has no contrast.
TEST(CrackRows, SpreadWithoutACrackIsNoContrast) {
    for (int columns : {17, 33, 64, 129, 300}) {
        std::vector<unsigned char> row(static_cast<std::size_t>(columns), 100), below(row.size(), 100);
        for (int x = 1; x < columns; x += 3) {
            row[x - 1] = 90;   // left neighbour 10 below the pixel
            below[x] = 110;    // the pixel below 10 above: a spread of 20
        }
        ExpectAllWidthsAgree(row, below, 20, "spread");
        ExpectAllWidthsAgree(row, below, 11, "spread");
    }
}

}  // namespace

namespace {

using extraseg::internal::ComputeRowContrastFrom;
using extraseg::internal::SmoothRowsWith;

// The count of smooth rows, checked against the definition: rows counted
// have no contrast, and the masks of the row that ends the count, computed
// from where the count left it, are the definition's.
int CheckedSmoothRows(VectorWidth width, const std::vector<unsigned char> &image, int columns, int rows,
                      int threshold) {
    int from = -1;
    const int count =
        SmoothRowsWith(width, image.data(), static_cast<std::size_t>(columns), rows, columns, threshold, from);
    if (count < rows) {
        const auto at = image.begin() + static_cast<std::ptrdiff_t>(count) * columns;
        const std::vector<unsigned char> row(at, at + columns), below(at + columns, at + 2 * columns);
        const Masks expected = Expected(row, below, threshold);
        Masks got(columns);
        const bool any = ComputeRowContrastFrom(row.data(), below.data(), columns, threshold, from, got.View());
        bool anyExpected = false;
        for (const auto &mask : expected.mask)
            for (std::uint64_t word : mask) anyExpected = anyExpected || word != 0;
        EXPECT_EQ(any, anyExpected) << "row " << count << ", from column " << from;
        if (any && anyExpected) {
            for (int m = 0; m < 4; ++m) EXPECT_EQ(got.mask[m], expected.mask[m]) << "row " << count << ", mask " << m;
        }
    }
    return count;
}

// The first of `rows` row pairs of an image of `columns` columns whose
// masks have a bit, by the definition; `rows` when none has.
int FirstRowWithContrast(const std::vector<unsigned char> &image, int columns, int rows, int threshold) {
    for (int r = 0; r < rows; ++r) {
        const std::vector<unsigned char> row(image.begin() + r * columns, image.begin() + (r + 1) * columns);
        const std::vector<unsigned char> below(image.begin() + (r + 1) * columns, image.begin() + (r + 2) * columns);
        const Masks m = Expected(row, below, threshold);
        for (const auto &mask : m.mask)
            for (std::uint64_t word : mask)
                if (word != 0) return r;
    }
    return rows;
}

// Rows of a gentle ramp (neighbours, and the three pixels around each
// column's cracks, within 8 levels) are counted up to the first one with an
// edge, wherever the edge is, and that row's masks are its own; the vector
// widths that count at all agree.
TEST(CrackRows, SmoothRowsAreCountedUpToTheFirstEdge) {
    const int threshold = 20, rows = 6;
    for (int columns : {17, 33, 64, 100, 129, 200, 300, 640}) {
        for (int edgeRow = 0; edgeRow <= rows; ++edgeRow) {
            for (int edgeColumn : {0, 1, 15, 16, 31, 32, 127, 128, columns - 17, columns - 16, columns - 1}) {
                if (edgeColumn < 0 || edgeColumn >= columns) continue;
                std::vector<unsigned char> image(static_cast<std::size_t>(columns) * (rows + 1));
                for (int y = 0; y <= rows; ++y)
                    for (int x = 0; x < columns; ++x)
                        image[static_cast<std::size_t>(y) * columns + x] = static_cast<unsigned char>(100 + (x + 3 * y) % 5);
                if (edgeRow < rows) image[static_cast<std::size_t>(edgeRow) * columns + edgeColumn] += 40;
                const int expected = FirstRowWithContrast(image, columns, rows, threshold);
                for (VectorWidth width : {VectorWidth::kSse2, VectorWidth::kAvx2}) {
                    if (!VectorWidthAvailable(width)) continue;
                    EXPECT_EQ(CheckedSmoothRows(width, image, columns, rows, threshold), expected)
                        << "vector width " << static_cast<int>(width) << ", " << columns << " columns, edge at ("
                        << edgeColumn << ", " << edgeRow << ")";
                }
            }
        }
    }
}

// On noise no row counted may have contrast, at any threshold, and the
// row that ends the count gets its own masks.
TEST(CrackRows, NoRowWithContrastIsCountedSmooth) {
    std::mt19937 random(777);
    const int rows = 8;
    for (int columns : {1, 16, 17, 65, 200, 640}) {
        for (int threshold : {1, 60, 200, 255}) {
            std::vector<unsigned char> image(static_cast<std::size_t>(columns) * (rows + 1));
            for (auto &p : image) p = static_cast<unsigned char>(random() & 0xFF);
            const int first = FirstRowWithContrast(image, columns, rows, threshold);
            for (VectorWidth width : kWidths) {
                if (!VectorWidthAvailable(width)) continue;
                EXPECT_LE(CheckedSmoothRows(width, image, columns, rows, threshold), first)
                    << "vector width " << static_cast<int>(width) << ", " << columns << " columns, threshold "
                    << threshold;
            }
        }
    }
}

}  // namespace
