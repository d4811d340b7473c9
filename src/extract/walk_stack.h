// The tracers' own stack. A path can be as long as the region's width plus
// its height once the trees are linked for curves, far deeper than a
// thread's call stack allows, so a walk keeps one frame per crack in the
// record's walk block (record_blocks.h).
#ifndef EXTRASEG_SRC_EXTRACT_WALK_STACK_H
#define EXTRASEG_SRC_EXTRACT_WALK_STACK_H

#include <cstddef>

#include "extraseg.h"

namespace extraseg::internal {

// One crack of the path being walked whose continuation is being walked:
// the tree node after it and the two side bounds after it (in the order the
// walk's side rule keeps them, see walk.h).
struct WalkFrame {
    const ChainCodeNode *node;
    unsigned char first;
    unsigned char second;
};

// The frames and code bytes a walk may use, `capacity` of each.
struct WalkStack {
    WalkFrame *frames;
    unsigned char *codes;
    int capacity;
};

// Frames needed for any path in the region (at least 1), or -1 when that
// does not fit in an int. An up-right path is at most
// (xMax - 2 - xStart) + (yStart - yMin) cracks long and an up-left one at
// most (xStart - xMin) + (yStart - yMin), both below the width plus the
// height of the region.
long long WalkCapacityForRegion(int xMin, int xMax, int yMin, int yMax);

}  // namespace extraseg::internal

#endif
