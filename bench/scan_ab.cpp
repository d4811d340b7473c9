// Two builds of the library side by side in one process, for changes to the
// one-thread scan: the calls of the two builds alternate on each image, so
// that the drift of a shared machine's speed falls on both alike.
//
//     scan_ab LIBRARY_A LIBRARY_B [--rounds N] [--threshold T] [--curves] [--threads N] [--no-check] IMAGE...
//
// LIBRARY_A and LIBRARY_B are paths of two copies of the shared library (a
// file already loaded is not loaded twice). IMAGE is as for compare.
//   - By default: ExtractSegments of the image with period 16, minLength 10,
//     threshold T (default 30), straight trees, as compare's "extraseg".
//   - With --curves: the scan that Detector::segments runs at its defaults:
//     the image smoothed and sharpened as the segments do it (with build
//     A's functions, once), the trees linked for curves at the segments'
//     period and minLength, the threshold the segments choose from the
//     noise (or T when given), on a record sharing those trees.
// Before timing, each build's scan is run once with a callback that hashes
// every report (tracer, start, position, bounds, codes) and the marks at
// every 61st call and at the end; the builds must agree. The timed rounds count
// paths only. With --threads N (1 or more) the scans are
// ExtractSegmentsInParallel's with N workers. --no-check leaves the check out (for profilers: then every
// scan is a timed one).
// Prints per image the median milliseconds of each build, the median of the
// round-by-round ratio B / A with its quartiles, and whether the two builds
// agreed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "extraseg.h"
#include "extraseg.hpp"
#include "library_build.h"

namespace {

struct Digest {
    std::uint64_t hash = 1469598103934665603ull;
    long paths = 0;
    void Add(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    void AddBytes(const unsigned char *bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
    }
};

// Every report, and a weighted sum of the mark bytes at every 61st call
// (at every call it would cost minutes on a textured photograph).
int HashPath(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) {
    auto *digest = static_cast<Digest *>(seg->userData);
    ++digest->paths;
    digest->Add(static_cast<std::uint64_t>(seg->tracer));
    digest->Add(static_cast<std::uint64_t>(static_cast<unsigned>(seg->xStart)) << 32 | static_cast<unsigned>(seg->yStart));
    digest->Add(static_cast<std::uint64_t>(static_cast<unsigned>(x)) << 32 | static_cast<unsigned>(y));
    digest->Add(static_cast<std::uint64_t>(leftBound) << 8 | rightBound);
    digest->Add(static_cast<std::uint64_t>(seg->pathLength));
    digest->AddBytes(seg->pathCodes, static_cast<std::size_t>(seg->pathLength));
    if (digest->paths % 61 != 1) return 1;
    std::uint64_t marks = 0;
    const std::size_t bytes = static_cast<std::size_t>(seg->width) * static_cast<std::size_t>(seg->height);
    for (std::size_t i = 0; i < bytes; ++i) marks += seg->marks[i] * (i + 1);
    digest->Add(marks);
    return 1;
}

struct Build {
    decltype(&InitExtraSeg) init = nullptr;
    decltype(&InitChainCodeTreeForCurves) curves = nullptr;
    decltype(&InitExtraSegSharingTrees) share = nullptr;
    decltype(&ExtractSegments) scan = nullptr;
    decltype(&ExtractSegmentsInParallel) parallel = nullptr;
    decltype(&EndExtraSeg) end = nullptr;
    decltype(&SharpenEdges) sharpen = nullptr;
    decltype(&EstimateNoise) estimate = nullptr;
    decltype(&SmoothImage) smoothImage = nullptr;
    ExtraSeg trees{};
    unsigned char pixel = 0;

    bool Load(const char *path) {
        void *library = OpenLibraryBuild(path, "scan_ab");
        if (library == nullptr) return false;
        if (!FindOperation(library, init, "InitExtraSeg") ||
            !FindOperation(library, curves, "InitChainCodeTreeForCurves") ||
            !FindOperation(library, share, "InitExtraSegSharingTrees") ||
            !FindOperation(library, scan, "ExtractSegments") ||
            !FindOperation(library, parallel, "ExtractSegmentsInParallel") ||
            !FindOperation(library, end, "EndExtraSeg") || !FindOperation(library, sharpen, "SharpenEdges") ||
            !FindOperation(library, estimate, "EstimateNoise") || !FindOperation(library, smoothImage, "SmoothImage")) {
            std::fprintf(stderr, "scan_ab: %s lacks the library's operations\n", path);
            return false;
        }
        return true;
    }

    // The trees of the mode, once.
    // One scan: on the calling thread, or with `threads` workers.
    void Scan(ExtraSeg *seg, int threads) const {
        if (threads > 0) {
            parallel(1, seg, threads);
        } else {
            scan(1, seg);
        }
    }

    bool Trees(bool linked, int minLength, int period) {
        if (!init(&trees, &pixel, 1, 1, minLength, period, 1, 0, 1, 0, 1, nullptr, CountPath, 0.0f)) return false;
        return !linked || curves(&trees) == 1;
    }
};

// The image the scan sees and its threshold, as the segments resolve them
// (curves) or the image itself.
struct ScanInput {
    GreyImage image;
    int threshold = 30;
};

ScanInput Sharpened(Build &build, const GreyImage &source, const extraseg::SegmentParams &s, int givenThreshold) {
    const int w = source.width, h = source.height;
    float noise = 0, texture = 0;
    if (!build.estimate(source.pixels.data(), w, w, h, &noise, &texture)) std::exit(1);
    if (s.noise >= 0) noise = s.noise;
    if (s.texture >= 0) texture = s.texture;
    const int passes = s.denoise >= 0 ? s.denoise : extraseg::detail::DenoisePassesFor(noise);
    std::vector<unsigned char> smooth(source.pixels);
    if (passes > 0 && !build.smoothImage(source.pixels.data(), w, smooth.data(), w, w, h, passes)) std::exit(1);
    ScanInput input;
    input.image.width = w;
    input.image.height = h;
    input.image.pixels.resize(source.pixels.size());
    if (!build.sharpen(smooth.data(), w, input.image.pixels.data(), w, w, h, s.smoothing, s.radius, s.iterations))
        std::exit(1);
    input.threshold = givenThreshold >= 1   ? givenThreshold
                      : s.threshold >= 1   ? s.threshold
                                           : extraseg::detail::ThresholdFor(noise, texture);
    return input;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 21, threshold = 0, threads = 0;
    bool linked = false, check = true;
    std::vector<const char *> files;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--threshold") == 0 && i + 1 < argc)
            threshold = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--curves") == 0)
            linked = true;
        else if (std::strcmp(argv[i], "--no-check") == 0)
            check = false;
        else
            files.push_back(argv[i]);
    }
    if (argc < 4 || rounds < 1 || files.empty()) {
        std::fprintf(stderr, "usage: scan_ab LIBRARY_A LIBRARY_B [--rounds N] [--threshold T] [--curves] [--threads N] [--no-check] IMAGE...\n");
        return 1;
    }
    const extraseg::SegmentParams s;  // the defaults of Detector::segments
    const int minLength = linked ? s.minLength : 10, period = linked ? s.period : 16;
    Build builds[2];
    for (Build &b : builds)
        if (!b.Load(&b == builds ? argv[1] : argv[2]) || !b.Trees(linked, minLength, period)) {
            std::fprintf(stderr, "scan_ab: cannot build the trees\n");
            return 1;
        }
    std::printf("image,threshold,a_ms,b_ms,b_over_a,b_over_a_q1,b_over_a_q3,same,paths\n");
    bool allSame = true;
    for (const char *file : files) {
        GreyImage source;
        if (!LoadImage(file, source)) {
            std::fprintf(stderr, "scan_ab: cannot load %s\n", file);
            return 1;
        }
        ScanInput input;
        if (linked) {
            input = Sharpened(builds[0], source, s, threshold);
        } else {
            input.image = source;
            input.threshold = threshold >= 1 ? threshold : 30;
        }
        const int w = input.image.width, h = input.image.height;
        ExtraSeg records[2] = {};
        Digest digests[2];
        long counts[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            if (!builds[k].share(&records[k], &builds[k].trees, input.image.pixels.data(), w, h, 0, w, 0, h,
                                 &digests[k], HashPath))
                return 1;
            records[k].threshold = static_cast<unsigned char>(input.threshold);
            if (check) builds[k].Scan(&records[k], threads);
            digests[k].AddBytes(records[k].marks, static_cast<std::size_t>(w) * h);
            digests[k].Add(static_cast<std::uint64_t>(static_cast<unsigned>(records[k].xStart)) << 32 |
                           static_cast<unsigned>(records[k].yStart));
            records[k].callback = CountPath;
            records[k].userData = &counts[k];
        }
        const bool same = digests[0].hash == digests[1].hash && digests[0].paths == digests[1].paths;
        allSame = allSame && same;
        std::vector<double> times[2], ratio;
        for (int i = 0; i < rounds; ++i) {
            double t[2];
            for (int turn = 0; turn < 2; ++turn) {
                const int k = i % 2 == 0 ? turn : 1 - turn;  // each build goes first every other round
                const double start = Milliseconds();
                builds[k].Scan(&records[k], threads);
                t[k] = Milliseconds() - start;
                times[k].push_back(t[k]);
            }
            ratio.push_back(t[1] / t[0]);
        }
        std::printf("%s,%d,%.3f,%.3f,%.3f,%.3f,%.3f,%s,%ld\n", file, input.threshold, Median(times[0]),
                    Median(times[1]), Median(ratio), Quantile(ratio, 0.25), Quantile(ratio, 0.75),
                    !check ? "unchecked" : same ? "yes" : "no", digests[0].paths);
        std::fflush(stdout);
        for (int k = 0; k < 2; ++k) builds[k].end(&records[k]);
    }
    for (Build &b : builds) b.end(&b.trees);
    return allSame ? 0 : 1;
}
