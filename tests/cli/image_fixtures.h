// Small image files made in memory for the tool's tests: PGM/PPM written by
// hand, PNG and JPEG through libpng and libjpeg themselves, so that every
// decoder path is fed by an independent encoder.
#ifndef EXTRASEG_TESTS_CLI_IMAGE_FIXTURES_H
#define EXTRASEG_TESTS_CLI_IMAGE_FIXTURES_H

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "jpeg_writer.h"

namespace extraseg::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Expected grey level of an 8-bit RGB pixel.
inline int ExpectedLuma(int r, int g, int b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

// A binary or ASCII PNM of `channels` 1 (PGM) or 3 (PPM) samples per pixel.
inline Bytes MakePnm(bool ascii, int channels, int width, int height, int maxval,
                     const std::vector<int> &samples, const std::string &comment = "") {
    const char kind = channels == 1 ? (ascii ? '2' : '5') : (ascii ? '3' : '6');
    std::string text = std::string("P") + kind + "\n";
    if (!comment.empty()) text += "# " + comment + "\n";
    text += std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    Bytes out = ToBytes(text);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int v = samples[i];
        if (ascii) {
            const std::string number = std::to_string(v) + ((i + 1) % 12 == 0 ? "\n" : " ");
            out.insert(out.end(), number.begin(), number.end());
        } else if (maxval > 255) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v & 0xff));
        } else {
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return out;
}

// A PNG of the given libpng colour type and bit depth. `samples` holds one
// value per channel per pixel (palette images: one index per pixel, with
// `palette` giving RGB triples).
inline Bytes MakePng(int width, int height, int colourType, int bitDepth, const std::vector<int> &samples,
                     bool interlaced = false, const std::vector<png_color> &palette = {}) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    std::vector<std::vector<png_byte>> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("MakePng failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto *bytes = static_cast<Bytes *>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    if (bitDepth < 8) png_set_packing(png);
    const int channels = colourType == PNG_COLOR_TYPE_RGB         ? 3
                         : colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    const int bytesPerSample = bitDepth == 16 ? 2 : 1;
    std::size_t next = 0;
    for (int y = 0; y < height; ++y) {
        std::vector<png_byte> row;
        for (int i = 0; i < width * channels; ++i) {
            const int v = samples[next++];
            if (bytesPerSample == 2) row.push_back(static_cast<png_byte>(v >> 8));
            row.push_back(static_cast<png_byte>(v & 0xff));
        }
        rows.push_back(row);
    }
    std::vector<png_bytep> pointers;
    for (auto &row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A baseline JPEG with `components` 1 (grey) or 3 (RGB) samples per pixel.
inline Bytes MakeJpeg(int width, int height, int components, const std::vector<std::uint8_t> &samples,
                      int quality = 100) {
    JpegEncoding how;
    how.quality = quality;
    return EncodeJpeg(width, height, components, samples.data(), how);
}

// Decodes a JPEG to grey with libjpeg directly (the input is trusted).
inline std::vector<std::uint8_t> JpegToGrey(const Bytes &jpeg, int &width, int &height) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = grey.data() + static_cast<std::size_t>(cinfo.output_scanline) * width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return grey;
}

// An 8-bit PNG read back with libpng directly: its colour type and samples.
struct PngPixels {
    int width = 0, height = 0, colourType = -1, bitDepth = 0, channels = 0;
    std::vector<std::uint8_t> samples;
};

inline PngPixels ReadPngFile(const Bytes &file) {
    PngPixels out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.colourType = (image.format & PNG_FORMAT_FLAG_COLOR) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    out.bitDepth = (image.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
    out.channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
    out.samples.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.samples.data(), 0, nullptr)) out = PngPixels{};
    png_image_free(&image);
    return out;
}

// Grey levels of a pattern with edges at several slopes, for files the
// detector should find something in.
inline std::vector<std::uint8_t> EdgeScene(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inDiamond = std::abs(2 * x - width) + std::abs(2 * y - height) < (width + height) / 2;
            const bool inBar = x > width / 8 && x < width / 4;
            pixels[static_cast<std::size_t>(y) * width + x] = inDiamond ? 200 : inBar ? 140 : 40;
        }
    return pixels;
}

}  // namespace extraseg::testing

#endif  // EXTRASEG_TESTS_CLI_IMAGE_FIXTURES_H
