// From paths to points on edges, against plain versions of the same rules.
// Which reported paths the assembly accepts: a path lies inside the image
// when both pixels of each of its cracks do. The library decides that from
// the path's extremes; here every crack is walked and looked at. And what
// is measured across a crack: the library reads most cracks without any
// clamping; here every pixel is read clamped, and every bit must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Codes are read many at a time: a code that is neither 0 nor 1 must be
// refused wherever it lies in a long path and whatever its bits (in an
// image large enough that a miscount of the up cracks would still fit).
TEST(CrackPoints, PathLiesInsideRefusesEveryOtherCodeAnywhere) {
    std::vector<std::uint8_t> codes(40);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = i % 3 == 0 ? 1 : 0;
    const ReportedPath path{TRACE_UP_RIGHT, 500, 1000, false, 0, static_cast<int>(codes.size())};
    ASSERT_TRUE(PathLiesInside(path, codes.data(), 1024, 1024));
    for (std::size_t at : {0, 5, 15, 16, 17, 31, 32, 39})
        for (std::uint8_t bad : {2, 3, 128, 255}) {
            std::vector<std::uint8_t> spoilt = codes;
            spoilt[at] = bad;
            EXPECT_FALSE(PathLiesInside(path, spoilt.data(), 1024, 1024)) << "code " << int{bad} << " at " << at;
        }
}

// The measurement written plainly: every pixel through the clamping At.
CrackPoint PlainMeasure(const CrackPlace &place, const GreyPlane &image) {
    const int acrossX = place.vertical ? 1 : 0, acrossY = place.vertical ? 0 : 1;
    const int alongX = acrossY, alongY = acrossX;
    float level[4];
    for (int k = 0; k < 4; ++k) {
        const int x = place.x0 + (k - 2) * acrossX, y = place.y0 + (k - 2) * acrossY;
        level[k] = 0.25f * static_cast<float>(image.At(x - alongX, y - alongY) + 2 * image.At(x, y) +
                                              image.At(x + alongX, y + alongY));
    }
    const float sign = place.firstBright ? 1.0f : -1.0f;
    const float before = sign * (level[0] - level[1]), middle = sign * (level[1] - level[2]),
                after = sign * (level[2] - level[3]);
    float offset = 0.0f;
    if (before > 0.0f && middle > 0.0f && after > 0.0f) {
        const float a = std::log(before), b = std::log(middle), c = std::log(after);
        const float curve = a - 2.0f * b + c;
        if (curve < 0.0f) offset = std::clamp(0.5f * (a - c) / curve, -1.0f, 1.0f);
    } else {
        const float curve = before - 2.0f * middle + after;
        if (curve < 0.0f) offset = std::clamp(0.5f * (before - after) / curve, -1.0f, 1.0f);
    }
    auto levelAt = [&](float at) {
        const float position = at - 0.5f, below = std::floor(position), f = position - below;
        const int i = static_cast<int>(below);
        if (place.vertical) return (1 - f) * image.At(i, place.y0) + f * image.At(i + 1, place.y0);
        return (1 - f) * image.At(place.x0, i) + f * image.At(place.x0, i + 1);
    };
    CrackPoint point{};
    const float x0 = static_cast<float>(place.x0), y0 = static_cast<float>(place.y0);
    point.x = place.vertical ? x0 + offset : x0 + 0.5f;
    point.y = place.vertical ? y0 + 0.5f : y0 + offset;
    point.weight = std::max(middle, 1.0f);
    point.peak = middle >= 0.75f * std::max(before, after);
    const float edge = (place.vertical ? x0 : y0) + offset, reach = place.firstBright ? -2.5f : 2.5f;
    point.brightLevel = levelAt(edge + reach);
    point.darkLevel = levelAt(edge - reach);
    point.normalX = sign * static_cast<float>(acrossX);
    point.normalY = sign * static_cast<float>(acrossY);
    return point;
}

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(CrackPoints, EveryCrackOfAnImageMeasuresAsWhenEveryPixelIsClamped) {
    // A blurred step and noise: steps of every sign, peaks and flanks.
    const int width = 19, height = 14;
    std::mt19937 random(3);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::clamp(120.0 + 90.0 * std::tanh((x - 0.6 * y - 3.0) / 1.5) +
                                                         static_cast<double>(random() % 41) - 20.0,
                                                     0.0, 255.0));
    const GreyPlane image{pixels.data(), width, height, width};
    std::vector<CrackPlace> places;
    for (int vertical = 0; vertical < 2; ++vertical)
        for (int y0 = vertical ? 0 : 1; y0 < height; ++y0)
            for (int x0 = vertical ? 1 : 0; x0 < width; ++x0)
                for (int bright = 0; bright < 2; ++bright)
                    places.push_back(CrackPlace{x0, y0, vertical == 1, bright == 1, 0.0f, 0.0f, 0, 1});
    std::vector<CrackPoint> points(places.size());
    MeasureCracks(places.data(), places.size(), image, points.data());
    for (std::size_t k = 0; k < places.size(); ++k) {
        const CrackPlace &place = places[k];
        SCOPED_TRACE(::testing::Message() << "crack at " << place.x0 << "," << place.y0 << (place.vertical ? " up" : " sideways")
                                          << (place.firstBright ? ", first bright" : ", first dark"));
        const CrackPoint expected = PlainMeasure(place, image), &got = points[k];
        ASSERT_EQ(Bits(got.x), Bits(expected.x));
        ASSERT_EQ(Bits(got.y), Bits(expected.y));
        ASSERT_EQ(Bits(got.weight), Bits(expected.weight));
        ASSERT_EQ(got.peak, expected.peak);
        ASSERT_EQ(Bits(got.brightLevel), Bits(expected.brightLevel));
        ASSERT_EQ(Bits(got.darkLevel), Bits(expected.darkLevel));
        ASSERT_EQ(Bits(got.normalX), Bits(expected.normalX));
        ASSERT_EQ(Bits(got.normalY), Bits(expected.normalY));
    }
}

}  // namespace
}  // namespace extraseg::internal
