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
// unmarked, with the chunk's reach planes. All other skipped starts cost
// the replay one test of an eight-byte entry read in order.
//
// Those walks would be most of the calling thread's work, so once a chunk
// and the one below it are walked, a worker guesses them at the chunk's
// border: it replays the chunk on its own marks as if every path of the
// chunk below were made, and walks ahead the starts that this guess finds
// unmarked. The replay uses those walks where the real marks agree and
// walks the rest itself. This is done only when every chunk has a slot of
// its own: else the workers wait for slots, not for the replay, and the
// borders would only add to their work.
//
// Storage: per worker one walk block and an index per crack of the chunk's
// start rows, and per chunk slot (1.5 to 3 per worker) the reach planes of
// a chunk and the starts and reports waiting to be replayed. The record keeps
// it, and the worker threads, from one call to the next. When some of it
// cannot be had, the calling thread scans those chunks itself; when no
// thread can be started, it scans everything itself. The result is the
// same either way.
//
// This file holds the orchestration: how many workers, the chunks and their
// queue, the worker threads' loop and the calling thread's part. The walks
// ahead are in chunk_walker, what they keep in chunk_records, the replay in
// replay, the kept storage in parallel_storage and the threads in
// worker_pool.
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
#include "worker_pool.h"

namespace extraseg::internal {

namespace {

// The chunks of one call and who walks which: what all threads share,
// guarded by `mutex` except the chunks' and slots' contents, which belong to
// the worker that took the chunk until it is done.
struct ChunkQueue {
    std::vector<Chunk> chunks;
    std::size_t slots = 0;  // in use, the first of the storage's
    std::mutex mutex;
    std::condition_variable chunkDone;  // the calling thread waits for its next chunk
    std::condition_variable work;       // workers wait for a border or a slot
    bool walkBorders = false;           // see WalkBorder and ParallelScan
    Buffer<std::size_t> borders;        // chunks whose borders may be walked
    std::size_t nextChunk = 0;
    std::size_t released = 0;  // chunks whose slots may be used again
    bool stop = false;
};

// A worker thread: makes its storage (on its own thread, so that workers
// start in parallel), then walks borders as they become ready, else chunks
// in order as the replay allows. A chunk's border needs the chunk below
// walked as well: whichever of the two is walked last makes it ready. The
// border reads the slot of the chunk below, which the calling thread
// therefore releases only when the chunk above is done.
void WorkerLoop(ChunkQueue &shared, const ExtraSeg *seg, int step, int chunkRows, WalkerBlocks &blocks) {
    ChunkWalker worker(*seg, step, chunkRows, blocks);
    const std::size_t slots = shared.slots;
    const std::size_t chunks = shared.chunks.size();
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        shared.work.wait(lock, [&] {
            return shared.stop || !shared.borders.empty() || shared.nextChunk >= chunks ||
                   shared.nextChunk < shared.released + slots;
        });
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
        if (shared.borders.size() > 1) shared.work.notify_one();
    }
}

// Workers are worth their start (a quarter of a millisecond each on some
// machines) only with enough pixels to share out: at most one per
// kPixelsPerWorker pixels of the region. Left to choose, the scan starts
// none below kPixelsForWorkers pixels, where it takes about a millisecond.
constexpr long long kPixelsPerWorker = 1 << 15;
constexpr long long kPixelsForWorkers = 1 << 19;

int ThreadsToUse(int threads, const ExtraSeg *seg) {
    const long long columns = seg->xMax > seg->xMin ? seg->xMax - seg->xMin : 0;
    const long long rows = seg->yMax > seg->yMin ? seg->yMax - seg->yMin : 0;
    const long long pixels = columns * rows;
    if (threads <= 0) {
        if (pixels < kPixelsForWorkers) return 1;
        // One core stays with the calling thread, which replays.
        const unsigned cores = std::thread::hardware_concurrency();
        threads = cores > 1 ? static_cast<int>(cores) - 1 : 1;
    }
    const long long most = pixels / kPixelsPerWorker;
    return threads < most ? threads : static_cast<int>(most > 1 ? most : 1);
}

// Chunk slots: each holds the reach planes of a chunk (about 24 bits per
// pixel of a band of rows) and its starts and reports. The more there are,
// the further the workers may walk ahead of the replay, which on large
// images keeps them from waiting for it: three per worker, as long as
// their planes take at most kSlotPlanesBytes, and never fewer than one and
// a half per worker.
constexpr std::size_t kSlotPlanesBytes = std::size_t{64} << 20;

std::size_t SlotsFor(const ExtraSeg *seg, int threads) {
    const auto workers = static_cast<std::size_t>(threads);
    const std::size_t fewest = workers + (workers + 1) / 2;
    const std::size_t planes = ReachStorageBytes(seg->xMax - seg->xMin, seg->minLength);
    const std::size_t affordable = planes > 0 ? kSlotPlanesBytes / planes : 3 * workers;
    const std::size_t slots = affordable < 3 * workers ? affordable : 3 * workers;
    return slots > fewest ? slots : fewest;
}

// The whole parallel scan, the clearing of the marks included.
void ParallelScan(ExtraSeg *seg, int step, int threads, ParallelStorage &storage) {
    const int rowCount = StartRowCount(seg, step);
    // Chunks small enough to share out, large enough that the planes of
    // their band are not computed too often over and few paths cross into
    // the next chunk.
    // Rounded up, so that there are at most three chunks per worker and
    // the slots, three per worker where memory allows, can hold them all.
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
        const std::size_t slots = SlotsFor(seg, threads);
        shared.slots = slots < shared.chunks.size() ? slots : shared.chunks.size();
        // Borders shift work from the replay to the workers. That pays when
        // the workers can walk every chunk without waiting for a slot, and
        // so wait for the replay; with fewer slots than chunks they wait
        // for slots instead, and the borders add to their work.
        shared.walkBorders = shared.slots == shared.chunks.size();
        if (!shared.borders.Reserve(shared.chunks.size())) throw std::bad_alloc();
        if (storage.slots.size() < shared.slots) storage.slots.resize(shared.slots);
        if (storage.workers.size() < static_cast<std::size_t>(threads)) storage.workers.resize(threads);
    } catch (const std::bad_alloc &) {
        shared.chunks.clear();
        shared.slots = 0;
    }
    for (std::size_t i = 0; i < shared.chunks.size(); ++i) shared.chunks[i].slot = &storage.slots[i % shared.slots];
    // A slot whose planes could not be had last time gets another try.
    for (std::size_t i = 0; i < shared.slots; ++i) storage.slots[i].tried = storage.slots[i].planes != nullptr;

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
    DirectScan scan(seg, ReachPlanesOf(seg), step);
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
            Chunk &chunk = shared.chunks[i];
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.chunkDone.wait(lock, [&] { return chunk.done; });
                // Its border was the last to read the slot of the chunk below.
                shared.released = i;
            }
            if (i > 0) shared.work.notify_one();
            ReplayChunk(seg, chunk, step, scan, look);
        }
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.stop = true;
        }
        shared.work.notify_all();
    });
    scan.Finish();
}

}  // namespace

}  // namespace extraseg::internal

extern "C" int ExtractSegmentsInParallel(int step, ExtraSeg *seg, int threads) {
    using namespace extraseg::internal;
    if (!ScanMayRun(seg, step)) {
        WriteText("ExtractSegmentsInParallel: Bad input parameters.\n");
        return 0;
    }
    const int workers = ThreadsToUse(threads, seg);
    ParallelStorage *storage = ScansKnownSides(seg) && workers > 1 ? StorageOf(seg) : nullptr;
    if (storage != nullptr) {
        ParallelScan(seg, step, workers, *storage);
    } else {
        ClearMarks(seg);
        ScanOnCallingThread(seg, step);
    }
    ForgetPath(seg);
    return 1;
}
