// Which reported paths the assembly accepts: a path lies inside the image
// when both pixels of each of its cracks do. The library decides that from
// the path's extremes; here every crack is walked and looked at.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "extraseg.h"
#include "segments/crack_points.h"

namespace extraseg::internal {
namespace {

bool PixelInside(long long x, long long y, int width, int height) {
    return x >= 0 && x < width && y >= 0 && y < height;
}

// Crack by crack: up crosses from pixel (x - 1, y - 1) to (x, y - 1), a
// sideways crack from (c, y - 1) to (c, y), c the column walked over.
bool EveryCrackInside(const ReportedPath &path, const std::vector<std::uint8_t> &codes, int width, int height) {
    int startX, startY;
    PathStartCorner(path, startX, startY);
    long long x = startX, y = startY;
    const int side = path.tracer == TRACE_UP_LEFT ? -1 : 1;
    for (std::uint8_t code : codes) {
        if (code == 1) {
            if (!PixelInside(x - 1, y - 1, width, height) || !PixelInside(x, y - 1, width, height)) return false;
            --y;
        } else if (code == 0) {
            const long long column = side > 0 ? x : x - 1;
            if (!PixelInside(column, y - 1, width, height) || !PixelInside(column, y, width, height)) return false;
            x += side;
        } else {
            return false;
        }
    }
    return true;
}

TEST(CrackPoints, PathLiesInsideWhenEveryCrackDoes) {
    std::mt19937 random(7);
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {7, 5}, {16, 9}};
    int inside = 0, outside = 0;
    for (const auto &size : sizes)
        for (int trial = 0; trial < 4000; ++trial) {
            const int tracer = trial % 2 ? TRACE_UP_LEFT : TRACE_UP_RIGHT;
            std::uniform_int_distribution<int> column(-2, size.width + 1), row(-1, size.height + 1),
                length(1, size.width + size.height);
            std::vector<std::uint8_t> codes(static_cast<std::size_t>(length(random)));
            // Mostly one kind of crack with runs of the other, as edges are;
            // now and then a code that is neither.
            const int upsInTen = static_cast<int>(random() % 11);
            for (std::uint8_t &code : codes) code = static_cast<int>(random() % 10) < upsInTen ? 1 : 0;
            if (random() % 50 == 0) codes[random() % codes.size()] = 2;
            const ReportedPath path{tracer, column(random), row(random), false, 0, static_cast<int>(codes.size())};
            const bool expected = EveryCrackInside(path, codes, size.width, size.height);
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " trial " << trial);
            ASSERT_EQ(PathLiesInside(path, codes.data(), size.width, size.height), expected);
            (expected ? inside : outside)++;
        }
    // Both answers must come often, or the comparison proves little.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

}  // namespace
}  // namespace extraseg::internal
