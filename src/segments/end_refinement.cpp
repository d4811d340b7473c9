#include "segments/end_refinement.h"

#include <cmath>

namespace extraseg::internal {
namespace {

// The grey level at (x, y) in grid coordinates, between the four nearest
// pixel centres.
double Bilinear(const GreyPlane &image, double x, double y) {
    const double u = x - 0.5, v = y - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    const int i = static_cast<int>(fu), j = static_cast<int>(fv);
    const double a = u - fu, b = v - fv;
    if (i >= 0 && j >= 0 && i + 1 < image.width && j + 1 < image.height) {
        // Inside the image: no clamping.
        const std::uint8_t *p = image.data + j * image.stride + i;
        const std::uint8_t *q = p + image.stride;
        return (1 - b) * ((1 - a) * p[0] + a * p[1]) + b * ((1 - a) * q[0] + a * q[1]);
    }
    return (1 - b) * ((1 - a) * image.At(i, j) + a * image.At(i + 1, j)) +
           b * ((1 - a) * image.At(i, j + 1) + a * image.At(i + 1, j + 1));
}

// Bright minus dark across the line at (x, y), averaged over one to two
// pixels out on each side; (bx, by) is the unit step to the bright side.
double ContrastAt(const GreyPlane &image, double x, double y, double bx, double by) {
    // Written out: a loop of three costs a mispredicted branch each time.
    double sum = 0;
    sum += Bilinear(image, x + 1.0 * bx, y + 1.0 * by) - Bilinear(image, x - 1.0 * bx, y - 1.0 * by);
    sum += Bilinear(image, x + 1.5 * bx, y + 1.5 * by) - Bilinear(image, x - 1.5 * bx, y - 1.5 * by);
    sum += Bilinear(image, x + 2.0 * bx, y + 2.0 * by) - Bilinear(image, x - 2.0 * bx, y - 2.0 * by);
    return sum / 3;
}

constexpr double kStep = 0.5;

// How far to move the end (ex, ey) outwards along (ux, uy): to where the
// contrast, `inside` well within the segment, first falls to half.
double EndShift(const GreyPlane &image, double ex, double ey, double ux, double uy, double bx, double by,
                double inside, double reach) {
    const double half = 0.5 * inside;
    double before = ContrastAt(image, ex - reach * ux, ey - reach * uy, bx, by);
    if (before < half) return 0;
    for (double t = -reach + kStep; t <= reach + 1e-9; t += kStep) {
        const double c = ContrastAt(image, ex + t * ux, ey + t * uy, bx, by);
        if (c < half) return t - kStep + kStep * (before - half) / (before - c);
        before = c;
    }
    return 0;
}

}  // namespace

void RefineEnds(const GreyPlane &image, Piece &piece, double reach) {
    const double length = piece.Length();
    if (length < 4 * reach) return;
    const double ux = (piece.x2 - piece.x1) / length, uy = (piece.y2 - piece.y1) / length;
    // The bright side is on the left: (uy, -ux) with y downwards.
    const double bx = uy, by = -ux;
    double inside = 0;
    constexpr int kSamples = 8;
    for (int k = 0; k < kSamples; ++k) {
        const double f = 0.2 + 0.6 * k / (kSamples - 1);
        inside += ContrastAt(image, piece.x1 + f * (piece.x2 - piece.x1), piece.y1 + f * (piece.y2 - piece.y1), bx, by);
    }
    inside /= kSamples;
    if (inside <= 0) return;
    const double last = EndShift(image, piece.x2, piece.y2, ux, uy, bx, by, inside, reach);
    const double first = EndShift(image, piece.x1, piece.y1, -ux, -uy, bx, by, inside, reach);
    piece.x2 += last * ux;
    piece.y2 += last * uy;
    piece.x1 -= first * ux;
    piece.y1 -= first * uy;
}

}  // namespace extraseg::internal
