// Writes the grey plane that the extraseg tool makes of an image file as a
// binary PGM, so that the Python suite can compare extraseg.to_grey with
// the tool's conversion byte for byte.
//
//     tool_grey IMAGE OUT.pgm
//
// Exit status 1 with the decoder's reason on standard error when the image
// is refused.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "image_io.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: tool_grey IMAGE OUT.pgm\n";
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    extraseg::tool::GreyImage grey;
    std::string error;
    if (!extraseg::tool::DecodeImage(data.data(), data.size(), 100000000, grey, error)) {
        std::cerr << "tool_grey: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << "P5\n" << grey.width << " " << grey.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(grey.pixels.data()), static_cast<std::streamsize>(grey.pixels.size()));
    return out ? 0 : 1;
}
