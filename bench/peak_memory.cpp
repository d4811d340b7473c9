// Peak resident memory of the library's two big consumers, one per process:
//
//     peak_memory trees PERIOD            InitExtraSeg with that window length
//     peak_memory scan WxH [THREADS]      a scan of the benchmark photograph
//                                         tiled to W x H (the defaults: period
//                                         16, threshold 20, minLength 10), on
//                                         THREADS workers when given
//
// Prints the time of the step and the process's peak resident set size
// (getrusage), so that runs before and after a change can be set side by side.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "extraseg.h"

namespace {

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "trees") == 0) {
        const int period = std::atoi(argv[2]);
        std::vector<unsigned char> image(64 * 64, 0);
        long paths = 0;
        ExtraSeg seg;
        const double start = Milliseconds();
        if (!InitExtraSeg(&seg, image.data(), 64, 64, 10, period, 30, 0, 64, 0, 64, &paths, CountPath, 0.0f)) return 1;
        const double elapsed = Milliseconds() - start;
        std::printf("trees period %d: InitExtraSeg %.0f ms, %d + %d nodes, peak RSS %ld MB\n", period, elapsed,
                    seg.tree0.count, seg.tree1.count, PeakKilobytes() / 1024);
        EndExtraSeg(&seg);
        return 0;
    }
    int width = 0, height = 0;
    if (argc >= 3 && std::strcmp(argv[1], "scan") == 0 && std::sscanf(argv[2], "%dx%d", &width, &height) == 2 &&
        width > 2 && height > 2) {
        const int threads = argc >= 4 ? std::atoi(argv[3]) : 1;
        GreyImage tiled;
        if (!LoadImage(std::string(EXTRASEG_PHOTOGRAPH) + "@" + argv[2], tiled)) return 1;
        std::vector<unsigned char> &image = tiled.pixels;
        const long imageKilobytes = PeakKilobytes();
        long paths = 0;
        ExtraSeg seg;
        if (!InitExtraSeg(&seg, image.data(), width, height, 10, 16, 20, 0, width, 0, height, &paths, CountPath,
                          0.0f))
            return 1;
        const double start = Milliseconds();
        if (threads > 1) {
            ExtractSegmentsInParallel(1, &seg, threads);
        } else {
            ExtractSegments(1, &seg);
        }
        const double elapsed = Milliseconds() - start;
        std::printf("scan %d x %d on %d thread(s): %.0f ms, %ld paths, peak RSS %ld MB (image alone %ld MB)\n", width,
                    height, threads, elapsed, paths, PeakKilobytes() / 1024, imageKilobytes / 1024);
        EndExtraSeg(&seg);
        return 0;
    }
    std::fprintf(stderr, "usage: peak_memory trees PERIOD | peak_memory scan WxH [THREADS]\n");
    return 2;
}
