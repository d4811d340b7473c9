// The noise estimate and the smoothing alone: the estimate finds seeded
// noise of known deviation whatever the scene's edges, tells a texture from
// white noise, and both entry points refuse bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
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
