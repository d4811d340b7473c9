// Two builds of the library side by side in one process, for changes to the
// segments: the calls of the two builds alternate on each image, so that the
// drift of a shared machine's speed falls on both alike, and the medians of
// the same minutes are compared:
//
//     segments_ab LIBRARY_A LIBRARY_B [--rounds N] IMAGE...
//
// LIBRARY_A and LIBRARY_B are paths of two copies of the shared library (a
// file already loaded is not loaded twice). Each round runs what
// Detector::segments runs at its defaults, on one thread: the noise
// estimate, the smoothing, the pre-filter, the curve scan of the sharpened
// image into an assembly, the assembly. Both builds must share the
// settings' layout (the SegmentParams of this checkout).
// Prints per image the median milliseconds of each build, the median of
// the round-by-round ratio B / A with its quartiles, and whether the two
// builds gave the same segments bit for bit.
//
// With --assembly only the collection of the paths and their assembly are
// timed (AddSegmentPath for every path of the scan, AssembleSegments):
// the paths are those of one scan by build A, made once per image.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "extraseg.h"
#include "extraseg.hpp"
#include "library_build.h"

namespace {

// A path as a scan reported it, for the assembly alone.
struct RecordedPath {
    int tracer, xStart, yStart;
    std::vector<unsigned char> codes;
    unsigned char leftBound, rightBound;
};

int Record(ExtraSeg *seg, int, int, unsigned char leftBound, unsigned char rightBound) {
    static_cast<std::vector<RecordedPath> *>(seg->userData)
        ->push_back(RecordedPath{seg->tracer, seg->xStart, seg->yStart,
                                 std::vector<unsigned char>(seg->pathCodes, seg->pathCodes + seg->pathLength),
                                 leftBound, rightBound});
    return 1;
}

struct Build {
    decltype(&InitExtraSeg) init = nullptr;
    decltype(&InitChainCodeTreeForCurves) curves = nullptr;
    decltype(&InitExtraSegSharingTrees) share = nullptr;
    decltype(&ExtractSegments) scan = nullptr;
    decltype(&EndExtraSeg) end = nullptr;
    decltype(&SharpenEdges) sharpen = nullptr;
    decltype(&EstimateNoise) estimate = nullptr;
    decltype(&SmoothImage) smoothImage = nullptr;
    decltype(&InitSegmentAssembly) initAssembly = nullptr;
    decltype(&AssembleSegments) assemble = nullptr;
    decltype(&EndSegmentAssembly) endAssembly = nullptr;
    decltype(&CollectSegmentPath) collect = nullptr;
    decltype(&AddSegmentPath) add = nullptr;
    ExtraSeg trees{};
    unsigned char pixel = 0;

    bool Load(const char *path, const extraseg::SegmentParams &s) {
        void *library = OpenLibraryBuild(path, "segments_ab");
        if (library == nullptr) return false;
        if (!FindOperation(library, init, "InitExtraSeg") ||
            !FindOperation(library, curves, "InitChainCodeTreeForCurves") ||
            !FindOperation(library, share, "InitExtraSegSharingTrees") ||
            !FindOperation(library, scan, "ExtractSegments") || !FindOperation(library, end, "EndExtraSeg") ||
            !FindOperation(library, sharpen, "SharpenEdges") || !FindOperation(library, estimate, "EstimateNoise") ||
            !FindOperation(library, smoothImage, "SmoothImage") ||
            !FindOperation(library, initAssembly, "InitSegmentAssembly") ||
            !FindOperation(library, assemble, "AssembleSegments") ||
            !FindOperation(library, endAssembly, "EndSegmentAssembly") ||
            !FindOperation(library, collect, "CollectSegmentPath") || !FindOperation(library, add, "AddSegmentPath")) {
            std::fprintf(stderr, "segments_ab: %s lacks the library's operations\n", path);
            return false;
        }
        // The trees once, as a Detector builds them.
        if (!init(&trees, &pixel, 1, 1, s.minLength, s.period, std::max(s.threshold, 1), 0, 1, 0, 1, nullptr, collect, 0.0f) ||
            !curves(&trees)) {
            std::fprintf(stderr, "segments_ab: %s cannot build the trees\n", path);
            return false;
        }
        return true;
    }

    // What the assembly of one image is given: its image, settings and the
    // paths of its scan.
    struct Prepared {
        std::vector<unsigned char> base;  // the image the assembly reads (smoothed or not)
        int width = 0, height = 0;
        ::SegmentParams settings{};
        std::vector<RecordedPath> paths;
    };

    // One image's segments; their time in milliseconds. With `prepared`,
    // what the assembly is given is kept there.
    double Segments(const GreyImage &image, const extraseg::SegmentParams &s, std::vector<LineSegment> *found,
                    Prepared *prepared = nullptr) {
        const double start = Milliseconds();
        const int w = image.width, h = image.height;
        // The settings resolved as extraseg::PlanSegments resolves them,
        // with this build's noise estimate.
        float noise = s.noise, texture = s.texture;
        if (noise < 0 || texture < 0) {
            float n = 0, t = 0;
            if (!estimate(image.pixels.data(), w, w, h, &n, &t)) {
                std::fprintf(stderr, "segments_ab: EstimateNoise failed\n");
                std::exit(1);
            }
            if (noise < 0) noise = n;
            if (texture < 0) texture = t;
        }
        const int passes = s.denoise >= 0 ? s.denoise : extraseg::detail::DenoisePassesFor(noise);
        const int threshold = s.threshold >= 1 ? s.threshold : extraseg::detail::ThresholdFor(noise, texture);
        const ::SegmentParams settings = extraseg::detail::AssemblySettings(s, noise, texture);
        std::vector<unsigned char> smooth(passes > 0 ? image.pixels.size() : 0);
        const unsigned char *base = image.pixels.data();
        if (passes > 0 && !smoothImage(base, w, smooth.data(), w, w, h, passes)) {
            std::fprintf(stderr, "segments_ab: SmoothImage failed\n");
            std::exit(1);
        }
        if (passes > 0) base = smooth.data();
        std::vector<unsigned char> sharp(image.pixels.size());
        SegmentAssembly assembly{};
        ExtraSeg seg{};
        if (prepared != nullptr) {
            prepared->base.assign(base, base + image.pixels.size());
            prepared->width = w;
            prepared->height = h;
            prepared->settings = settings;
            prepared->paths.clear();
        }
        if (!sharpen(base, w, sharp.data(), w, w, h, s.smoothing, s.radius, s.iterations) ||
            !initAssembly(&assembly, base, w, h, w, &settings) ||
            !(prepared == nullptr ? share(&seg, &trees, sharp.data(), w, h, 0, w, 0, h, &assembly, collect)
                                  : share(&seg, &trees, sharp.data(), w, h, 0, w, 0, h, &prepared->paths, &Record))) {
            std::fprintf(stderr, "segments_ab: a call failed\n");
            std::exit(1);
        }
        seg.threshold = static_cast<unsigned char>(threshold);
        scan(1, &seg);
        end(&seg);
        Finish(assembly, found);
        return Milliseconds() - start;
    }

    // Assembles the collected paths, keeps the segments in `found` (unless
    // null) and ends the assembly.
    void Finish(SegmentAssembly &assembly, std::vector<LineSegment> *found) const {
        if (!assemble(&assembly)) {
            std::fprintf(stderr, "segments_ab: AssembleSegments failed\n");
            std::exit(1);
        }
        if (found != nullptr) found->assign(assembly.segments, assembly.segments + assembly.count);
        endAssembly(&assembly);
    }

    // The collection and assembly of prepared paths; their time in milliseconds.
    double Assembly(const Prepared &prepared, std::vector<LineSegment> *found) {
        const double start = Milliseconds();
        SegmentAssembly assembly{};
        if (!initAssembly(&assembly, prepared.base.data(), prepared.width, prepared.height, prepared.width,
                          &prepared.settings)) {
            std::fprintf(stderr, "segments_ab: InitSegmentAssembly failed\n");
            std::exit(1);
        }
        for (const RecordedPath &path : prepared.paths)
            add(&assembly, path.tracer, path.xStart, path.yStart, path.codes.data(), static_cast<int>(path.codes.size()),
                path.leftBound, path.rightBound);
        Finish(assembly, found);
        return Milliseconds() - start;
    }
};

bool Same(const std::vector<LineSegment> &a, const std::vector<LineSegment> &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const LineSegment &x, const LineSegment &y) {
               return std::memcmp(&x, &y, sizeof x) == 0;
           });
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 21;
    bool assemblyOnly = false;
    std::vector<const char *> files;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--assembly") == 0)
            assemblyOnly = true;
        else
            files.push_back(argv[i]);
    }
    if (argc < 4 || rounds < 1 || files.empty()) {
        std::fprintf(stderr, "usage: segments_ab LIBRARY_A LIBRARY_B [--rounds N] [--assembly] IMAGE...\n");
        return 1;
    }
    const extraseg::SegmentParams s;  // the defaults of Detector::segments
    Build a, b;
    if (!a.Load(argv[1], s) || !b.Load(argv[2], s)) return 1;
    std::printf("image,a_ms,b_ms,b_over_a,b_over_a_q1,b_over_a_q3,same,segments\n");
    for (const char *file : files) {
        const GreyImage image = LoadFile(file);
        if (image.empty()) return 1;
        std::vector<LineSegment> fromA, fromB;
        Build::Prepared prepared;
        if (assemblyOnly) {
            a.Segments(image, s, nullptr, &prepared);
            a.Assembly(prepared, &fromA);
            b.Assembly(prepared, &fromB);
        } else {
            a.Segments(image, s, &fromA);
            b.Segments(image, s, &fromB);
        }
        std::vector<double> ta, tb, ratio;
        for (int k = 0; k < rounds; ++k) {
            ta.push_back(assemblyOnly ? a.Assembly(prepared, nullptr) : a.Segments(image, s, nullptr));
            tb.push_back(assemblyOnly ? b.Assembly(prepared, nullptr) : b.Segments(image, s, nullptr));
            ratio.push_back(tb.back() / ta.back());
        }
        std::printf("%s,%.3f,%.3f,%.3f,%.3f,%.3f,%s,%zu\n", file, Median(ta), Median(tb), Median(ratio),
                    Quantile(ratio, 0.25), Quantile(ratio, 0.75), Same(fromA, fromB) ? "yes" : "no", fromA.size());
    }
    a.end(&a.trees);
    b.end(&b.trees);
    return 0;
}
