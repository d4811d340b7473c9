/*
 * Sizes, allocates and addresses one block that holds walk frames, their code bytes and then the
 * reach planes.
 */
#include "record_blocks.h"

#include "../alloc.h"

namespace extraseg::internal {

namespace {

std::size_t FramesAndCodesBytes(int capacity) { return static_cast<std::size_t>(capacity) * (sizeof(WalkFrame) + 1); }

// Rounds up to a multiple of 64: 100 bytes of frames and codes put the planes at 128, and 128
// bytes also at 128.
std::size_t PlanesOffset(int capacity) { return (FramesAndCodesBytes(capacity) + 63) / 64 * 64; }

}  // namespace

std::size_t WalkBlockBytes(int capacity, int columns, int minLength) {
    return PlanesOffset(capacity) + ReachStorageBytes(columns, minLength);
}

void *MakeWalkBlock(int capacity, int columns, int minLength) {
    auto *block = static_cast<unsigned char *>(Allocate(WalkBlockBytes(capacity, columns, minLength)));
    if (block != nullptr) InitReachPlanes(block + PlanesOffset(capacity), columns, minLength);
    return block;
}

void *MakeWalkBlockWithoutPlanes(int capacity) { return Allocate(FramesAndCodesBytes(capacity)); }

ReachPlanes *ReachPlanesOf(const ExtraSeg *seg) {
    // walkCapacity must be the capacity the block was made with, since the planes are found by
    // recomputing their offset.
    return reinterpret_cast<ReachPlanes *>(static_cast<unsigned char *>(seg->walk) + PlanesOffset(seg->walkCapacity));
}

}  // namespace extraseg::internal
