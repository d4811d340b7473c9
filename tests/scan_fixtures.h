// Small images, a recording callback and a plain recursive transcription of
// the scan, shared by the tracer and scan tests.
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

namespace extraseg::testing {

struct Report {
    int x, y;
    int leftBound, rightBound;
    int xStart, yStart;
    int tracer;
    std::string codes;

    bool operator==(const Report &o) const {
        return std::tie(x, y, leftBound, rightBound, xStart, yStart, tracer, codes) ==
               std::tie(o.x, o.y, o.leftBound, o.rightBound, o.xStart, o.yStart, o.tracer, o.codes);
    }
};

inline std::ostream &operator<<(std::ostream &out, const Report &r) {
    return out << "(" << r.x << "," << r.y << "," << r.leftBound << "," << r.rightBound << ") from ("
               << r.xStart << "," << r.yStart << ") "
               << (r.tracer == TRACE_UP_RIGHT ? "up-right " : r.tracer == TRACE_UP_LEFT ? "up-left " : "? ")
               << r.codes;
}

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

// The scan written as plainly as possible: recursion on the call stack, its
// own mark buffer. Used to check the library's walk on many images.
class ReferenceScan {
public:
    explicit ReferenceScan(const ExtraSeg &seg)
        : s_(seg), marks_(static_cast<std::size_t>(seg.width) * seg.height, 0) {}

    void Run(int step) {
        for (int y = s_.yMax - 2; y > s_.yMin; y -= step) {
            for (int x = s_.xMin + 1; x < s_.xMax - 1; ++x) StartUpRight(x, y);
            for (int x = s_.xMax - 2; x > s_.xMin; --x) StartUpLeft(x, y);
        }
    }
    const std::vector<Report> &reports() const { return reports_; }
    const std::vector<unsigned char> &marks() const { return marks_; }
    // The last start launched (xStart, yStart), if any start was launched.
    bool launched() const { return launched_; }
    int lastXStart() const { return xStart_; }
    int lastYStart() const { return yStart_; }

private:
    int Pixel(int x, int y) const { return s_.image[x + y * s_.width]; }
    unsigned char &Mark(int x, int y) { return marks_[static_cast<std::size_t>(x + y * s_.width)]; }
    bool Contrast(int a, int b) const { return std::max(a, b) >= std::min(a, b) + s_.threshold; }

    void StartUpRight(int x, int y) {
        if (!(Mark(x, y) & MARK_LEFT_CRACK)) {
            const int a = Pixel(x - 1, y), b = Pixel(x, y);
            if (Contrast(a, b) && y > s_.yMin) {
                xStart_ = x, yStart_ = y, codes_ = "1", launched_ = true;
                if (Right(x, y - 1, a, b, &s_.tree1.nodes[0])) Mark(x, y) |= MARK_LEFT_CRACK;
            }
        }
        if (!(Mark(x, y) & MARK_BOTTOM_CRACK)) {
            const int a = Pixel(x, y), b = Pixel(x, y + 1);
            if (Contrast(a, b) && x + 2 < s_.xMax) {
                xStart_ = x, yStart_ = y, codes_ = "0", launched_ = true;
                if (Right(x + 1, y, a, b, &s_.tree0.nodes[0])) Mark(x, y) |= MARK_BOTTOM_CRACK;
            }
        }
    }
    void StartUpLeft(int x, int y) {
        if (!(Mark(x + 1, y) & MARK_LEFT_CRACK)) {
            const int a = Pixel(x, y), b = Pixel(x + 1, y);
            if (Contrast(a, b) && y > s_.yMin) {
                xStart_ = x, yStart_ = y, codes_ = "1", launched_ = true;
                if (Left(x, y - 1, a, b, &s_.tree1.nodes[0])) Mark(x + 1, y) |= MARK_LEFT_CRACK;
            }
        }
        if (!(Mark(x, y) & MARK_BOTTOM_CRACK)) {
            const int a = Pixel(x, y), b = Pixel(x, y + 1);
            if (Contrast(a, b) && x > s_.xMin) {
                xStart_ = x, yStart_ = y, codes_ = "0", launched_ = true;
                if (Left(x - 1, y, b, a, &s_.tree0.nodes[0])) Mark(x, y) |= MARK_BOTTOM_CRACK;
            }
        }
    }

    // New bounds for a crack with left-hand pixel a and right-hand pixel b.
    bool Step(bool leftBright, int L, int R, int a, int b, int &nl, int &nr) const {
        if (leftBright) {
            nl = std::min(L, a), nr = std::max(R, b);
            return nl >= nr + s_.threshold;
        }
        nr = std::min(R, b), nl = std::max(L, a);
        return nr >= nl + s_.threshold;
    }

    int Right(int x, int y, int L, int R, const ChainCodeNode *node) {
        int result = 0, nl = 0, nr = 0;
        const bool leftBright = L > R;
        if (node->right && Step(leftBright, L, R, Pixel(x - 1, y), Pixel(x, y), nl, nr) && y > s_.yMin) {
            codes_.push_back('1');
            result = Right(x, y - 1, nl, nr, node->right);
            codes_.pop_back();
            if (result) Mark(x, y) |= MARK_LEFT_CRACK;
        }
        if (node->left && Step(leftBright, L, R, Pixel(x, y), Pixel(x, y + 1), nl, nr) && x + 2 < s_.xMax) {
            codes_.push_back('0');
            const int r = Right(x + 1, y, nl, nr, node->left);
            codes_.pop_back();
            if (r) Mark(x, y) |= MARK_BOTTOM_CRACK;
            result |= r;
        }
        if (result) return 1;
        if ((x - xStart_) + (yStart_ - y) < s_.minLength) return 0;
        reports_.push_back(Report{x, y, L, R, xStart_, yStart_, TRACE_UP_RIGHT, codes_});
        return 1;
    }

    int Left(int x, int y, int L, int R, const ChainCodeNode *node) {
        int result = 0, nl = 0, nr = 0;
        const bool leftBright = !(R > L);
        if (node->right && Step(leftBright, L, R, Pixel(x, y), Pixel(x + 1, y), nl, nr) && y > s_.yMin) {
            codes_.push_back('1');
            result = Left(x, y - 1, nl, nr, node->right);
            codes_.pop_back();
            if (result) Mark(x + 1, y) |= MARK_LEFT_CRACK;
        }
        if (node->left && Step(leftBright, L, R, Pixel(x, y + 1), Pixel(x, y), nl, nr) && x > s_.xMin) {
            codes_.push_back('0');
            const int r = Left(x - 1, y, nl, nr, node->left);
            codes_.pop_back();
            if (r) Mark(x, y) |= MARK_BOTTOM_CRACK;
            result |= r;
        }
        if (result) return 1;
        if ((xStart_ - x) + (yStart_ - y) < s_.minLength) return 0;
        reports_.push_back(Report{x, y, L, R, xStart_, yStart_, TRACE_UP_LEFT, codes_});
        return 1;
    }

    const ExtraSeg &s_;
    std::vector<unsigned char> marks_;
    std::vector<Report> reports_;
    int xStart_ = 0, yStart_ = 0;
    bool launched_ = false;
    std::string codes_;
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
