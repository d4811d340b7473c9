// Times the stages of extraseg's segments on each binary PGM image given:
// the edge-sharpening pre-filter, the curve scan of the sharpened image (a
// callback that only counts), the same scan collecting the paths followed by
// their assembly into segments, and Detector::segments as a whole. Trees are
// built once, outside the timing. Prints CSV, one row per image, the median
// milliseconds of --rounds rounds (default 9).
//
//   segment_stages [--rounds N] IMAGE.pgm...

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../bench_images.h"
#include "../bench_support.h"
#include "extraseg.h"
#include "extraseg.hpp"

namespace {

// Calls run once untimed and then rounds times, and takes the middle of the sorted times. With 9
// rounds that is index 4, the true median; with 4 rounds it is index 2, the larger of the two
// middle values. rounds must be at least 1, or there is no element to read; main checks this
// before any call.
template <typename F>
double MedianMs(int rounds, F &&run) {
    std::vector<double> ms;
    run();  // warm-up
    for (int i = 0; i < rounds; ++i) {
        const double start = Milliseconds();
        run();
        ms.push_back(Milliseconds() - start);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Ends the process with status 1, so callers need no return or clean-up after it. Rows already
// printed still come out, since exit flushes stdout.
[[noreturn]] void Fail(const std::string &why) {
    std::fprintf(stderr, "segment_stages: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 9;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (argv[i][0] == '-') {
            Fail(std::string("unknown option ") + argv[i] + "; usage: segment_stages [--rounds N] IMAGE.pgm...");
        } else {
            files.push_back(argv[i]);
        }
    }
    if (rounds < 1 || files.empty()) Fail("usage: segment_stages [--rounds N] IMAGE.pgm...");

    const extraseg::Params params;  // the defaults of Detector::segments
    const extraseg::SegmentParams &s = params.segments;
    const extraseg::Detector detector(params);
    unsigned char pixel = 0;
    ExtraSeg trees{};
    // The threshold is each scan's own (see below); the trees do not depend on it.
    if (!InitExtraSeg(&trees, &pixel, 1, 1, s.minLength, s.period, 1, 0, 1, 0, 1, nullptr, &CountPath, 0.0f) ||
        !InitChainCodeTreeForCurves(&trees))
        Fail("cannot build the trees");

    std::printf("image,width,height,sharpen_ms,scan_ms,scan_and_assembly_ms,segments_ms,paths,segments\n");
    for (const char *file : files) {
        const GreyImage image = LoadFile(file);
        if (image.empty()) Fail(std::string(file) + ": not a binary 8-bit PGM");
        const int w = image.width, h = image.height;
        std::vector<unsigned char> smooth(image.pixels.size()), sharp(image.pixels.size());
        // The pre-filter as Detector::segments runs it: the noise estimate,
        // the smoothing it asks for, the sharpening.
        extraseg::SegmentPlan plan;
        const unsigned char *base = image.pixels.data();
        auto sharpen = [&] {
            plan = extraseg::PlanSegments(s, {image.pixels.data(), w, h});
            base = image.pixels.data();
            if (plan.denoise > 0) {
                if (!SmoothImage(image.pixels.data(), w, smooth.data(), w, w, h, plan.denoise))
                    Fail("SmoothImage failed");
                base = smooth.data();
            }
            if (!SharpenEdges(base, w, sharp.data(), w, w, h, s.smoothing, s.radius, s.iterations))
                Fail("SharpenEdges failed");
        };
        const double sharpen_ms = MedianMs(rounds, sharpen);

        long paths = 0;
        auto scan = [&] {
            paths = 0;
            ExtraSeg seg{};
            if (!InitExtraSegSharingTrees(&seg, &trees, sharp.data(), w, h, 0, w, 0, h, &paths, &CountPath))
                Fail("InitExtraSegSharingTrees failed");
            seg.threshold = static_cast<unsigned char>(plan.threshold);
            ExtractSegments(1, &seg);
            EndExtraSeg(&seg);
        };
        const double scan_ms = MedianMs(rounds, scan);

        int count = 0;
        auto scan_and_assembly = [&] {
            SegmentAssembly assembly{};
            ExtraSeg seg{};
            if (!InitSegmentAssembly(&assembly, base, w, h, w, &plan.assembly) ||
                !InitExtraSegSharingTrees(&seg, &trees, sharp.data(), w, h, 0, w, 0, h, &assembly,
                                          &CollectSegmentPath))
                Fail("cannot start a scan into an assembly");
            seg.threshold = static_cast<unsigned char>(plan.threshold);
            ExtractSegments(1, &seg);
            EndExtraSeg(&seg);
            if (!AssembleSegments(&assembly)) Fail("AssembleSegments failed");
            count = assembly.count;
            EndSegmentAssembly(&assembly);
        };
        const double scan_and_assembly_ms = MedianMs(rounds, scan_and_assembly);

        std::size_t whole = 0;
        auto segments = [&] { whole = detector.segments({image.pixels.data(), w, h}).size(); };
        const double segments_ms = MedianMs(rounds, segments);
        if (whole != static_cast<std::size_t>(count))
            Fail(std::string(file) + ": the stages and Detector::segments disagree on the number of segments");

        std::printf("%s,%d,%d,%.3f,%.3f,%.3f,%.3f,%ld,%d\n", file, w, h, sharpen_ms, scan_ms, scan_and_assembly_ms,
                    segments_ms, paths, count);
    }
    EndExtraSeg(&trees);
    return 0;
}
