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
// the calling thread.
//
// Errors are thrown as extraseg::Error, whose what() is the library's own
// text (without its line end), e.g. "CreateChainCodePeriods: Chain-code
// periode 300 higher than 252." Parameters are checked before the library is
// called, so a bad parameter prints nothing on standard error.
#ifndef EXTRASEG_HPP
#define EXTRASEG_HPP

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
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
// yMin .. yMax - 1. The default, all zeros, means the whole image.
struct Region {
    int xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    bool whole() const { return xMin == 0 && xMax == 0 && yMin == 0 && yMax == 0; }
};

// The settings of Detector::segments: the pre-filter, the scan of the
// sharpened image (always with curves, every row) and the assembly (see
// SharpenEdges and SegmentParams in extraseg.h). The defaults are those
// that did best on the project's quality benchmark (docs/quality.md).
struct SegmentParams {
    bool sharpen = true;         // run the edge-sharpening pre-filter first
    int smoothing = 1;           // its binomial passes, 0 .. 8
    int radius = 2;              // its toggle window radius, 1 .. 8
    int iterations = 1;          // its toggle passes, 1 .. 8
    int threshold = 6;           // the scan's threshold on the sharpened image, 1 .. 255
    int period = 16;             // the scan's window length, 2 .. 252
    int minLength = 12;          // least cracks of a path the scan reports
    float bendTolerance = 1.0f;  // split a path where it leaves its chord by more, pixels
    float joinGap = 32.0f;       // join pieces on one line across at most this gap, pixels
    float joinAngle = 10.0f;     // at most this angle apart, degrees
    float joinDistance = 2.0f;   // with every end at most this far from the joint line, pixels
    int minCracks = 5;           // least cracks of a straight piece
    float minSegmentLength = 10.0f;  // least length of a reported segment, pixels
    float minScore = 3.0f;       // least score (length times contrast / 255) of a reported segment
    bool pixelCentres = true;    // OpenCV's coordinates (pixel centres at integers), else the grid's
};

// Every parameter of InitExtraSeg and ExtractSegments. The defaults are
// the extraseg tool's: chosen on ordinary photographs (a 640 x 480 JPEG of a
// glazed hall), where a threshold of 20 follows window frames and rails much
// further than 30 at a sixth more time, while 15 gives 40 % more paths,
// mostly texture; see the README.
struct Params {
    int period = 16;        // window length, 2 .. 252; straight paths have at most this many cracks
    float minSlope = 0.0f;  // least ratio of vertical to horizontal cracks; <= 0 admits every slope
    int minLength = 10;     // least number of cracks of a reported path
    int threshold = 20;     // least grey-level difference across a crack, 0 .. 255
    int step = 1;           // distance between start rows, >= 1
    Region region;          // the region of interest; whole image by default
    bool curves = false;    // link the trees so that paths run on as curves
    SegmentParams segments; // what Detector::segments uses; detect() ignores it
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
    explicit Error(const std::string &message) : std::runtime_error(message) {}
};

namespace detail {

inline Corner GridCorner(Direction direction, int x, int y) {
    // Up-right ends are lower-left corners, up-left ends lower-right ones.
    return direction == Direction::UpRight ? Corner{x, y + 1} : Corner{x + 1, y + 1};
}

// What the C callback needs to reach the caller's callable.
struct ScanContext {
    void (*deliver)(void *callable, const PathView &path);
    void *callable;
    std::exception_ptr failure;
};

inline int Trampoline(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) {
    auto *context = static_cast<ScanContext *>(seg->userData);
    if (context->failure) return 1;  // the scan cannot be stopped; ignore the rest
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

inline void CheckSegmentParams(const SegmentParams &s) {
    auto outside = [](const char *name, double value, double lo, double hi) {
        auto text = [](double v) {
            std::ostringstream out;
            out << v;
            return out.str();
        };
        // Written so that NaN is outside too.
        if (!(value >= lo && value <= hi))
            throw Error(std::string("extraseg: segments.") + name + " " + text(value) + " is outside " + text(lo) +
                        " .. " + text(hi) + ".");
    };
    outside("smoothing", s.smoothing, 0, 8);
    outside("radius", s.radius, 1, 8);
    outside("iterations", s.iterations, 1, 8);
    outside("threshold", s.threshold, 1, 255);
    outside("period", s.period, 2, 252);
    outside("minLength", s.minLength, 0, INT_MAX);
    outside("bendTolerance", s.bendTolerance, 0, 1e6);
    outside("joinGap", s.joinGap, 0, 1e6);
    outside("joinAngle", s.joinAngle, 0, 90);
    outside("joinDistance", s.joinDistance, 0, 1e6);
    outside("minCracks", s.minCracks, 1, INT_MAX);
    outside("minSegmentLength", s.minSegmentLength, 0, 1e9);
    outside("minScore", s.minScore, 0, 1e9);
}

inline ::SegmentParams AssemblySettings(const SegmentParams &s) {
    ::SegmentParams c;
    c.bendTolerance = s.bendTolerance;
    c.joinGap = s.joinGap;
    c.joinAngle = s.joinAngle;
    c.joinDistance = s.joinDistance;
    c.minCracks = s.minCracks;
    c.minLength = s.minSegmentLength;
    c.minScore = s.minScore;
    c.pixelCentres = s.pixelCentres ? 1 : 0;
    return c;
}

inline void CheckParams(const Params &p) {
    if (p.period > 252)
        throw Error("CreateChainCodePeriods: Chain-code periode " + std::to_string(p.period) + " higher than 252.");
    if (p.period < 2)
        throw Error("CreateChainCodePeriods: Chain-code periode " + std::to_string(p.period) + " lower than 2.");
    if (p.threshold < 0 || p.threshold > 255)
        throw Error("extraseg: threshold " + std::to_string(p.threshold) + " is outside 0 .. 255.");
    if (p.step < 1) throw Error("extraseg: step " + std::to_string(p.step) + " is below 1.");
    if (p.region.xMin < 0 || p.region.yMin < 0 || p.region.xMax < 0 || p.region.yMax < 0)
        throw Error("extraseg: the region of interest has a negative bound.");
    CheckSegmentParams(p.segments);
}

}  // namespace detail

// Builds the chain-code trees once from Params and scans images with them.
class Detector {
public:
    explicit Detector(const Params &params) : state_(new State) {
        detail::CheckParams(params);
        state_->params = params;
        // The trees live in a record of their own over a one-pixel image;
        // every scan shares them through a record of its own.
        if (!InitExtraSeg(&state_->trees, &state_->pixel, 1, 1, params.minLength, params.period, params.threshold, 0,
                          1, 0, 1, nullptr, &detail::Trampoline, params.minSlope))
            throw Error("InitExtraSeg: Not enough memory.");  // the parameters were checked
        state_->ready = true;
        if (params.curves && !InitChainCodeTreeForCurves(&state_->trees))
            throw Error("GoTree: Bad tree for searching curves.");
        BuildSegmentTrees();
    }

    // A moved-from Detector may only be assigned to or destroyed.
    Detector(Detector &&) noexcept = default;
    Detector &operator=(Detector &&) noexcept = default;
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;
    ~Detector() = default;

    const Params &params() const { return state_->params; }

    // Calls f(const PathView &) for every path of the image, in the
    // library's order, on this thread. An exception thrown by f is
    // rethrown once the scan has finished (the rest of the scan is not
    // delivered). Allocates only the per-image buffers.
    template <typename Callable>
    void for_each(const ImageView &image, Callable &&f) const {
        using Plain = std::remove_reference_t<Callable>;
        detail::ScanContext context{
            [](void *callable, const PathView &path) { (*static_cast<Plain *>(callable))(path); },
            const_cast<void *>(static_cast<const void *>(std::addressof(f))), nullptr};
        Scan(image, context);
        if (context.failure) std::rethrow_exception(context.failure);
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
    struct State {
        ExtraSeg trees{};
        ExtraSeg segmentTrees{};  // linked trees at the segments' period and threshold
        unsigned char pixel = 0;
        bool ready = false;
        bool segmentsReady = false;
        Params params;
        ~State() {
            if (segmentsReady) EndExtraSeg(&segmentTrees);
            if (ready) EndExtraSeg(&trees);
        }
    };

    void BuildSegmentTrees() {
        const SegmentParams &s = state_->params.segments;
        if (!InitExtraSeg(&state_->segmentTrees, &state_->pixel, 1, 1, s.minLength, s.period, s.threshold, 0, 1, 0,
                          1, nullptr, &CollectSegmentPath, 0.0f))
            throw Error("InitExtraSeg: Not enough memory.");
        state_->segmentsReady = true;
        if (!InitChainCodeTreeForCurves(&state_->segmentTrees)) throw Error("GoTree: Bad tree for searching curves.");
    }

    // One image's segments: the sharpened copy, the scan into an assembly
    // and the assembly's results, released together.
    struct SegmentRun {
        std::vector<unsigned char> sharp;
        SegmentAssembly assembly{};
        bool assemblyReady = false;

        SegmentRun(const Detector &detector, const ImageView &image) {
            const Region region = detector.CheckImage(image);
            const SegmentParams &s = detector.state_->params.segments;
            const int w = image.width, h = image.height;
            sharp.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            if (s.sharpen) {
                if (!SharpenEdges(image.data, image.rowStride(), sharp.data(), w, w, h, s.smoothing, s.radius,
                                  s.iterations))
                    throw Error("SharpenEdges: Not enough memory.");  // the settings were checked
            } else {
                for (int row = 0; row < h; ++row)
                    std::copy(image.data + row * image.rowStride(), image.data + row * image.rowStride() + w,
                              sharp.data() + static_cast<std::size_t>(row) * w);
            }
            const ::SegmentParams settings = detail::AssemblySettings(s);
            if (!InitSegmentAssembly(&assembly, image.data, w, h, image.rowStride(), &settings))
                throw Error("InitSegmentAssembly: Not enough memory.");
            assemblyReady = true;
            ExtraSeg seg{};
            if (!InitExtraSegSharingTrees(&seg, &detector.state_->segmentTrees, sharp.data(), w, h, region.xMin,
                                          region.xMax, region.yMin, region.yMax, &assembly, &CollectSegmentPath))
                throw Error("InitExtraSegSharingTrees: Not enough memory.");
            ExtractSegments(1, &seg);
            EndExtraSeg(&seg);
            if (!AssembleSegments(&assembly)) throw Error("AssembleSegments: Not enough memory.");
        }
        ~SegmentRun() {
            if (assemblyReady) EndSegmentAssembly(&assembly);
        }
        SegmentRun(const SegmentRun &) = delete;
        SegmentRun &operator=(const SegmentRun &) = delete;
    };

    // Checks an image against the parameters; returns the region to scan.
    Region CheckImage(const ImageView &image) const {
        if (image.data == nullptr || image.width <= 0 || image.height <= 0)
            throw Error("extraseg: empty image.");
        if (image.rowStride() < image.width) throw Error("extraseg: row stride below the image width.");
        if (static_cast<long long>(image.width) * image.height > INT_MAX)
            throw Error("extraseg: image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                        " pixels is too large.");
        const Region &r = state_->params.region;
        const Region region = r.whole() ? Region{0, image.width, 0, image.height} : r;
        if (region.xMax > image.width || region.yMax > image.height)
            throw Error("extraseg: the region of interest " + std::to_string(region.xMin) + "," +
                        std::to_string(region.xMax) + "," + std::to_string(region.yMin) + "," +
                        std::to_string(region.yMax) + " does not lie inside the " + std::to_string(image.width) +
                        " x " + std::to_string(image.height) + " image.");
        return region;
    }

    void Scan(const ImageView &image, detail::ScanContext &context) const {
        const Region region = CheckImage(image);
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
        ExtraSeg seg{};
        // The library reads the pixels and never writes them.
        if (!InitExtraSegSharingTrees(&seg, &state_->trees, const_cast<unsigned char *>(pixels), image.width,
                                      image.height, region.xMin, region.xMax, region.yMin, region.yMax, &context,
                                      &detail::Trampoline))
            throw Error("InitExtraSegSharingTrees: Not enough memory.");
        ExtractSegments(state_->params.step, &seg);
        EndExtraSeg(&seg);
    }

    std::unique_ptr<State> state_;
};

}  // namespace extraseg

#endif  // EXTRASEG_HPP
