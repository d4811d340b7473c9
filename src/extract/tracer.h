// The crack tracers: follow a grey-level edge upwards, one crack at a time,
// while walking the chain-code trees in step, and report every dead end of
// at least minLength cracks to the host's callback.
//
// TraceUpRight follows upward and rightward cracks, its position (x, y)
// being the lower-left corner of pixel (x, y); TraceUpLeft follows upward
// and leftward cracks from the lower-right corner. At each position the
// upward crack (code 1) is tried before the sideways one (code 0), each only
// when the node has that child, the side bounds updated with the crack's two
// pixels keep the contrast, and the move stays in the region. Where both
// pass the path branches and both are followed, depth first.
//
// The walk keeps one frame per crack in the record's walk storage instead
// of recursing, so a path of any length costs no call stack; the order of
// visits, reports and marks is that of the plain recursion.
#ifndef EXTRASEG_SRC_EXTRACT_TRACER_H
#define EXTRASEG_SRC_EXTRACT_TRACER_H

#include "extraseg.h"

namespace extraseg::internal {

// Both take the position after the first crack, the two side bounds (the
// grey levels of the start crack's left-hand and right-hand pixels) and the
// node of the first crack's code; seg->xStart/yStart hold the start pixel.
// Result 1 when a path was reported from here, else 0. On the way back
// every crack of a reported path is marked (MARK_LEFT_CRACK for a vertical
// crack, MARK_BOTTOM_CRACK for a horizontal one).
int TraceUpRight(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound,
                 const ChainCodeNode *node);
int TraceUpLeft(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound,
                const ChainCodeNode *node);

// The contrast test of a crack, as ordinary integers.
inline bool HasContrast(int a, int b, int threshold) {
    return a > b ? a >= b + threshold : b >= a + threshold;
}

}  // namespace extraseg::internal

#endif
