/*
 * Walks the starts of a chunk of rows ahead of the replay and keeps what they report. Walk takes
 * the chunk by itself: a start whose crack an earlier path marked is noted as skipped, and one
 * that reports leaves its reports in the slot and its cracks in the walker's marks. WalkBorder
 * runs later, on that slot and the one of the chunk below: it rebuilds the marks with the paths
 * from below in place and launches the skipped starts that now come up unmarked. Both passes share
 * one block of marks, so each starts by counting it as uncleared.
 */
#include "chunk_walker.h"

#include <cstring>
#include <new>

#include "../../alloc.h"
#include "../launch.h"
#include "../record_blocks.h"
#include "../start_rows.h"

namespace extraseg::internal {

namespace {

// Walks a reported path from its start, calling mark(x, y, bit) for the
// mark of each of its cracks from number `from` on (crack 0 is the start
// crack): pixel (x, y) and MARK_LEFT_CRACK or MARK_BOTTOM_CRACK.
template <typename Mark>
void ForEachCrack(const WalkingStart &s, const unsigned char *codes, int length, int from, Mark &&mark) {
    const bool upRight = s.pass == kUpRightPass;
    int x = s.x, y = s.y;
    for (int j = 0; j < length; ++j) {
        const int code = codes[j];
        // The mark is taken before the code is followed, and codes before `from` still move the
        // position. An up-right path from (5, 9) with codes 1, 0, 1 is at (5, 9), (5, 8) and (6,
        // 8) for its three cracks, before the column shift.
        if (j >= from) mark(x + MarkColumnShift(upRight, code), y, MarkBitOfCode(code));
        if (code == 1) {
            --y;
        } else {
            x += upRight ? 1 : -1;
        }
    }
}

}  // namespace

ChunkWalker::ChunkWalker(const ExtraSeg &seg, int step, int chunkRows, WalkerBlocks &blocks) : seg_(seg), step_(step) {
    if (blocks.walk == nullptr) blocks.walk = MakeWalkBlockWithoutPlanes(seg.walkCapacity);
    const std::size_t pixels = static_cast<std::size_t>(chunkRows) * static_cast<std::size_t>(seg.width);
    if (blocks.markPixels < pixels) {
        if (blocks.marks != nullptr) Release(blocks.marks);
        // Three bytes a pixel in one block: 40 rows of 1000 pixels take 120000 bytes. On failure
        // the size is recorded as 0, so a later walker made from these blocks tries again.
        blocks.marks = Allocate(pixels * (1 + sizeof(std::uint16_t)));
        blocks.markPixels = blocks.marks != nullptr ? pixels : 0;
    }
    const int columns = seg.xMax - seg.xMin;
    if (blocks.planes == nullptr) {
        // Made here, on the worker's thread: the first touch of fresh pages
        // is not free, and this way workers pay it side by side.
        blocks.planes = Allocate(ReachStorageBytes(columns, seg.minLength));
        if (blocks.planes != nullptr) InitReachPlanes(blocks.planes, columns, seg.minLength);
    }
    stack_ = WalkStackIn(blocks.walk, seg.walkCapacity);
    if (blocks.marks != nullptr) {
        // The indices first, where the allocation's alignment holds for them.
        indices_ = static_cast<std::uint16_t *>(blocks.marks);
        // The split follows the size of the kept block, which may be larger than this walker's
        // chunks need.
        marks_ = reinterpret_cast<unsigned char *>(indices_ + blocks.markPixels);
    }
    reach_ = static_cast<ReachPlanes *>(blocks.planes);
    if (reach_ != nullptr) {
        // No band held: a border walked before this walker's first chunk
        // prunes nothing rather than with the planes of another image.
        reach_->used = 0;
        reach_->top = 1;
        reach_->bottom = 0;
    }
}

void ChunkWalker::Walk(Chunk &chunk) {
    Slot &slot = *chunk.slot;
    slot.Clear();
    try {
        WalkChunk(chunk, slot);
    } catch (const std::bad_alloc &) {
        // The slot may now hold only part of the chunk's starts, so WalkBorder leaves alone a
        // chunk that failed and the one above it.
        chunk.failed = true;
    }
}

void ChunkWalker::WalkBorder(const Chunk &below, Chunk &chunk) {
    if (below.failed || chunk.failed) return;
    Slot &slot = *chunk.slot;
    const Slot &from = *below.slot;
    ClearedMarks cleared(marks_, seg_.width);
    bool marked = false;
    const auto markPaths = [&](const Recorded &of, const WalkingStart &s, std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end; ++i) {
            const RecordedReport &r = of.reports[i];
            ForEachCrack(s, of.codes.data() + r.codesAt, r.length, 0, [&](int x, int y, unsigned char bit) {
                const std::ptrdiff_t at = MarkAt(chunk, x, y);
                if (at >= 0) {
                    cleared.Reach(at);
                    // No index is kept here, unlike in WalkChunk: this pass only asks whether a
                    // crack is marked, not by whom.
                    marks_[at] |= bit;
                    marked = true;
                }
            });
        }
    };
    // WalkChunk appends to `walked` and `starts` together, so the n-th entry flagged as walked
    // belongs to walked[n]; counting the flagged entries finds the reports.
    std::size_t walkedBelow = 0;
    for (const StartEntry &entry : from.starts) {
        if ((entry.flags & StartEntry::kEntryWalked) == 0) continue;
        const WalkedStart &walked = from.walked[walkedBelow++];
        const WalkingStart s = entry.Start(below.firstRow, step_);
        // A code climbs one row at most, so a path too short to come up to this chunk is passed
        // over without reading its codes. From y = 100 with length 20 it stays below a first row
        // of 70, since 80 > 70.
        for (std::uint32_t i = walked.reportsBegin; i < walked.reportsEnd; ++i)
            if (s.y - from.own.reports[i].length <= chunk.firstRow) markPaths(from.own, s, i, i + 1);
    }
    if (!marked) return;  // no path from below: the worker's marks hold
    const RecordForReplay sink(&slot.border);
    const ReachPlanes *reach = reach_;
    const int width = seg_.width;
    std::size_t walkedHere = 0;
    try {
        for (std::size_t e = 0; e < slot.starts.size(); ++e) {
            const StartEntry &entry = slot.starts[e];
            const WalkingStart s = entry.Start(chunk.firstRow, step_);
            const bool walkedThere = (entry.flags & StartEntry::kEntryWalked) != 0;
            const std::size_t index = walkedThere ? walkedHere++ : 0;
            const std::ptrdiff_t own = MarkAt(chunk, s.MarkIndex(width) - s.y * width, s.y);
            cleared.Reach(own);
            if ((marks_[own] & s.MarkBit()) != 0) continue;
            if (walkedThere) {
                // Its reports are already in the slot, so only its marks are needed for the starts
                // after it.
                markPaths(slot.own, s, slot.walked[index].reportsBegin, slot.walked[index].reportsEnd);
                continue;
            }
            const auto before = static_cast<std::uint32_t>(slot.border.reports.size());
            LaunchKnownSide(seg_, stack_, s, reach, sink);
            const auto after = static_cast<std::uint32_t>(slot.border.reports.size());
            // Kept even when before == after, which records that the walk was made and reported
            // nothing.
            slot.prewalked.push_back(PrewalkedStart{static_cast<std::uint32_t>(e), before, after});
            markPaths(slot.border, s, before, after);
        }
    } catch (const std::bad_alloc &) {
        // What was walked before stays usable; the replay walks the rest.
    }
}

void ChunkWalker::ClearedMarks::Extend(std::ptrdiff_t at) {
    // Rounds up to the end of the row: at = 250 with width 100 gives 300, and rows jumped over are
    // zeroed with it.
    const std::ptrdiff_t end = (at / width_ + 1) * width_;
    std::memset(marks_ + end_, 0, static_cast<std::size_t>(end - end_));
    end_ = end;
}

std::ptrdiff_t ChunkWalker::MarkAt(const Chunk &chunk, int x, int y) const {
    const int above = chunk.firstRow - y;
    if (above < 0) return -1;
    const int row = step_ == 1 ? above : above / step_;
    // With firstRow 90 and step 3, y = 84 is row 2, while y = 85 lies between start rows and has
    // no marks here.
    if (row >= chunk.rows || (step_ != 1 && above % step_ != 0)) return -1;
    return static_cast<std::ptrdiff_t>(row) * seg_.width + x;
}

void ChunkWalker::WalkChunk(Chunk &chunk, Slot &slot) {
    const RecordForReplay sink(&slot.own);
    ReachPlanes *reach = reach_;
    StartRows rows(&seg_, reach, &bands_);
    const int width = seg_.width;
    const int firstRow = chunk.firstRow, chunkRows = chunk.rows, step = step_;
    ClearedMarks cleared(marks_, width);
    int row = 0;  // of the start being walked, in start rows above firstRow
    const auto walk = [&](const WalkingStart &s) {
        const std::ptrdiff_t own = MarkAt(chunk, s.MarkIndex(width) - s.y * width, s.y);
        const unsigned char ownBit = s.MarkBit();
        cleared.Reach(own);
        if ((marks_[own] & ownBit) != 0) {
            slot.starts.push_back(EntryOf(s, row, false, indices_[own]));
            return;
        }
        const std::size_t before = slot.own.reports.size();
        LaunchKnownSide(seg_, stack_, s, reach, sink);
        if (slot.own.reports.size() == before) {
            // Such a start gets no entry: walks do not read the marks, so it would report nothing
            // in the replay either.
            rows.NothingReported();
            return;
        }
        // The first 32768 walked starts get indices 0 to 32767; later ones share kUnindexed.
        const std::uint16_t index =
            slot.walked.size() < kUnindexed ? static_cast<std::uint16_t>(slot.walked.size()) : kUnindexed;
        slot.walked.push_back(
            WalkedStart{static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(slot.own.reports.size())});
        slot.starts.push_back(EntryOf(s, row, true, 0));
        for (std::size_t i = before; i < slot.own.reports.size(); ++i) {
            const RecordedReport &r = slot.own.reports[i];
            ForEachCrack(s, slot.own.codes.data() + r.codesAt, r.length, 1, [&](int x, int y, unsigned char bit) {
                const std::ptrdiff_t at = MarkAt(chunk, x, y);
                if (at < 0) return;
                cleared.Reach(at);
                // A crack already marked keeps its index, so a skipped start names the first
                // walked start that marked it.
                if ((marks_[at] & bit) == 0) Mark(at, bit, index);
            });
        }
        Mark(own, ownBit, index);
    };
    rows.ForEachRow(firstRow, chunkRows, step, [&](int y) {
        // Set before the row's starts are visited, because `walk` stores it in their entries.
        row = (firstRow - y) / step;
        if (rows.ForEachWalkingStart(y, walk)) chunk.lastRowWithContrast = y;
    });
}

}  // namespace extraseg::internal
