// Loading the benchmark inputs: the bundled scene (binary PGM) and JPEG
// photographs decoded to grey with libjpeg-turbo.
#ifndef EXTRASEG_BENCH_BENCH_IMAGES_H
#define EXTRASEG_BENCH_BENCH_IMAGES_H

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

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

#endif
