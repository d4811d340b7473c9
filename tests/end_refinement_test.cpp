// The refinement of segment ends against the refinement written plainly:
// every contrast from grey levels read with clamped coordinates, one after
// the other, each end's search stepping on until the contrast falls. The
// library works contrasts out two at a time, reads pixels unclamped well
// inside the image and clamped elsewhere, and searches both ends side by
// side; whichever way it takes, every bit of the moved ends must be the
// plain ones, inside the image, near its border and past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "segments/end_refinement.h"

namespace extraseg::internal {
namespace {

double PlainBilinear(const GreyPlane &image, double x, double y) {
    const double u = x - 0.5, v = y - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    const int i = static_cast<int>(fu), j = static_cast<int>(fv);
    const double a = u - fu, b = v - fv;
    return (1 - b) * ((1 - a) * image.At(i, j) + a * image.At(i + 1, j)) +
           b * ((1 - a) * image.At(i, j + 1) + a * image.At(i + 1, j + 1));
}

double PlainContrast(const GreyPlane &image, double x, double y, double bx, double by) {
    double sum = 0;
    for (const double k : {1.0, 1.5, 2.0})
        sum += PlainBilinear(image, x + k * bx, y + k * by) - PlainBilinear(image, x - k * bx, y - k * by);
    return sum / 3;
}

double PlainShift(const GreyPlane &image, double ex, double ey, double ux, double uy, double bx, double by,
                  double inside, double reach) {
    const double half = 0.5 * inside;
    double before = PlainContrast(image, ex - reach * ux, ey - reach * uy, bx, by);
    if (before < half) return 0;
    for (double t = -reach + 0.5; t <= reach + 1e-9; t += 0.5) {
        const double c = PlainContrast(image, ex + t * ux, ey + t * uy, bx, by);
        if (c < half) return t - 0.5 + 0.5 * (before - half) / (before - c);
        before = c;
    }
    return 0;
}

void PlainRefineEnds(const GreyPlane &image, Piece &piece, double reach) {
    const double length = piece.Length();
    if (length < 4 * reach) return;
    const double ux = (piece.x2 - piece.x1) / length, uy = (piece.y2 - piece.y1) / length;
    const double bx = uy, by = -ux;
    double inside = 0;
    for (int k = 0; k < 8; ++k) {
        const double f = 0.2 + 0.6 * k / 7;
        inside += PlainContrast(image, piece.x1 + f * (piece.x2 - piece.x1), piece.y1 + f * (piece.y2 - piece.y1), bx,
                                by);
    }
    inside /= 8;
    if (inside <= 0) return;
    const double last = PlainShift(image, piece.x2, piece.y2, ux, uy, bx, by, inside, reach);
    const double first = PlainShift(image, piece.x1, piece.y1, -ux, -uy, bx, by, inside, reach);
    piece.x2 += last * ux;
    piece.y2 += last * uy;
    piece.x1 -= first * ux;
    piece.y1 -= first * uy;
}

std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(EndRefinement, MovesEveryEndAsThePlainSearchDoes) {
    // A bright disc whose rim fades on one side, with noise, so that ends
    // move by fractions of a pixel, stay, or find no contrast at all.
    const int width = 48, height = 36;
    std::mt19937 random(5);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double r = std::hypot(x - 20.0, y - 17.0);
            const double fade = std::clamp((x - 6.0) / 30.0, 0.0, 1.0);
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::clamp(
                60.0 + 140.0 * fade / (1.0 + std::exp((r - 12.0) / 1.2)) + static_cast<double>(random() % 21) - 10.0,
                0.0, 255.0));
        }
    const GreyPlane image{pixels.data(), width, height, width};
    // Chords and tangents of the rim in every direction, and lines from
    // inside the image to beyond its border, both ways round.
    std::uniform_real_distribution<double> along(-6.0, width + 6.0), down(-6.0, height + 6.0), angle(0, 6.283185307179586);
    int moved = 0, nearBorder = 0;
    for (int k = 0; k < 600; ++k) {
        Piece piece;
        if (k % 3 == 0) {
            // On the rim: from the tangent at one angle, 12 to 30 pixels long.
            const double a = angle(random), length = 12.0 + static_cast<double>(k % 19);
            const double cx = 20.0 + 12.0 * std::cos(a), cy = 17.0 + 12.0 * std::sin(a);
            const double dx = -std::sin(a), dy = std::cos(a);
            piece.x1 = cx - 0.5 * length * dx;
            piece.y1 = cy - 0.5 * length * dy;
            piece.x2 = cx + 0.5 * length * dx;
            piece.y2 = cy + 0.5 * length * dy;
        } else {
            piece.x1 = along(random);
            piece.y1 = down(random);
            piece.x2 = along(random);
            piece.y2 = down(random);
        }
        if (k % 2 == 1) {
            std::swap(piece.x1, piece.x2);
            std::swap(piece.y1, piece.y2);
        }
        const Piece original = piece;
        Piece expected = piece;
        PlainRefineEnds(image, expected, 3.0);
        RefineEnds(image, piece, 3.0);
        SCOPED_TRACE(::testing::Message() << "piece " << k);
        ASSERT_EQ(Bits(piece.x1), Bits(expected.x1));
        ASSERT_EQ(Bits(piece.y1), Bits(expected.y1));
        ASSERT_EQ(Bits(piece.x2), Bits(expected.x2));
        ASSERT_EQ(Bits(piece.y2), Bits(expected.y2));
        moved += Bits(original.x1) != Bits(piece.x1) || Bits(original.x2) != Bits(piece.x2);
        for (const double x : {original.x1, original.x2}) nearBorder += x < 5 || x > width - 5;
    }
    // The cases the comparison is meant to see did come up: ends moved,
    // and ends whose search reads past the border.
    EXPECT_GT(moved, 100);
    EXPECT_GT(nearBorder, 100);
}

}  // namespace
}  // namespace extraseg::internal
