// The noise estimate and the smoothing alone: the estimate finds seeded
// noise of known deviation whatever the scene's edges, tells a texture from
// white noise, and both entry points refuse bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "extraseg.h"
#include "test_support.h"

namespace {

using extraseg::testing::StderrOf;

constexpr int kWidth = 320, kHeight = 240;

// A scene of steps and a ramp (which the estimate must not take for
// noise), with Gaussian noise of deviation `sigma` added.
std::vector<std::uint8_t> NoisyScene(double sigma, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, sigma);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double level = 90 + 0.2 * x;                              // a slow ramp
            if (x > 60 && x < 200 && y > 40 && y < 150) level += 70;   // a bright box
            if ((x - 250) * (x - 250) + (y - 170) * (y - 170) < 900) level -= 50;  // a dark disc
            image[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(level + noise(random)), 0L, 255L));
        }
    return image;
}

struct Levels {
    float noise = -1, texture = -1;
};

Levels Estimate(const std::vector<std::uint8_t> &image, int width, int height) {
    Levels l;
    EXPECT_EQ(EstimateNoise(image.data(), width, width, height, &l.noise, &l.texture), 1);
    return l;
}

TEST(EstimateNoise, FindsSeededNoiseOfKnownDeviation) {
    for (const double sigma : {0.0, 1.0, 2.5, 5.0, 10.0, 20.0}) {
        for (unsigned seed : {1u, 2u}) {
            const Levels l = Estimate(NoisyScene(sigma, seed), kWidth, kHeight);
            // Rounding to 8 bits adds a little below sigma 1.
            EXPECT_NEAR(l.noise, sigma, 0.06 * sigma + 0.25) << "sigma " << sigma << " seed " << seed;
            EXPECT_LT(l.texture, 0.25 * sigma + 0.5) << "white noise is no texture, sigma " << sigma;
        }
    }
}

TEST(EstimateNoise, SeesATextureThatPixelNoiseDoesNotExplain) {
    // Noise of deviation 12 smoothed over about 3 pixels: little left from
    // pixel to pixel, much between blocks.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 12);
    const int w = kWidth, h = kHeight;
    std::vector<double> field(static_cast<std::size_t>(w) * h);
    for (double &v : field) v = noise(random);
    std::vector<double> smooth(field.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            int n = 0;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                    sum += field[static_cast<std::size_t>(yy) * w + xx];
                    ++n;
                }
            smooth[static_cast<std::size_t>(y) * w + x] = sum / n * 5.0;  // back to a strong grain
        }
    std::vector<std::uint8_t> image(field.size());
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + smooth[i]), 0L, 255L));
    const Levels l = Estimate(image, w, h);
    EXPECT_GT(l.texture, 4.0f);
    EXPECT_GT(l.texture, 2 * l.noise);
}

TEST(EstimateNoise, SmallImagesAndStridesAreMeasured) {
    // Too small for either measure: 0, not a failure.
    const std::vector<std::uint8_t> tiny = {0, 255, 0, 255};
    const Levels none = Estimate(tiny, 2, 2);
    EXPECT_EQ(none.noise, 0.0f);
    EXPECT_EQ(none.texture, 0.0f);
    // A strided view of a noisy scene gives what the packed scene gives.
    const auto image = NoisyScene(5, 3);
    const int stride = kWidth + 13;
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(stride) * kHeight, 255);
    for (int y = 0; y < kHeight; ++y)
        std::copy(&image[static_cast<std::size_t>(y) * kWidth], &image[static_cast<std::size_t>(y) * kWidth] + kWidth,
                  &padded[static_cast<std::size_t>(y) * stride]);
    Levels strided;
    ASSERT_EQ(EstimateNoise(padded.data(), stride, kWidth, kHeight, &strided.noise, &strided.texture), 1);
    const Levels packed = Estimate(image, kWidth, kHeight);
    EXPECT_EQ(strided.noise, packed.noise);
    EXPECT_EQ(strided.texture, packed.texture);
}

// The interpolated median of a histogram of whole-numbered responses.
double PlainMedian(const std::vector<std::uint64_t> &histogram, std::uint64_t count) {
    const double half = 0.5 * static_cast<double>(count);
    std::uint64_t below = 0;
    for (std::size_t bin = 0; bin < histogram.size(); ++bin) {
        if (static_cast<double>(below + histogram[bin]) >= half) {
            const double inside = (half - static_cast<double>(below)) / static_cast<double>(histogram[bin]);
            return std::max(0.0, static_cast<double>(bin) - 0.5 + inside);
        }
        below += histogram[bin];
    }
    return 0.0;
}

// |[1 -2 1]^T [1 -2 1]| at (x, y) of the values at(x, y).
template <typename At>
int Response(At &&at, int x, int y) {
    int r = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) r += (dx == 0 ? -2 : 1) * (dy == 0 ? -2 : 1) * at(x + dx, y + dy);
    return std::abs(r);
}

// Both levels written plainly: the pixel responses of every row the
// estimate samples (every row up to 2^16 responses, every few rows
// beyond), the responses of the sums of every 4 x 4 block (in units of
// the sums, the last bin taking the rest), each in one histogram.
Levels PlainLevels(const std::vector<std::uint8_t> &image, int width, int height) {
    auto pixel = [&](int x, int y) { return static_cast<int>(image[static_cast<std::size_t>(y) * width + x]); };
    const double unit = 0.6745 * 6.0;
    double noise = 0, coarse = 0;
    if (width >= 3 && height >= 3) {
        const auto perRow = static_cast<std::uint64_t>(width - 2), rows = static_cast<std::uint64_t>(height - 2);
        const int step = static_cast<int>(std::max<std::uint64_t>(1, rows * perRow / 65536));
        std::vector<std::uint64_t> histogram(16 * 255 + 1, 0);
        std::uint64_t count = 0;
        for (int y = 1; y + 1 < height; y += step)
            for (int x = 1; x + 1 < width; ++x, ++count) ++histogram[static_cast<std::size_t>(Response(pixel, x, y))];
        noise = PlainMedian(histogram, count) / unit;
    }
    const int bw = width / 4, bh = height / 4;
    if (bw >= 3 && bh >= 3) {
        auto block = [&](int bx, int by) {
            int sum = 0;
            for (int y = 4 * by; y < 4 * by + 4; ++y)
                for (int x = 4 * bx; x < 4 * bx + 4; ++x) sum += pixel(x, y);
            return sum;
        };
        std::vector<std::uint64_t> histogram(4096, 0);
        std::uint64_t count = 0;
        for (int y = 1; y + 1 < bh; ++y)
            for (int x = 1; x + 1 < bw; ++x, ++count) ++histogram[std::min<std::size_t>(Response(block, x, y), 4095)];
        coarse = PlainMedian(histogram, count) / 16.0 * 4.0 / unit;
    }
    const double excess = coarse * coarse - 1.21 * noise * noise;
    return Levels{static_cast<float>(noise), static_cast<float>(excess > 0 ? std::sqrt(excess) : 0.0)};
}

TEST(EstimateNoise, LevelsAreThePlainMediansOfTheResponses) {
    // Widths that leave every remainder of the library's eight-way and
    // four-way counting and of its four blocks at a time, heights below and
    // above the sampling of rows, flat and noisy images (a few bins, or
    // many), and responses far out.
    struct Case {
        int width, height;
        double sigma;
    };
    const Case cases[] = {{3, 3, 40}, {11, 5, 2}, {17, 9, 0}, {30, 20, 0.6}, {131, 97, 1.5},
                          {517, 263, 0.4}, {300, 700, 8}, {1030, 3, 3}};
    for (const Case &c : cases) {
        std::mt19937 random(static_cast<unsigned>(c.width * 7 + c.height));
        std::normal_distribution<double> noise(0, c.sigma);
        std::vector<std::uint8_t> image(static_cast<std::size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image[static_cast<std::size_t>(y) * c.width + x] = static_cast<std::uint8_t>(
                    std::clamp(std::lround(100 + 0.3 * x + noise(random)), 0L, 255L));
        const Levels got = Estimate(image, c.width, c.height), expected = PlainLevels(image, c.width, c.height);
        EXPECT_EQ(got.noise, expected.noise) << c.width << " x " << c.height << ", sigma " << c.sigma;
        EXPECT_EQ(got.texture, expected.texture) << c.width << " x " << c.height << ", sigma " << c.sigma;
    }
    // A checkerboard: every pixel response is 8 * 255, far beyond a
    // photograph's. And a grain of 4 x 4 blocks, beyond the block
    // histogram's last bin.
    std::vector<std::uint8_t> board(static_cast<std::size_t>(21) * 13), grain(static_cast<std::size_t>(64) * 48);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x) board[static_cast<std::size_t>(y) * 21 + x] = (x + y) % 2 ? 255 : 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) grain[static_cast<std::size_t>(y) * 64 + x] = (x / 4 + y / 4) % 2 ? 255 : 0;
    EXPECT_GT(PlainLevels(board, 21, 13).noise, 500.0f);
    EXPECT_GT(PlainLevels(grain, 64, 48).texture, 250.0f);
    for (const auto &[image, width, height] : {std::make_tuple(&board, 21, 13), std::make_tuple(&grain, 64, 48)}) {
        const Levels got = Estimate(*image, width, height), expected = PlainLevels(*image, width, height);
        EXPECT_EQ(got.noise, expected.noise) << width << " x " << height;
        EXPECT_EQ(got.texture, expected.texture) << width << " x " << height;
    }
}

TEST(EstimateNoise, RefusesBadArgumentsWithOneText) {
    std::vector<std::uint8_t> a(64, 1);
    float noise = 7, texture = 7;
    const char *text = "EstimateNoise: Bad input parameters.\n";
    struct Case {
        const unsigned char *image;
        ptrdiff_t stride;
        int width, height;
        float *noise, *texture;
    };
    const Case cases[] = {
        {nullptr, 8, 8, 8, &noise, &texture}, {a.data(), 8, 8, 8, nullptr, &texture},
        {a.data(), 8, 8, 8, &noise, nullptr}, {a.data(), 8, 0, 8, &noise, &texture},
        {a.data(), 8, 8, 0, &noise, &texture}, {a.data(), 7, 8, 8, &noise, &texture},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StderrOf([&] { EXPECT_EQ(EstimateNoise(c.image, c.stride, c.width, c.height, c.noise, c.texture), 0); }),
                  text);
    EXPECT_EQ(noise, 7.0f);
    EXPECT_EQ(texture, 7.0f);
}

TEST(SmoothImage, IsTheSharpeningsSmoothingAlone) {
    // One pass of [1 2 1] x [1 2 1] / 16, rounded, borders repeated, by hand.
    const int w = 9, h = 7;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h);
    std::mt19937 random(11);
    for (auto &v : image) v = static_cast<std::uint8_t>(random() % 256);
    auto at = [&](int x, int y) { return image[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; };
    std::vector<std::uint8_t> once(image.size());
    ASSERT_EQ(SmoothImage(image.data(), w, once.data(), w, w, h, 1), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * at(x + dx, y + dy);
            EXPECT_EQ(once[static_cast<std::size_t>(y) * w + x], (sum + 8) >> 4) << x << ", " << y;
        }
    // Two passes are one pass of the one pass.
    std::vector<std::uint8_t> twice(image.size()), again(image.size());
    ASSERT_EQ(SmoothImage(image.data(), w, twice.data(), w, w, h, 2), 1);
    ASSERT_EQ(SmoothImage(once.data(), w, again.data(), w, w, h, 1), 1);
    EXPECT_EQ(twice, again);
}

TEST(SmoothImage, RefusesBadArgumentsWithOneText) {
    std::vector<std::uint8_t> a(64, 1), b(64, 2);
    const char *text = "SmoothImage: Bad input parameters.\n";
    struct Case {
        const unsigned char *src;
        ptrdiff_t srcStride;
        unsigned char *dst;
        ptrdiff_t dstStride;
        int width, height, passes;
    };
    const Case cases[] = {
        {nullptr, 8, b.data(), 8, 8, 8, 1}, {a.data(), 8, nullptr, 8, 8, 8, 1}, {a.data(), 8, b.data(), 8, 0, 8, 1},
        {a.data(), 7, b.data(), 8, 8, 8, 1}, {a.data(), 8, b.data(), 8, 8, 8, 0}, {a.data(), 8, b.data(), 8, 8, 8, 9},
        {a.data(), 8, a.data() + 4, 8, 8, 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StderrOf([&] {
                      EXPECT_EQ(SmoothImage(c.src, c.srcStride, c.dst, c.dstStride, c.width, c.height, c.passes), 0);
                  }),
                  text);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 2; }));
}

}  // namespace
