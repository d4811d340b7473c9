// Straight pieces of edge, and their joining: pieces that lie on one line
// with the same polarity and at most a small gap apart (or overlapping, as
// an edge traced twice does) become one.
#ifndef EXTRASEG_SRC_SEGMENTS_SEGMENT_JOIN_H
#define EXTRASEG_SRC_SEGMENTS_SEGMENT_JOIN_H

#include <vector>

#include "segments/line_fit.h"

namespace extraseg::internal {

// A fitted straight piece of edge.
struct Piece {
    LineMoments moments;
    FittedLine line;
    double x1, y1, x2, y2;  // the ends, on the line, bright side on the left going from 1 to 2
    double brightSum = 0, darkSum = 0;  // grey levels of the sides, summed over the cracks
    int cracks = 0;
    bool alive = true;

    double Length() const;
    // Puts the ends on the line, at the extremes of the given points' projections.
    void SetEnds(const double *xs, const double *ys, int count);
    // Orders the ends so that the bright side, whose direction is the
    // opposite of (towardDarkX, towardDarkY), lies on the left (y downwards).
    void Orient(double towardDarkX, double towardDarkY);
};

struct JoinTolerances {
    double gap;       // largest gap between the pieces along the line, pixels
    double cosAngle;  // cosine of the largest angle between their directions
    double distance;  // largest distance of an end from the other's line and from the joint line
};

// Joins the pieces of `pieces` in place, longest first; joined pieces are
// left with alive == false.
void JoinPieces(std::vector<Piece> &pieces, const JoinTolerances &tolerances);

}  // namespace extraseg::internal

#endif
