#include "prefilter/noise_level.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace extraseg::internal {
namespace {

// For white noise of deviation s the kernel's response has deviation 6 s
// (the root of the sum of its squared weights, 36), and the median of a
// normal variable's absolute value is 0.6745 of its deviation.
constexpr double kMedianOfUnitNoise = 0.6745 * 6.0;

// The median of the responses' absolute values, from their histogram: with
// whole-numbered responses the median bin is interpolated linearly, so
// that the estimate moves smoothly with the noise rather than in steps.
double InterpolatedMedian(const std::vector<std::uint32_t> &histogram, std::uint64_t count) {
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

double PixelNoise(const std::uint8_t *image, std::ptrdiff_t stride, int width, int height) {
    if (width < 3 || height < 3) return 0.0;
    // |response| is at most 16 * 255.
    std::vector<std::uint32_t> histogram(16 * 255 + 1, 0);
    std::vector<int> rows[3];
    for (auto &r : rows) r.resize(static_cast<std::size_t>(width));
    // Each row's [1 -2 1] across, then the rows' [1 -2 1] down.
    auto across = [&](int y, std::vector<int> &out) {
        const std::uint8_t *p = image + y * stride;
        for (int x = 1; x + 1 < width; ++x) out[x] = p[x - 1] - 2 * p[x] + p[x + 1];
    };
    across(0, rows[0]);
    across(1, rows[1]);
    for (int y = 1; y + 1 < height; ++y) {
        std::vector<int> &above = rows[(y - 1) % 3], &here = rows[y % 3], &below = rows[(y + 1) % 3];
        across(y + 1, below);
        for (int x = 1; x + 1 < width; ++x) ++histogram[std::abs(above[x] - 2 * here[x] + below[x])];
    }
    const auto count = static_cast<std::uint64_t>(width - 2) * static_cast<std::uint64_t>(height - 2);
    return InterpolatedMedian(histogram, count) / kMedianOfUnitNoise;
}

// The same measure on the sums of 4 x 4 blocks, scaled so that white noise
// gives the pixel scale's value: the mean of 16 pixels has a quarter of
// their deviation.
double BlockNoise(const std::uint8_t *image, std::ptrdiff_t stride, int width, int height) {
    const int bw = width / 4, bh = height / 4;
    if (bw < 3 || bh < 3) return 0.0;
    std::vector<int> sums(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh), 0);
    for (int y = 0; y < 4 * bh; ++y) {
        const std::uint8_t *p = image + y * stride;
        int *row = sums.data() + static_cast<std::size_t>(y / 4) * static_cast<std::size_t>(bw);
        for (int bx = 0; bx < bw; ++bx) row[bx] += p[4 * bx] + p[4 * bx + 1] + p[4 * bx + 2] + p[4 * bx + 3];
    }
    std::vector<int> responses;
    responses.reserve(static_cast<std::size_t>(bw - 2) * static_cast<std::size_t>(bh - 2));
    auto at = [&](int x, int y) { return sums[static_cast<std::size_t>(y) * static_cast<std::size_t>(bw) + x]; };
    for (int y = 1; y + 1 < bh; ++y)
        for (int x = 1; x + 1 < bw; ++x) {
            const int a = at(x - 1, y - 1) - 2 * at(x, y - 1) + at(x + 1, y - 1);
            const int b = at(x - 1, y) - 2 * at(x, y) + at(x + 1, y);
            const int c = at(x - 1, y + 1) - 2 * at(x, y + 1) + at(x + 1, y + 1);
            responses.push_back(std::abs(a - 2 * b + c));
        }
    const std::size_t middle = responses.size() / 2;
    std::nth_element(responses.begin(), responses.begin() + static_cast<std::ptrdiff_t>(middle), responses.end());
    // Sums of 16 pixels: their means are a sixteenth; times 4 for the scale.
    return static_cast<double>(responses[middle]) / 16.0 * 4.0 / kMedianOfUnitNoise;
}

}  // namespace

NoiseLevels EstimateNoiseLevels(const std::uint8_t *image, std::ptrdiff_t stride, int width, int height) {
    const double noise = PixelNoise(image, stride, width, height);
    const double coarse = BlockNoise(image, stride, width, height);
    // White noise leaves the block measure a little above the pixel one
    // (the blocks' kernel also sees the noise's leftovers of rounding and
    // the scene's slow shading): only what exceeds 1.1 times it counts.
    const double excess = coarse * coarse - 1.21 * noise * noise;
    return NoiseLevels{static_cast<float>(noise), static_cast<float>(excess > 0 ? std::sqrt(excess) : 0.0)};
}

}  // namespace extraseg::internal
