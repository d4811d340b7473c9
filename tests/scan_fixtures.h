// Small images, a recording callback and varied images, shared by the
// tracer and scan tests; the plain recursive scan is in reference_scan.h.
#ifndef EXTRASEG_TESTS_SCAN_FIXTURES_H
#define EXTRASEG_TESTS_SCAN_FIXTURES_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "extraseg.h"
#include "reference_scan.h"

namespace extraseg::testing {

// A report as the test writes it down: end, bounds, start.
inline Report R(int x, int y, int left, int right, int xStart, int yStart, int tracer, std::string codes) {
    return Report{x, y, left, right, xStart, yStart, tracer, std::move(codes)};
}

// What a recording callback keeps; the record's userData points to it.
struct Recorder {
    std::vector<Report> reports;
    int result = 1;  // what the callback returns
    std::function<void(ExtraSeg *)> onReport;
};

inline int RecordReport(ExtraSeg *seg, int x, int y, unsigned char left, unsigned char right) {
    auto *recorder = static_cast<Recorder *>(seg->userData);
    std::string codes;
    for (int i = 0; i < seg->pathLength; ++i) codes.push_back(static_cast<char>('0' + seg->pathCodes[i]));
    recorder->reports.push_back(Report{x, y, left, right, seg->xStart, seg->yStart, seg->tracer, codes});
    if (recorder->onReport) recorder->onReport(seg);
    return recorder->result;
}

// An image of `width` x `height` whose pixel (x, y) is level(x, y).
inline std::vector<unsigned char> MakeImage(int width, int height, const std::function<int(int, int)> &level) {
    std::vector<unsigned char> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image[static_cast<std::size_t>(x + y * width)] =
            static_cast<unsigned char>(level(x, y));
    return image;
}

// A record for `image` whose reports go to `recorder`; released at the end.
struct Scanner {
    ExtraSeg seg{};
    Recorder recorder;
    bool ready = false;
    Scanner(std::vector<unsigned char> &image, int width, int height, int minLength, int period, int threshold,
            int xMin, int xMax, int yMin, int yMax, float minSlope = 0.0f) {
        ready = InitExtraSeg(&seg, image.data(), width, height, minLength, period, threshold, xMin, xMax, yMin,
                             yMax, &recorder, RecordReport, minSlope) == 1;
    }
    ~Scanner() { EndExtraSeg(&seg); }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    std::vector<Report> Scan(int step = 1) {
        recorder.reports.clear();
        ExtractSegments(step, &seg);
        return recorder.reports;
    }
    std::vector<unsigned char> Marks() const {
        return std::vector<unsigned char>(seg.marks, seg.marks + static_cast<std::size_t>(seg.width) * seg.height);
    }
};

// Noise averaged over 3 x 3 neighbourhoods.
inline std::vector<double> BlurredNoise(std::mt19937 &random, int width, int height) {
    std::vector<int> noise(static_cast<std::size_t>(width) * height);
    for (int &v : noise) v = static_cast<int>(random() % 256u);
    std::vector<double> blurred(noise.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sum = 0, n = 0;
            for (int v = std::max(0, y - 1); v <= std::min(height - 1, y + 1); ++v)
                for (int u = std::max(0, x - 1); u <= std::min(width - 1, x + 1); ++u) {
                    sum += noise[static_cast<std::size_t>(u + v * width)];
                    ++n;
                }
            blurred[static_cast<std::size_t>(x + y * width)] = static_cast<double>(sum) / n;
        }
    return blurred;
}

// Images of the kinds a scan meets, for comparing scans: texture, edges,
// lines, curves, flat and striped areas, noise. `kind` picks one (any
// value); the same seed gives the same image.
inline std::vector<unsigned char> VariedImage(unsigned kind, unsigned seed, int width, int height) {
    std::mt19937 random(seed);
    const auto uniform = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<double> levels(static_cast<std::size_t>(width) * height);
    switch (kind % 7) {
        case 0:  // blurred noise: texture with edges of every strength
            levels = BlurredNoise(random, width, height);
            break;
        case 1: {  // a few straight edges at random angles, with noise
            const int lines = 1 + uniform(5);
            for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 60;
            for (int l = 0; l < lines; ++l) {
                const double angle = uniform(1000) / 1000.0 * 3.14159, cx = uniform(width), cy = uniform(height);
                const double step = 30 + uniform(80);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        if ((x - cx) * std::cos(angle) + (y - cy) * std::sin(angle) > 0)
                            levels[static_cast<std::size_t>(x + y * width)] += step / lines;
            }
            for (double &v : levels) v += uniform(15);
            break;
        }
        case 2: {  // discs: curved edges
            for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 40;
            for (int d = 0; d < 3; ++d) {
                const double cx = uniform(width), cy = uniform(height), r = 3 + uniform(width / 2 + 1);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
                            levels[static_cast<std::size_t>(x + y * width)] = 90 + 50 * d;
            }
            break;
        }
        case 3: {  // stripes of random width and contrast
            int x0 = 0;
            double level = uniform(256);
            const bool vertical = uniform(2) == 0;
            const int extent = vertical ? width : height;
            std::vector<double> stripe(static_cast<std::size_t>(extent));
            while (x0 < extent) {
                const int w = 1 + uniform(8);
                for (int x = x0; x < x0 + w && x < extent; ++x) stripe[static_cast<std::size_t>(x)] = level;
                level = uniform(256);
                x0 += w;
            }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    levels[static_cast<std::size_t>(x + y * width)] = stripe[static_cast<std::size_t>(vertical ? x : y)];
            break;
        }
        case 4:  // a smooth ramp: no contrast anywhere
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) levels[static_cast<std::size_t>(x + y * width)] = 50 + (x + 2 * y) / 8;
            break;
        case 5:  // plain noise
            for (double &v : levels) v = uniform(256);
            break;
        default: {  // a checkerboard of random cells with noise
            const int cell = 2 + uniform(10);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    levels[static_cast<std::size_t>(x + y * width)] =
                        ((x / cell + y / cell) % 2 ? 170 : 70) + uniform(21) - 10;
            break;
        }
    }
    std::vector<unsigned char> image(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        image[i] = static_cast<unsigned char>(levels[i] < 0 ? 0 : levels[i] > 255 ? 255 : levels[i]);
    return image;
}

}  // namespace extraseg::testing

#endif
