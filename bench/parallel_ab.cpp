// Two builds of the library side by side in one process, for changes to the
// parallel scan: on a shared machine the speed of many threads drifts from
// minute to minute, far more than most changes move it, so runs of two
// programs one after the other say little. Here the calls of the two builds
// alternate, each on a record of its own, and the medians of the same
// minutes are compared:
//
//     parallel_ab LIBRARY_A LIBRARY_B [--rounds N] [--threads N] [--threshold T] [IMAGE]
//
// LIBRARY_A and LIBRARY_B are paths of two copies of the shared library
// (copies: a file already loaded is not loaded twice). IMAGE is as for
// compare, by default the photograph tiled to 1400 x 1000. Parameters as
// compare's "extraseg parallel": period 16, threshold 30 (or T), minLength
// 10, step 1, segments. With --threads 1 the calls scan on the calling
// thread alone: an A/B of the one-thread scan. Every tenth round also times ExtractSegments of build A.
// Prints the medians and quartiles in milliseconds, B / A, and each build's
// speed-up over the calling thread alone; also the median CPU time per call
// of the calling thread, which is the replay's own cost (it waits for the
// workers asleep), and of all threads, the work of the whole call: both
// move far less with the machine's load than the time of a call does.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "extraseg.h"
#include "library_build.h"

namespace {

struct Build {
    decltype(&InitExtraSeg) init = nullptr;
    decltype(&ExtractSegments) scan = nullptr;
    decltype(&ExtractSegmentsInParallel) parallel = nullptr;
    decltype(&EndExtraSeg) end = nullptr;

    bool Load(const char *path) {
        void *library = OpenLibraryBuild(path, "parallel_ab");
        if (library == nullptr) return false;
        if (!FindOperation(library, init, "InitExtraSeg") || !FindOperation(library, scan, "ExtractSegments") ||
            !FindOperation(library, parallel, "ExtractSegmentsInParallel") ||
            !FindOperation(library, end, "EndExtraSeg")) {
            std::fprintf(stderr, "parallel_ab: %s lacks the library's operations\n", path);
            return false;
        }
        return true;
    }
};

// CPU time of the calling thread or of the whole process, in milliseconds.
double CpuMilliseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> positional;
    int rounds = 100, threads = 0, threshold = 30;
    for (int i = 1; i < argc; ++i) {
        if ((std::strcmp(argv[i], "--rounds") == 0 || std::strcmp(argv[i], "--threads") == 0 ||
             std::strcmp(argv[i], "--threshold") == 0) &&
            i + 1 < argc) {
            const int value = std::atoi(argv[i + 1]);
            (argv[i][2] == 'r' ? rounds : std::strcmp(argv[i], "--threads") == 0 ? threads : threshold) = value;
            ++i;
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() < 2 || positional.size() > 3 || rounds < 1) {
        std::fprintf(stderr, "usage: parallel_ab LIBRARY_A LIBRARY_B [--rounds N] [--threads N] [--threshold T] [IMAGE]\n");
        return 2;
    }
    Build builds[2];
    if (!builds[0].Load(positional[0].c_str()) || !builds[1].Load(positional[1].c_str())) return 1;
    const std::string request = positional.size() == 3 ? positional[2] : std::string(EXTRASEG_PHOTOGRAPH) + "@1400x1000";
    GreyImage image;
    if (!LoadImage(request, image)) {
        std::fprintf(stderr, "parallel_ab: cannot load %s\n", request.c_str());
        return 1;
    }
    const int w = image.width, h = image.height;
    long paths = 0;
    ExtraSeg records[2] = {}, alone = {};
    for (int k = 0; k < 2; ++k)
        if (!builds[k].init(&records[k], image.pixels.data(), w, h, 10, 16, threshold, 0, w, 0, h, &paths, CountPath, 0.0f))
            return 1;
    if (!builds[0].init(&alone, image.pixels.data(), w, h, 10, 16, threshold, 0, w, 0, h, &paths, CountPath, 0.0f)) return 1;
    std::vector<double> times[2], cpu[2], allCpu[2], serial;
    long found[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) builds[k].parallel(1, &records[k], threads);
    for (int i = 0; i < rounds; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const int k = i % 2 == 0 ? turn : 1 - turn;  // each build goes first every other round
            paths = 0;
            const double start = Milliseconds(), startCpu = CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID),
                         startAll = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
            builds[k].parallel(1, &records[k], threads);
            times[k].push_back(Milliseconds() - start);
            cpu[k].push_back(CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - startCpu);
            allCpu[k].push_back(CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - startAll);
            found[k] = paths;
        }
        if (i % 10 == 0) {
            const double start = Milliseconds();
            builds[0].scan(1, &alone);
            serial.push_back(Milliseconds() - start);
        }
    }
    const double one = Quantile(serial, 0.5), a = Quantile(times[0], 0.5), b = Quantile(times[1], 0.5);
    std::printf("%s (%d x %d), %d rounds: one thread (A) %.3f ms\n", request.c_str(), w, h, rounds, one);
    for (int k = 0; k < 2; ++k)
        std::printf("  %s: median %.3f ms (quartiles %.3f, %.3f), CPU %.3f ms calling thread, %.3f ms all, %ld paths, "
                    "speed-up %.2f x\n",
                    k == 0 ? "A" : "B", Quantile(times[k], 0.5), Quantile(times[k], 0.25), Quantile(times[k], 0.75),
                    Quantile(cpu[k], 0.5), Quantile(allCpu[k], 0.5), found[k], one / Quantile(times[k], 0.5));
    std::printf("  B / A: %.3f, CPU %.3f calling thread, %.3f all%s\n", b / a,
                Quantile(cpu[1], 0.5) / Quantile(cpu[0], 0.5), Quantile(allCpu[1], 0.5) / Quantile(allCpu[0], 0.5),
                found[0] == found[1] ? "" : " (the builds found different paths)");
    for (int k = 0; k < 2; ++k) builds[k].end(&records[k]);
    builds[0].end(&alone);
    return found[0] == found[1] ? 0 : 1;
}
