#include "worker_count.h"

#include <bitset>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "../crack_rows.h"

namespace extraseg::internal {

bool SampledRowsShowEdges(const ExtraSeg *seg) {
    const int columns = seg->xMax > seg->xMin ? seg->xMax - seg->xMin : 0;
    const int rows = seg->yMax - 1 > seg->yMin ? seg->yMax - 1 - seg->yMin : 0;  // rows with a row below
    if (seg->threshold < 1) return true;
    if (columns == 0 || rows == 0) return false;
    const int sampledColumns = columns < kSampledColumns ? columns : kSampledColumns;
    const int sampledRows = rows < kSampledRows ? rows : kSampledRows;
    // Two cracks a pixel: the one on its left and the one below it.
    const long long enough =
        (2LL * sampledRows * sampledColumns + kCracksPerContrastCrack - 1) / kCracksPerContrastCrack;
    // Four masks, each with a spare word for the bits a vector step puts
    // past the row's last word.
    constexpr int kWords = kSampledColumns / 64 + 1;
    std::uint64_t masks[4][kWords];
    const RowContrast out{masks[0], masks[1], masks[2], masks[3]};
    const int words = MaskWords(sampledColumns);
    long long cracks = 0;
    for (int i = 0; i < sampledRows; ++i) {
        // Rows spread evenly from the top of the region to its bottom.
        const int y = seg->yMin + static_cast<int>(static_cast<long long>(i) * rows / sampledRows);
        const unsigned char *row = seg->image + static_cast<std::size_t>(y) * seg->width + seg->xMin;
        if (!ComputeRowContrast(row, row + seg->width, sampledColumns, seg->threshold, out)) continue;
        for (int w = 0; w < words; ++w)
            cracks += static_cast<long long>(std::bitset<64>(masks[0][w] | masks[1][w]).count() +
                                             std::bitset<64>(masks[2][w] | masks[3][w]).count());
        if (cracks >= enough) return true;
    }
    return false;
}

namespace {

// The cores the calling thread may run on (taskset, a container's cpuset),
// not all the machine has: workers beyond them would only take turns with
// each other and with the thread that replays their walks.
unsigned UsableCores() {
#if defined(__linux__)
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

int WorkersToUse(int threads, const ExtraSeg *seg) {
    const long long columns = seg->xMax > seg->xMin ? seg->xMax - seg->xMin : 0;
    const long long rows = seg->yMax > seg->yMin ? seg->yMax - seg->yMin : 0;
    const long long pixels = columns * rows;
    if (threads <= 0) {
        if (pixels < kPixelsForWorkers) return 1;
        if (pixels < kPixelsForWorkersWithoutEdges && !SampledRowsShowEdges(seg)) return 1;
        // One core stays with the calling thread, which replays.
        const unsigned cores = UsableCores();
        threads = cores > 1 ? static_cast<int>(cores) - 1 : 1;
    }
    const long long most = pixels / kPixelsPerWorker;
    return threads < most ? threads : static_cast<int>(most > 1 ? most : 1);
}

}  // namespace extraseg::internal
