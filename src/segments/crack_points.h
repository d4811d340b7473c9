// From a reported path to points on the edge it follows: every crack of the
// path becomes the place where the grey levels across it cross the edge,
// found to a fraction of a pixel, with a weight and the levels on its two
// sides.
#ifndef EXTRASEG_SRC_SEGMENTS_CRACK_POINTS_H
#define EXTRASEG_SRC_SEGMENTS_CRACK_POINTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extraseg.h"

namespace extraseg::internal {

// A grey image read by the assembly, rows `stride` bytes apart.
struct GreyPlane {
    const std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    int At(int x, int y) const;  // with x and y clamped into the image
};

// A path as a scan reports it (the C report's start pixel and tracer).
struct ReportedPath {
    int tracer;     // TRACE_UP_RIGHT or TRACE_UP_LEFT
    int xStart;     // start pixel, in the C report's corner convention
    int yStart;
    bool leftBright;  // the left-hand side of travel is the bright one
    std::size_t firstCode;  // into the assembly's code store
    int length;
};

// Where a crack of a path lies, before anything is measured across it.
struct CrackPlace {
    int x0, y0;              // the second of its two pixels (see MeasureCracks)
    bool vertical;           // a crack between two pixels of one row
    bool firstBright;        // the first pixel (left, or above) is the bright one
    float cornerX, cornerY;  // the corner the crack ends at, along the path
    std::uint32_t pixel;     // the pixel whose left or bottom crack this is
    std::uint8_t bit;        // 1: left crack, 2: bottom crack (as the scan's marks)
};

// One crack on an edge. Coordinates are those of the pixel grid: pixel
// (x, y) covers [x, x + 1] x [y, y + 1].
struct CrackPoint {
    float x, y;          // where the edge crosses the crack's pixel pair
    float cornerX, cornerY;  // the corner the crack ends at, along the path
    float weight;        // grey-level step across the crack (smoothed)
    float brightLevel;   // grey level 2.5 pixels from the edge on the bright side
    float darkLevel;     // and to the dark side
    float normalX, normalY;  // unit step from the bright pixel to the dark one
    bool peak;               // the step across this crack is about the largest of
                             // the three across it: the crack lies on the edge's
                             // middle, not on its flank (as a path beside it does)
    std::uint32_t pixel;     // the pixel whose left or bottom crack this is
    std::uint8_t bit;        // 1: left crack, 2: bottom crack (as the scan's marks)
};

// The path's start corner in grid coordinates.
void PathStartCorner(const ReportedPath &path, int &x, int &y);

// False when a crack of the path would lie outside `image` (its two pixels
// must both be inside).
bool PathLiesInside(const ReportedPath &path, const std::uint8_t *codes, int width, int height);

// The crack that `code` crosses from the corner (x, y) of a path (traced
// up and to the left or not), as the pixel whose left or bottom crack it is
// and that MARK_* bit; (x, y) moves on to the corner the crack ends at.
inline void StepOverCrack(std::uint8_t code, bool upLeft, std::uint32_t width, int &x, int &y, std::uint32_t &pixel,
                          std::uint8_t &bit) {
    // Written without branches: up and sideways cracks alternate at random
    // along a slanted edge. Up: the left crack of (x, y - 1); sideways: the
    // bottom crack of the pixel above the corner walked over.
    const int up = code == 1 ? 1 : 0;
    const int back = upLeft ? 1 : 0;  // walking left, the pixel is the one before x
    pixel = static_cast<std::uint32_t>(y - 1) * width + static_cast<std::uint32_t>(x - back * (1 - up));
    bit = static_cast<std::uint8_t>(up ? MARK_LEFT_CRACK : MARK_BOTTOM_CRACK);
    y -= up;
    x += (1 - up) * (1 - 2 * back);
}

// The place of the crack that `code` crosses from the corner (x, y) of a
// path, traced up and to the left or not, whose left of travel is the
// bright side or not (sidewaysBright: the first pixel of a sideways crack
// is the bright one); (x, y) moves on as in StepOverCrack. Without
// branching on the kind of crack (see PathLiesInside).
inline void PlaceCrack(std::uint8_t code, bool upLeft, bool leftBright, bool sidewaysBright, std::uint32_t width, int &x,
                       int &y, CrackPlace &place) {
    const bool up = code == 1;
    // Walked upwards: the left of travel is the pixel at x - 1.
    // Walked sideways: the left of travel is above when going right,
    // below when going left.
    place.x0 = x - (upLeft & !up);
    place.y0 = y - up;
    place.vertical = up;
    place.firstBright = (up & leftBright) | (!up & sidewaysBright);
    StepOverCrack(code, upLeft, width, x, y, place.pixel, place.bit);
    place.cornerX = static_cast<float>(x);
    place.cornerY = static_cast<float>(y);
}

// Whether the first pixel of a sideways crack of the path is the bright one.
inline bool SidewaysBright(const ReportedPath &path) {
    return path.tracer == TRACE_UP_LEFT ? !path.leftBright : path.leftBright;
}

// The edge's crossing of each crack of places[0 .. count), from the grey
// levels across it, into points[0 .. count).
void MeasureCracks(const CrackPlace *places, std::size_t count, const GreyPlane &image, CrackPoint *points);

}  // namespace extraseg::internal

#endif
