// The opt-in parallel scan.
//
// A walk never reads the marks: what a start reports is a function of the
// image, the trees and the parameters alone. Only whether a start is made
// depends on the marks left by the starts before it. So worker threads walk
// the starts ahead, in chunks of start rows, and keep each start's reports;
// the calling thread then goes through the chunks in scan order and replays
// each start whose crack is still unmarked: it calls the callback for every
// report and sets the marks of the reported paths just when the walk itself
// would have set them (between the same callback calls). Reports, their
// order and arguments, the extension fields and the marks are those of
// ExtractSegments.
//
// Most starts on an edge are skipped because an earlier start marked their
// crack, so a worker keeps marks of its own for the start rows of its chunk,
// skips what they show marked and notes, for each skipped start, the start
// that marked its crack first. In the real scan that start may itself be
// skipped (a path from a chunk below marked it first); only then do the
// starts it skipped need a look, and the replay walks those that turn out
// unmarked. All other skipped starts cost
// the replay one test of an eight-byte entry read in order.
//
// Those walks would be most of the calling thread's work, so once a chunk
// and the one below it are walked, a worker guesses them at the chunk's
// border: it replays the chunk on its own marks as if every path of the
// chunk below were made, and walks ahead the starts that this guess finds
// unmarked. The replay uses those walks where the real marks agree and
// walks the rest itself. With fewer than kFewestWorkersForBorders workers
// the borders are left to the replay: the workers are then the slower part.
//
// Storage: per worker one walk block, its reach planes and an index per
// crack of the chunk's start rows, and per chunk a slot with the starts and
// reports waiting to be replayed. The record keeps
// it, and the worker threads, from one call to the next. When some of it
// cannot be had, the calling thread scans those chunks itself; when no
// thread can be started, it scans everything itself. The result is the
// same either way.
//
// This file holds the orchestration: the chunks and their
// queue, the worker threads' loop and the calling thread's part. The walks
// ahead are in chunk_walker, what they keep in chunk_records, the replay in
// replay, the kept storage in parallel_storage, how many workers in
// worker_count and the threads in worker_pool.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "../../diagnostics.h"
#include "../record_blocks.h"
#include "../scan.h"
#include "buffer.h"
#include "chunk_records.h"
#include "chunk_walker.h"
#include "extraseg.h"
#include "parallel_storage.h"
#include "replay.h"
#include "worker_count.h"
#include "worker_pool.h"

namespace extraseg::internal {

namespace {

// The chunks of one call and who walks which: what all threads share,
// guarded by `mutex` except the chunks' and slots' contents, which belong to
// the worker that took the chunk until it is done.
struct ChunkQueue {
    std::vector<Chunk> chunks;
    std::mutex mutex;
    std::condition_variable chunkDone;  // the calling thread waits for its next chunk
    bool walkBorders = false;           // see WalkBorder and ParallelScan
    Buffer<std::size_t> borders;        // chunks whose borders may be walked
    std::size_t nextChunk = 0;
    bool stop = false;
};

// A worker thread: makes its storage (on its own thread, so that workers
// start in parallel), then walks borders as they become ready, else chunks
// in order. A chunk's border needs the chunk below walked as well:
// whichever of the two is walked last makes it ready.
void WorkerLoop(ChunkQueue &shared, const ExtraSeg *seg, int step, int chunkRows, WalkerBlocks &blocks) {
    ChunkWalker worker(*seg, step, chunkRows, blocks);
    const std::size_t chunks = shared.chunks.size();
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        if (shared.stop) return;
        if (!shared.borders.empty()) {
            const std::size_t index = shared.borders.back();
            shared.borders.pop_back();
            lock.unlock();
            Chunk &chunk = shared.chunks[index];
            if (index > 0 && worker.ready()) worker.WalkBorder(shared.chunks[index - 1], chunk);
            lock.lock();
            chunk.done = true;
            shared.chunkDone.notify_one();
            continue;
        }
        if (shared.nextChunk >= chunks) return;
        const std::size_t index = shared.nextChunk++;
        lock.unlock();
        Chunk &chunk = shared.chunks[index];
        if (worker.ready()) {
            worker.Walk(chunk);
        } else {
            chunk.failed = true;
        }
        lock.lock();
        chunk.walked = true;
        if (!shared.walkBorders) {
            chunk.done = true;
            shared.chunkDone.notify_one();
            continue;
        }
        // The lowest borders first: the replay needs them first. Room for
        // them was made before the workers started.
        if (index + 1 < chunks && shared.chunks[index + 1].walked) shared.borders.push_back(index + 1);
        if (index == 0 || shared.chunks[index - 1].walked) shared.borders.push_back(index);
    }
}

// Below this many workers the borders are not walked: the workers, not the
// replay, set the pace.
constexpr int kFewestWorkersForBorders = 4;

// The whole parallel scan, the clearing of the marks included.
void ParallelScan(ExtraSeg *seg, int step, int threads, ParallelStorage &storage, StopHook *hook) {
    const int rowCount = StartRowCount(seg, step);
    // Chunks small enough to share out, large enough that the planes of
    // their band are not computed too often over and few paths cross into
    // the next chunk.
    // Rounded up: at most three chunks per worker.
    int chunkRows = (rowCount + 3 * threads - 1) / (3 * threads);
    if (chunkRows < 40) chunkRows = 40;
    if (chunkRows > kReachBandRows) chunkRows = kReachBandRows;
    ChunkQueue shared;
    try {
        for (int done = 0; done < rowCount; done += chunkRows) {
            Chunk chunk;
            chunk.firstRow = seg->yMax - 2 - done * step;
            chunk.rows = rowCount - done < chunkRows ? rowCount - done : chunkRows;
            shared.chunks.push_back(chunk);
        }
        shared.walkBorders = threads >= kFewestWorkersForBorders;
        if (!shared.borders.Reserve(shared.chunks.size())) throw std::bad_alloc();
        if (storage.slots.size() < shared.chunks.size()) storage.slots.resize(shared.chunks.size());
        if (storage.workers.size() < static_cast<std::size_t>(threads)) storage.workers.resize(threads);
    } catch (const std::bad_alloc &) {
        shared.chunks.clear();
    }
    for (std::size_t i = 0; i < shared.chunks.size(); ++i) shared.chunks[i].slot = &storage.slots[i];

    struct Job {
        ChunkQueue *shared;
        const ExtraSeg *seg;
        int step, chunkRows;
        WalkerBlocks *blocks;
    };
    // Workers copy the record from here, not from the record itself, which
    // the replay writes (xStart, the extension fields) while a worker that
    // wakes late may still be copying.
    const ExtraSeg record = *seg;
    Job job{&shared, &record, step, chunkRows, storage.workers.data()};
    const auto work = [](void *context, int worker) {
        const Job &j = *static_cast<const Job *>(context);
        WorkerLoop(*j.shared, j.seg, j.step, j.chunkRows, j.blocks[worker]);
    };
    DirectScan scan(seg, ReachPlanesOf(seg), step, hook);
    LookTable &look = storage.look;
    storage.pool->Run(shared.chunks.empty() ? 0 : threads, work, &job, [&](int workers) {
        // Workers never read the record's marks: they are cleared while the
        // first chunks are walked.
        ClearMarks(seg);
        if (workers == 0) {
            // No worker: the calling thread scans everything.
            scan.Rows(seg->yMax - 2, rowCount);
            return;
        }
        for (std::size_t i = 0; i < shared.chunks.size(); ++i) {
            // Stopping leaves the chunks not yet replayed; the workers end
            // with the chunk they are walking.
            if (hook != nullptr && hook->Stop()) break;
            Chunk &chunk = shared.chunks[i];
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.chunkDone.wait(lock, [&] { return chunk.done; });
            }
            ReplayChunk(seg, chunk, step, scan, look);
        }
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.stop = true;
        }
    });
    scan.Finish();
}

}  // namespace

}  // namespace extraseg::internal

namespace extraseg::internal {
namespace {

void ScanWithThreads(int step, ExtraSeg *seg, int threads, StopHook *hook) {
    const int workers = WorkersToUse(threads, seg);
    ParallelStorage *storage = ScansKnownSides(seg) && workers > 1 ? StorageOf(seg) : nullptr;
    if (storage != nullptr) {
        ParallelScan(seg, step, workers, *storage, hook);
    } else {
        ClearMarks(seg);
        ScanOnCallingThread(seg, step, hook);
    }
    ForgetPath(seg);
}

}  // namespace
}  // namespace extraseg::internal

extern "C" int ExtractSegmentsInParallel(int step, ExtraSeg *seg, int threads) {
    using namespace extraseg::internal;
    if (!ScanMayRun(seg, step)) {
        Fail(failures::kParallelScanBadInput);
        return 0;
    }
    ScanWithThreads(step, seg, threads, nullptr);
    return 1;
}

extern "C" int ExtractSegmentsUntil(int step, ExtraSeg *seg, int threads, int (*stop)(void *context),
                                    void *context) {
    using namespace extraseg::internal;
    if (!ScanMayRun(seg, step)) {
        Fail(failures::kStoppableScanBadInput);
        return 0;
    }
    StopHook hook;
    hook.stop = stop;
    hook.context = context;
    ScanWithThreads(step, seg, threads, &hook);
    return hook.stopped ? 2 : 1;
}
