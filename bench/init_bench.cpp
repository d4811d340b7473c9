// Cost of InitExtraSeg, which is almost wholly the tree build, and of the
// two ways of filling the trees: inserting window after window, and laying
// the pools out from the sorted windows (which InitExtraSeg uses from
// kLayoutFromPeriod on).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "chaincode/chaincode_tree.h"
#include "chaincode/period_list.h"
#include "chaincode/tree_layout.h"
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

using namespace extraseg::internal;

// Fresh pools for every fill, as InitExtraSeg has them: writing them for
// the first time costs page faults, and both ways pay those.
template <int (*Fill)(const ChainCodeList *, float, ChainCodeTree *, ChainCodeTree *)>
void BM_Fill(benchmark::State &state) {
    const int period = static_cast<int>(state.range(0));
    std::vector<unsigned char> slots(static_cast<std::size_t>(PeriodListCapacity(period)) * (period + 1));
    ChainCodeList list{slots.data(), 0, static_cast<int>(PeriodListCapacity(period)), period};
    CreateChainCodePeriods(nullptr, &list);
    const long long capacity = TreePoolCapacity(period);
    for (auto _ : state) {
        ChainCodeTree trees[2];
        for (ChainCodeTree &tree : trees) {
            tree.nodes = static_cast<ChainCodeNode *>(std::malloc(static_cast<std::size_t>(capacity) * sizeof(ChainCodeNode)));
            tree.count = 1;
            tree.capacity = static_cast<int>(capacity);
            tree.period = period;
            tree.nodes[0] = ChainCodeNode{nullptr, nullptr};
        }
        if (!Fill(&list, 0.0f, &trees[0], &trees[1])) state.SkipWithError("fill failed");
        state.PauseTiming();
        std::free(trees[0].nodes);
        std::free(trees[1].nodes);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Fill<InsertChainCodeWindows>)->Name("BM_FillByInsertion")
    ->Arg(8)->Arg(16)->Arg(32)->Arg(48)->Arg(56)->Arg(64)->Arg(80)->Arg(96)->Arg(128)->Arg(252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill<LayOutChainCodeTrees>)->Name("BM_FillByLayout")
    ->Arg(8)->Arg(16)->Arg(32)->Arg(48)->Arg(56)->Arg(64)->Arg(80)->Arg(96)->Arg(128)->Arg(252)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
