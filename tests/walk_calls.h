// The walk with the tie-aware side rule (that of threshold 0), reporting to
// the host, called directly from a chosen position by the tests.
#ifndef EXTRASEG_TESTS_WALK_CALLS_H
#define EXTRASEG_TESTS_WALK_CALLS_H

#include "extract/record_blocks.h"
#include "extract/walk.h"

namespace extraseg::internal {

// The walk from (x, y), the position after the start crack, whose code is
// `firstCode`; the bounds are those of the crack's left-hand and right-hand
// pixel. The start pixel is what seg->xStart / yStart hold.
template <typename Direction>
int Trace(ExtraSeg *seg, int x, int y, unsigned char firstCode, unsigned char leftBound, unsigned char rightBound,
          const ChainCodeNode *node) {
    return Walk<Direction>(*seg, WalkStackOf(seg), TieAware<Direction>{}, ReportToHost(seg),
                           WalkBegin{x, y, firstCode, leftBound, rightBound, node});
}
inline int TraceUpRight(ExtraSeg *seg, int x, int y, unsigned char firstCode, unsigned char leftBound,
                        unsigned char rightBound, const ChainCodeNode *node) {
    return Trace<UpRight>(seg, x, y, firstCode, leftBound, rightBound, node);
}
inline int TraceUpLeft(ExtraSeg *seg, int x, int y, unsigned char firstCode, unsigned char leftBound,
                       unsigned char rightBound, const ChainCodeNode *node) {
    return Trace<UpLeft>(seg, x, y, firstCode, leftBound, rightBound, node);
}

}  // namespace extraseg::internal

#endif
