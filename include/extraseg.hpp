// extraseg for C++: a detector object over the C interface of extraseg.h.
//
//     extraseg::Params params;            // period 16, threshold 20, ...
//     params.curves = true;
//     extraseg::Detector detector(params);   // builds the trees once
//     for (const extraseg::Path &p : detector.detect({pixels, width, height}))
//         std::cout << p.start.x << "," << p.start.y << " -> "
//                   << p.end.x << "," << p.end.y << "\n";
//
// Coordinates. A Path names its two ends as corners of the pixel grid:
// grid point (X, Y) is the top-left corner of pixel (X, Y), so the corners
// of pixel (x, y) are (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1). This
// removes the one-column ambiguity of the C report, whose ends are pixels
// standing for their lower-left (up-right paths) or lower-right (up-left
// paths) corners.
//
// Threads. A Detector is immutable once built: detect() and for_each() are
// const and may run at the same time on several threads, each scanning its
// own image; the trees are shared read-only and every scan has its own mark
// buffer and walk storage. Building, moving and destroying a Detector must
// not overlap any other use of it. The callable given to for_each runs on
// the calling thread; Params::threads only adds workers that walk ahead.
// segments() keeps the image-sized copies it makes (the smoothed and the
// sharpened image, a byte a pixel each) for its next call, one pair for
// each call that ran at the same time, and for_each() and detect() the
// record of a whole scan on one thread of an image of at least 131072
// pixels (a mark byte a pixel and the walk storage) for the next scan of
// an image of the same size and region; they go with the Detector.
//
// Errors are thrown as extraseg::Error. For a failure of the library its
// what() is the library's own text (ExtraSegLastError, without the line
// end), e.g. "InitChainCodeTree: Not enough memory.", and code() its
// EXTRASEG_ERROR_* code. The library's calls made here are quiet
// (ExtraSegQuietErrors): the exception is the only report, nothing is
// written on standard error. Parameters are checked before the library is
// called.
#ifndef EXTRASEG_HPP
#define EXTRASEG_HPP

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "extraseg.h"

namespace extraseg {

// Which way a path climbs.
enum class Direction : int {
    UpRight = TRACE_UP_RIGHT,  // upward and rightward cracks
    UpLeft = TRACE_UP_LEFT,    // upward and leftward cracks
};

// A corner of the pixel grid (see the coordinates note above).
struct Corner {
    int x = 0;
    int y = 0;
    friend bool operator==(const Corner &a, const Corner &b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const Corner &a, const Corner &b) { return !(a == b); }
};

// A region of interest in pixels: columns xMin .. xMax - 1, rows
// yMin .. yMax - 1. One with xMin == xMax or yMin == yMax is empty and
// yields no path; "the whole image" is said by leaving Params::region unset.
struct Region {
    int xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    bool empty() const { return xMin >= xMax || yMin >= yMax; }
};

// The settings of Detector::segments: the pre-filter, the scan of the
// sharpened image (always with curves, every row) and the assembly (see
// SharpenEdges, SmoothImage, EstimateNoise and SegmentParams in
// extraseg.h). The defaults are those that did best on the project's
// quality benchmark (docs/quality.md).
//
// By default the settings follow each image's noise, as EstimateNoise
// measures it (`noise` and `texture` below -1 or any negative value):
//   denoise    1 pass below noise 8, else 3 (one pass on clean images as
//              well: a clean image and a noisy copy of it smoothed alike
//              give the same segments again);
//   threshold  4 from noise 2 on with a texture below 4 (the smoothed noise
//              is weaker than the edges), else 6; on a textured image with
//              little noise up to 12 (what is fainter seldom stands out of
//              the texture): the raise in full from texture 2.5 on, in
//              proportion from texture 1 to 2.5, not at all below that; so
//              below noise 2, less in proportion up to noise 3, and not at
//              all from noise 3 on, but on a texture of 36 or more (the
//              grain is the whole scene) in full below noise 8;
//   minSignificance  is measured against the noise, on a textured image
//              against at least 24 * (texture / 8)^(1/4) grey levels,
//              times (texture / 36)^(3/2) from texture 36 on (grass,
//              gravel: a texture that strong is the whole scene): in
//              full from texture 2.5 on, in proportion from texture 1 to
//              2.5 and not at all below that (a plain image's noise alone
//              measures up to texture 2 or so); that share is relaxed as
//              the noise rises, by 20 / (20 + noise), as the smoothing
//              flattens the texture. A texture's grain keeps neighbouring
//              cracks alike, so that what it forms by chance stands out of
//              the pixel noise by far, but not of the texture;
//   minScore   (none by default) applies in full on a textured image
//              (texture 4 or more), in proportion from texture 1 to 4 and
//              not at all below that, relaxed by 20 / (20 + noise) as well.
// A setting given explicitly (denoise >= 0, threshold >= 1, noise or
// texture >= 0) is used as it is.
struct SegmentParams {
    bool sharpen = true;         // run the edge-sharpening pre-filter first
    int denoise = -1;            // binomial passes over the image before everything, 0 .. 8, -1 from the noise;
                                 // the segments are then fitted to the smoothed image
    int smoothing = 1;           // the pre-filter's own binomial passes, 0 .. 8
    int radius = 2;              // its toggle window radius, 1 .. 8
    int iterations = 1;          // its toggle passes, 1 .. 8
    int threshold = -1;          // the scan's threshold on the sharpened image, 1 .. 255, -1 from the noise
    int period = 16;             // the scan's window length, 2 .. 252
    int minLength = 12;          // least cracks of a path the scan reports
    float bendTolerance = 1.5f;  // split a path where it leaves its chord by more, pixels
    float joinGap = 24.0f;       // join pieces on one line across at most this gap, pixels
    float joinAngle = 10.0f;     // at most this angle apart, degrees
    float joinDistance = 2.0f;   // with every end at most this far from the joint line, pixels
    int minCracks = 5;           // least cracks of a straight piece
    float minSegmentLength = 6.0f;   // least length of a reported segment, pixels
    float minScore = 0.0f;       // least score (length times contrast / 255) of a reported segment, scaled by texture
                                 // and noise; 0: none
    float minSignificance = 7.0f;  // least contrast * sqrt(length) / max(noise, 1) of a reported segment, the noise
                                   // at least the texture's share (see above); 0: none
    float noise = -1.0f;         // the image's noise deviation, grey levels; negative: estimated per image
    float texture = -1.0f;       // its texture level (see EstimateNoise); negative: estimated per image
    bool pixelCentres = true;    // OpenCV's coordinates (pixel centres at integers), else the grid's
};

// Every parameter of InitExtraSeg and ExtractSegments. The defaults are
// the extraseg tool's: chosen on ordinary photographs (a 640 x 480 JPEG of a
// glazed hall), where a threshold of 20 follows window frames and rails much
// further than 30 at a sixth more time, while 15 gives 40 % more paths,
// mostly texture; see the README.
//
// The rules below are those of every front end (this interface, the
// command-line tool and the Python package), checked by Problem() with one
// set of messages, which name the parameters as the Python package and the
// tool's options do (min_length for minLength, roi for region, ...) and use
// those words only as names, so that a front end may respell them.
struct Params {
    int period = 16;        // window length, 2 .. 252; straight paths have at most this many cracks
    float minSlope = 0.0f;  // least ratio of vertical to horizontal cracks, finite; <= 0 admits every slope
    int minLength = 10;     // least number of cracks of a reported path, >= 1; at most `period` without curves
    int threshold = 20;     // least grey-level difference across a crack, 0 .. 255; not 0 with curves (see force)
    int step = 1;           // distance between start rows, >= 1
    std::optional<Region> region;  // the region of interest, 0 <= xMin <= xMax and 0 <= yMin <= yMax;
                                   // unset: the whole image
    bool curves = false;    // link the trees so that paths run on as curves
    // Allows curves with threshold 0, refused otherwise: every crack of a
    // flat area then passes, so such a scan can take minutes and gigabytes.
    bool force = false;
    // Threads of a scan, >= 0: 1 scans on the calling thread alone; more
    // lets up to that many workers walk ahead while the calling thread
    // delivers (ExtractSegmentsInParallel, at most one worker per 32768
    // pixels); 0 lets the library choose (none for small images, else one
    // per core but one). The paths are the same, in the same order, for
    // every number.
    int threads = 1;
    SegmentParams segments;  // what Detector::segments uses; detect() ignores it

    // The first rule these parameters break, as one line without line end
    // (e.g. "period must be between 2 and 252, got 1"), or "" when they
    // keep every rule.
    std::string Problem() const;
    // Throws Error(Problem()) when that is not "".
    void Check() const;
    // For an image of width x height pixels: why the region does not lie
    // inside it ("roi (0, 65, 0, 48) does not lie inside the image of width
    // 64 and height 48"), or "".
    std::string RegionProblem(int width, int height) const;
};

// One reported path.
struct Path {
    Direction direction = Direction::UpRight;
    Corner start;                 // where the path begins (its lowest corner)
    Corner end;                   // where it ends
    int leftBound = 0;            // bound of the left-hand side (least if bright, greatest if dark)
    int rightBound = 0;           // bound of the right-hand side
    int length = 0;               // number of cracks
    std::vector<std::uint8_t> codes;  // one code per crack, first crack first: 1 up, 0 sideways
};

// A path as for_each hands it over: valid only during the call; `codes`
// points into the scan's own storage. Nothing is allocated for it.
struct PathView {
    Direction direction;
    Corner start;
    Corner end;
    int leftBound;
    int rightBound;
    int length;
    const std::uint8_t *codes;

    Path ToPath() const {
        return Path{direction, start, end, leftBound, rightBound, length,
                    std::vector<std::uint8_t>(codes, codes + length)};
    }
};

// One line segment of Detector::segments: float ends, length, the mean
// levels of its two sides, fit residual and score; see LineSegment in
// extraseg.h for the conventions (the bright side lies on the left going
// from (x1, y1) to (x2, y2)).
using Segment = ::LineSegment;

// A grey image that the caller owns: `height` rows of `width` bytes, row r
// starting at data + r * stride. The pixels are only read.
struct ImageView {
    const std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next; 0 means `width`

    ImageView() = default;
    ImageView(const std::uint8_t *pixels, int w, int h, std::ptrdiff_t rowStride = 0)
        : data(pixels), width(w), height(h), stride(rowStride) {}
    std::ptrdiff_t rowStride() const { return stride == 0 ? width : stride; }
};

// A failure of the library or a refused argument.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message, int code = EXTRASEG_ERROR_BAD_INPUT)
        : std::runtime_error(message), code_(code) {}
    // The EXTRASEG_ERROR_* code: EXTRASEG_ERROR_BAD_INPUT for a refused
    // argument, the library's own code for its failures.
    int code() const { return code_; }

private:
    int code_;
};

namespace detail {

// The failure the library just reported on this thread, as an exception.
inline Error LibraryFailure() { return Error(ExtraSegLastError(), ExtraSegLastErrorCode()); }

// Keeps the library's texts off standard error while alive: they come back
// as exceptions instead.
class QuietErrors {
public:
    QuietErrors() : previous_(ExtraSegQuietErrors(1)) {}
    ~QuietErrors() { ExtraSegQuietErrors(previous_); }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    int previous_;
};

inline Corner GridCorner(Direction direction, int x, int y) {
    // Up-right ends are lower-left corners, up-left ends lower-right ones.
    return direction == Direction::UpRight ? Corner{x, y + 1} : Corner{x + 1, y + 1};
}

// What the C callbacks need to reach the caller's callables.
struct ScanContext {
    void (*deliver)(void *callable, const PathView &path);
    void *callable;
    bool (*askStop)(void *stopper);  // null: never stop
    void *stopper;
    std::exception_ptr failure;
};

// No exception may leave these: unwinding through the C scan would skip
// its wait for the workers of a parallel scan. A failure is kept, ends the
// scan at the next row and is rethrown once the scan has returned.
inline int Trampoline(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) noexcept {
    auto *context = static_cast<ScanContext *>(seg->userData);
    if (context->failure) return 1;  // the rest of the row is not delivered
    const Direction direction = static_cast<Direction>(seg->tracer);
    const PathView path{direction,
                        GridCorner(direction, seg->xStart, seg->yStart),
                        GridCorner(direction, x, y),
                        leftBound,
                        rightBound,
                        seg->pathLength,
                        seg->pathCodes};
    try {
        context->deliver(context->callable, path);
    } catch (...) {
        context->failure = std::current_exception();
    }
    return 1;
}

inline int StopTrampoline(void *opaque) noexcept {
    auto *context = static_cast<ScanContext *>(opaque);
    if (context->failure) return 1;
    if (context->askStop == nullptr) return 0;
    try {
        return context->askStop(context->stopper) ? 1 : 0;
    } catch (...) {
        context->failure = std::current_exception();
        return 1;
    }
}

// Releases a scan's record however the scan is left.
struct ScanRecord {
    ExtraSeg seg{};
    bool ready = false;
    ScanRecord() = default;
    ScanRecord(const ScanRecord &) = delete;
    ScanRecord &operator=(const ScanRecord &) = delete;
    ~ScanRecord() {
        if (ready) EndExtraSeg(&seg);
    }
};

inline std::string RegionText(const Region &r) {
    return "(" + std::to_string(r.xMin) + ", " + std::to_string(r.xMax) + ", " + std::to_string(r.yMin) + ", " +
           std::to_string(r.yMax) + ")";
}

inline std::string InRange(const char *name, int value, int low, int high) {
    if (value >= low && value <= high) return "";
    return std::string(name) + " must be between " + std::to_string(low) + " and " + std::to_string(high) +
           ", got " + std::to_string(value);
}

inline std::string AtLeast(const char *name, int value, int low) {
    if (value >= low) return "";
    return std::string(name) + " must be at least " + std::to_string(low) + ", got " + std::to_string(value);
}

// The text of a size refused before anything of that size is copied.
inline std::string ImageSizeProblem(long long width, long long height) {
    if (width > INT_MAX || height > INT_MAX || width * height > INT_MAX)
        return "extraseg: image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is too large.";
    return "";
}

// The first rule the segment settings break, in Problem()'s words (and
// with the Python package's names), or "".
inline std::string SegmentProblem(const SegmentParams &s) {
    const auto outside = [](const char *name, double value, double low, double high) -> std::string {
        // Written so that NaN is outside too.
        if (value >= low && value <= high) return "";
        const auto text = [](double v) {
            std::ostringstream out;
            out << v;
            return out.str();
        };
        return std::string("segments.") + name + " must be between " + text(low) + " and " + text(high) + ", got " +
               text(value);
    };
    // -1 (from the noise) or a range.
    const auto automatic = [&outside](const char *name, int value, int low, int high) -> std::string {
        if (value == -1) return "";
        const std::string broken = outside(name, value, low, high);
        return broken.empty() ? "" : std::string("segments.") + name + " must be -1 (from the noise) or between " +
                                         std::to_string(low) + " and " + std::to_string(high) + ", got " +
                                         std::to_string(value);
    };
    for (const std::string &broken :
         {automatic("denoise", s.denoise, 0, 8), outside("smoothing", s.smoothing, 0, 8),
          outside("radius", s.radius, 1, 8), outside("iterations", s.iterations, 1, 8),
          automatic("threshold", s.threshold, 1, 255),
          outside("period", s.period, 2, 252), outside("min_length", s.minLength, 1, INT_MAX),
          outside("bend_tolerance", s.bendTolerance, 0, 1e6), outside("join_gap", s.joinGap, 0, 1e6),
          outside("join_angle", s.joinAngle, 0, 90), outside("join_distance", s.joinDistance, 0, 1e6),
          outside("min_cracks", s.minCracks, 1, INT_MAX), outside("min_segment_length", s.minSegmentLength, 0, 1e9),
          outside("min_score", s.minScore, 0, 1e9), outside("min_significance", s.minSignificance, 0, 1e9),
          outside("noise", s.noise, -1e6, 1e6), outside("texture", s.texture, -1e6, 1e6)})
        if (!broken.empty()) return broken;
    return "";
}

// The settings that follow the image's noise (see SegmentParams).
inline constexpr float kHeavyNoise = 8.0f;
inline int DenoisePassesFor(float noise) { return noise < kHeavyNoise ? 1 : 3; }
// minScore counts in full from this texture level on, not at all below
// kPlainTexture, in proportion between.
inline constexpr float kFullTexture = 4.0f;
inline constexpr float kPlainTexture = 1.0f;
// A texture this strong is the whole scene (see TextureNoiseFor).
inline constexpr float kStrongTexture = 36.0f;
// minScore is relaxed to kScoreNoise / (kScoreNoise + noise) of itself.
inline constexpr float kScoreNoise = 20.0f;
// Smoothed noise is weaker than the edges it leaves: a plain image with
// some noise is scanned more finely. A textured one is not, where the lower
// threshold would only follow more of the texture, at much more time.
//
// A textured image with little noise is scanned more coarsely still, up to
// kTexturedThreshold: its segments must stand out of the texture's some 24
// grey levels (see TextureNoiseFor), so that the faint cracks a threshold
// of 6 lets through seldom end in a kept segment, while they are most of
// what the scan follows and the assembly measures there (astronaut: 1898
// paths at 6, 1209 at 12, where 467 segments become 443, in 0.71 of the
// time). The raise grows with the texture as the texture's share of the
// significance test's noise does (see TextureNoiseFor), from kPlainTexture
// to kTexturedFrom: where that share is whole, a threshold of 6 follows
// cracks that seldom end in a kept segment (brick, texture 2.8: 998 paths
// at 7, 879 at 12, 193 segments become 192; rocket, texture 1.6: 972 paths
// at 6, 778 at 8, 228 segments become 210; 0.91 and 0.87 of the time). It
// fades out with the noise from kQuietNoise to kNoisyFrom: under noise the
// smoothing has flattened the texture already, and the faint edges that
// remain are needed. Not so from kStrongTexture on: one smoothing pass
// leaves a texture that strong as it was, and what the estimate counts as
// noise there is mostly the grain itself, so the raise is whole up to
// kHeavyNoise, where the smoothing is stronger (gravel, texture 48 and
// noise 4.1: 2588 paths at 6, 1816 at 12, 67 segments become 60, in 0.68
// of the time, and 0.81 of their length is found again under added noise
// where 0.70 was).
inline constexpr int kTexturedThreshold = 12;
inline constexpr float kQuietNoise = 2.0f;
inline constexpr float kNoisyFrom = 3.0f;
inline constexpr float kTexturedFrom = 2.5f;
inline int ThresholdFor(float noise, float texture) {
    const int plain = noise >= 2.0f && texture < kFullTexture ? 4 : 6;
    const float textured = std::min(1.0f, std::max(texture - kPlainTexture, 0.0f) / (kTexturedFrom - kPlainTexture));
    const float quiet = texture >= kStrongTexture && noise < kHeavyNoise
                            ? 1.0f
                            : std::min(1.0f, std::max(kNoisyFrom - noise, 0.0f) / (kNoisyFrom - kQuietNoise));
    return static_cast<int>(std::lround(plain + (kTexturedThreshold - plain) * textured * quiet));
}
// The share of minScore that applies at the given noise and texture.
inline float ScoreWeight(float noise, float texture) {
    const float textured = std::min(1.0f, std::max(texture - kPlainTexture, 0.0f) / (kFullTexture - kPlainTexture));
    return textured * kScoreNoise / (kScoreNoise + std::max(noise, 0.0f));
}
// On a textured image the runs that the texture forms by chance stand out
// of the pixel noise, often by far, but not of the texture: its grain of a
// few pixels keeps neighbouring cracks alike, so that a run averages far
// fewer independent samples than it has cracks. The significance test
// therefore counts the noise of a textured image as at least
// kTextureNoise * (texture / 8)^(1/4) grey levels (grains differ more in
// size than in what they leave of a segment, so the level weighs in
// weakly): in full from texture kTexturedFrom on (a plain image with noise
// measures up to about 2), not at all below kPlainTexture, in proportion
// between; and relaxed by kScoreNoise / (kScoreNoise + noise), as the
// smoothing against the noise flattens the texture. Unlike a least score
// this keeps a short strong side and drops a long faint run.
//
// From kStrongTexture on the level weighs in steeply, by a further
// (texture / kStrongTexture)^(3/2): a texture that strong is the whole
// scene (grass, gravel: 48 to 64, where photographs of things measure 1
// to 20 or so), and its grains' edges are then strong enough to pass as
// segments of any length. Which of them pass changes with the scale of the
// image and with its noise, so that they describe the grain, not the scene;
// only edges that stand out of the grain by far are kept.
inline constexpr float kTextureNoise = 24.0f;
inline float TextureNoiseFor(float noise, float texture) {
    const float textured = std::min(1.0f, std::max(texture - kPlainTexture, 0.0f) / (kTexturedFrom - kPlainTexture));
    const float strong = std::max(texture / kStrongTexture, 1.0f);
    return textured * kTextureNoise * std::pow(std::max(texture, 1.0f) / 8.0f, 0.25f) * strong * std::sqrt(strong) *
           kScoreNoise / (kScoreNoise + std::max(noise, 0.0f));
}

// The assembly's settings for an image of the given noise and texture.
inline ::SegmentParams AssemblySettings(const SegmentParams &s, float noise, float texture) {
    ::SegmentParams c;
    DefaultSegmentParams(&c);
    c.bendTolerance = s.bendTolerance;
    c.joinGap = s.joinGap;
    c.joinAngle = s.joinAngle;
    c.joinDistance = s.joinDistance;
    c.minCracks = s.minCracks;
    c.minLength = s.minSegmentLength;
    c.minScore = s.minScore * ScoreWeight(noise, texture);
    c.pixelCentres = s.pixelCentres ? 1 : 0;
    c.noise = std::max(std::max(noise, 0.0f), TextureNoiseFor(noise, texture));
    c.minSignificance = s.minSignificance;
    return c;
}

}  // namespace detail

// How Detector::segments treats one image under settings `s`: the
// settings that follow the image's noise (see SegmentParams), resolved.
// Throws Error when the image cannot be measured (no memory).
struct SegmentPlan {
    float noise = 0;       // the noise deviation used (s.noise, or estimated)
    float texture = 0;     // the texture level used (s.texture, or estimated)
    int denoise = 0;       // binomial passes over the image before the pre-filter
    int threshold = 6;     // the scan's threshold on the sharpened image
    ::SegmentParams assembly{};  // the assembly's settings (see extraseg.h)
};

inline SegmentPlan PlanSegments(const SegmentParams &s, const ImageView &image);

inline std::string Params::Problem() const {
    for (const std::string &broken : {detail::InRange("period", period, 2, 252),
                                      detail::AtLeast("min_length", minLength, 1),
                                      detail::InRange("threshold", threshold, 0, 255),
                                      detail::AtLeast("step", step, 1),
                                      detail::AtLeast("threads", threads, 0)})
        if (!broken.empty()) return broken;
    if (!std::isfinite(minSlope))
        return std::string("min_slope must be a finite number, got ") +
               (std::isnan(minSlope) ? "nan" : minSlope > 0 ? "inf" : "-inf");
    if (region && (region->xMin < 0 || region->yMin < 0 || region->xMin > region->xMax || region->yMin > region->yMax))
        return "roi must have 0 <= x_min <= x_max and 0 <= y_min <= y_max, got " + detail::RegionText(*region);
    if (!curves && minLength > period)
        return "min_length " + std::to_string(minLength) + " is longer than period " + std::to_string(period) +
               ": without curves no path has more cracks than that, so none would be reported";
    if (curves && threshold == 0 && !force)
        return "curves with threshold 0 are refused: every crack of a flat area then passes, so the number of "
               "walks grows without bound; set force to run them anyway";
    return detail::SegmentProblem(segments);
}

inline void Params::Check() const {
    const std::string problem = Problem();
    if (!problem.empty()) throw Error(problem);
}

inline std::string Params::RegionProblem(int width, int height) const {
    if (!region || (region->xMax <= width && region->yMax <= height)) return "";
    return "roi " + detail::RegionText(*region) + " does not lie inside the image of width " + std::to_string(width) +
           " and height " + std::to_string(height);
}

inline SegmentPlan PlanSegments(const SegmentParams &s, const ImageView &image) {
    SegmentPlan plan;
    plan.noise = s.noise;
    plan.texture = s.texture;
    if (plan.noise < 0 || plan.texture < 0) {
        const detail::QuietErrors quiet;
        float noise = 0, texture = 0;
        if (!EstimateNoise(image.data, image.rowStride(), image.width, image.height, &noise, &texture))
            throw detail::LibraryFailure();
        if (plan.noise < 0) plan.noise = noise;
        if (plan.texture < 0) plan.texture = texture;
    }
    plan.denoise = s.denoise >= 0 ? s.denoise : detail::DenoisePassesFor(plan.noise);
    plan.threshold = s.threshold >= 1 ? s.threshold : detail::ThresholdFor(plan.noise, plan.texture);
    plan.assembly = detail::AssemblySettings(s, plan.noise, plan.texture);
    return plan;
}

// Builds the chain-code trees once from Params and scans images with them.
class Detector {
public:
    explicit Detector(const Params &params) : state_(new State) {
        params.Check();
        state_->params = params;
        // The trees live in a record of their own over a one-pixel image;
        // every scan shares them through a record of its own.
        const detail::QuietErrors quiet;
        if (!InitExtraSeg(&state_->trees, &state_->pixel, 1, 1, params.minLength, params.period, params.threshold, 0,
                          1, 0, 1, nullptr, &detail::Trampoline, params.minSlope))
            throw detail::LibraryFailure();
        state_->ready = true;
        if (params.curves && !InitChainCodeTreeForCurves(&state_->trees)) throw detail::LibraryFailure();
        BuildSegmentTrees();
    }

    // The default Params: the tool's paths, and the segments that did best
    // on the quality benchmark.
    Detector() : Detector(Params{}) {}

    // A moved-from Detector may only be assigned to or destroyed.
    Detector(Detector &&) noexcept = default;
    Detector &operator=(Detector &&) noexcept = default;
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;
    ~Detector() = default;

    const Params &params() const { return state_->params; }

    // Calls f(const PathView &) for every path of the image, in the
    // library's order, on this thread (also when params().threads asks for
    // workers: they only walk ahead). An exception thrown by f ends the
    // scan: no further path is delivered, the scan stops at the next start
    // row, its workers are stopped and its record released, and then the
    // exception is rethrown. Allocates only the per-image buffers, and
    // those only when the last whole scan on one thread was of an image of
    // another size or the scans run at the same time (see Threads).
    template <typename Callable>
    void for_each(const ImageView &image, Callable &&f) const {
        for_each(image, std::forward<Callable>(f), [] { return false; });
    }

    // The same, asking shouldStop() (a callable returning bool, on this
    // thread) before each start row, and in a parallel scan before each
    // chunk of rows. Once it returns true no further path is delivered and
    // the scan ends as cleanly as a full one; the paths delivered until
    // then are the first ones of the full scan. An exception thrown by
    // shouldStop is treated as one thrown by f.
    // Result: true when the scan ran to its end, false when shouldStop
    // ended it.
    template <typename Callable, typename Stop>
    bool for_each(const ImageView &image, Callable &&f, Stop &&shouldStop) const {
        using Plain = std::remove_reference_t<Callable>;
        using PlainStop = std::remove_reference_t<Stop>;
        detail::ScanContext context{
            [](void *callable, const PathView &path) { (*static_cast<Plain *>(callable))(path); },
            const_cast<void *>(static_cast<const void *>(std::addressof(f))),
            [](void *stopper) { return static_cast<bool>((*static_cast<PlainStop *>(stopper))()); },
            const_cast<void *>(static_cast<const void *>(std::addressof(shouldStop))), nullptr};
        const bool complete = Scan(image, context);
        if (context.failure) std::rethrow_exception(context.failure);
        return complete;
    }

    // Every path of the image, in the library's order.
    std::vector<Path> detect(const ImageView &image) const {
        std::vector<Path> paths;
        for_each(image, [&paths](const PathView &path) { paths.push_back(path.ToPath()); });
        return paths;
    }

    // The line segments of the image (pre-filter, curve scan of the
    // sharpened image, assembly; see SegmentParams), highest score first.
    // The same image gives the same segments in the same order.
    std::vector<Segment> segments(const ImageView &image) const {
        std::vector<Segment> found;
        for_each_segment(image, [&found](const Segment &s) { found.push_back(s); });
        return found;
    }

    // Calls f(const Segment &) for every segment of the image, highest
    // score first, on this thread, once the assembly is done.
    template <typename Callable>
    void for_each_segment(const ImageView &image, Callable &&f) const {
        SegmentRun run(*this, image);
        for (int i = 0; i < run.assembly.count; ++i) f(run.assembly.segments[i]);
    }

private:
    // The smoothed and the sharpened copies of one segments() call, and the
    // record that scanned the sharpened one, for an image of at least
    // kKeptRecordPixels (see KeepsRecord): its marks and walk storage serve the next image of
    // the same size and region as they are (a record may scan again,
    // whatever its pixels then hold).
    struct SegmentCopies {
        std::vector<unsigned char> smooth;
        std::vector<unsigned char> sharp;
        detail::ScanRecord record;
    };

    struct State {
        ExtraSeg trees{};
        ExtraSeg segmentTrees{};  // linked trees at the segments' period and threshold
        unsigned char pixel = 0;
        bool ready = false;
        bool segmentsReady = false;
        Params params;
        // Copies left by finished segments() calls, taken by the next ones.
        // Made afresh for every call, the copies made the allocator give the
        // memory back to the system and fault it in again: about 0.6 ms of
        // a 512 x 512 photograph's 1.7 to 2.8 ms in a loop over images;
        // the scan's record, another 0.3 ms of some (brick, rocket).
        std::mutex copiesLock;
        std::vector<std::unique_ptr<SegmentCopies>> spareCopies;
        // Records left by finished scans of for_each() on one thread, taken
        // by the next ones (see Scan). Made and released for every image,
        // a record's marks and walk storage were given back to the system
        // and faulted in again: a third to a half of a 512 x 512
        // photograph's scan in a loop over the same photograph.
        std::mutex recordsLock;
        std::vector<std::unique_ptr<detail::ScanRecord>> spareRecords;
        ~State() {
            // Their records share the trees.
            spareCopies.clear();
            spareRecords.clear();
            if (ready) EndExtraSeg(&trees);
            if (segmentsReady) EndExtraSeg(&segmentTrees);
        }
    };

    void BuildSegmentTrees() {
        const SegmentParams &s = state_->params.segments;
        const detail::QuietErrors quiet;
        // The trees do not depend on the threshold: each scan's record sets
        // its own (see SegmentRun).
        if (!InitExtraSeg(&state_->segmentTrees, &state_->pixel, 1, 1, s.minLength, s.period,
                          std::max(s.threshold, 1), 0, 1, 0, 1, nullptr, &CollectSegmentPath, 0.0f))
            throw detail::LibraryFailure();
        state_->segmentsReady = true;
        if (!InitChainCodeTreeForCurves(&state_->segmentTrees)) throw detail::LibraryFailure();
    }

    // A region of at most two columns or rows has no start pixel, and its
    // walk storage, which grows with the columns, need not be had.
    static bool HasStartPixels(const Region &region) {
        return region.xMax - region.xMin > 2 && region.yMax - region.yMin > 2;
    }

    // One image's segments: the noise estimate, the smoothed and the
    // sharpened copies, the scan into an assembly and the assembly's
    // results, released together.
    struct SegmentRun {
        State &owner;
        std::unique_ptr<SegmentCopies> copies;
        std::vector<unsigned char> &smooth;
        std::vector<unsigned char> &sharp;
        SegmentAssembly assembly{};
        bool assemblyReady = false;

        static std::unique_ptr<SegmentCopies> TakeCopies(State &state) {
            {
                const std::lock_guard<std::mutex> lock(state.copiesLock);
                if (!state.spareCopies.empty()) {
                    std::unique_ptr<SegmentCopies> spare = std::move(state.spareCopies.back());
                    state.spareCopies.pop_back();
                    return spare;
                }
            }
            return std::make_unique<SegmentCopies>();
        }

        SegmentRun(const Detector &detector, const ImageView &image)
            : owner(*detector.state_), copies(TakeCopies(owner)), smooth(copies->smooth), sharp(copies->sharp) {
            const Region region = detector.CheckImage(image);
            const SegmentParams &s = detector.state_->params.segments;
            const int w = image.width, h = image.height;
            const detail::QuietErrors quiet;
            const SegmentPlan plan = PlanSegments(s, image);
            // The image the pre-filter and the assembly see: smoothed
            // against heavy noise, so that the edge points are fitted to
            // levels the noise no longer throws about.
            const int passes = plan.denoise;
            const unsigned char *base = image.data;
            std::ptrdiff_t baseStride = image.rowStride();
            if (passes > 0) {
                smooth.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
                if (!SmoothImage(image.data, image.rowStride(), smooth.data(), w, w, h, passes))
                    throw detail::LibraryFailure();
                base = smooth.data();
                baseStride = w;
            }
            if (!InitSegmentAssembly(&assembly, base, w, h, baseStride, &plan.assembly))
                throw detail::LibraryFailure();
            assemblyReady = true;
            if (HasStartPixels(region)) {
                sharp.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
                if (s.sharpen) {
                    if (!SharpenEdges(base, baseStride, sharp.data(), w, w, h, s.smoothing, s.radius, s.iterations))
                        throw detail::LibraryFailure();
                } else {
                    for (int row = 0; row < h; ++row)
                        std::copy(base + row * baseStride, base + row * baseStride + w,
                                  sharp.data() + static_cast<std::size_t>(row) * w);
                }
                detail::ScanRecord &record = copies->record;
                if (record.ready && (record.seg.image != sharp.data() || !MadeFor(record.seg, w, h, region))) {
                    EndExtraSeg(&record.seg);
                    record.ready = false;
                }
                if (!record.ready) {
                    record.ready = InitExtraSegSharingTrees(&record.seg, &detector.state_->segmentTrees, sharp.data(),
                                                            w, h, region.xMin, region.xMax, region.yMin, region.yMax,
                                                            nullptr, &CollectSegmentPath) == 1;
                    if (!record.ready) throw detail::LibraryFailure();
                }
                // The threshold is a parameter of the scanning record, read
                // as the scan goes; the shared trees do not depend on it.
                record.seg.threshold = static_cast<unsigned char>(plan.threshold);
                record.seg.userData = &assembly;
                ExtractSegments(1, &record.seg);
                // Kept for large images only, as for_each's (see Scan).
                if (!KeepsRecord(w, h)) {
                    EndExtraSeg(&record.seg);
                    record.ready = false;
                }
            }
            if (!AssembleSegments(&assembly)) throw detail::LibraryFailure();
        }
        ~SegmentRun() {
            if (assemblyReady) EndSegmentAssembly(&assembly);
            try {
                const std::lock_guard<std::mutex> lock(owner.copiesLock);
                owner.spareCopies.push_back(std::move(copies));
            } catch (...) {
                // Not kept: the next call makes its own.
            }
        }
        SegmentRun(const SegmentRun &) = delete;
        SegmentRun &operator=(const SegmentRun &) = delete;
    };

    // Checks an image against the parameters; returns the region to scan.
    Region CheckImage(const ImageView &image) const {
        if (image.data == nullptr || image.width <= 0 || image.height <= 0)
            throw Error("extraseg: empty image.");
        if (image.rowStride() < image.width) throw Error("extraseg: row stride below the image width.");
        const std::string tooLarge = detail::ImageSizeProblem(image.width, image.height);
        if (!tooLarge.empty()) throw Error(tooLarge);
        const std::string outside = state_->params.RegionProblem(image.width, image.height);
        if (!outside.empty()) throw Error(outside);
        return state_->params.region.value_or(Region{0, image.width, 0, image.height});
    }

    // False when the scan was stopped before its end.
    bool Scan(const ImageView &image, detail::ScanContext &context) const {
        const Region region = CheckImage(image);
        if (!HasStartPixels(region)) return true;
        // The C scan needs one contiguous image: copy only strided views.
        std::vector<unsigned char> copy;
        const unsigned char *pixels = image.data;
        if (image.rowStride() != image.width) {
            copy.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
            for (int row = 0; row < image.height; ++row)
                std::copy(image.data + row * image.rowStride(), image.data + row * image.rowStride() + image.width,
                          copy.data() + static_cast<std::size_t>(row) * image.width);
            pixels = copy.data();
        }
        // Only records of large images are kept: a small one's memory is
        // had again at once from what the last scan on this thread gave
        // back, and taking it from the shared spares cost more (a batch of
        // 10,000 small images on 8 threads took 12 % more time).
        const bool kept = KeepsRecord(image.width, image.height);
        std::unique_ptr<detail::ScanRecord> record =
            kept ? TakeRecord(image.width, image.height, region) : std::make_unique<detail::ScanRecord>();
        // The library reads the pixels and never writes them.
        auto *const scanned = const_cast<unsigned char *>(pixels);
        if (record->ready) {
            // A record scans again whatever its pixels hold, and reads its
            // image and the host's pointer at every scan.
            record->seg.image = scanned;
            record->seg.userData = &context;
        } else {
            // Not over the scan: the caller's callable may use the library
            // on records of its own and see its texts as usual.
            const detail::QuietErrors quiet;
            record->ready = InitExtraSegSharingTrees(&record->seg, &state_->trees, scanned, image.width,
                                                     image.height, region.xMin, region.xMax, region.yMin,
                                                     region.yMax, &context, &detail::Trampoline) == 1;
            if (!record->ready) throw detail::LibraryFailure();
        }
        // With one thread this is ExtractSegments; the record's workers, if
        // any, are joined when it is released.
        const bool complete = ExtractSegmentsUntil(state_->params.step, &record->seg, state_->params.threads,
                                                   &detail::StopTrampoline, &context) == 1;
        // Kept only after a whole scan on this thread alone: a record
        // holding a parallel scan's workers would keep their threads
        // waiting between calls (and a process forked meanwhile would not
        // have them); a scan stopped or ended by the callable's exception
        // releases its record at once, as it always did.
        if (kept && complete && !context.failure && record->seg.parallel == nullptr) KeepRecord(std::move(record));
        return complete;
    }

    // Images from this size on have their scan's record kept (see Scan):
    // a mark buffer this large is where the allocator maps memory afresh
    // and gives it back on release.
    static constexpr long long kKeptRecordPixels = 128 * 1024;
    static bool KeepsRecord(int width, int height) {
        return static_cast<long long>(width) * height >= kKeptRecordPixels;
    }

    // Whether `seg` was made for a scan of an image of that size and region.
    static bool MadeFor(const ExtraSeg &seg, int width, int height, const Region &region) {
        return seg.width == width && seg.height == height && seg.xMin == region.xMin && seg.xMax == region.xMax &&
               seg.yMin == region.yMin && seg.yMax == region.yMax;
    }

    // A record for a scan of an image of that size and region: a spare one
    // made for such a scan if there is one, else a new one (not ready). A
    // spare one of another size is released instead, so that no more
    // spares are kept than scans ran at the same time.
    std::unique_ptr<detail::ScanRecord> TakeRecord(int width, int height, const Region &region) const {
        std::unique_ptr<detail::ScanRecord> other;
        {
            const std::lock_guard<std::mutex> lock(state_->recordsLock);
            auto &spares = state_->spareRecords;
            for (auto it = spares.begin(); it != spares.end(); ++it) {
                if (MadeFor((*it)->seg, width, height, region)) {
                    std::unique_ptr<detail::ScanRecord> spare = std::move(*it);
                    spares.erase(it);
                    return spare;
                }
            }
            if (!spares.empty()) {
                other = std::move(spares.back());
                spares.pop_back();
            }
        }
        other.reset();  // released outside the lock
        return std::make_unique<detail::ScanRecord>();
    }

    void KeepRecord(std::unique_ptr<detail::ScanRecord> record) const {
        try {
            const std::lock_guard<std::mutex> lock(state_->recordsLock);
            state_->spareRecords.push_back(std::move(record));
        } catch (...) {
            // Not kept: released here, and the next scan makes its own.
        }
    }

    std::unique_ptr<State> state_;
};

}  // namespace extraseg

#endif  // EXTRASEG_HPP
