// Side-by-side timing of the scan and of OpenCV's line detectors on the same
// images, in one process:
//
//     compare [--rounds N] [--warmup N] [--csv FILE] [--threads N] IMAGE...
//
// IMAGE is an image file (PGM/PPM, PNG or JPEG, made grey as the tool does),
// FILE@WxH for that image mirrored and tiled to W x H pixels, flat@WxH for
// a smooth ramp, or texture@WxH for a seeded synthetic texture (blobs a few
// pixels wide, edges of every direction and contrast). For every image each detector runs once per round, in turn,
// after the warm-up rounds. The table shows the median of the rounds in
// milliseconds, what the detector found, and its time over that of
// "extraseg T20" (the tool's defaults: period 16, threshold 20, minLength 10,
// minSlope 0, step 1, straight paths, one thread): the median of the
// per-round ratios, with their first and third quartiles as the spread.
// --csv FILE writes every round's time, one row per image, detector and
// round, so that other ratios can be taken pair by pair. Every detector runs
// on one thread except "extraseg parallel"
// (ExtractSegmentsInParallel with the library's choice of workers, or at most
// --threads N).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "extraseg.h"
#include "reference_scan.h"

namespace {

struct Options {
    int rounds = 25;
    int warmup = 3;
    int threads = 0;  // 0: the library chooses
    std::string csv;
    std::vector<std::string> images;
};

void Usage() {
    std::fprintf(stderr, "usage: compare [--rounds N] [--warmup N] [--csv FILE] [--threads N] IMAGE...\n"
                         "IMAGE: FILE (PGM/PPM, PNG, JPEG) | FILE@WxH | flat@WxH | texture@WxH\n");
}

std::string ImageName(const std::string &request) {
    const std::size_t slash = request.rfind('/');
    return slash == std::string::npos ? request : request.substr(slash + 1);
}

// One detector: what it is called and one run, which returns its count.
struct Detector {
    Detector(std::string n, std::function<long()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<long()> run;
    std::vector<double> times;
    long count = 0;
};

// A record of the library for one parameter set over the whole image.
struct Record {
    ExtraSeg seg{};
    long paths = 0;
    bool ready = false;
    Record(GreyImage &image, int period, int threshold, bool curves) {
        ready = InitExtraSeg(&seg, image.pixels.data(), image.width, image.height, 10, period, threshold, 0,
                             image.width, 0, image.height, &paths, CountPath, 0.0f) == 1;
        if (ready && curves) ready = InitChainCodeTreeForCurves(&seg) == 1;
    }
    ~Record() { EndExtraSeg(&seg); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

struct Compared {
    std::vector<std::unique_ptr<Record>> records;
    std::vector<std::unique_ptr<extraseg::testing::ReferenceScan>> baselines;
    std::vector<Detector> detectors;
};

void AddLibrary(Compared &c, GreyImage &image, const std::string &name, int period, int threshold, bool curves) {
    c.records.push_back(std::make_unique<Record>(image, period, threshold, curves));
    Record *record = c.records.back().get();
    if (!record->ready) return;
    c.detectors.emplace_back(name, [record] {
                               record->paths = 0;
                               ExtractSegments(1, &record->seg);
                               return record->paths;
                           });
}

void AddParallel(Compared &c, GreyImage &image, const std::string &name, int threshold, int threads) {
    c.records.push_back(std::make_unique<Record>(image, 16, threshold, false));
    Record *record = c.records.back().get();
    if (!record->ready) return;
    c.detectors.emplace_back(name, [record, threads] {
        record->paths = 0;
        ExtractSegmentsInParallel(1, &record->seg, threads);
        return record->paths;
    });
}

void AddBaseline(Compared &c, GreyImage &image, const std::string &name, int threshold, bool curves) {
    c.records.push_back(std::make_unique<Record>(image, 16, threshold, curves));
    Record *record = c.records.back().get();
    if (!record->ready) return;
    c.baselines.push_back(std::make_unique<extraseg::testing::ReferenceScan>(record->seg));
    extraseg::testing::ReferenceScan *baseline = c.baselines.back().get();
    c.detectors.emplace_back(name, [record, baseline] {
                               record->paths = 0;
                               baseline->Run(1, &record->seg);
                               return record->paths;
                           });
}

void AddPeers(Compared &c, const GreyImage &image) {
    const cv::Mat grey(image.height, image.width, CV_8UC1, const_cast<unsigned char *>(image.pixels.data()));
    auto copy = std::make_shared<std::vector<unsigned char>>(image.pixels.size());
    c.detectors.emplace_back("memcpy (floor)", [copy, &image] {
                               std::memcpy(copy->data(), image.pixels.data(), image.pixels.size());
                               return static_cast<long>((*copy)[copy->size() / 2] & 0);
                           });
    auto lsd = cv::createLineSegmentDetector();
    c.detectors.emplace_back("OpenCV LSD", [lsd, grey] {
                               std::vector<cv::Vec4f> lines;
                               lsd->detect(grey, lines);
                               return static_cast<long>(lines.size());
                           });
    auto fld = cv::ximgproc::createFastLineDetector();
    c.detectors.emplace_back("OpenCV FLD", [fld, grey] {
                               std::vector<cv::Vec4f> lines;
                               fld->detect(grey, lines);
                               return static_cast<long>(lines.size());
                           });
    auto ed = cv::ximgproc::createEdgeDrawing();
    ed->params.EdgeDetectionOperator = cv::ximgproc::EdgeDrawing::SOBEL;
    ed->params.GradientThresholdValue = 36;
    ed->params.AnchorThresholdValue = 8;
    c.detectors.emplace_back("OpenCV EDLines", [ed, grey] {
                               std::vector<cv::Vec4f> lines;
                               ed->detectEdges(grey);
                               ed->detectLines(lines);
                               return static_cast<long>(lines.size());
                           });
    c.detectors.emplace_back("OpenCV Canny+HoughLinesP", [grey] {
                               cv::Mat edges;
                               cv::Canny(grey, edges, 50, 150, 3);
                               std::vector<cv::Vec4i> lines;
                               cv::HoughLinesP(edges, lines, 1, CV_PI / 180, 50, 10, 3);
                               return static_cast<long>(lines.size());
                           });
}

// The row that every ratio is taken against: the tool's defaults.
const char kReference[] = "extraseg T20";

void Compare(const std::string &request, GreyImage &image, const Options &options, FILE *csv) {
    Compared c;
    for (int threshold : {20, 30}) {
        const std::string t = " T" + std::to_string(threshold);
        AddLibrary(c, image, "extraseg" + t, 16, threshold, false);
        AddLibrary(c, image, "extraseg curves" + t, 16, threshold, true);
        // --threads N: at most N workers; by default the library chooses.
        AddParallel(c, image,
                    (options.threads > 0 ? "extraseg parallel x" + std::to_string(options.threads)
                                         : std::string("extraseg parallel")) +
                        t,
                    threshold, options.threads);
        AddBaseline(c, image, "plain recursion" + t, threshold, false);
    }
    AddPeers(c, image);

    for (int round = 0; round < options.warmup + options.rounds; ++round) {
        for (Detector &d : c.detectors) {
            const double start = Milliseconds();
            d.count = d.run();
            const double elapsed = Milliseconds() - start;
            if (round >= options.warmup) d.times.push_back(elapsed);
        }
    }
    const Detector *reference = nullptr;
    for (const Detector &d : c.detectors)
        if (d.name == kReference) reference = &d;
    std::printf("\n%s (%d x %d), median of %d rounds; x %s: median and quartiles of the per-round ratios\n",
                ImageName(request).c_str(), image.width, image.height, options.rounds, kReference);
    std::printf("%-28s %10s %9s %8s %14s\n", "detector", "ms", "found", "x T20", "quartiles");
    for (const Detector &d : c.detectors) {
        std::vector<double> ratios;
        if (reference != nullptr)
            for (std::size_t i = 0; i < d.times.size(); ++i) ratios.push_back(d.times[i] / reference->times[i]);
        const double ms = Median(d.times), ratio = Median(ratios);
        const double low = Quantile(ratios, 0.25), high = Quantile(ratios, 0.75);
        std::printf("%-28s %10.3f %9ld %8.2f %6.2f .. %5.2f\n", d.name.c_str(), ms, d.count, ratio, low, high);
        if (csv != nullptr)
            for (std::size_t i = 0; i < d.times.size(); ++i)
                std::fprintf(csv, "%s,%d,%d,%s,%zu,%.4f,%ld\n", ImageName(request).c_str(), image.width,
                             image.height, d.name.c_str(), i + 1, d.times[i], d.count);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue) {
            options.rounds = std::atoi(argv[++i]);
        } else if (arg == "--warmup" && hasValue) {
            options.warmup = std::atoi(argv[++i]);
        } else if (arg == "--csv" && hasValue) {
            options.csv = argv[++i];
        } else if (arg == "--threads" && hasValue) {
            options.threads = std::atoi(argv[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            Usage();
            return 2;
        } else {
            options.images.push_back(arg);
        }
    }
    if (options.images.empty() || options.rounds < 1 || options.warmup < 0) {
        Usage();
        return 2;
    }
    cv::setNumThreads(1);  // the peers on one core, like the scan
    // Every image is loaded before anything is timed or written, so that a
    // missing one fails the run at once instead of leaving partial results.
    std::vector<GreyImage> images(options.images.size());
    for (std::size_t i = 0; i < options.images.size(); ++i)
        if (!LoadImage(options.images[i], images[i])) {
            std::fprintf(stderr, "compare: cannot load %s\n", options.images[i].c_str());
            return 1;
        }
    FILE *csv = nullptr;
    if (!options.csv.empty()) {
        csv = std::fopen(options.csv.c_str(), "w");
        if (csv == nullptr) {
            std::fprintf(stderr, "compare: cannot write %s\n", options.csv.c_str());
            return 1;
        }
        std::fprintf(csv, "image,width,height,detector,round,ms,found\n");
    }
    for (std::size_t i = 0; i < options.images.size(); ++i) Compare(options.images[i], images[i], options, csv);
    if (csv != nullptr && std::fclose(csv) != 0) {
        std::fprintf(stderr, "compare: cannot write %s\n", options.csv.c_str());
        return 1;
    }
    return 0;
}
