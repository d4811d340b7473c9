#include "segments/end_refinement.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace extraseg::internal {
namespace {

#if defined(__GNUC__)
#define EXTRASEG_REFINE_INLINE inline __attribute__((always_inline))
#else
#define EXTRASEG_REFINE_INLINE inline
#endif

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

#if defined(__SSE2__)
// The pixel cells of two points given by the lanes of (u, v), the points'
// coordinates less half a pixel: their floors (std::floor by truncation,
// exact while they fit an int), as doubles and as the cells' indices.
struct CellsOfTwo {
    __m128d fu, fv;
    int i0, i1, j0, j1;
};

EXTRASEG_REFINE_INLINE CellsOfTwo CellsOf(__m128d u, __m128d v) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d tu = _mm_cvtepi32_pd(_mm_cvttpd_epi32(u)), tv = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
    CellsOfTwo cells;
    cells.fu = _mm_sub_pd(tu, _mm_and_pd(_mm_cmpgt_pd(tu, u), one));
    cells.fv = _mm_sub_pd(tv, _mm_and_pd(_mm_cmpgt_pd(tv, v), one));
    const __m128i iu = _mm_cvttpd_epi32(cells.fu), iv = _mm_cvttpd_epi32(cells.fv);
    cells.i0 = _mm_cvtsi128_si32(iu);
    cells.i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(iu, 1));
    cells.j0 = _mm_cvtsi128_si32(iv);
    cells.j1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(iv, 1));
    return cells;
}

// Bilinear at (x0, y0) and at (x1, y1), worked out side by side: the same
// operations in the same order on each, so the same values. Checked: the
// points may lie anywhere (else the caller knows them well inside).
template <bool Checked>
EXTRASEG_REFINE_INLINE void BilinearPair(const GreyPlane &image, double x0, double y0, double x1, double y1, double &v0,
                                         double &v1) {
    const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
    const __m128d u = _mm_sub_pd(_mm_set_pd(x1, x0), half), v = _mm_sub_pd(_mm_set_pd(y1, y0), half);
    // std::floor by truncation, exact while it fits an int (checked on
    // the truncated values: the four lanes must lie well inside).
    if (Checked) {
        const __m128d limit = _mm_set1_pd(1073741824.0);
        const __m128d magnitude = _mm_max_pd(_mm_max_pd(u, _mm_sub_pd(_mm_setzero_pd(), u)),
                                             _mm_max_pd(v, _mm_sub_pd(_mm_setzero_pd(), v)));
        if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, limit)) != 3) {
            v0 = Bilinear(image, x0, y0);
            v1 = Bilinear(image, x1, y1);
            return;
        }
    }
    const CellsOfTwo cells = CellsOf(u, v);
    const __m128d fu = cells.fu, fv = cells.fv;
    const int i0 = cells.i0, i1 = cells.i1, j0 = cells.j0, j1 = cells.j1;
    if (Checked) {
        const bool inside0 = i0 >= 0 && j0 >= 0 && i0 + 1 < image.width && j0 + 1 < image.height;
        const bool inside1 = i1 >= 0 && j1 >= 0 && i1 + 1 < image.width && j1 + 1 < image.height;
        if (!inside0 || !inside1) {
            v0 = Bilinear(image, x0, y0);
            v1 = Bilinear(image, x1, y1);
            return;
        }
    }
    const std::uint8_t *p0 = image.data + j0 * image.stride + i0, *q0 = p0 + image.stride;
    const std::uint8_t *p1 = image.data + j1 * image.stride + i1, *q1 = p1 + image.stride;
    const __m128d a = _mm_sub_pd(u, fu), b = _mm_sub_pd(v, fv);
    const __m128d notA = _mm_sub_pd(one, a), notB = _mm_sub_pd(one, b);
    const __m128d topLeft = _mm_set_pd(p1[0], p0[0]), topRight = _mm_set_pd(p1[1], p0[1]);
    const __m128d bottomLeft = _mm_set_pd(q1[0], q0[0]), bottomRight = _mm_set_pd(q1[1], q0[1]);
    const __m128d top = _mm_add_pd(_mm_mul_pd(notA, topLeft), _mm_mul_pd(a, topRight));
    const __m128d bottom = _mm_add_pd(_mm_mul_pd(notA, bottomLeft), _mm_mul_pd(a, bottomRight));
    const __m128d value = _mm_add_pd(_mm_mul_pd(notB, top), _mm_mul_pd(b, bottom));
    v0 = _mm_cvtsd_f64(value);
    v1 = _mm_cvtsd_f64(_mm_unpackhi_pd(value, value));
}
#else
template <bool Checked>
void BilinearPair(const GreyPlane &image, double x0, double y0, double x1, double y1, double &v0, double &v1) {
    v0 = Bilinear(image, x0, y0);
    v1 = Bilinear(image, x1, y1);
}
#endif

// Bright minus dark across the line at (x, y), averaged over one to two
// pixels out on each side; (bx, by) is the unit step to the bright side.
template <bool Checked>
EXTRASEG_REFINE_INLINE double ContrastOf(const GreyPlane &image, double x, double y, double bx, double by) {
    // Written out: a loop of three costs a mispredicted branch each time.
    double sum = 0, bright, dark;
    BilinearPair<Checked>(image, x + 1.0 * bx, y + 1.0 * by, x - 1.0 * bx, y - 1.0 * by, bright, dark);
    sum += bright - dark;
    BilinearPair<Checked>(image, x + 1.5 * bx, y + 1.5 * by, x - 1.5 * bx, y - 1.5 * by, bright, dark);
    sum += bright - dark;
    BilinearPair<Checked>(image, x + 2.0 * bx, y + 2.0 * by, x - 2.0 * bx, y - 2.0 * by, bright, dark);
    sum += bright - dark;
    return sum / 3;
}

double ContrastAt(const GreyPlane &image, double x, double y, double bx, double by) {
    // The samples lie within 2 pixels of (x, y) ((bx, by) is a unit step):
    // from 3 pixels inside the image on, each sample's four pixels are
    // inside and its coordinates far from an int's limit, and the pairs
    // need not check (most points of most segments).
    if (x >= 3 && y >= 3 && x <= image.width - 3 && y <= image.height - 3 && x < 1e9 && y < 1e9)
        return ContrastOf<false>(image, x, y, bx, by);
    return ContrastOf<true>(image, x, y, bx, by);
}

// Whether ContrastOf<false> may be used at (x, y) (see ContrastAt).
inline bool FarInside(const GreyPlane &image, double x, double y) {
    return x >= 3 && y >= 3 && x <= image.width - 3 && y <= image.height - 3 && x < 1e9 && y < 1e9;
}

#if defined(__SSE2__)
// Bilinear at the two points whose coordinates are the lanes of x and y,
// worked out as BilinearPair works out each: the same operations in the
// same order, so the same values. Clamped: the points may lie anywhere
// within 2^30 of the image, and the pixels are read with their
// coordinates clamped into the image, as GreyPlane::At reads them (else
// every pixel read must lie inside).
template <bool Clamped>
EXTRASEG_REFINE_INLINE __m128d BilinearTwo(const GreyPlane &image, __m128d x, __m128d y) {
    const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
    const __m128d u = _mm_sub_pd(x, half), v = _mm_sub_pd(y, half);
    const CellsOfTwo cells = CellsOf(u, v);
    const __m128d fu = cells.fu, fv = cells.fv;
    const int i0 = cells.i0, i1 = cells.i1, j0 = cells.j0, j1 = cells.j1;
    const __m128d a = _mm_sub_pd(u, fu), b = _mm_sub_pd(v, fv);
    const __m128d notA = _mm_sub_pd(one, a), notB = _mm_sub_pd(one, b);
    __m128d topLeft, topRight, bottomLeft, bottomRight;
    if (Clamped) {
        auto clampX = [&](int c) { return c < 0 ? 0 : (c >= image.width ? image.width - 1 : c); };
        auto clampY = [&](int c) { return c < 0 ? 0 : (c >= image.height ? image.height - 1 : c); };
        const std::uint8_t *top0 = image.data + clampY(j0) * image.stride, *bottom0 = image.data + clampY(j0 + 1) * image.stride;
        const std::uint8_t *top1 = image.data + clampY(j1) * image.stride, *bottom1 = image.data + clampY(j1 + 1) * image.stride;
        const int left0 = clampX(i0), right0 = clampX(i0 + 1), left1 = clampX(i1), right1 = clampX(i1 + 1);
        topLeft = _mm_set_pd(top1[left1], top0[left0]);
        topRight = _mm_set_pd(top1[right1], top0[right0]);
        bottomLeft = _mm_set_pd(bottom1[left1], bottom0[left0]);
        bottomRight = _mm_set_pd(bottom1[right1], bottom0[right0]);
    } else {
        const std::uint8_t *p0 = image.data + j0 * image.stride + i0, *q0 = p0 + image.stride;
        const std::uint8_t *p1 = image.data + j1 * image.stride + i1, *q1 = p1 + image.stride;
        topLeft = _mm_set_pd(p1[0], p0[0]);
        topRight = _mm_set_pd(p1[1], p0[1]);
        bottomLeft = _mm_set_pd(q1[0], q0[0]);
        bottomRight = _mm_set_pd(q1[1], q0[1]);
    }
    const __m128d top = _mm_add_pd(_mm_mul_pd(notA, topLeft), _mm_mul_pd(a, topRight));
    const __m128d bottom = _mm_add_pd(_mm_mul_pd(notA, bottomLeft), _mm_mul_pd(a, bottomRight));
    return _mm_add_pd(_mm_mul_pd(notB, top), _mm_mul_pd(b, bottom));
}

// ContrastOf at the two points whose coordinates are the lanes of x and y.
template <bool Clamped>
EXTRASEG_REFINE_INLINE __m128d ContrastOfTwo(const GreyPlane &image, __m128d x, __m128d y, double bx, double by) {
    const __m128d stepX = _mm_set1_pd(bx), stepY = _mm_set1_pd(by);
    // Bright minus dark at 1, 1.5 and 2 pixels out, summed in that order.
    __m128d sum = _mm_setzero_pd();
    for (const double k : {1.0, 1.5, 2.0}) {
        const __m128d reachX = _mm_mul_pd(_mm_set1_pd(k), stepX), reachY = _mm_mul_pd(_mm_set1_pd(k), stepY);
        const __m128d bright = BilinearTwo<Clamped>(image, _mm_add_pd(x, reachX), _mm_add_pd(y, reachY));
        const __m128d dark = BilinearTwo<Clamped>(image, _mm_sub_pd(x, reachX), _mm_sub_pd(y, reachY));
        sum = _mm_add_pd(sum, _mm_sub_pd(bright, dark));
    }
    return _mm_div_pd(sum, _mm_set1_pd(3.0));
}
#endif

// ContrastAt at (x0, y0) and at (x1, y1), into c0 and c1. Two chains of
// work side by side, which the processor overlaps: one contrast alone is
// a chain from the coordinates through the pixels' addresses and levels
// to a division, longer than the processor looks ahead, and the next one
// waited for it. The same operations on each, so the same values.
void ContrastAtTwo(const GreyPlane &image, double x0, double y0, double x1, double y1, double bx, double by,
                   double &c0, double &c1) {
#if defined(__SSE2__)
    __m128d c;
    if (FarInside(image, x0, y0) && FarInside(image, x1, y1)) {
        c = ContrastOfTwo<false>(image, _mm_set_pd(x1, x0), _mm_set_pd(y1, y0), bx, by);
    } else if (std::fabs(x0) < 1e9 && std::fabs(y0) < 1e9 && std::fabs(x1) < 1e9 && std::fabs(y1) < 1e9) {
        // Near or past the border (ends of segments that reach it): the
        // samples, within 2 pixels of the points, lie far from an int's
        // limit.
        c = ContrastOfTwo<true>(image, _mm_set_pd(x1, x0), _mm_set_pd(y1, y0), bx, by);
    } else {
        c0 = ContrastAt(image, x0, y0, bx, by);
        c1 = ContrastAt(image, x1, y1, bx, by);
        return;
    }
    c0 = _mm_cvtsd_f64(c);
    c1 = _mm_cvtsd_f64(_mm_unpackhi_pd(c, c));
#else
    c0 = ContrastAt(image, x0, y0, bx, by);
    c1 = ContrastAt(image, x1, y1, bx, by);
#endif
}

constexpr double kStep = 0.5;

// The search for how far to move the end (ex, ey) outwards along (ux,
// uy): to where the contrast, `inside` well within the segment, first
// falls to half, between the contrasts at t = -reach, -reach + kStep, ...
// up to reach (a linear step between the last two). The contrasts are
// worked out two at a time (one past where the search ends is wasted),
// and the searches of a segment's two ends side by side (see
// ContrastAtTwo), each fed as it asks.
class EndSearch {
public:
    EndSearch(double ex, double ey, double ux, double uy, double inside, double reach)
        : ex_(ex), ey_(ey), ux_(ux), uy_(uy), half_(0.5 * inside), limit_(reach + 1e-9), t_(-reach) {}

    bool Done() const { return done_; }
    double Shift() const { return shift_; }

    // The contrasts the search needs next, at t and at t + kStep (unless
    // past the search's end), then handed to Take.
    void Next(const GreyPlane &image, double bx, double by, double &c0, double &c1) const {
        const double next = t_ + kStep;
        if (next <= limit_ || first_) {
            ContrastAtTwo(image, ex_ + t_ * ux_, ey_ + t_ * uy_, ex_ + next * ux_, ey_ + next * uy_, bx, by, c0, c1);
        } else {
            c0 = ContrastAt(image, ex_ + t_ * ux_, ey_ + t_ * uy_, bx, by);
            c1 = 0;
        }
    }

    void Take(double c0, double c1) {
        if (first_) {
            // Not there to begin with: the end stays.
            if (c0 < half_) return Finish(0);
            first_ = false;
        } else if (c0 < half_) {
            return Finish(t_ - kStep + kStep * (before_ - half_) / (before_ - c0));
        }
        before_ = c0;
        t_ += kStep;
        if (!(t_ <= limit_)) return Finish(0);
        if (c1 < half_) return Finish(t_ - kStep + kStep * (before_ - half_) / (before_ - c1));
        before_ = c1;
        t_ += kStep;
        if (!(t_ <= limit_)) return Finish(0);
    }

private:
    void Finish(double shift) {
        shift_ = shift;
        done_ = true;
    }

    double ex_, ey_, ux_, uy_, half_, limit_;
    double t_, before_ = 0, shift_ = 0;
    bool first_ = true, done_ = false;
};

}  // namespace

void RefineEnds(const GreyPlane &image, Piece &piece, double reach) {
    const double length = piece.Length();
    if (length < 4 * reach) return;
    const double ux = (piece.x2 - piece.x1) / length, uy = (piece.y2 - piece.y1) / length;
    // The bright side is on the left: (uy, -ux) with y downwards.
    const double bx = uy, by = -ux;
    double inside = 0;
    constexpr int kSamples = 8;
    // Two at a time (see ContrastAtTwo), summed in order.
    for (int k = 0; k < kSamples; k += 2) {
        const double f0 = 0.2 + 0.6 * k / (kSamples - 1), f1 = 0.2 + 0.6 * (k + 1) / (kSamples - 1);
        double c0, c1;
        ContrastAtTwo(image, piece.x1 + f0 * (piece.x2 - piece.x1), piece.y1 + f0 * (piece.y2 - piece.y1),
                      piece.x1 + f1 * (piece.x2 - piece.x1), piece.y1 + f1 * (piece.y2 - piece.y1), bx, by, c0, c1);
        inside += c0;
        inside += c1;
    }
    inside /= kSamples;
    if (inside <= 0) return;
    EndSearch ends[2] = {EndSearch(piece.x2, piece.y2, ux, uy, inside, reach),
                         EndSearch(piece.x1, piece.y1, -ux, -uy, inside, reach)};
    while (!ends[0].Done() && !ends[1].Done()) {
        double c[4];
        ends[0].Next(image, bx, by, c[0], c[1]);
        ends[1].Next(image, bx, by, c[2], c[3]);
        ends[0].Take(c[0], c[1]);
        ends[1].Take(c[2], c[3]);
    }
    for (EndSearch &end : ends) {
        while (!end.Done()) {
            double c0, c1;
            end.Next(image, bx, by, c0, c1);
            end.Take(c0, c1);
        }
    }
    const double last = ends[0].Shift(), first = ends[1].Shift();
    piece.x2 += last * ux;
    piece.y2 += last * uy;
    piece.x1 -= first * ux;
    piece.y1 -= first * uy;
}

}  // namespace extraseg::internal
