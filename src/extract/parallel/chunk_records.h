// What the chunk walkers of the parallel scan keep for the replay: per chunk
// of start rows, its starts in scan order, the reports of the starts walked
// ahead with their paths' codes, and the sink that records those reports.
#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_CHUNK_RECORDS_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_CHUNK_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "../reach_planes.h"
#include "../start_rows.h"
#include "buffer.h"

namespace extraseg::internal {

// Of a crack that a chunk walker marked, the walked start that marked it
// first. Walked starts beyond the first kUnindexed of the chunk all mark
// with kUnindexed, and what they skip is always looked at.
constexpr std::uint16_t kUnindexed = 0x8000;
static_assert(kReachBandRows <= 256, "a chunk's start rows are counted in a byte");

// One report of a walk made ahead: its arguments, its tracer, and where its
// path's codes are in the codes kept with it.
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

inline StartEntry EntryOf(const WalkingStart &s, int row, bool walked, std::uint16_t by) {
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

// What a worker keeps of a chunk for the replay. Chunk i uses slot i: the
// workers never wait for the replay to free one, and a chunk's border may
// read the chunk below at any time. The reach planes are the walker's, not
// the slot's: kept per worker they stay in its cache.
struct Slot {
    Buffer<StartEntry> starts;  // in scan order
    Buffer<WalkedStart> walked;
    Recorded own;                      // of the walked starts
    Buffer<PrewalkedStart> prewalked;  // in entry order
    // Of the prewalked starts, apart: the border of the chunk above reads
    // `own` meanwhile.
    Recorded border;
    void Clear() {
        starts.clear();
        walked.clear();
        own.Clear();
        prewalked.clear();
        border.Clear();
    }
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

// The sink of walks made ahead: keeps each report and its path's codes for
// the replay, and marks nothing. Throws std::bad_alloc when there is no room.
class RecordForReplay {
public:
    explicit RecordForReplay(Recorded *into) : into_(into) {}
    void Begin(int, int) const {}
    void Report(int tracer, int x, int y, unsigned char leftBound, unsigned char rightBound, const unsigned char *codes,
                int length) const {
        into_->reports.push_back(RecordedReport{x, y, leftBound, rightBound, tracer, into_->codes.size(), length});
        into_->codes.Append(codes, static_cast<std::size_t>(length));
    }
    void Mark(int, unsigned char) const {}

private:
    Recorded *into_;
};

}  // namespace extraseg::internal

#endif
