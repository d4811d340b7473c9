#include "replay.h"

#include <cstdint>

#include "../crack_marks.h"
#include "../launch.h"
#include "../record_blocks.h"
#include "../start_rows.h"

namespace extraseg::internal {

namespace {

// Number of leading codes two paths share.
int SharedCodes(const unsigned char *a, int aLength, const unsigned char *b, int bLength) {
    int n = 0;
    while (n < aLength && n < bLength && a[n] == b[n]) ++n;
    return n;
}

// Launches a start that the worker did not walk, on the record itself.
void WalkHere(ExtraSeg *seg, const WalkingStart &s, const ReachPlanes *reach, DirectScan &scan) {
    if (LaunchKnownSide(*seg, WalkStackOf(seg), s, reach, ReportToHost(seg))) scan.Reported(s);
}

// Calls the callback for the reports of start s kept in `recorded`, as its
// walk would have, and sets the marks of their paths just when the walk
// would set them.
void ReplayReports(ExtraSeg *seg, const WalkingStart &s, const Recorded &recorded, std::uint32_t begin,
                   std::uint32_t end, DirectScan &scan) {
    const ReportToHost host(seg);
    host.Begin(s.x, s.y);
    if (begin == end) return;
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    // Per code: where its crack's mark is from the current pixel, which
    // bit, and the step to the next pixel. Looked up rather than branched
    // on, since codes alternate unpredictably.
    const PathMarks path(s.pass == kUpRightPass, width);
    const std::ptrdiff_t startAt = static_cast<std::ptrdiff_t>(s.x) + static_cast<std::ptrdiff_t>(s.y) * width;
    for (std::uint32_t i = begin; i < end; ++i) {
        const RecordedReport &r = recorded.reports[i];
        const unsigned char *codes = recorded.codes.data() + r.codesAt;
        host.Report(r.tracer, r.x, r.y, r.leftBound, r.rightBound, codes, r.length);
        // The walk backs up to where the next report branches off,
        // marking the cracks it leaves; after the last report, all of
        // them but the start crack, which the start itself marks.
        int from = 1;
        if (i + 1 < end) {
            const RecordedReport &next = recorded.reports[i + 1];
            from = SharedCodes(codes, r.length, recorded.codes.data() + next.codesAt, next.length);
        }
        std::ptrdiff_t at = startAt;
        for (int j = 0; j < from; ++j) at += path.step[codes[j] & 1];
        for (int j = from; j < r.length; ++j) {
            const int code = codes[j] & 1;
            marks[at + path.offset[code]] |= path.bit[code];
            at += path.step[code];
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
    static_assert(MarkBitOfCode(1) == 2 - 1 && MarkBitOfCode(0) == 2 - 0, "the test below computes the mark's bit");
    static_assert(MarkColumnShift(false, 1) == 1 && MarkColumnShift(true, 1) == 0 && MarkColumnShift(false, 0) == 0,
                  "the test below computes the mark's column");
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

// Replays the starts of a walked chunk on the record, in scan order.
void Replay(ExtraSeg *seg, const Chunk &chunk, int step, DirectScan &scan, LookTable &look) {
    const Slot &slot = *chunk.slot;
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    // The walker's planes are its own and busy; the scan's hold a band of
    // this image only when it scanned a chunk itself. Either way the walks
    // report the same: planes only leave out walks that cannot report.
    const ReachPlanes *reach = scan.planes();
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

}  // namespace

void ReplayChunk(ExtraSeg *seg, const Chunk &chunk, int step, DirectScan &scan, LookTable &look) {
    if (chunk.failed || !look.Make()) {
        scan.Rows(chunk.firstRow, chunk.rows);
        return;
    }
    WarmMarks(seg, chunk, step);
    Replay(seg, chunk, step, scan, look);
    if (chunk.lastRowWithContrast >= 0) scan.RowWithContrast(chunk.lastRowWithContrast);
}

}  // namespace extraseg::internal
