// Loading the benchmark inputs: image files decoded to grey by the tool's
// decoder (PGM/PPM, PNG, JPEG, with the tool's luma weights, so the paths
// counted here are the tool's), and images made from them.
#ifndef EXTRASEG_BENCH_BENCH_IMAGES_H
#define EXTRASEG_BENCH_BENCH_IMAGES_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "image_io.h"

struct GreyImage {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    bool empty() const { return pixels.empty(); }
};

// The image in the file at `path`, or an empty one with the reason on
// standard error.
inline GreyImage LoadFile(const std::string &path) {
    GreyImage image;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return image;
    }
    extraseg::tool::GreyImage decoded;
    std::string error;
    if (!extraseg::tool::DecodeImage(bytes.data(), bytes.size(), 1u << 30, decoded, error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return image;
    }
    image.width = decoded.width;
    image.height = decoded.height;
    image.pixels = std::move(decoded.pixels);
    return image;
}

// IMAGE arguments of the benchmark programs: an image FILE (PGM/PPM, PNG or
// JPEG), FILE@WxH for that image mirrored and tiled to W x H pixels, flat@WxH
// for a smooth ramp (steps of one grey level; no crack of more while
// x + y < 1920). False when it cannot be had.
inline bool ParseSize(const std::string &text, int &width, int &height) {
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 2 && height > 2 &&
           static_cast<long long>(width) * height <= 2000000000LL;
}

// The source mirrored at its borders and tiled over width x height: the
// photograph's own texture at any size.
inline GreyImage Tiled(const GreyImage &source, int width, int height) {
    GreyImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const int ty = y / source.height, sy = ty % 2 == 0 ? y % source.height : source.height - 1 - y % source.height;
        for (int x = 0; x < width; ++x) {
            const int tx = x / source.width, sx = tx % 2 == 0 ? x % source.width : source.width - 1 - x % source.width;
            image.pixels[static_cast<std::size_t>(y) * width + x] =
                source.pixels[static_cast<std::size_t>(sy) * source.width + sx];
        }
    }
    return image;
}

// A ramp that changes by at most one grey level between neighbours.
inline GreyImage Flat(int width, int height) {
    GreyImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(60 + (x + y) / 16 % 120);
    return image;
}

// Random grey levels on a grid of 4 pixels, bilinearly spread, plus a little
// pixel noise: many short edges of every direction and contrast.
inline GreyImage Texture(int width, int height) {
    GreyImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    constexpr int kCell = 4;
    const int gw = width / kCell + 2, gh = height / kCell + 2;
    std::vector<unsigned char> grid(static_cast<std::size_t>(gw) * gh);
    unsigned state = 12345u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (unsigned char &g : grid) g = static_cast<unsigned char>(next());
    for (int y = 0; y < height; ++y) {
        const int gy = y / kCell, fy = y % kCell;
        for (int x = 0; x < width; ++x) {
            const int gx = x / kCell, fx = x % kCell;
            const auto at = [&](int i, int j) { return static_cast<int>(grid[static_cast<std::size_t>(j) * gw + i]); };
            const int top = at(gx, gy) * (kCell - fx) + at(gx + 1, gy) * fx;
            const int bottom = at(gx, gy + 1) * (kCell - fx) + at(gx + 1, gy + 1) * fx;
            const int value = (top * (kCell - fy) + bottom * fy) / (kCell * kCell) + static_cast<int>(next() % 9) - 4;
            image.pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
    return image;
}

inline bool LoadImage(const std::string &request, GreyImage &image) {
    const std::size_t at = request.rfind('@');
    if (at == std::string::npos) {
        image = LoadFile(request);
        return !image.empty();
    }
    int width = 0, height = 0;
    if (!ParseSize(request.substr(at + 1), width, height)) return false;
    const std::string base = request.substr(0, at);
    if (base == "flat") {
        image = Flat(width, height);
        return true;
    }
    if (base == "texture") {
        image = Texture(width, height);
        return true;
    }
    const GreyImage source = LoadFile(base);
    if (source.empty()) return false;
    image = Tiled(source, width, height);
    return true;
}

#endif
