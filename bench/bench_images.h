// Loading the benchmark inputs: the bundled scene (binary PGM), JPEG
// photographs decoded to grey with libjpeg-turbo, PNG images decoded to grey
// with libpng, and images made from them.
#ifndef EXTRASEG_BENCH_BENCH_IMAGES_H
#define EXTRASEG_BENCH_BENCH_IMAGES_H

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

struct GreyImage {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    bool empty() const { return pixels.empty(); }
};

inline GreyImage LoadPgm(const std::string &path) {
    GreyImage image;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return image;
    int maxval = 0;
    if (std::fscanf(file, "P5 #%*[^\n] %d %d %d", &image.width, &image.height, &maxval) != 3) {
        std::rewind(file);
        if (std::fscanf(file, "P5 %d %d %d", &image.width, &image.height, &maxval) != 3) maxval = 0;
    }
    if (maxval == 255 && std::fgetc(file) != EOF && image.width > 0 && image.height > 0) {
        image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
        if (std::fread(image.pixels.data(), 1, image.pixels.size(), file) != image.pixels.size()) image.pixels.clear();
    }
    std::fclose(file);
    return image;
}

inline GreyImage LoadJpegAsGrey(const std::string &path) {
    GreyImage image;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return image;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_GRAYSCALE;  // the luma channel
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + static_cast<std::size_t>(info.output_scanline) * image.width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return image;
}

// Colour PNGs are reduced to grey by libpng's own weights.
inline GreyImage LoadPngAsGrey(const std::string &path) {
    GreyImage image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_GRAY;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) image.pixels.clear();
    png_image_free(&png);
    return image;
}

// IMAGE arguments of the benchmark programs: FILE.jpg, FILE.png or FILE.pgm,
// FILE@WxH for that image mirrored and tiled to W x H pixels, flat@WxH for a
// smooth ramp with no crack of 30 grey levels or more, texture@WxH for a
// seeded texture of blobs a few pixels wide and strong contrast, like
// gravel or foliage. False when it cannot be had.
inline bool ParseSize(const std::string &text, int &width, int &height) {
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 2 && height > 2 &&
           static_cast<long long>(width) * height <= 2000000000LL;
}

inline GreyImage LoadFile(const std::string &path) {
    const auto endsWith = [&](const char *suffix) {
        const std::size_t n = std::char_traits<char>::length(suffix);
        return path.size() > n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (endsWith(".pgm")) return LoadPgm(path);
    if (endsWith(".png")) return LoadPngAsGrey(path);
    return LoadJpegAsGrey(path);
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
