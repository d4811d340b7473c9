// Writes the seed corpora of the decoder fuzz targets into
// fuzz/corpus/{pnm,png,jpeg}: small files of every kind the decoder reads,
// made by libpng and libjpeg themselves, plus a few broken ones.
//
//     cmake --build build/dev --target decoder_seed_writer
//     build/dev/fuzz/decoder_seed_writer fuzz/corpus
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace {

using extraseg::testing::Bytes;
using extraseg::testing::EdgeScene;
using extraseg::testing::MakeJpeg;
using extraseg::testing::MakePng;
using extraseg::testing::MakePnm;
using extraseg::testing::ToBytes;

// Creates missing parent directories too, accepts a directory that already exists, and replaces a
// file of the same name, so the writer can be run again over an existing corpus.
void Write(const std::filesystem::path &directory, const std::string &name, const Bytes &bytes) {
    std::filesystem::create_directories(directory);
    // Binary mode matters where text streams translate line ends: a sample byte equal to a newline
    // would otherwise grow into two bytes.
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A linear congruential generator, so equal arguments give equal samples on every run. Values
// cover 0 to maxval inclusive.
std::vector<int> Samples(int count, int maxval, int seed) {
    std::vector<int> samples(static_cast<std::size_t>(count));
    // Unsigned arithmetic wraps, which the generator relies on; the large multiplier drives the
    // small neighbouring seeds used below far apart.
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (int &v : samples) {
        state = state * 1103515245u + 12345u;
        // The lowest bit of such a state merely alternates, so with maxval 1 the unshifted state
        // would give 0, 1, 0, 1. Dropping eight bits still leaves 24, enough for 16-bit samples.
        v = static_cast<int>((state >> 8) % static_cast<unsigned>(maxval + 1));
    }
    return samples;
}

Bytes Truncated(Bytes bytes, std::size_t keep) {
    // Without the minimum, a file shorter than `keep` would be padded with zeros instead of
    // staying as it is.
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// A JPEG written with libjpeg's progressive scan script or restart markers.
Bytes MakeJpegWith(int width, int height, int components, bool progressive, int restartRows) {
    const std::vector<std::uint8_t> scene = EdgeScene(width, height);
    // Components are interleaved pixel by pixel. Each is the scene shifted by 30 more, modulo 256:
    // a grey level of 240 becomes 14 in component 1.
    std::vector<std::uint8_t> samples;
    for (std::uint8_t v : scene)
        for (int c = 0; c < components; ++c) samples.push_back(static_cast<std::uint8_t>(v + 30 * c));
    extraseg::testing::JpegEncoding how;
    how.quality = 75;
    how.progressive = progressive;
    how.restartRows = restartRows;
    return extraseg::testing::EncodeJpeg(width, height, components, samples.data(), how);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decoder_seed_writer CORPUS_DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);

    const std::filesystem::path pnm = root / "pnm";
    // The sample count is width times height times channels: 7 x 5 x 1 = 35 here, 5 x 4 x 3 = 60
    // for p6_8bit.
    Write(pnm, "p5_8bit", MakePnm(false, 1, 7, 5, 255, Samples(35, 255, 1)));
    Write(pnm, "p5_16bit", MakePnm(false, 1, 4, 3, 65535, Samples(12, 65535, 2)));
    Write(pnm, "p5_maxval1_comment", MakePnm(false, 1, 3, 3, 1, Samples(9, 1, 3), "made for fuzzing"));
    Write(pnm, "p6_8bit", MakePnm(false, 3, 5, 4, 255, Samples(60, 255, 4)));
    Write(pnm, "p6_maxval1000", MakePnm(false, 3, 2, 2, 1000, Samples(12, 1000, 5)));
    Write(pnm, "p2_ascii", MakePnm(true, 1, 6, 2, 15, Samples(12, 15, 6), "ascii grey"));
    Write(pnm, "p3_ascii", MakePnm(true, 3, 3, 2, 255, Samples(18, 255, 7)));
    // The raster alone needs 64 bytes, so a file of 30 bytes ends inside it.
    Write(pnm, "p5_truncated", Truncated(MakePnm(false, 1, 8, 8, 255, Samples(64, 255, 8)), 30));
    Write(pnm, "p1_unsupported", ToBytes("P1\n2 2\n0 1 1 0\n"));
    // Both sides are 2^32 - 1, beyond a signed 32-bit int, and no raster follows the header.
    Write(pnm, "p5_huge_header", ToBytes("P5\n4294967295 4294967295\n255\n"));

    const std::filesystem::path png = root / "png";
    Write(png, "grey8", MakePng(6, 5, PNG_COLOR_TYPE_GRAY, 8, Samples(30, 255, 11)));
    // Nine one-bit pixels take two bytes a row, the second with seven unused bits.
    Write(png, "grey1", MakePng(9, 3, PNG_COLOR_TYPE_GRAY, 1, Samples(27, 1, 12)));
    Write(png, "grey4_interlaced", MakePng(9, 9, PNG_COLOR_TYPE_GRAY, 4, Samples(81, 15, 13), true));
    Write(png, "grey16", MakePng(3, 3, PNG_COLOR_TYPE_GRAY, 16, Samples(9, 65535, 14)));
    Write(png, "grey_alpha8", MakePng(4, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, Samples(16, 255, 15)));
    Write(png, "rgb8_interlaced", MakePng(5, 7, PNG_COLOR_TYPE_RGB, 8, Samples(105, 255, 16), true));
    Write(png, "rgba16", MakePng(2, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16, Samples(24, 65535, 17)));
    const std::vector<png_color> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 250}};
    // Two-bit samples go up to 3, so the four palette entries cover every index.
    Write(png, "palette2", MakePng(5, 4, PNG_COLOR_TYPE_PALETTE, 2, Samples(20, 3, 18), false, palette));
    Write(png, "grey8_truncated", Truncated(MakePng(16, 16, PNG_COLOR_TYPE_GRAY, 8, Samples(256, 255, 19)), 60));

    const std::filesystem::path jpeg = root / "jpeg";
    Write(jpeg, "grey_baseline", MakeJpegWith(16, 16, 1, false, 0));
    Write(jpeg, "rgb_baseline", MakeJpegWith(24, 16, 3, false, 0));
    // Neither 17 nor 9 is a multiple of 8, so blocks at the right and bottom edges are only partly
    // filled.
    Write(jpeg, "rgb_progressive", MakeJpegWith(17, 9, 3, true, 0));
    Write(jpeg, "grey_restarts", MakeJpegWith(16, 32, 1, false, 1));
    Write(jpeg, "cmyk", MakeJpegWith(8, 8, 4, false, 0));
    Write(jpeg, "rgb_truncated", Truncated(MakeJpegWith(32, 32, 3, false, 0), 400));
    return 0;
}
