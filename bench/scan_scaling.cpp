// What the machine itself gives to many scans at once: N threads, each with
// a record of its own on the same image, scan side by side with nothing
// shared but the image and the trees. The throughput of N threads over one
// bounds what any split of one scan over N threads can reach here: on a
// virtual machine whose cores share physical cores, caches or memory
// bandwidth, every scan slows down as more run.
//
//     scan_scaling [--rounds N] [--threads N,N,...] [IMAGE]
//
// IMAGE is as for compare, by default the photograph tiled to 1400 x 1000.
// Parameters as compare's "extraseg": period 16, threshold 30, minLength 10,
// step 1, segments. For each thread count, every thread makes `rounds`
// scans after a start together; prints the median time of one scan and the
// throughput over one thread (N x one thread's median / the median).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "extraseg.h"

namespace {

// One thread's record and path count, on cache lines of their own: side
// by side in one array, the counts that every report increments and the
// record's fields that every scan writes made the threads take the lines
// from each other (15 threads on a 48 x 40 image: 9.0 to 9.5 x one thread,
// against 14.3 x apart).
struct alignas(128) ThreadScan {
    ExtraSeg record{};
    long paths = 0;
};

// Median of the scan times of `threads` threads scanning side by side.
double MedianScan(const ExtraSeg &trees, GreyImage &image, int threads, int rounds) {
    std::vector<std::vector<double>> times(static_cast<std::size_t>(threads));
    std::vector<ThreadScan> scans(static_cast<std::size_t>(threads));
    for (ThreadScan &scan : scans)
        if (!InitExtraSegSharingTrees(&scan.record, &trees, image.pixels.data(), image.width, image.height, 0,
                                      image.width, 0, image.height, &scan.paths, CountPath)) std::exit(1);
    std::mutex mutex;
    std::condition_variable go;
    int waiting = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ExtractSegments(1, &scans[t].record);  // warm-up
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++waiting == threads) go.notify_all();
                go.wait(lock, [&] { return waiting == threads; });
            }
            for (int i = 0; i < rounds; ++i) {
                const double start = Milliseconds();
                ExtractSegments(1, &scans[t].record);
                times[t].push_back(Milliseconds() - start);
            }
        });
    }
    for (std::thread &thread : pool) thread.join();
    for (ThreadScan &scan : scans) EndExtraSeg(&scan.record);
    std::vector<double> all;
    for (const std::vector<double> &own : times) all.insert(all.end(), own.begin(), own.end());
    std::sort(all.begin(), all.end());
    return all[all.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 30;
    std::vector<int> counts;
    std::string request = std::string(EXTRASEG_PHOTOGRAPH) + "@1400x1000";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            for (const char *p = argv[++i]; *p != '\0';) {
                char *next = nullptr;
                const long n = std::strtol(p, &next, 10);
                if (next == p || n < 1) break;
                counts.push_back(static_cast<int>(n));
                p = *next == ',' ? next + 1 : next;
            }
        } else {
            request = argv[i];
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "usage: scan_scaling [--rounds N] [--threads N,N,...] [IMAGE]\n");
        return 2;
    }
    if (counts.empty()) {
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        for (int n = 1; n < cores; n *= 2) counts.push_back(n);
        counts.push_back(cores > 0 ? cores : 1);
    }
    GreyImage image;
    if (!LoadImage(request, image)) {
        std::fprintf(stderr, "scan_scaling: cannot load %s\n", request.c_str());
        return 1;
    }
    long unused = 0;
    ExtraSeg trees = {};
    if (!InitExtraSeg(&trees, image.pixels.data(), image.width, image.height, 10, 16, 30, 0, image.width, 0,
                      image.height, &unused, CountPath, 0.0f))
        return 1;
    std::printf("%s (%d x %d), %d rounds per thread\n", request.c_str(), image.width, image.height, rounds);
    double one = 0;
    for (const int threads : counts) {
        const double median = MedianScan(trees, image, threads, rounds);
        if (one == 0) one = threads == 1 ? median : MedianScan(trees, image, 1, rounds);
        std::printf("  %2d threads: %.3f ms per scan, throughput %.2f x one thread\n", threads, median,
                    threads * one / median);
        std::fflush(stdout);
    }
    EndExtraSeg(&trees);
    return 0;
}
