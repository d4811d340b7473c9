// Weighted least-squares lines through edge points, kept as sums so that two
// fits can be joined without their points, and the splitting of a chain of
// points into straight pieces.
#ifndef EXTRASEG_SRC_SEGMENTS_LINE_FIT_H
#define EXTRASEG_SRC_SEGMENTS_LINE_FIT_H

#include <cstddef>
#include <vector>

#include "segments/crack_points.h"

namespace extraseg::internal {

// The weighted sums of a set of points, relative to a fixed origin (the
// first point added) so that the second moments keep their precision.
struct LineMoments {
    double originX = 0, originY = 0;
    bool hasOrigin = false;
    double w = 0, wx = 0, wy = 0, wxx = 0, wxy = 0, wyy = 0;

    // Inline: the assembly adds every crack on an edge's middle.
    void Add(double x, double y, double weight) {
        if (!hasOrigin) {
            originX = x;
            originY = y;
            hasOrigin = true;
        }
        x -= originX;
        y -= originY;
        w += weight;
        wx += weight * x;
        wy += weight * y;
        wxx += weight * x * x;
        wxy += weight * x * y;
        wyy += weight * y * y;
    }
    void Add(const LineMoments &other);
};

// The line of least weighted squared distances: through (cx, cy) along the
// unit direction (dx, dy); `rms` is the weighted root mean square distance
// of the points from it.
struct FittedLine {
    double cx, cy, dx, dy, rms;
    double Along(double x, double y) const { return (x - cx) * dx + (y - cy) * dy; }
    double Across(double x, double y) const { return (x - cx) * dy - (y - cy) * dx; }
};

FittedLine FitLine(const LineMoments &m);

// Splits points[first .. last] (inclusive) where the chain bends: the
// pieces, as [begin, end) index ranges in order, are such that no point of
// a piece is further than `tolerance` from the chord between the piece's
// end points (the classic recursive split at the furthest point).
// `stack` is room for the ranges still to look at, kept by the caller
// from one call to the next.
void SplitAtBends(const std::vector<CrackPoint> &points, std::size_t first, std::size_t last, float tolerance,
                  std::vector<std::pair<std::size_t, std::size_t>> &pieces,
                  std::vector<std::pair<std::size_t, std::size_t>> &stack);

}  // namespace extraseg::internal

#endif
