// The edge-sharpening pre-filter: ramps become steps of full contrast,
// flat areas and sharp steps stay, strides and borders are honoured, the
// toggle is that of its plain definition at every radius, and bad
// arguments are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "edge_fixtures.h"
#include "extraseg.h"
#include "prefilter/edge_sharpen.h"
#include "test_support.h"
#include "vector_width.h"

namespace {

using extraseg::testing::DrawShape;
using extraseg::testing::StderrOf;

std::vector<std::uint8_t> Sharpen(const std::vector<std::uint8_t> &image, int width, int height, int smoothing = 1,
                                  int radius = 1, int iterations = 1) {
    std::vector<std::uint8_t> out(image.size(), 0);
    EXPECT_EQ(SharpenEdges(image.data(), width, out.data(), width, width, height, smoothing, radius, iterations), 1);
    return out;
}

// Rows that all hold the same ramp from 40 to 200 over `width` pixels.
std::vector<std::uint8_t> Ramp(int columns, int rows, int start, int width) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(columns) * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const double f = std::clamp((x - start + 0.5) / width, 0.0, 1.0);
            image[static_cast<std::size_t>(y) * columns + x] = static_cast<std::uint8_t>(40 + 160 * f + 0.5);
        }
    return image;
}

struct RampCase {
    int width;      // pixels the ramp spreads over
    int smoothing;
    int radius;
    int iterations;
};

class RampBecomesStep : public ::testing::TestWithParam<RampCase> {};

TEST_P(RampBecomesStep, KeepsBothLevelsAndOneJumpPerRow) {
    const RampCase c = GetParam();
    const int columns = 24, rows = 7;
    const auto out = Sharpen(Ramp(columns, rows, 8, c.width), columns, rows, c.smoothing, c.radius, c.iterations);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t *row = out.data() + y * columns;
        EXPECT_EQ(row[0], 40);
        EXPECT_EQ(row[columns - 1], 200);
        // Levels never fall along the row, and most of the contrast is
        // crossed between two neighbours: a step the crack test sees.
        int largest = 0;
        for (int x = 1; x < columns; ++x) {
            EXPECT_GE(row[x], row[x - 1]) << "row " << y << " column " << x;
            largest = std::max(largest, row[x] - row[x - 1]);
        }
        EXPECT_GE(largest, 100) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Ramps, RampBecomesStep,
                         ::testing::Values(RampCase{2, 0, 1, 1}, RampCase{3, 1, 1, 1}, RampCase{4, 1, 1, 2},
                                           RampCase{4, 2, 2, 1}));

TEST(SharpenEdges, BlurredEdgeGetsMostOfItsContrastAcrossOneCrack) {
    // A 60-level edge at 20 degrees blurred with sigma 1.2: no neighbouring
    // pair differs by 20 before; after, pairs across the edge do.
    const int w = 48, h = 48;
    const auto image = DrawShape(w, h, [](double x, double y) { return y < 0.36 * x + 10.3; }, 140, 80, 1.2);
    auto largestStep = [&](const std::vector<std::uint8_t> &img) {
        int largest = 0;
        for (int y = 1; y < h; ++y)
            for (int x = 1; x < w; ++x) {
                const int v = img[y * w + x];
                largest = std::max({largest, std::abs(v - img[y * w + x - 1]), std::abs(v - img[(y - 1) * w + x])});
            }
        return largest;
    };
    EXPECT_LT(largestStep(image), 20);
    EXPECT_GE(largestStep(Sharpen(image, w, h)), 45);
}

TEST(SharpenEdges, FlatAreasAndSharpStepsStay) {
    const int w = 16, h = 12;
    const std::vector<std::uint8_t> flat(w * h, 77);
    EXPECT_EQ(Sharpen(flat, w, h), flat);
    const auto vertical = DrawShape(w, h, [](double x, double) { return x < 7; }, 200, 50, 0);
    const auto horizontal = DrawShape(w, h, [](double, double y) { return y < 5; }, 200, 50, 0);
    EXPECT_EQ(Sharpen(vertical, w, h), vertical);
    EXPECT_EQ(Sharpen(horizontal, w, h), horizontal);
    // The staircase of a 45-degree step, pixel corners and all, away from
    // the border (where the window sees no pixel deep inside either side).
    const auto staircase = DrawShape(w, h, [](double x, double y) { return std::floor(x) + std::floor(y) < 13; }, 200,
                                     50, 0);
    const auto out = Sharpen(staircase, w, h);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) EXPECT_EQ(out[y * w + x], staircase[y * w + x]) << x << "," << y;
}

TEST(SharpenEdges, StridesOnBothSidesGiveTheSamePixels) {
    const int w = 21, h = 13;
    const auto image = DrawShape(w, h, [](double x, double y) { return x * x + y * y < 150; }, 180, 30, 1.0);
    const auto plain = Sharpen(image, w, h);
    const int srcStride = w + 11, dstStride = w + 5;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(srcStride) * h, 255);
    for (int y = 0; y < h; ++y) std::copy(&image[y * w], &image[y * w] + w, &src[y * srcStride]);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstStride) * h, 3);
    ASSERT_EQ(SharpenEdges(src.data(), srcStride, dst.data(), dstStride, w, h, 1, 1, 1), 1);
    for (int y = 0; y < h; ++y) {
        EXPECT_TRUE(std::equal(&plain[y * w], &plain[y * w] + w, &dst[y * dstStride])) << "row " << y;
        // The bytes between rows are the caller's and stay untouched.
        if (y + 1 < h) {
            EXPECT_TRUE(std::all_of(&dst[y * dstStride + w], &dst[(y + 1) * dstStride],
                                    [](std::uint8_t v) { return v == 3; }));
        }
    }
}

TEST(SharpenEdges, BordersRepeatTheOutermostPixels) {
    // A ramp that runs into the left and right borders, and images of one
    // row, one column and one pixel.
    const int w = 6, h = 4;
    const auto ramp = Ramp(w, h, -1, 4);
    const auto out = Sharpen(ramp, w, h);
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(out[y * w + w - 1], 200);
        EXPECT_LE(out[y * w], out[y * w + 1]);
        EXPECT_GE(out[y * w + 2] - out[y * w + 1], 60);  // the jump stays inside
    }
    const std::vector<std::uint8_t> row{10, 10, 60, 120, 170, 170};
    EXPECT_EQ(Sharpen(row, 6, 1, 0), (std::vector<std::uint8_t>{10, 10, 10, 170, 170, 170}));
    EXPECT_EQ(Sharpen(row, 1, 6, 0), (std::vector<std::uint8_t>{10, 10, 10, 170, 170, 170}));
    EXPECT_EQ(Sharpen({99}, 1, 1, 3, 2, 2), (std::vector<std::uint8_t>{99}));
}

// The level of pixel (x, y) of `in`, its coordinates clamped into the image.
int ClampedAt(const std::vector<std::uint8_t> &in, int width, int height, int x, int y) {
    return in[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
}

// One toggle pass written plainly: every pixel's window of clamped
// neighbours, its least and greatest level, the nearer of the two (the
// pixel's own on a tie).
std::vector<std::uint8_t> PlainToggle(const std::vector<std::uint8_t> &in, int width, int height, int radius) {
    std::vector<std::uint8_t> out(in.size());
    auto at = [&](int x, int y) { return ClampedAt(in, width, height, x, y); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int least = 255, most = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    least = std::min<int>(least, at(x + dx, y + dy));
                    most = std::max<int>(most, at(x + dx, y + dy));
                }
            const int c = at(x, y);
            out[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(c - least < most - c ? least : (most - c < c - least ? most : c));
        }
    return out;
}

TEST(SharpenEdges, TogglePassesAreThoseOfThePlainDefinitionAtEveryRadius) {
    // Noise over a few steps, and an image narrower and lower than some
    // windows, so that borders are repeated on both sides at once.
    std::mt19937 random(11);
    for (const auto &[width, height] : {std::pair<int, int>{37, 23}, {5, 3}, {1, 9}})
        for (int radius = 1; radius <= 8; ++radius)
            for (int iterations = 1; iterations <= 2; ++iterations) {
                std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        image[static_cast<std::size_t>(y) * width + x] =
                            static_cast<std::uint8_t>((x / 7 + y / 5) % 3 * 90 + static_cast<int>(random() % 30));
                std::vector<std::uint8_t> expected = image;
                for (int pass = 0; pass < iterations; ++pass) expected = PlainToggle(expected, width, height, radius);
                SCOPED_TRACE(::testing::Message() << width << "x" << height << ", radius " << radius << ", "
                                                  << iterations << " passes");
                ASSERT_EQ(Sharpen(image, width, height, 0, radius, iterations), expected);
            }
}

// One smoothing pass written plainly: the 3 x 3 binomial weights over
// clamped neighbours, rounded.
std::vector<std::uint8_t> PlainSmooth(const std::vector<std::uint8_t> &in, int width, int height) {
    std::vector<std::uint8_t> out(in.size());
    auto at = [&](int x, int y) { return ClampedAt(in, width, height, x, y); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sum = 8;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * at(x + dx, y + dy);
            out[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(sum >> 4);
        }
    return out;
}

TEST(SharpenEdges, EveryVectorWidthGivesThePlainDefinitionAtEverySizeAndStride) {
    // The AVX2 row kernels step 32 columns and end with a step that
    // overlaps the one before; rows narrower than a step go pass by pass.
    // Every width up to past two wide steps, low images (fewer rows than
    // the window) and strides on both sides, levels over the whole range;
    // the smoothing alone (no toggle pass, as SmoothInto asks) too.
    using extraseg::internal::VectorWidth;
    std::mt19937 random(5);
    const extraseg::internal::SharpenSettings settings[] = {{1, 2, 1}, {0, 2, 1}, {2, 2, 1}, {1, 2, 2},
                                                              {1, 1, 1}, {1, 2, 0}, {3, 2, 0}};
    for (int width = 1; width <= 70; ++width)
        for (const int height : {1, 2, 3, 5, 8}) {
            const int srcStride = width + 3, dstStride = width + 7;
            std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Steps of full contrast, some noise, and lone extremes.
                    const int r = static_cast<int>(random() % 64);
                    image[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(
                        r == 0 ? 0 : (r == 1 ? 255 : ((x / 5 + y / 3) % 2) * 180 + r));
                }
            std::vector<std::uint8_t> src(static_cast<std::size_t>(srcStride) * height, 0);
            for (int y = 0; y < height; ++y)
                std::copy(&image[static_cast<std::size_t>(y) * width], &image[static_cast<std::size_t>(y) * width] + width,
                          &src[static_cast<std::size_t>(y) * srcStride]);
            for (const auto &s : settings) {
                std::vector<std::uint8_t> expected = image;
                for (int pass = 0; pass < s.smoothing; ++pass) expected = PlainSmooth(expected, width, height);
                for (int pass = 0; pass < s.iterations; ++pass) expected = PlainToggle(expected, width, height, s.radius);
                for (const VectorWidth vectors : {VectorWidth::kPortable, VectorWidth::kSse2, VectorWidth::kAvx2}) {
                    if (!extraseg::internal::VectorWidthAvailable(vectors)) continue;
                    SCOPED_TRACE(::testing::Message() << width << "x" << height << ", smoothing " << s.smoothing
                                                      << ", radius " << s.radius << ", " << s.iterations
                                                      << " passes, vectors " << static_cast<int>(vectors));
                    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstStride) * height, 3);
                    extraseg::internal::SharpenEdgesInto(src.data(), srcStride, dst.data(), dstStride, width, height,
                                                         s, vectors);
                    for (int y = 0; y < height; ++y) {
                        const std::uint8_t *row = &dst[static_cast<std::size_t>(y) * dstStride];
                        ASSERT_TRUE(std::equal(row, row + width, &expected[static_cast<std::size_t>(y) * width]))
                            << "row " << y;
                        // The bytes between rows are the caller's.
                        ASSERT_TRUE(std::all_of(row + width, row + dstStride, [](std::uint8_t v) { return v == 3; }))
                            << "row " << y;
                    }
                }
            }
        }
}

TEST(SharpenEdges, RefusesBadArgumentsWithOneText) {
    std::vector<std::uint8_t> a(64, 1), b(64, 2);
    const char *text = "SharpenEdges: Bad input parameters.\n";
    struct Case {
        const unsigned char *src;
        ptrdiff_t srcStride;
        unsigned char *dst;
        ptrdiff_t dstStride;
        int width, height, smoothing, radius, iterations;
    };
    const Case cases[] = {
        {nullptr, 8, b.data(), 8, 8, 8, 1, 1, 1},    {a.data(), 8, nullptr, 8, 8, 8, 1, 1, 1},
        {a.data(), 8, b.data(), 8, 0, 8, 1, 1, 1},   {a.data(), 8, b.data(), 8, 8, 0, 1, 1, 1},
        {a.data(), 7, b.data(), 8, 8, 8, 1, 1, 1},   {a.data(), 8, b.data(), 7, 8, 8, 1, 1, 1},
        {a.data(), 8, b.data(), 8, 8, 8, -1, 1, 1},  {a.data(), 8, b.data(), 8, 8, 8, 9, 1, 1},
        {a.data(), 8, b.data(), 8, 8, 8, 1, 0, 1},   {a.data(), 8, b.data(), 8, 8, 8, 1, 9, 1},
        {a.data(), 8, b.data(), 8, 8, 8, 1, 1, 0},   {a.data(), 8, b.data(), 8, 8, 8, 1, 1, 9},
        {a.data(), 8, a.data(), 8, 8, 8, 1, 1, 1},   {a.data(), 8, a.data() + 4, 8, 8, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(StderrOf([&] {
                      EXPECT_EQ(SharpenEdges(c.src, c.srcStride, c.dst, c.dstStride, c.width, c.height, c.smoothing,
                                             c.radius, c.iterations),
                                0);
                  }),
                  text);
    }
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 2; }));
}

}  // namespace
