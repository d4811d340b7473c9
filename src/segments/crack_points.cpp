#include "segments/crack_points.h"

#include <algorithm>
#include <cmath>

#include "extraseg.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace extraseg::internal {

int GreyPlane::At(int x, int y) const {
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return data[y * stride + x];
}

void PathStartCorner(const ReportedPath &path, int &x, int &y) {
    // Up-right reports name lower-left corners, up-left ones lower-right.
    x = path.tracer == TRACE_UP_LEFT ? path.xStart + 1 : path.xStart;
    y = path.yStart + 1;
}

bool PathLiesInside(const ReportedPath &path, const std::uint8_t *codes, int width, int height) {
    const int n = path.length;
    // Every code must be 0 or 1: one pass without branches, which also
    // counts the up cracks.
    int ups = 0;
    unsigned other = 0;
    int i = 0;
#if defined(__SSE2__)
    // Sixteen codes at a time: while every code is 0 or 1 their sum counts
    // the up cracks, and a code of more shows among the bits above the
    // lowest of any of them.
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i sum = zero, any = zero;
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + i));
            any = _mm_or_si128(any, v);
            sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
        }
        ups = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
        const __m128i high = _mm_and_si128(any, _mm_set1_epi8(static_cast<char>(0xfe)));
        other = _mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) != 0xffff;
    }
#endif
    for (; i < n; ++i) {
        ups += codes[i] == 1;
        other |= codes[i] & ~1u;
    }
    if (other != 0) return false;
    long long x0, y0;
    {
        int cx, cy;
        PathStartCorner(path, cx, cy);
        x0 = cx;
        y0 = cy;
    }
    const long long side = path.tracer == TRACE_UP_LEFT ? -1 : 1;
    // A path only ever moves up and to one side, so the corners its up
    // cracks start at run monotonically in x and in y, as do those of its
    // sideways cracks: each kind lies inside the image when its first and
    // its last crack do. Before crack i with u up cracks ahead of it, the
    // path is at (x0 + side (i - u), y0 - u).
    const int sideways = n - ups;
    if (ups > 0) {
        int first = 0, last = n - 1;
        while (codes[first] != 1) ++first;
        while (codes[last] != 1) --last;
        // Up: between pixels (x - 1, y - 1) and (x, y - 1).
        const long long xs[2] = {x0 + side * first, x0 + side * (last - (ups - 1))};
        const long long ys[2] = {y0, y0 - (ups - 1)};
        for (int k = 0; k < 2; ++k)
            if (xs[k] < 1 || xs[k] > width - 1 || ys[k] < 1 || ys[k] > height) return false;
    }
    if (sideways > 0) {
        int first = 0, last = n - 1;
        while (codes[first] != 0) ++first;
        while (codes[last] != 0) --last;
        // Sideways: between pixels (c, y - 1) and (c, y), c the column walked over.
        const long long xs[2] = {x0, x0 + side * (sideways - 1)};
        const long long ys[2] = {y0 - first, y0 - (last - (sideways - 1))};
        for (int k = 0; k < 2; ++k) {
            const long long column = side > 0 ? xs[k] : xs[k] - 1;
            if (column < 0 || column > width - 1 || ys[k] < 1 || ys[k] > height - 1) return false;
        }
    }
    return true;
}

namespace {

#if defined(__GNUC__)
#define EXTRASEG_CRACK_INLINE inline __attribute__((always_inline))
#else
#define EXTRASEG_CRACK_INLINE inline
#endif

// The steps across cracks are differences of 1-2-1 averages of grey
// levels: multiples of 1/4 up to 255, counted here in quarters. Their
// logarithms come from a table of std::log's own values, made once, looked
// up by the count of quarters.
constexpr int kQuartersOfSteps = 4 * 255;

class StepLogarithms {
public:
    StepLogarithms() {
        for (int k = 1; k <= kQuartersOfSteps; ++k) log_[k] = std::log(0.25f * static_cast<float>(k));
    }
    // std::log(quarters / 4) for 0 < quarters <= kQuartersOfSteps.
    float operator()(int quarters) const { return log_[quarters]; }

private:
    float log_[kQuartersOfSteps + 1] = {};
};

// Three steps across neighbouring cracks, as grey levels and as counts of
// quarters (the same values).
struct Steps {
    float before, middle, after;
    int quartersBefore, quartersMiddle, quartersAfter;
};

// Where, between -1 and 1, the peak of three steps g[-1], g[0], g[1] lies
// (g[0] is the step across the crack): the vertex of a Gaussian through
// them when all are positive, which a blurred edge's steps are, else of a
// parabola; 0 when the middle one is no peak.
EXTRASEG_CRACK_INLINE float PeakOffset(const StepLogarithms &logarithm, const Steps &g) {
    if (g.quartersBefore > 0 && g.quartersMiddle > 0 && g.quartersAfter > 0) {
        const float a = logarithm(g.quartersBefore), b = logarithm(g.quartersMiddle), c = logarithm(g.quartersAfter);
        const float curve = a - 2.0f * b + c;
        if (curve < 0.0f) {
            const float offset = 0.5f * (a - c) / curve;
            return offset < -1.0f ? -1.0f : (offset > 1.0f ? 1.0f : offset);
        }
        return 0.0f;
    }
    const float curve = g.before - 2.0f * g.middle + g.after;
    if (curve >= 0.0f) return 0.0f;
    const float offset = 0.5f * (g.before - g.after) / curve;
    return offset < -1.0f ? -1.0f : (offset > 1.0f ? 1.0f : offset);
}

// Whether every pixel that Measure reads for a crack whose second pixel is
// (x0, y0) lies inside the image: the profile reaches 2 pixels before and 1
// after it across and 1 along; the side levels lie at most 3.5 pixels
// either way of the crack's edge, which is within a pixel of x0 (or y0).
// Most cracks do, and are measured without any clamping or test.
inline bool FarFromBorder(const GreyPlane &image, int x0, int y0) {
    return x0 >= 4 && y0 >= 4 && x0 + 5 <= image.width && y0 + 5 <= image.height;
}

// The levels along a line across a crack, each summed 1-2-1 along the
// crack against noise (four times the average): pixels -2, -1 | 0, 1
// around it. Vertical cracks are crossed along a row, horizontal ones
// along a column.
template <bool Vertical, bool FarInside>
EXTRASEG_CRACK_INLINE void ProfileAcross(const GreyPlane &image, int x0, int y0, int sum[4]) {
    constexpr int acrossX = Vertical ? 1 : 0, acrossY = Vertical ? 0 : 1;
    constexpr int alongX = acrossY, alongY = acrossX;
    if (FarInside || (x0 >= 2 && y0 >= 2 && x0 + 2 <= image.width && y0 + 2 <= image.height)) {
        // Every pixel read lies inside: no clamping (most cracks).
        const std::ptrdiff_t across = acrossX + acrossY * image.stride, along = alongX + alongY * image.stride;
        // Written out: the compiler keeps the four sums in registers.
        const std::uint8_t *at = image.data + y0 * image.stride + x0;
        const std::uint8_t *a0 = at - 2 * across, *a1 = at - across, *a3 = at + across;
        sum[0] = a0[-along] + 2 * a0[0] + a0[along];
        sum[1] = a1[-along] + 2 * a1[0] + a1[along];
        sum[2] = at[-along] + 2 * at[0] + at[along];
        sum[3] = a3[-along] + 2 * a3[0] + a3[along];
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const int x = x0 + (k - 2) * acrossX, y = y0 + (k - 2) * acrossY;
        sum[k] = image.At(x - alongX, y - alongY) + 2 * image.At(x, y) + image.At(x + alongX, y + alongY);
    }
}

// The grey level at `at` on the line across the crack (the axis it
// crosses), interpolated between the two nearest pixel centres.
template <bool Vertical, bool FarInside>
EXTRASEG_CRACK_INLINE float LevelAcross(const GreyPlane &image, int x0, int y0, float at) {
    const float position = at - 0.5f;
    if (FarInside) {
        // position >= 0 here: its floor is its truncation, and every pixel
        // read lies inside.
        const int i = static_cast<int>(position);
        const float f = position - static_cast<float>(i);
        const std::ptrdiff_t step = Vertical ? 1 : image.stride;
        const std::uint8_t *p = image.data + (Vertical ? y0 * image.stride + i : i * image.stride + x0);
        return (1 - f) * p[0] + f * p[step];
    }
    const float below = std::floor(position);
    const float f = position - below;
    const int i = static_cast<int>(below);
    // Inside the image: no clamping (most cracks).
    const int along = Vertical ? y0 : x0;
    const int across = Vertical ? image.width : image.height;
    if (i >= 0 && i + 1 < across && along >= 0 && along < (Vertical ? image.height : image.width)) {
        const std::ptrdiff_t step = Vertical ? 1 : image.stride;
        const std::uint8_t *p = image.data + (Vertical ? y0 * image.stride + i : i * image.stride + x0);
        return (1 - f) * p[0] + f * p[step];
    }
    if (Vertical) return (1 - f) * image.At(i, y0) + f * image.At(i + 1, y0);
    return (1 - f) * image.At(x0, i) + f * image.At(x0, i + 1);
}

// With Deferred the side levels are left for SideLevels, and brightLevel
// holds the edge's place on the across axis meanwhile.
template <bool Vertical, bool FarInside, bool Deferred = false>
EXTRASEG_CRACK_INLINE void Measure(const StepLogarithms &logarithm, const CrackPlace &place, const GreyPlane &image,
                                   CrackPoint &point) {
    // The first pixel of the pair is one step back across the crack.
    constexpr int acrossX = Vertical ? 1 : 0, acrossY = Vertical ? 0 : 1;
    const int x0 = place.x0, y0 = place.y0;
    const bool firstBright = place.firstBright;
    int sum[4];
    ProfileAcross<Vertical, FarInside>(image, x0, y0, sum);
    float level[4];
    for (int k = 0; k < 4; ++k) level[k] = 0.25f * static_cast<float>(sum[k]);
    const float sign = firstBright ? 1.0f : -1.0f;
    const float before = sign * (level[0] - level[1]);
    const float middle = sign * (level[1] - level[2]);
    const float after = sign * (level[2] - level[3]);
    const int quarterSign = firstBright ? 1 : -1;
    const Steps steps{before, middle, after, quarterSign * (sum[0] - sum[1]), quarterSign * (sum[1] - sum[2]),
                      quarterSign * (sum[2] - sum[3])};
    const float offset = PeakOffset(logarithm, steps);
    // The crack lies at x0 (or y0) on the across axis.
    point.x = acrossX != 0 ? static_cast<float>(x0) + offset : static_cast<float>(x0) + 0.5f;
    point.y = acrossY != 0 ? static_cast<float>(y0) + offset : static_cast<float>(y0) + 0.5f;
    point.weight = middle > 1.0f ? middle : 1.0f;
    // Noise shifts the steps a little; a crack a pixel off the middle of a
    // blurred edge has a step of at most 0.6 of the largest.
    point.peak = middle >= 0.75f * std::max(before, after);
    // The side levels 2.5 pixels out from the edge on either side, clear of
    // a blur of a pixel or two, between pixel centres linearly.
    const float edge = static_cast<float>(acrossX != 0 ? x0 : y0) + offset;
    if (Deferred) {
        point.brightLevel = edge;
    } else {
        const float reach = firstBright ? -2.5f : 2.5f;
        point.brightLevel = LevelAcross<Vertical, FarInside>(image, x0, y0, edge + reach);
        point.darkLevel = LevelAcross<Vertical, FarInside>(image, x0, y0, edge - reach);
    }
    point.normalX = sign * static_cast<float>(acrossX);
    point.normalY = sign * static_cast<float>(acrossY);
    point.cornerX = place.cornerX;
    point.cornerY = place.cornerY;
    point.pixel = place.pixel;
    point.bit = place.bit;
}

// The side levels of a crack far inside measured with Deferred.
template <bool Vertical>
EXTRASEG_CRACK_INLINE void SideLevels(const CrackPlace &place, const GreyPlane &image, CrackPoint &point) {
    const float edge = point.brightLevel;
    const float reach = place.firstBright ? -2.5f : 2.5f;
    point.brightLevel = LevelAcross<Vertical, true>(image, place.x0, place.y0, edge + reach);
    point.darkLevel = LevelAcross<Vertical, true>(image, place.x0, place.y0, edge - reach);
}

}  // namespace

void MeasureCracks(const CrackPlace *places, std::size_t count, const GreyPlane &image, CrackPoint *points) {
    static const StepLogarithms logarithm;
    // Two passes over the cracks far inside: the side levels are read where
    // the peak fit puts the edge, at the end of a long chain of dependent
    // operations; worked out crack by crack, that chain leaves the
    // processor waiting. A second pass finds every edge's place known.
    // Measure writes every field of the point.
    for (std::size_t k = 0; k < count; ++k) {
        CrackPoint &point = points[k];
        const CrackPlace &place = places[k];
        if (FarFromBorder(image, place.x0, place.y0)) {
            if (place.vertical)
                Measure<true, true, true>(logarithm, place, image, point);
            else
                Measure<false, true, true>(logarithm, place, image, point);
        } else if (place.vertical) {
            Measure<true, false>(logarithm, place, image, point);
        } else {
            Measure<false, false>(logarithm, place, image, point);
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        const CrackPlace &place = places[k];
        if (!FarFromBorder(image, place.x0, place.y0)) continue;
        if (place.vertical)
            SideLevels<true>(place, image, points[k]);
        else
            SideLevels<false>(place, image, points[k]);
    }
}

}  // namespace extraseg::internal
