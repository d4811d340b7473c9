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
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "../alloc.h"
#include "../diagnostics.h"
#include "extraseg.h"
#include "parallel_storage.h"
#include "reach_planes.h"
#include "scan.h"
#include "start_rows.h"
#include "tracer.h"
#include "walk_stack.h"
#include "worker_pool.h"

namespace extraseg::internal {

namespace {

// A growable array of trivially copyable T from the allocation seam. Kept
// here, with internal linkage, rather than std::vector, whose member
// templates a shared library would export.
template <typename T>
class Buffer {
public:
    Buffer() = default;
    ~Buffer() {
        if (data_ != nullptr) Release(data_);
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    Buffer(Buffer &&other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }

    // Room for n elements; false when it cannot be had (nothing changes).
    bool Reserve(std::size_t n) {
        if (n <= capacity_) return true;
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) return false;
        T *grown = static_cast<T *>(Allocate(n * sizeof(T)));
        if (grown == nullptr) return false;
        if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
        if (data_ != nullptr) Release(data_);
        data_ = grown;
        capacity_ = n;
        return true;
    }
    // Appends n elements; throws std::bad_alloc when there is no room.
    void Append(const T *values, std::size_t n) {
        if (size_ + n > capacity_ && !Reserve(size_ + n > 2 * capacity_ ? size_ + n : 2 * capacity_ + 16))
            throw std::bad_alloc();
        std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
    }
    void push_back(const T &value) { Append(&value, 1); }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    const T &front() const { return data_[0]; }
    const T &back() const { return data_[size_ - 1]; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct RecordedReport {
    int x, y;
    unsigned char leftBound, rightBound;
    int tracer;
    std::size_t codesAt;
    int length;
};

// One start of a chunk's own rows that either reported in the worker's
// walk or was skipped by the worker's marks, eight bytes, kept in scan
// order: the replay reads them front to back, and the starts of a chunk
// outnumber its reports many times over. A skipped start names the walked
// start that marked its crack first (its index among the walked starts of
// the chunk), or kUnindexed.
struct StartEntry {
    std::uint32_t x;
    std::uint16_t by;    // skipped starts only
    std::uint8_t row;    // start rows above the chunk's first
    std::uint8_t flags;  // kEntry* bits

    WalkingStart Start(int firstRow, int step) const {
        return WalkingStart{(flags & kEntryUpLeft) != 0 ? kUpLeftPass : kUpRightPass, (flags & kEntryVertical) != 0,
                            static_cast<int>(x), firstRow - static_cast<int>(row) * step,
                            (flags & kEntryLeftBright) != 0};
    }
    static constexpr std::uint8_t kEntryUpLeft = 1, kEntryVertical = 2, kEntryLeftBright = 4, kEntryWalked = 8;
};

StartEntry EntryOf(const WalkingStart &s, int row, bool walked, std::uint16_t by) {
    return StartEntry{static_cast<std::uint32_t>(s.x), by, static_cast<std::uint8_t>(row),
                      static_cast<std::uint8_t>((s.pass == kUpLeftPass ? StartEntry::kEntryUpLeft : 0) |
                                                (s.vertical ? StartEntry::kEntryVertical : 0) |
                                                (s.leftBright ? StartEntry::kEntryLeftBright : 0) |
                                                (walked ? StartEntry::kEntryWalked : 0))};
}

// The reports of a start that the worker walked and that reported.
struct WalkedStart {
    std::uint32_t reportsBegin, reportsEnd;
};

// A start that the worker skipped but walked as well, at the chunk's lower
// border, because a path from the chunk below is likely to leave the start
// that marked it unmade: `entry` is its index among the chunk's entries,
// and the reports may be none.
struct PrewalkedStart {
    std::uint32_t entry, reportsBegin, reportsEnd;
};

// Reports kept for the replay, with their paths' codes.
struct Recorded {
    Buffer<RecordedReport> reports;
    Buffer<unsigned char> codes;
    void Clear() {
        reports.clear();
        codes.clear();
    }
};

// What a worker keeps of a chunk for the replay, and the reach planes it
// computed for the chunk. Chunk i uses slot i % slots: no worker runs more
// than `slots` chunks ahead of the replay, so a slot's storage is reused.
struct Slot {
    Buffer<StartEntry> starts;  // in scan order
    Buffer<WalkedStart> walked;
    Recorded own;                      // of the walked starts
    Buffer<PrewalkedStart> prewalked;  // in entry order
    // Of the prewalked starts, apart: the border of the chunk above reads
    // `own` meanwhile.
    Recorded border;
    void *planes = nullptr;  // a ReachPlanes, made by the first worker to use the slot
    bool tried = false;      // whether a worker of this call tried to allocate it
    void Clear() {
        starts.clear();
        walked.clear();
        own.Clear();
        prewalked.clear();
        border.Clear();
    }
};

// A worker's own storage: its walk block and its marks.
struct WorkerBlocks {
    void *walk = nullptr;
    std::uint16_t *markers = nullptr;
    std::size_t markerCount = 0;
};

// A run of consecutive start rows, walked by one worker.
struct Chunk {
    int firstRow = 0;
    int rows = 0;
    Slot *slot = nullptr;
    int lastRowWithContrast = -1;
    bool failed = false;
    bool walked = false;  // its own starts, by a worker (or failed)
    bool done = false;    // its border too: ready for the replay
};

// What all threads share; guarded by `mutex` except the chunks' and slots'
// contents, which belong to the worker that took the chunk until it is done.
struct Shared {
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

int RecordReport(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) {
    auto *recorded = static_cast<Recorded *>(seg->userData);
    recorded->reports.push_back(
        RecordedReport{x, y, leftBound, rightBound, seg->tracer, recorded->codes.size(), seg->pathLength});
    recorded->codes.Append(seg->pathCodes, static_cast<std::size_t>(seg->pathLength));
    return 1;
}

// Walks a reported path from its start, calling mark(x, y, bit) for the
// mark of each of its cracks from number `from` on (crack 0 is the start
// crack): pixel (x, y) and MARK_LEFT_CRACK or MARK_BOTTOM_CRACK.
template <typename Mark>
void ForEachCrack(const WalkingStart &s, const unsigned char *codes, int length, int from, Mark &&mark) {
    const bool upRight = s.pass == kUpRightPass;
    int x = s.x, y = s.y;
    for (int j = 0; j < length; ++j) {
        if (codes[j] == 1) {
            if (j >= from) mark(upRight ? x : x + 1, y, MARK_LEFT_CRACK);
            --y;
        } else {
            if (j >= from) mark(x, y, MARK_BOTTOM_CRACK);
            x += upRight ? 1 : -1;
        }
    }
}

// One worker: a copy of the record with walk storage of its own, its
// reports going into the slot of the chunk being walked, and its own marks
// for the cracks of the chunk's start rows: for each, the walked start
// that marked it first (16 bits keep the marks small in the caches), or
// kUnmarked. Walked starts beyond the first kUnindexed of the chunk all mark
// with kUnindexed, and what they skip is always looked at.
constexpr std::uint16_t kUnmarked = 0xFFFF;
constexpr std::uint16_t kUnindexed = 0x8000;
static_assert(kReachBandRows <= 256, "a chunk's start rows are counted in a byte");

class Worker {
public:
    // Takes the walk block and the marks from `blocks`, making what is
    // missing or too small there.
    Worker(const ExtraSeg &seg, int step, int chunkRows, WorkerBlocks &blocks) : seg_(seg), step_(step) {
        if (blocks.walk == nullptr) blocks.walk = Allocate(WalkStorageBytes(seg.walkCapacity));
        const std::size_t markers = 2 * static_cast<std::size_t>(chunkRows) * static_cast<std::size_t>(seg.width);
        if (blocks.markerCount < markers) {
            if (blocks.markers != nullptr) Release(blocks.markers);
            blocks.markers = static_cast<std::uint16_t *>(Allocate(markers * sizeof(std::uint16_t)));
            blocks.markerCount = blocks.markers != nullptr ? markers : 0;
        }
        seg_.walk = blocks.walk;
        seg_.marks = nullptr;  // walks ahead write no mark into the record
        seg_.callback = RecordReport;
        seg_.parallel = nullptr;
        markers_ = blocks.markers;
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    bool ready() const { return seg_.walk != nullptr && markers_ != nullptr; }

    void Walk(Chunk &chunk) {
        Slot &slot = *chunk.slot;
        slot.Clear();
        if (!slot.tried) {
            // On the worker's thread: the first touch of fresh pages is
            // not free, and this way workers pay it side by side.
            slot.tried = true;
            const int columns = seg_.xMax - seg_.xMin;
            slot.planes = Allocate(ReachStorageBytes(columns, seg_.minLength));
            if (slot.planes != nullptr) InitReachPlanes(slot.planes, columns, seg_.minLength);
        }
        if (slot.planes == nullptr) {
            chunk.failed = true;
            return;
        }
        try {
            WalkChunk(chunk, slot);
        } catch (const std::bad_alloc &) {
            chunk.failed = true;
        }
    }

    // The paths that cross from one chunk into the next are the replay's
    // costly part: a start of the chunk that the worker made may find its
    // crack marked from below, and the starts it skipped must then be
    // walked on the calling thread. With both chunks walked, this replays
    // the chunk on its own marks as if the paths of the chunk below were
    // all made, and walks the starts that this replay would walk itself.
    // A wrong guess costs only time: the real replay decides from the real
    // marks, and walks what was not walked here.
    void WalkBorder(const Chunk &below, Chunk &chunk) {
        if (below.failed || chunk.failed) return;
        Slot &slot = *chunk.slot;
        const Slot &from = *below.slot;
        const std::size_t rowCracks = 2 * static_cast<std::size_t>(seg_.width);
        std::memset(markers_, 0, static_cast<std::size_t>(chunk.rows) * rowCracks * sizeof(std::uint16_t));
        bool marked = false;
        const auto markPaths = [&](const Recorded &of, const WalkingStart &s, std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t i = begin; i < end; ++i) {
                const RecordedReport &r = of.reports[i];
                ForEachCrack(s, of.codes.data() + r.codesAt, r.length, 0, [&](int x, int y, unsigned char bit) {
                    std::uint16_t *m = Marker(chunk, x, y, bit);
                    if (m != nullptr) {
                        *m = 1;
                        marked = true;
                    }
                });
            }
        };
        std::size_t walkedBelow = 0;
        for (const StartEntry &entry : from.starts) {
            if ((entry.flags & StartEntry::kEntryWalked) == 0) continue;
            const WalkedStart &walked = from.walked[walkedBelow++];
            const WalkingStart s = entry.Start(below.firstRow, step_);
            for (std::uint32_t i = walked.reportsBegin; i < walked.reportsEnd; ++i)
                if (s.y - from.own.reports[i].length <= chunk.firstRow) markPaths(from.own, s, i, i + 1);
        }
        if (!marked) return;  // no path from below: the worker's marks hold
        seg_.userData = &slot.border;
        const auto *reach = static_cast<const ReachPlanes *>(slot.planes);
        const int width = seg_.width;
        std::size_t walkedHere = 0;
        try {
            for (std::size_t e = 0; e < slot.starts.size(); ++e) {
                const StartEntry &entry = slot.starts[e];
                const WalkingStart s = entry.Start(chunk.firstRow, step_);
                const bool walkedThere = (entry.flags & StartEntry::kEntryWalked) != 0;
                const std::size_t index = walkedThere ? walkedHere++ : 0;
                if (*Marker(chunk, s.MarkIndex(width) - s.y * width, s.y, s.MarkBit()) != 0) continue;
                if (walkedThere) {
                    markPaths(slot.own, s, slot.walked[index].reportsBegin, slot.walked[index].reportsEnd);
                    continue;
                }
                const StartCrack crack = CrackOf(&seg_, s);
                const auto before = static_cast<std::uint32_t>(slot.border.reports.size());
                seg_.xStart = s.x;
                seg_.yStart = s.y;
                TraceKnownSideWithoutMarks(&seg_, s.pass == kUpRightPass, crack.x, crack.y, crack.bright, crack.dark,
                                           s.leftBright, crack.root, reach);
                const auto after = static_cast<std::uint32_t>(slot.border.reports.size());
                slot.prewalked.push_back(PrewalkedStart{static_cast<std::uint32_t>(e), before, after});
                markPaths(slot.border, s, before, after);
            }
        } catch (const std::bad_alloc &) {
            // What was walked before stays usable; the replay walks the rest.
        }
    }

private:
    // A worker's own mark of a crack of the chunk's start rows: two per
    // pixel of each start row, the first row first. Null for cracks on
    // other rows, whose marks decide nothing here.
    std::uint16_t *Marker(const Chunk &chunk, int x, int y, unsigned char bit) const {
        const int above = chunk.firstRow - y;
        if (above < 0) return nullptr;
        const int row = step_ == 1 ? above : above / step_;
        if (row >= chunk.rows || (step_ != 1 && above % step_ != 0)) return nullptr;
        return markers_ + static_cast<std::size_t>(row) * 2 * static_cast<std::size_t>(seg_.width) +
               2 * static_cast<std::size_t>(x) + (bit == MARK_BOTTOM_CRACK ? 1 : 0);
    }

    // The chunk's rows as if the scan began with them: what paths from
    // below mark first is settled by the replay. Walking a lead of the rows
    // below only to guess those marks costs the workers more than it saves
    // the replay.
    void WalkChunk(Chunk &chunk, Slot &slot) {
        seg_.userData = &slot.own;
        auto *reach = static_cast<ReachPlanes *>(slot.planes);
        StartRows rows(&seg_, reach);
        const int width = seg_.width;
        const int firstRow = chunk.firstRow, chunkRows = chunk.rows, step = step_;
        const std::size_t rowCracks = 2 * static_cast<std::size_t>(width);
        std::memset(markers_, 0xFF, chunkRows * rowCracks * sizeof(std::uint16_t));
        const auto marker = [&](int x, int y, unsigned char bit) { return Marker(chunk, x, y, bit); };
        int row = 0;  // of the start being walked, in start rows above firstRow
        const auto walk = [&](const WalkingStart &s) {
            std::uint16_t *own = marker(s.MarkIndex(width) - s.y * width, s.y, s.MarkBit());
            if (*own != kUnmarked) {
                slot.starts.push_back(EntryOf(s, row, false, *own));
                return;
            }
            const StartCrack crack = CrackOf(&seg_, s);
            const std::size_t before = slot.own.reports.size();
            seg_.xStart = s.x;
            seg_.yStart = s.y;
            TraceKnownSideWithoutMarks(&seg_, s.pass == kUpRightPass, crack.x, crack.y, crack.bright, crack.dark,
                                       s.leftBright, crack.root, reach);
            if (slot.own.reports.size() == before) return;
            const std::uint16_t index =
                slot.walked.size() < kUnindexed ? static_cast<std::uint16_t>(slot.walked.size()) : kUnindexed;
            slot.walked.push_back(
                WalkedStart{static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(slot.own.reports.size())});
            slot.starts.push_back(EntryOf(s, row, true, 0));
            for (std::size_t i = before; i < slot.own.reports.size(); ++i) {
                const RecordedReport &r = slot.own.reports[i];
                ForEachCrack(s, slot.own.codes.data() + r.codesAt, r.length, 1, [&](int x, int y, unsigned char bit) {
                    std::uint16_t *m = marker(x, y, bit);
                    if (m != nullptr && *m == kUnmarked) *m = index;
                });
            }
            *own = index;
        };
        rows.ForEachRow(firstRow, chunkRows, step, [&](int y) {
            row = (firstRow - y) / step;
            if (rows.ForEachWalkingStart(y, walk)) chunk.lastRowWithContrast = y;
        });
    }

    ExtraSeg seg_;
    int step_;
    std::uint16_t *markers_ = nullptr;
};

// A worker thread: makes its storage (on its own thread, so that workers
// start in parallel), then walks borders as they become ready, else chunks
// in order as the replay allows. A chunk's border needs the chunk below
// walked as well: whichever of the two is walked last makes it ready. The
// border reads the slot of the chunk below, which the calling thread
// therefore releases only when the chunk above is done.
void WorkerLoop(Shared &shared, const ExtraSeg *seg, int step, int chunkRows, WorkerBlocks &blocks) {
    Worker worker(*seg, step, chunkRows, blocks);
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

// Number of leading codes two paths share.
int SharedCodes(const unsigned char *a, int aLength, const unsigned char *b, int bLength) {
    int n = 0;
    while (n < aLength && n < bLength && a[n] == b[n]) ++n;
    return n;
}

// Launches a start that the worker did not walk, on the record itself.
void WalkHere(ExtraSeg *seg, const WalkingStart &s, const ReachPlanes *reach, DirectScan &scan) {
    const StartCrack crack = CrackOf(seg, s);
    seg->xStart = s.x;
    seg->yStart = s.y;
    const int reported =
        s.pass == kUpRightPass
            ? TraceUpRightKnownSide(seg, crack.x, crack.y, crack.bright, crack.dark, s.leftBright, crack.root, reach)
            : TraceUpLeftKnownSide(seg, crack.x, crack.y, crack.bright, crack.dark, s.leftBright, crack.root, reach);
    if (reported) {
        seg->marks[crack.markIndex] |= crack.markBit;
        scan.Reported(s);
    }
}

// Brings the marks that a chunk's replay reads and writes (its start rows
// and the rows its paths climb to) into the cache in one sequential sweep,
// instead of one miss at a time while callbacks wait.
void WarmMarks(const ExtraSeg *seg, const Chunk &chunk, int step) {
    const int climb = seg->tree0.period + 1;
    int top = chunk.firstRow - (chunk.rows - 1) * step - climb;
    if (top < seg->yMin) top = seg->yMin;
    const int bottom = chunk.firstRow + 1 < seg->height ? chunk.firstRow + 1 : chunk.firstRow;
    const unsigned char *begin = seg->marks + static_cast<std::size_t>(top) * seg->width;
    const unsigned char *end = seg->marks + static_cast<std::size_t>(bottom + 1) * seg->width;
#if defined(__GNUC__)
    for (const unsigned char *p = begin; p < end; p += 64) __builtin_prefetch(p, 1);
#else
    (void)begin;
    (void)end;
#endif
}

// For each value of StartEntry::by, whether the starts it skipped in the
// worker need a look in the replay: those of a walked start when the real
// scan skips that start after all, those of kUnindexed and above always.
class LookTable {
public:
    // Makes the table once; false when it cannot be had.
    bool Make() {
        if (made_) return true;
        if (!flags_.Reserve(kEntries)) return false;
        std::memset(flags_.data(), 0, kUnindexed);
        std::memset(flags_.data() + kUnindexed, 1, kEntries - kUnindexed);
        made_ = true;
        return true;
    }
    unsigned char *flags() { return flags_.data(); }

private:
    static constexpr std::size_t kEntries = std::size_t{1} << 16;
    Buffer<unsigned char> flags_;
    bool made_ = false;
};

// What the parallel scan keeps in the record (seg->parallel) between its
// calls, for the record's sizes it was made for: a call touches no fresh
// pages once the storage is there, and fresh pages are slow to come by on
// many threads at once (each first touch a page fault, each release a
// flush of every core's address cache).
struct ParallelStorage {
    int width = 0, columns = 0, minLength = 0, walkCapacity = 0;
    std::vector<WorkerBlocks> workers;
    std::vector<Slot> slots;
    LookTable look;
    WorkerPool *pool = nullptr;  // from the allocation seam

    ~ParallelStorage() {
        // The threads end before the storage they use is released. A pool
        // inherited by a forked child is left alone: its threads are not
        // there to join.
        if (pool != nullptr && !pool->Forked()) {
            pool->~WorkerPool();
            Release(pool);
        }
        for (WorkerBlocks &w : workers) {
            if (w.walk != nullptr) Release(w.walk);
            if (w.markers != nullptr) Release(w.markers);
        }
        for (Slot &slot : slots)
            if (slot.planes != nullptr) Release(slot.planes);
    }
    bool Fits(const ExtraSeg *seg) const {
        return !pool->Forked() && width == seg->width && columns == seg->xMax - seg->xMin && minLength == seg->minLength &&
               walkCapacity == seg->walkCapacity;
    }
};

// The record's storage, made anew when it was made for other sizes; null
// when it cannot be had.
ParallelStorage *StorageOf(ExtraSeg *seg) {
    auto *storage = static_cast<ParallelStorage *>(seg->parallel);
    if (storage != nullptr && storage->Fits(seg)) return storage;
    ReleaseParallelStorage(seg);
    void *block = Allocate(sizeof(ParallelStorage));
    if (block == nullptr) return nullptr;
    void *poolBlock = Allocate(sizeof(WorkerPool));
    if (poolBlock == nullptr) {
        Release(block);
        return nullptr;
    }
    storage = new (block) ParallelStorage{};
    storage->pool = new (poolBlock) WorkerPool{};
    storage->width = seg->width;
    storage->columns = seg->xMax - seg->xMin;
    storage->minLength = seg->minLength;
    storage->walkCapacity = seg->walkCapacity;
    seg->parallel = storage;
    return storage;
}

// Calls the callback for the reports of start s kept in `recorded`, as its
// walk would have, and sets the marks of their paths just when the walk
// would set them.
void ReplayReports(ExtraSeg *seg, const WalkingStart &s, const Recorded &recorded, std::uint32_t begin, std::uint32_t end,
                   DirectScan &scan) {
    seg->xStart = s.x;
    seg->yStart = s.y;
    if (begin == end) return;
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    // Per code: where its crack's mark is from the current pixel, which
    // bit, and the step to the next pixel. Looked up rather than branched
    // on, since codes alternate unpredictably.
    const bool upRight = s.pass == kUpRightPass;
    const std::ptrdiff_t offsetOf[2] = {0, upRight ? 0 : 1};
    const unsigned char bitOf[2] = {MARK_BOTTOM_CRACK, MARK_LEFT_CRACK};
    const std::ptrdiff_t stepOf[2] = {upRight ? 1 : -1, -static_cast<std::ptrdiff_t>(width)};
    const std::ptrdiff_t startAt = static_cast<std::ptrdiff_t>(s.x) + static_cast<std::ptrdiff_t>(s.y) * width;
    for (std::uint32_t i = begin; i < end; ++i) {
        const RecordedReport &r = recorded.reports[i];
        const unsigned char *codes = recorded.codes.data() + r.codesAt;
        seg->tracer = r.tracer;
        seg->pathCodes = codes;
        seg->pathLength = r.length;
        seg->callback(seg, r.x, r.y, r.leftBound, r.rightBound);
        seg->tracer = TRACE_NONE;
        // The walk backs up to where the next report branches off,
        // marking the cracks it leaves; after the last report, all of
        // them but the start crack, which the start itself marks.
        int from = 1;
        if (i + 1 < end) {
            const RecordedReport &next = recorded.reports[i + 1];
            from = SharedCodes(codes, r.length, recorded.codes.data() + next.codesAt, next.length);
        }
        std::ptrdiff_t at = startAt;
        for (int j = 0; j < from; ++j) at += stepOf[codes[j] & 1];
        for (int j = from; j < r.length; ++j) {
            const int code = codes[j] & 1;
            marks[at + offsetOf[code]] |= bitOf[code];
            at += stepOf[code];
        }
    }
    marks[s.MarkIndex(width)] |= s.MarkBit();
    scan.Reported(s);
}

// The first entry from `entry` on that the replay must act on: one walked
// in the worker, or one skipped there by a start that the real scan did not
// make and whose crack is still unmarked. Most entries need neither, and
// which ones do follows no pattern a branch predictor could learn, so each
// entry's test is computed without branches, its mark read whether it is
// needed or not (its row is in the cache). `rowAt` holds the index in the
// marks of each start row's first pixel.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
const StartEntry *
NextToActOn(const StartEntry *entry, const StartEntry *end, const unsigned char *skippedHere,
            const unsigned char *marks, const std::ptrdiff_t *rowAt) {
    static_assert(StartEntry::kEntryUpLeft == 1 && StartEntry::kEntryVertical == 2 && StartEntry::kEntryWalked == 8,
                  "the test below reads the flags' bits directly");
    static_assert(MARK_LEFT_CRACK == 1 && MARK_BOTTOM_CRACK == 2, "the test below computes the mark's bit");
    for (; entry != end; ++entry) {
        const unsigned flags = entry->flags;
        const unsigned vertical = (flags >> 1) & 1U;
        // A vertical crack of an up-left start is the left crack of the
        // pixel to its right.
        const std::ptrdiff_t at = rowAt[entry->row] + static_cast<std::ptrdiff_t>(entry->x) + (vertical & flags);
        const unsigned unmarked = (marks[at] & (2U - vertical)) == 0 ? 1U : 0U;
        if (((flags >> 3) & 1U) | (skippedHere[entry->by] & unmarked)) break;
    }
    return entry;
}

// Replays the starts of a walked chunk on the record, in scan order.
void Replay(ExtraSeg *seg, const Chunk &chunk, int step, DirectScan &scan, LookTable &look) {
    const Slot &slot = *chunk.slot;
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    const auto *reach = static_cast<const ReachPlanes *>(slot.planes);
    unsigned char *skippedHere = look.flags();
    const PrewalkedStart *prewalked = slot.prewalked.begin();
    const PrewalkedStart *const prewalkedEnd = slot.prewalked.end();
    std::size_t nextWalked = 0;
    std::ptrdiff_t rowAt[kReachBandRows];
    for (int row = 0; row < chunk.rows; ++row)
        rowAt[row] = static_cast<std::ptrdiff_t>(chunk.firstRow - row * step) * width;
    const StartEntry *const first = slot.starts.begin(), *const end = slot.starts.end();
    for (const StartEntry *entry = NextToActOn(first, end, skippedHere, marks, rowAt); entry != end;
         entry = NextToActOn(entry + 1, end, skippedHere, marks, rowAt)) {
        const WalkingStart s = entry->Start(chunk.firstRow, step);
        if ((entry->flags & StartEntry::kEntryWalked) == 0) {
            // A skipped start whose crack NextToActOn found unmarked.
            const auto at = static_cast<std::uint32_t>(entry - first);
            while (prewalked != prewalkedEnd && prewalked->entry < at) ++prewalked;
            if (prewalked != prewalkedEnd && prewalked->entry == at) {
                ReplayReports(seg, s, slot.border, prewalked->reportsBegin, prewalked->reportsEnd, scan);
            } else {
                WalkHere(seg, s, reach, scan);
            }
            continue;
        }
        const bool marked = (marks[s.MarkIndex(width)] & s.MarkBit()) != 0;
        const std::size_t index = nextWalked++;
        if (index < kUnindexed) skippedHere[index] = marked ? 1 : 0;
        if (marked) continue;
        const WalkedStart &walked = slot.walked[index];
        ReplayReports(seg, s, slot.own, walked.reportsBegin, walked.reportsEnd, scan);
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
void ParallelScan(ExtraSeg *seg, int step, int threads, ParallelStorage &storage, StopHook *hook) {
    const int rowCount = StartRowCount(seg, step);
    // Chunks small enough to share out, large enough that the planes of
    // their band are not computed too often over and few paths cross into
    // the next chunk.
    // Rounded up, so that there are at most three chunks per worker and
    // the slots, three per worker where memory allows, can hold them all.
    int chunkRows = (rowCount + 3 * threads - 1) / (3 * threads);
    if (chunkRows < 40) chunkRows = 40;
    if (chunkRows > kReachBandRows) chunkRows = kReachBandRows;
    Shared shared;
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
        Shared *shared;
        const ExtraSeg *seg;
        int step, chunkRows;
        WorkerBlocks *blocks;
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
                // Its border was the last to read the slot of the chunk below.
                shared.released = i;
            }
            if (i > 0) shared.work.notify_one();
            bool ready = !chunk.failed;
            if (ready) {
                ready = look.Make();
            }
            if (ready) {
                WarmMarks(seg, chunk, step);
                Replay(seg, chunk, step, scan, look);
                if (chunk.lastRowWithContrast >= 0) scan.RowWithContrast(chunk.lastRowWithContrast);
            } else {
                scan.Rows(chunk.firstRow, chunk.rows);
            }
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

void ReleaseParallelStorage(ExtraSeg *seg) {
    auto *storage = static_cast<ParallelStorage *>(seg->parallel);
    if (storage == nullptr) return;
    storage->~ParallelStorage();
    Release(storage);
    seg->parallel = nullptr;
}

}  // namespace extraseg::internal

namespace extraseg::internal {
namespace {

void ScanWithThreads(int step, ExtraSeg *seg, int threads, StopHook *hook) {
    const int workers = ThreadsToUse(threads, seg);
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
