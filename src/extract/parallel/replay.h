// The replay of the parallel scan: on the calling thread, the starts of a
// walked chunk in scan order, each made or skipped on the record's real
// marks. A start that the chunk walker walked has its kept reports handed to
// the callback, and the marks of their paths set just when its own walk would
// have set them (between the same callbacks); a start that the walker
// skipped but the real scan makes is walked here.
#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_REPLAY_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_REPLAY_H

#include <cstddef>
#include <cstring>

#include "../scan.h"
#include "buffer.h"
#include "chunk_records.h"
#include "extraseg.h"

namespace extraseg::internal {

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

// Replays the starts of a walked chunk on the record, in scan order, after
// the chunks below it: the marks and reports are then those of the row scan
// `scan` up to the chunk's last row, and `scan` knows what its Finish needs.
// A chunk that its walker could not walk (chunk.failed), or a look table
// that cannot be had, has its rows scanned by `scan` instead.
void ReplayChunk(ExtraSeg *seg, const Chunk &chunk, int step, DirectScan &scan, LookTable &look);

}  // namespace extraseg::internal

#endif
