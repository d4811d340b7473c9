// The segment scan: every pixel of the visited rows may start an up-right
// and an up-left path, each on its vertical crack first and then on its
// horizontal crack.
#ifndef EXTRASEG_SRC_EXTRACT_SCAN_H
#define EXTRASEG_SRC_EXTRACT_SCAN_H

#include "extraseg.h"

namespace extraseg::internal {

// Try the two cracks that can begin a path at pixel (x, y): StartUpRight
// at its lower-left corner (its left crack walked up, its bottom crack
// walked right), StartUpLeft at its lower-right corner (the left crack of
// pixel (x + 1, y) walked up, its bottom crack walked left). A crack starts
// a walk when it is not marked, its two pixels differ by at least the
// threshold and the move stays in the region. Result 1 when a path from this
// pixel was reported.
int StartUpRight(ExtraSeg *seg, int x, int y);
int StartUpLeft(ExtraSeg *seg, int x, int y);

// True when the region has at least one start pixel: more than two columns
// and more than two rows. Only then do its bounds lie within the image.
bool RegionHasStartPixels(const ExtraSeg *seg);

}  // namespace extraseg::internal

#endif
