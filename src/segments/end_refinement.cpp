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
    const __m128d tu = _mm_cvtepi32_pd(_mm_cvttpd_epi32(u)), tv = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
    const __m128d fu = _mm_sub_pd(tu, _mm_and_pd(_mm_cmpgt_pd(tu, u), one));
    const __m128d fv = _mm_sub_pd(tv, _mm_and_pd(_mm_cmpgt_pd(tv, v), one));
    const __m128i iu = _mm_cvttpd_epi32(fu), iv = _mm_cvttpd_epi32(fv);
    const int i0 = _mm_cvtsi128_si32(iu), i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(iu, 1));
    const int j0 = _mm_cvtsi128_si32(iv), j1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(iv, 1));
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
