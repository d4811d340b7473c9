// An upper bound on the work of one ExtractSegments call, known before the
// scan runs, so that the harness can leave out scans that would explode
// (curves at a low threshold on flat regions grow without bound).
//
// A walk visits one frame per admitted code string it follows from its
// start. Every crack of such a path passes the contrast test on its own, with
// the same side bright all along when the threshold is 1 or more (both
// bounds only widen). So the frames of a walk are at most the monotone crack
// paths from its start through cracks that pass, counted once per position
// by a pass over the region, and, on unlinked trees, at most the nodes of
// the start's tree.
#ifndef EXTRASEG_FUZZ_WALK_BOUND_H
#define EXTRASEG_FUZZ_WALK_BOUND_H

#include "extraseg.h"

namespace extraseg::fuzz {

// Frames that all walks of one scan of `seg` with `step` (>= 1) can visit
// at most; saturates at about 1e300.
double WalkFrameBound(const ExtraSeg &seg, int step, bool curves);

// The longest path any walk of `seg` can follow (at least 1).
long long LongestPath(const ExtraSeg &seg, bool curves);

}  // namespace extraseg::fuzz

#endif
