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
#include "reach_planes.h"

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

// The same walks for a threshold of 1 or more, where the bright side of a
// path is fixed by its start crack: `bright` and `dark` are the bounds of the
// bright and the dark side, `leftBright` says which side that is. A
// continuation whose position the reach planes show cannot lead to a path of
// minLength cracks is not followed: it could report nothing and mark nothing,
// so reports, their order and the marks are those of TraceUpRight and
// TraceUpLeft. `reach` may hold no planes (then nothing is left out).
int TraceUpRightKnownSide(ExtraSeg *seg, int x, int y, unsigned char bright, unsigned char dark, bool leftBright,
                          const ChainCodeNode *node, const ReachPlanes *reach);
int TraceUpLeftKnownSide(ExtraSeg *seg, int x, int y, unsigned char bright, unsigned char dark, bool leftBright,
                         const ChainCodeNode *node, const ReachPlanes *reach);

// The walk of TraceUpRightKnownSide (upRight) or TraceUpLeftKnownSide,
// writing no mark: the same reports in the same order. seg->marks is not
// used. For walks made ahead of the scan on other threads, whose marks are
// set later from the reported paths.
int TraceKnownSideWithoutMarks(ExtraSeg *seg, bool upRight, int x, int y, unsigned char bright, unsigned char dark,
                               bool leftBright, const ChainCodeNode *node, const ReachPlanes *reach);

// The contrast test of a crack, as ordinary integers.
inline bool HasContrast(int a, int b, int threshold) {
    return a > b ? a >= b + threshold : b >= a + threshold;
}

}  // namespace extraseg::internal

#endif
