// The walker of one worker thread of the parallel scan: it walks the starts
// of a chunk of start rows ahead of the replay, on marks of its own, and
// records their reports (chunk_records.h). It is not a thread: the worker
// loop of the parallel scan drives it, and a test may drive it on its own.
#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_CHUNK_WALKER_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_CHUNK_WALKER_H

#include <cstddef>
#include <cstdint>

#include "../reach_planes.h"
#include "../start_rows.h"
#include "../walk_stack.h"
#include "chunk_records.h"
#include "extraseg.h"

namespace extraseg::internal {

// A walker's own storage, kept from one call to the next: its walk block
// (frames and codes), its marks and its reach planes. The planes are about
// 24 bits per pixel of a band of rows; one set per walker, reused for every
// chunk it walks, stays in its core's cache where one per chunk would not.
//
// The marks of a chunk's start rows are one byte per pixel with the bits of
// the record's marks, cleared for every walk (row by row as the walk comes
// to them, see ClearedMarks), and beside them, per pixel,
// the index of the walked start that marked its cracks: read and written
// only where a bit is set, it is never cleared, and the walk touches little
// of it.
struct WalkerBlocks {
    void *walk = nullptr;
    void *marks = nullptr;  // the indices of markPixels pixels, then the pixels' bytes
    std::size_t markPixels = 0;
    void *planes = nullptr;  // a ReachPlanes for the record's region and minLength
};

// Walks with the image, region and parameters of a record (copied when the
// walker is made) and storage of its own, puts the reports into the slot of
// the chunk being walked, and keeps its own marks for the cracks of the
// chunk's start rows.
class ChunkWalker {
public:
    // Takes the walk block, the marks and the planes from `blocks`, making
    // what is missing or too small there for chunks of up to `chunkRows`
    // rows. Planes kept from an earlier call are forgotten: they may be of
    // another image.
    ChunkWalker(const ExtraSeg &seg, int step, int chunkRows, WalkerBlocks &blocks);
    ChunkWalker(const ChunkWalker &) = delete;
    ChunkWalker &operator=(const ChunkWalker &) = delete;

    // False when its storage could not be had: it cannot walk.
    bool ready() const { return stack_.frames != nullptr && marks_ != nullptr && reach_ != nullptr; }

    // Walks the chunk's own starts into its slot (chunk.slot), computing the
    // planes of its band into the walker's own. chunk.failed when storage
    // ran out.
    void Walk(Chunk &chunk);

    // The paths that cross from one chunk into the next are the replay's
    // costly part: a start of the chunk that the worker made may find its
    // crack marked from below, and the starts it skipped must then be
    // walked on the calling thread. With both chunks walked, this replays
    // the chunk on its own marks as if the paths of the chunk below were
    // all made, and walks the starts that this replay would walk itself.
    // A wrong guess costs only time: the real replay decides from the real
    // marks, and walks what was not walked here. The walks prune with
    // whatever band the walker's planes hold, the chunk's own when this
    // walker walked it last: planes are upper bounds for any band, and
    // answer "reaches" outside it, so any band leaves the reports as they
    // are.
    void WalkBorder(const Chunk &below, Chunk &chunk);

private:
    // Clears the walker's marks of a chunk's rows lazily, from the first row
    // up, just before a row is first read or written: a chunk's band of
    // marks may be larger than the core's cache, and zeroing it all before
    // the walk would evict the lines the walk is about to use, which it
    // then reads back one miss at a time. Cleared this way, a row is zeroed
    // while its neighbours are in use, and rows no path reaches are never
    // touched at all.
    class ClearedMarks {
    public:
        ClearedMarks(unsigned char *marks, int width) : marks_(marks), width_(width) {}
        // Makes pixel `at` (and every pixel before it) readable: zero unless
        // marked since the walk began.
        void Reach(std::ptrdiff_t at) {
            if (at >= end_) Extend(at);
        }

    private:
        void Extend(std::ptrdiff_t at);
        unsigned char *marks_;
        std::ptrdiff_t width_;
        std::ptrdiff_t end_ = 0;  // pixels [0, end_) are cleared, whole rows
    };

    // The pixel of the walker's marks for pixel (x, y) of the chunk's start
    // rows, the first row first; -1 on other rows, whose marks decide
    // nothing here.
    std::ptrdiff_t MarkAt(const Chunk &chunk, int x, int y) const;
    // Marks crack `bit` (MARK_LEFT_CRACK or MARK_BOTTOM_CRACK) of pixel `at`
    // of MarkAt, not marked yet, for the walked start `index`. A pixel
    // keeps one index for its two cracks: when two starts mark them, it
    // becomes kUnindexed, and what they skip there is always looked at.
    void Mark(std::ptrdiff_t at, unsigned char bit, std::uint16_t index) const {
        if (marks_[at] == 0) {
            indices_[at] = index;
        } else if (indices_[at] != index) {
            indices_[at] = kUnindexed;
        }
        marks_[at] |= bit;
    }

    // The chunk's rows as if the scan began with them: what paths from
    // below mark first is settled by the replay. Walking a lead of the rows
    // below only to guess those marks costs the workers more than it saves
    // the replay.
    void WalkChunk(Chunk &chunk, Slot &slot);

    // A copy of its own: read at every start, it stays in this thread's
    // cache instead of sharing lines with what the calling thread writes.
    const ExtraSeg seg_;
    int step_;
    WalkStack stack_{};
    unsigned char *marks_ = nullptr;
    std::uint16_t *indices_ = nullptr;
    ReachPlanes *reach_ = nullptr;
    // The kind of band each chunk begins with follows from the chunk
    // walked before.
    BandChoice bands_{};
};

}  // namespace extraseg::internal

#endif
