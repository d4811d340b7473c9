// The record's walk block: the one allocation behind seg->walk, made by
// InitExtraSeg for the longest path the region allows and reused by every
// scan. This file alone knows its layout:
//
//     walkCapacity frames | walkCapacity code bytes | up to 63 bytes | reach planes
//
// The code bytes are the code string of the path being walked, handed to the
// callback; the reach planes start on a 64-byte boundary, for the mask loads.
// The walkers of the parallel scan get blocks of the same layout without
// planes: they walk with the planes of their chunk.
#ifndef EXTRASEG_SRC_EXTRACT_RECORD_BLOCKS_H
#define EXTRASEG_SRC_EXTRACT_RECORD_BLOCKS_H

#include <cstddef>

#include "extraseg.h"
#include "reach_planes.h"
#include "walk_stack.h"

namespace extraseg::internal {

// Bytes of a walk block for `capacity` frames with reach planes for a region
// of `columns` columns and paths of `minLength` cracks.
std::size_t WalkBlockBytes(int capacity, int columns, int minLength);

// A walk block from the allocation seam, its reach planes laid out; null
// when it cannot be had. The caller releases it with Release.
void *MakeWalkBlock(int capacity, int columns, int minLength);

// A walk block of frames and codes only, for walks given planes of their own.
void *MakeWalkBlockWithoutPlanes(int capacity);

// The frames and codes of a walk block made for `capacity` frames.
inline WalkStack WalkStackIn(void *block, int capacity) {
    auto *frames = static_cast<WalkFrame *>(block);
    return WalkStack{frames, reinterpret_cast<unsigned char *>(frames + capacity), capacity};
}
inline WalkStack WalkStackOf(const ExtraSeg *seg) { return WalkStackIn(seg->walk, seg->walkCapacity); }

// The reach planes of the record's block (made by MakeWalkBlock).
ReachPlanes *ReachPlanesOf(const ExtraSeg *seg);

}  // namespace extraseg::internal

#endif
