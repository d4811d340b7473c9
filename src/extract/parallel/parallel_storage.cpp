/*
 * Keeps one storage block per record behind seg->parallel, handing it back while it still fits the
 * record and otherwise tearing it down and building another.
 */
#include "parallel_storage.h"

#include <new>

#include "../../alloc.h"

namespace extraseg::internal {

ParallelStorage *StorageOf(ExtraSeg *seg) {
    auto *storage = static_cast<ParallelStorage *>(seg->parallel);
    if (storage != nullptr && storage->Fits(seg)) return storage;
    ReleaseParallelStorage(seg);
    void *block = Allocate(sizeof(ParallelStorage));
    if (block == nullptr) return nullptr;
    // Both blocks are obtained before anything is constructed, so a failure here has one raw block
    // to give back, and seg->parallel stays null.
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

void ReleaseParallelStorage(ExtraSeg *seg) {
    auto *storage = static_cast<ParallelStorage *>(seg->parallel);
    if (storage == nullptr) return;
    // The object was built in place, so its destructor is run by hand before the block goes.
    storage->~ParallelStorage();
    Release(storage);
    seg->parallel = nullptr;
}

}  // namespace extraseg::internal
