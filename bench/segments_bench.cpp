// Cost of the line-segment pipeline and of its parts on the bundled scene
// and on a photograph: the pre-filter alone, the curve scan of the
// sharpened image alone, and the whole of Detector::segments.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_images.h"
#include "extraseg.hpp"

namespace {

// Expects userData to point to a long, which BM_ScanSharpened supplies as the address of its own
// `paths`; the path itself is ignored, so the scan is timed with next to no work per path.
int CountPath(ExtraSeg *seg, int, int, unsigned char, unsigned char) {
    ++*static_cast<long *>(seg->userData);
    return 1;
}

// Both files are loaded on the first call, whichever is asked for, and kept for the whole run. The
// benchmarks call this before their timed loops, so file reading is not measured.
const GreyImage &Image(int which) {
    static const GreyImage scene = LoadFile(EXTRASEG_SCENE);
    static const GreyImage photograph = LoadFile(EXTRASEG_PHOTOGRAPH);
    return which == 0 ? scene : photograph;
}

void Counters(benchmark::State &state, const GreyImage &image) {
    // The cast comes before the multiplication, so the product is formed in double and cannot
    // overflow int.
    const double megapixels = image.width * static_cast<double>(image.height) / 1e6;
    // The library multiplies the value by the iterations and divides by the time: 0.5 megapixels
    // at 5 ms an iteration gives 100 per second.
    state.counters["MP_per_s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Sharpen(benchmark::State &state) {
    const GreyImage &image = Image(static_cast<int>(state.range(0)));
    if (image.empty()) return state.SkipWithError("image not found");
    const extraseg::SegmentParams s;
    std::vector<unsigned char> sharp(image.pixels.size());
    for (auto _ : state) {
        // Works on the image as loaded, whereas BM_ScanSharpened sharpens the smoothed one when
        // its plan asks for smoothing.
        SharpenEdges(image.pixels.data(), image.width, sharp.data(), image.width, image.width, image.height,
                     s.smoothing, s.radius, s.iterations);
        benchmark::DoNotOptimize(sharp.data());
    }
    Counters(state, image);
}

void BM_ScanSharpened(benchmark::State &state) {
    const GreyImage &image = Image(static_cast<int>(state.range(0)));
    if (image.empty()) return state.SkipWithError("image not found");
    const extraseg::SegmentParams s;
    // Planning, smoothing, sharpening and building the trees all come before the loop, which
    // leaves only the scan to be timed.
    const extraseg::SegmentPlan plan = extraseg::PlanSegments(s, {image.pixels.data(), image.width, image.height});
    std::vector<unsigned char> smooth(image.pixels.size()), sharp(image.pixels.size());
    const unsigned char *base = image.pixels.data();
    if (plan.denoise > 0) {
        SmoothImage(base, image.width, smooth.data(), image.width, image.width, image.height, plan.denoise);
        base = smooth.data();
    }
    SharpenEdges(base, image.width, sharp.data(), image.width, image.width, image.height, s.smoothing, s.radius,
                 s.iterations);
    long paths = 0, perScan = 0;
    ExtraSeg seg;
    if (!InitExtraSeg(&seg, sharp.data(), image.width, image.height, s.minLength, s.period, plan.threshold, 0,
                      image.width, 0, image.height, &paths, CountPath, 0.0f) ||
        !InitChainCodeTreeForCurves(&seg))
        return state.SkipWithError("InitExtraSeg failed");
    for (auto _ : state) {
        // Without this reset the count would grow with the number of iterations; perScan keeps
        // that of the last scan alone.
        paths = 0;
        ExtractSegments(1, &seg);
        perScan = paths;
    }
    EndExtraSeg(&seg);
    Counters(state, image);
    state.counters["paths"] = static_cast<double>(perScan);
}

void BM_Segments(benchmark::State &state) {
    const GreyImage &image = Image(static_cast<int>(state.range(0)));
    if (image.empty()) return state.SkipWithError("image not found");
    const extraseg::Detector detector{extraseg::Params{}};
    std::size_t found = 0;
    // Each iteration also pays for creating and freeing the returned segments, but not for
    // constructing the detector.
    for (auto _ : state) found = detector.segments({image.pixels.data(), image.width, image.height}).size();
    Counters(state, image);
    state.counters["segments"] = static_cast<double>(found);
}

void Images(benchmark::internal::Benchmark *b) {
    // Argument 0 selects the scene and 1 the photograph, as Image() reads them.
    b->ArgNames({"photograph"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Sharpen)->Apply(Images);
BENCHMARK(BM_ScanSharpened)->Apply(Images);
BENCHMARK(BM_Segments)->Apply(Images);

}  // namespace

BENCHMARK_MAIN();
