// Where a segment ends, to a fraction of a pixel: a path stops at a whole
// corner, and where an edge's contrast fades (at a blurred corner of a
// shape, say) it stops early. The end is moved along the segment's line to
// where the contrast across the line falls to half its value inside.
#ifndef EXTRASEG_SRC_SEGMENTS_END_REFINEMENT_H
#define EXTRASEG_SRC_SEGMENTS_END_REFINEMENT_H

#include "segments/crack_points.h"
#include "segments/segment_join.h"

namespace extraseg::internal {

// Moves the ends of `piece` (bright side on the left going from end 1 to
// end 2) by at most `reach` pixels each along its line. An end where the
// contrast does not fall within reach, or is not there to begin with,
// stays.
void RefineEnds(const GreyPlane &image, Piece &piece, double reach);

}  // namespace extraseg::internal

#endif
