#include "segments/crack_points.h"

#include <algorithm>
#include <cmath>

#include "extraseg.h"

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
    long long x, y;
    {
        int cx, cy;
        PathStartCorner(path, cx, cy);
        x = cx;
        y = cy;
    }
    const int side = path.tracer == TRACE_UP_LEFT ? -1 : 1;
    // Every crack is looked at, without branching on its kind: up and
    // sideways cracks alternate at random along a slanted edge.
    bool inside = true;
    for (int i = 0; i < path.length; ++i) {
        const std::uint8_t code = codes[i];
        const bool up = code == 1;
        // Up: between pixels (x - 1, y - 1) and (x, y - 1).
        const bool upInside = (x >= 1) & (x <= width - 1) & (y >= 1) & (y <= height);
        // Sideways: between pixels (c, y - 1) and (c, y), c the column walked over.
        const long long column = side > 0 ? x : x - 1;
        const bool sideInside = (column >= 0) & (column <= width - 1) & (y >= 1) & (y <= height - 1);
        inside &= (code <= 1) & ((up & upInside) | (!up & sideInside));
        y -= up;
        x += side * !up;
    }
    return inside;
}

namespace {

#if defined(__GNUC__)
#define EXTRASEG_CRACK_INLINE inline __attribute__((always_inline))
#else
#define EXTRASEG_CRACK_INLINE inline
#endif

// The steps across cracks are differences of 1-2-1 averages of grey
// levels: multiples of 1/4 up to 255. Their logarithms come from a table
// of std::log's own values, made once.
constexpr int kQuartersOfSteps = 4 * 255;

class StepLogarithms {
public:
    StepLogarithms() {
        for (int k = 1; k <= kQuartersOfSteps; ++k) log_[k] = std::log(0.25f * static_cast<float>(k));
    }
    // std::log(step) for step > 0.
    float operator()(float step) const {
        const float quarters = 4.0f * step;
        if (quarters <= static_cast<float>(kQuartersOfSteps)) {
            const int k = static_cast<int>(quarters);
            if (static_cast<float>(k) == quarters) return log_[k];
        }
        return std::log(step);
    }

private:
    float log_[kQuartersOfSteps + 1] = {};
};

// Where, between -1 and 1, the peak of three steps g[-1], g[0], g[1] lies
// (g[0] is the step across the crack): the vertex of a Gaussian through
// them when all are positive, which a blurred edge's steps are, else of a
// parabola; 0 when the middle one is no peak.
EXTRASEG_CRACK_INLINE float PeakOffset(const StepLogarithms &logarithm, float before, float middle, float after) {
    if (before > 0.0f && middle > 0.0f && after > 0.0f) {
        const float a = logarithm(before), b = logarithm(middle), c = logarithm(after);
        const float curve = a - 2.0f * b + c;
        if (curve < 0.0f) {
            const float offset = 0.5f * (a - c) / curve;
            return offset < -1.0f ? -1.0f : (offset > 1.0f ? 1.0f : offset);
        }
        return 0.0f;
    }
    const float curve = before - 2.0f * middle + after;
    if (curve >= 0.0f) return 0.0f;
    const float offset = 0.5f * (before - after) / curve;
    return offset < -1.0f ? -1.0f : (offset > 1.0f ? 1.0f : offset);
}

// The levels along a line across a crack, each averaged 1-2-1 along the
// crack against noise: pixels -2, -1 | 0, 1 around it. Vertical cracks
// are crossed along a row, horizontal ones along a column.
template <bool Vertical>
EXTRASEG_CRACK_INLINE void ProfileAcross(const GreyPlane &image, int x0, int y0, float level[4]) {
    constexpr int acrossX = Vertical ? 1 : 0, acrossY = Vertical ? 0 : 1;
    constexpr int alongX = acrossY, alongY = acrossX;
    if (x0 >= 2 && y0 >= 2 && x0 + 2 <= image.width && y0 + 2 <= image.height) {
        // Every pixel read lies inside: no clamping (most cracks).
        const std::ptrdiff_t across = acrossX + acrossY * image.stride, along = alongX + alongY * image.stride;
        const std::uint8_t *at = image.data + y0 * image.stride + x0 - 2 * across;
        for (int k = 0; k < 4; ++k, at += across)
            level[k] = 0.25f * static_cast<float>(at[-along] + 2 * at[0] + at[along]);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const int x = x0 + (k - 2) * acrossX, y = y0 + (k - 2) * acrossY;
        level[k] = 0.25f * static_cast<float>(image.At(x - alongX, y - alongY) + 2 * image.At(x, y) +
                                              image.At(x + alongX, y + alongY));
    }
}

// The grey level at `at` on the line across the crack (the axis it
// crosses), interpolated between the two nearest pixel centres.
template <bool Vertical>
EXTRASEG_CRACK_INLINE float LevelAcross(const GreyPlane &image, int x0, int y0, float at) {
    const float position = at - 0.5f;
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

template <bool Vertical>
EXTRASEG_CRACK_INLINE void Measure(const StepLogarithms &logarithm, const CrackPlace &place, const GreyPlane &image,
                                   CrackPoint &point) {
    // The first pixel of the pair is one step back across the crack.
    constexpr int acrossX = Vertical ? 1 : 0, acrossY = Vertical ? 0 : 1;
    const int x0 = place.x0, y0 = place.y0;
    const bool firstBright = place.firstBright;
    float level[4];
    ProfileAcross<Vertical>(image, x0, y0, level);
    const float sign = firstBright ? 1.0f : -1.0f;
    const float before = sign * (level[0] - level[1]);
    const float middle = sign * (level[1] - level[2]);
    const float after = sign * (level[2] - level[3]);
    const float offset = PeakOffset(logarithm, before, middle, after);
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
    const float reach = firstBright ? -2.5f : 2.5f;
    point.brightLevel = LevelAcross<Vertical>(image, x0, y0, edge + reach);
    point.darkLevel = LevelAcross<Vertical>(image, x0, y0, edge - reach);
    point.normalX = sign * static_cast<float>(acrossX);
    point.normalY = sign * static_cast<float>(acrossY);
    point.cornerX = place.cornerX;
    point.cornerY = place.cornerY;
    point.pixel = place.pixel;
    point.bit = place.bit;
}

}  // namespace

void MeasureCracks(const CrackPlace *places, std::size_t count, const GreyPlane &image, CrackPoint *points) {
    static const StepLogarithms logarithm;
    for (std::size_t k = 0; k < count; ++k) {
        CrackPoint &point = points[k];
        point = CrackPoint{};
        if (places[k].vertical)
            Measure<true>(logarithm, places[k], image, point);
        else
            Measure<false>(logarithm, places[k], image, point);
    }
}

void PlaceCracks(const ReportedPath &path, const std::uint8_t *codes, int count, int x, int y, int width,
                 CrackPlace *out) {
    const bool upLeft = path.tracer == TRACE_UP_LEFT;
    const auto w = static_cast<std::uint32_t>(width);
    // Without branching on the kind of crack (see PathLiesInside).
    const bool sidewaysBright = upLeft ? !path.leftBright : path.leftBright;
    for (int i = 0; i < count; ++i) {
        CrackPlace &place = out[i];
        const bool up = codes[i] == 1;
        // Walked upwards: the left of travel is the pixel at x - 1.
        // Walked sideways: the left of travel is above when going right,
        // below when going left.
        place.x0 = x - (upLeft & !up);
        place.y0 = y - up;
        place.vertical = up;
        place.firstBright = (up & path.leftBright) | (!up & sidewaysBright);
        StepOverCrack(codes[i], upLeft, w, x, y, place.pixel, place.bit);
        place.cornerX = static_cast<float>(x);
        place.cornerY = static_cast<float>(y);
    }
}

}  // namespace extraseg::internal
