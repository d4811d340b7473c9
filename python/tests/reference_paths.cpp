// Prints the paths that the C++ interface finds in a binary PGM, one line
// per path: "direction x_start y_start x_end y_end left right length codes".
// The Python tests compare the package's results with these lines.
//
//     reference_paths IMAGE.pgm PERIOD MIN_SLOPE MIN_LENGTH THRESHOLD STEP
//                     X_MIN X_MAX Y_MIN Y_MAX CURVES
//
// Given the image alone, it uses extraseg::Params' defaults. A region of
// - - - - is the whole image. Curves with threshold 0 are allowed (force).
// Exit status 1 with a message on standard error when the file or the
// arguments are refused.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "extraseg.hpp"

namespace {

// Only what the tests write: "P5 width height 255" and one blank.
bool ReadPgm(const char *name, int &width, int &height, std::vector<unsigned char> &pixels) {
    std::ifstream in(name, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> width >> height >> maxval) || magic != "P5" || maxval != 255 || width < 1 || height < 1)
        return false;
    in.get();
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return static_cast<bool>(in.read(reinterpret_cast<char *>(pixels.data()), static_cast<std::streamsize>(pixels.size())));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 12) {
        std::cerr << "usage: reference_paths IMAGE.pgm PERIOD MIN_SLOPE MIN_LENGTH THRESHOLD STEP "
                     "X_MIN X_MAX Y_MIN Y_MAX CURVES\n";
        return 1;
    }
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    if (!ReadPgm(argv[1], width, height, pixels)) {
        std::cerr << "reference_paths: cannot read " << argv[1] << "\n";
        return 1;
    }
    extraseg::Params params;
    if (argc == 12) {
        params.period = std::atoi(argv[2]);
        params.minSlope = std::strtof(argv[3], nullptr);
        params.minLength = std::atoi(argv[4]);
        params.threshold = std::atoi(argv[5]);
        params.step = std::atoi(argv[6]);
        if (std::string(argv[7]) != "-")
            params.region =
                extraseg::Region{std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10])};
        params.curves = std::atoi(argv[11]) != 0;
        params.force = true;
    }
    try {
        const extraseg::Detector detector(params);
        std::string line;
        detector.for_each(extraseg::ImageView(pixels.data(), width, height), [&](const extraseg::PathView &p) {
            line = std::to_string(static_cast<int>(p.direction)) + " " + std::to_string(p.start.x) + " " +
                   std::to_string(p.start.y) + " " + std::to_string(p.end.x) + " " + std::to_string(p.end.y) + " " +
                   std::to_string(p.leftBound) + " " + std::to_string(p.rightBound) + " " +
                   std::to_string(p.length) + " ";
            for (int i = 0; i < p.length; ++i) line.push_back(static_cast<char>('0' + p.codes[i]));
            std::puts(line.c_str());
        });
    } catch (const extraseg::Error &error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
