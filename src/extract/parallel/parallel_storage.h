// What the parallel scan keeps in a record between its calls, and its
// lifetime: made for the record's sizes on the first parallel scan, made
// anew when they change, released by EndExtraSeg.
#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_PARALLEL_STORAGE_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_PARALLEL_STORAGE_H

#include <vector>

#include "../../alloc.h"
#include "chunk_records.h"
#include "chunk_walker.h"
#include "extraseg.h"
#include "replay.h"
#include "worker_pool.h"

namespace extraseg::internal {

// What the parallel scan keeps in the record (seg->parallel) between its
// calls, for the record's sizes it was made for: a call touches no fresh
// pages once the storage is there, and fresh pages are slow to come by on
// many threads at once (each first touch a page fault, each release a
// flush of every core's address cache).
struct ParallelStorage {
    int width = 0, columns = 0, minLength = 0, walkCapacity = 0;
    std::vector<WalkerBlocks> workers;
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
        for (WalkerBlocks &w : workers) {
            if (w.walk != nullptr) Release(w.walk);
            if (w.marks != nullptr) Release(w.marks);
            if (w.planes != nullptr) Release(w.planes);
        }
    }
    bool Fits(const ExtraSeg *seg) const {
        return !pool->Forked() && width == seg->width && columns == seg->xMax - seg->xMin &&
               minLength == seg->minLength && walkCapacity == seg->walkCapacity;
    }
};

// The record's storage, made anew when it was made for other sizes; null
// when it cannot be had.
ParallelStorage *StorageOf(ExtraSeg *seg);

// Releases seg->parallel, if any, and sets it to null.
void ReleaseParallelStorage(ExtraSeg *seg);

}  // namespace extraseg::internal

#endif
