// Prints every segment of Detector::segments, every attribute in hexadecimal
// floating point, for each image given and a fixed list of settings (the
// defaults and variations of each of them). Two builds whose dumps are the
// same file give the same segments bit for bit: the check behind any change
// to how the segments are computed.
//
//   segments_dump IMAGE... > dump.txt

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "extraseg.hpp"

namespace {

using Variation = std::pair<const char *, std::function<void(extraseg::Params &)>>;

const std::vector<Variation> &Variations() {
    static const std::vector<Variation> list = {
        {"defaults", [](extraseg::Params &) {}},
        {"no-sharpen", [](extraseg::Params &p) { p.segments.sharpen = false; }},
        {"smoothing-2-radius-3", [](extraseg::Params &p) { p.segments.smoothing = 2; p.segments.radius = 3; }},
        {"threshold-12", [](extraseg::Params &p) { p.segments.threshold = 12; }},
        {"min-length-6", [](extraseg::Params &p) { p.segments.minLength = 6; }},
        {"bend-0.4", [](extraseg::Params &p) { p.segments.bendTolerance = 0.4f; }},
        {"bend-3", [](extraseg::Params &p) { p.segments.bendTolerance = 3.0f; }},
        {"no-join", [](extraseg::Params &p) { p.segments.joinGap = 0.0f; p.segments.joinDistance = 0.0f; }},
        {"wide-join", [](extraseg::Params &p) {
             p.segments.joinGap = 80.0f;
             p.segments.joinAngle = 25.0f;
             p.segments.joinDistance = 5.0f;
         }},
        {"min-cracks-1-everything", [](extraseg::Params &p) {
             p.segments.minCracks = 1;
             p.segments.minSegmentLength = 0.0f;
             p.segments.minScore = 0.0f;
         }},
        {"grid-corners", [](extraseg::Params &p) { p.segments.pixelCentres = false; }},
    };
    return list;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: segments_dump IMAGE...\n");
        return 1;
    }
    std::vector<GreyImage> images;
    for (int i = 1; i < argc; ++i) {
        images.push_back(LoadFile(argv[i]));
        if (images.back().empty()) return 1;
    }
    for (std::size_t v = 0; v <= Variations().size(); ++v) {
        extraseg::Params params;
        if (v < Variations().size()) Variations()[v].second(params);
        const char *name = v < Variations().size() ? Variations()[v].first : "region";
        for (int i = 1; i < argc; ++i) {
            const GreyImage &image = images[static_cast<std::size_t>(i - 1)];
            // The last pass: a region of interest away from every border.
            if (v == Variations().size())
                params.region = extraseg::Region{image.width / 7, image.width - image.width / 5, image.height / 9,
                                                 image.height - image.height / 4};
            const extraseg::Detector detector(params);
            // A strided view of the same pixels must give the same segments.
            std::vector<unsigned char> wide(image.pixels.size() + static_cast<std::size_t>(image.height) * 3);
            for (int row = 0; row < image.height; ++row)
                std::copy(image.pixels.begin() + static_cast<std::ptrdiff_t>(row) * image.width,
                          image.pixels.begin() + static_cast<std::ptrdiff_t>(row + 1) * image.width,
                          wide.begin() + static_cast<std::ptrdiff_t>(row) * (image.width + 3));
            const auto segments = detector.segments({image.pixels.data(), image.width, image.height});
            const auto strided =
                detector.segments(extraseg::ImageView(wide.data(), image.width, image.height, image.width + 3));
            std::printf("# %s %s %zu\n", name, argv[i], segments.size());
            if (strided.size() != segments.size()) std::printf("! strided view: %zu segments\n", strided.size());
            for (std::size_t k = 0; k < segments.size(); ++k) {
                const extraseg::Segment &s = segments[k];
                std::printf("%a %a %a %a %a %a %a %a %a\n", s.x1, s.y1, s.x2, s.y2, s.length, s.leftLevel,
                            s.rightLevel, s.residual, s.score);
                if (k < strided.size()) {
                    const extraseg::Segment &t = strided[k];
                    if (t.x1 != s.x1 || t.y1 != s.y1 || t.x2 != s.x2 || t.y2 != s.y2 || t.score != s.score)
                        std::printf("! strided view differs at %zu\n", k);
                }
            }
        }
    }
    return 0;
}
