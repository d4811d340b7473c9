// Cost of ExtractSegments on the bundled scene and on a photograph.
#include <benchmark/benchmark.h>

#include "bench_images.h"
#include "extraseg.h"

namespace {

// userData must point to a long, as the &paths given to InitExtraSeg does; the cast checks
// nothing.
int CountPath(ExtraSeg *seg, int, int, unsigned char, unsigned char) {
    ++*static_cast<long *>(seg->userData);
    return 1;
}

// The image is loaded at the first call and kept for the whole process, so the benchmarks that
// share it read the file once, outside their timed loops.
const GreyImage &Scene() {
    static const GreyImage image = LoadFile(EXTRASEG_SCENE);
    return image;
}
const GreyImage &Photograph() {
    static const GreyImage image = LoadFile(EXTRASEG_PHOTOGRAPH);
    return image;
}

void ScanImage(benchmark::State &state, const GreyImage &source, bool curves) {
    if (source.empty()) {
        state.SkipWithError("image not found");
        return;
    }
    const int period = static_cast<int>(state.range(0));
    const int threshold = static_cast<int>(state.range(1));
    // A copy of its own gives the scan writable pixels and leaves the shared static image as it
    // was loaded.
    GreyImage image = source;
    long paths = 0;
    ExtraSeg seg;
    if (!InitExtraSeg(&seg, image.pixels.data(), image.width, image.height, 10, period, threshold, 0, image.width,
                      0, image.height, &paths, CountPath, 0.0f)) {
        state.SkipWithError("InitExtraSeg failed");
        return;
    }
    // Done before the loop, so the curve benchmarks time the scan and not this preparation.
    if (curves) InitChainCodeTreeForCurves(&seg);
    long perScan = 0;
    for (auto _ : state) {
        // Without the reset the count would grow with the number of iterations, which the
        // benchmark library picks; perScan keeps the count of the last scan.
        paths = 0;
        ExtractSegments(1, &seg);
        perScan = paths;
    }
    EndExtraSeg(&seg);
    const double megapixels = image.width * static_cast<double>(image.height) / 1e6;
    // The library multiplies the value by the iterations and divides by the time: 1.4 megapixels
    // at 7 ms per scan give 200 MP/s.
    state.counters["MP_per_s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["paths"] = static_cast<double>(perScan);
}

void BM_ScanScene(benchmark::State &state) { ScanImage(state, Scene(), false); }
void BM_ScanPhotograph(benchmark::State &state) { ScanImage(state, Photograph(), false); }
void BM_CurvesScene(benchmark::State &state) { ScanImage(state, Scene(), true); }
void BM_CurvesPhotograph(benchmark::State &state) { ScanImage(state, Photograph(), true); }

// Registers six pairs, from 8/20 and 8/40 up to 32/40. The order in Args matters, as ScanImage
// reads range(0) as the period and range(1) as the threshold.
void Parameters(benchmark::internal::Benchmark *b) {
    b->ArgNames({"period", "threshold"});
    for (int period : {8, 16, 32})
        for (int threshold : {20, 40}) b->Args({period, threshold});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ScanScene)->Apply(Parameters);
BENCHMARK(BM_ScanPhotograph)->Apply(Parameters);
BENCHMARK(BM_CurvesScene)->Apply(Parameters);
BENCHMARK(BM_CurvesPhotograph)->Apply(Parameters);

}  // namespace

BENCHMARK_MAIN();
