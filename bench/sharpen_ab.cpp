// Two builds of the library's edge-sharpening pre-filter side by side in
// one process: the calls of the two builds alternate round by round on each
// image, so that the drift of a shared machine falls on both alike.
//
//     sharpen_ab LIBRARY_A LIBRARY_B [--rounds N] [--calls K] [--smooth P] IMAGE...
//
// Each round times K calls of SharpenEdges at the segments' defaults (one
// smoothing pass, radius 2, one toggle pass) by each build; with --smooth,
// of SmoothImage with P passes instead. Prints per
// image the median microseconds a call of each build, the median of the
// round-by-round ratio B / A with its quartiles, and whether the two builds
// wrote the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "extraseg.h"
#include "library_build.h"

namespace {

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const auto i = static_cast<std::size_t>(at);
    const double f = at - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 21, calls = 20, smooth = 0;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--calls") && i + 1 < argc)
            calls = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--smooth") && i + 1 < argc)
            smooth = std::max(1, std::atoi(argv[++i]));
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() < 3) {
        std::fprintf(stderr, "usage: sharpen_ab LIBRARY_A LIBRARY_B [--rounds N] [--calls K] [--smooth P] IMAGE...\n");
        return 2;
    }
    decltype(&SharpenEdges) sharpen[2] = {nullptr, nullptr};
    decltype(&SmoothImage) smoothImage[2] = {nullptr, nullptr};
    for (int b = 0; b < 2; ++b) {
        void *library = OpenLibraryBuild(paths[b].c_str(), "sharpen_ab");
        if (library == nullptr || !FindOperation(library, sharpen[b], "SharpenEdges") ||
            !FindOperation(library, smoothImage[b], "SmoothImage"))
            return 1;
    }
    std::printf("%-24s %9s %9s %7s %7s %7s %s\n", "image", "A us", "B us", "B/A", "q1", "q3", "bytes");
    for (std::size_t p = 2; p < paths.size(); ++p) {
        const GreyImage image = LoadFile(paths[p]);
        if (image.empty()) return 1;
        const int w = image.width, h = image.height;
        std::vector<unsigned char> out[2];
        for (auto &o : out) o.assign(static_cast<std::size_t>(w) * h, 0);
        std::vector<double> times[2], ratios;
        for (int r = 0; r < rounds; ++r) {
            double t[2];
            for (int k = 0; k < 2; ++k) {
                const int b = (r + k) % 2;  // which build goes first alternates too
                const auto start = std::chrono::steady_clock::now();
                for (int c = 0; c < calls; ++c)
                    if (!(smooth > 0 ? smoothImage[b](image.pixels.data(), w, out[b].data(), w, w, h, smooth)
                                     : sharpen[b](image.pixels.data(), w, out[b].data(), w, w, h, 1, 2, 1)))
                        return 1;
                t[b] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                       calls;
            }
            times[0].push_back(t[0]);
            times[1].push_back(t[1]);
            ratios.push_back(t[1] / t[0]);
        }
        std::string name = paths[p].substr(paths[p].find_last_of('/') + 1);
        std::printf("%-24s %9.1f %9.1f %7.3f %7.3f %7.3f %s\n", name.c_str(), Quantile(times[0], 0.5),
                    Quantile(times[1], 0.5), Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
                    out[0] == out[1] ? "same" : "DIFFER");
    }
    return 0;
}
