// Cost of InitExtraSeg, which is almost wholly the tree build.
#include <benchmark/benchmark.h>

#include <vector>

#include "extraseg.h"

namespace {

int Ignore(ExtraSeg *, int, int, unsigned char, unsigned char) { return 1; }

void BM_InitExtraSeg(benchmark::State &state) {
    const int period = static_cast<int>(state.range(0));
    std::vector<unsigned char> image(64 * 64, 0);
    double nodes = 0;
    double touched = 0;
    for (auto _ : state) {
        ExtraSeg seg;
        if (!InitExtraSeg(&seg, image.data(), 64, 64, 10, period, 30, 0, 64, 0, 64, nullptr, Ignore, 0.0f)) {
            state.SkipWithError("InitExtraSeg failed");
            break;
        }
        nodes = static_cast<double>(seg.tree0.count) + seg.tree1.count;
        // Only the nodes in use are ever written; the rest of each pool stays
        // untouched address space.
        touched = nodes * sizeof(ChainCodeNode);
        state.PauseTiming();
        EndExtraSeg(&seg);
        state.ResumeTiming();
    }
    state.counters["nodes"] = nodes;
    state.counters["nodes_per_second"] = benchmark::Counter(nodes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pool_bytes_touched"] = benchmark::Counter(touched, benchmark::Counter::kDefaults,
                                                              benchmark::Counter::kIs1024);
}

BENCHMARK(BM_InitExtraSeg)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(252)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
