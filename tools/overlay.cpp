// Drawing the paths over the image, and writing the picture as PNG or SVG.
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace extraseg::tool {
namespace {

// The corners where a path turns, first and last corner included. A code 1
// moves up one row; a code 0 moves one column right (up-right paths) or left
// (up-left paths).
std::vector<Corner> TurningCorners(const Path &path) {
    std::vector<Corner> corners{path.start};
    const int sideways = path.direction == Direction::UpRight ? 1 : -1;
    Corner at = path.start;
    for (std::size_t i = 0; i < path.codes.size(); ++i) {
        if (path.codes[i] == 1)
            --at.y;
        else
            at.x += sideways;
        const bool last = i + 1 == path.codes.size();
        if (last || path.codes[i + 1] != path.codes[i]) corners.push_back(at);
    }
    return corners;
}

// Fills the overlay pixels of the straight run of cracks from corner a to
// corner b, `width` pixels wide and centred on the cracks as far as whole
// pixels allow.
void DrawRun(RgbImage &picture, Corner a, Corner b, int scale, int width, const std::uint8_t *colour) {
    const int before = width / 2;
    const int x0 = std::max(0, scale * std::min(a.x, b.x) - before);
    const int x1 = std::min(picture.width - 1, scale * std::max(a.x, b.x) - before + width - 1);
    const int y0 = std::max(0, scale * std::min(a.y, b.y) - before);
    const int y1 = std::min(picture.height - 1, scale * std::max(a.y, b.y) - before + width - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            std::memcpy(&picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3], colour, 3);
}

// The width of the drawn lines in overlay pixels: once the image is
// enlarged, two pixels straddle each crack exactly.
int LineWidth(int scale) { return scale >= 2 ? 2 : 1; }

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned v = (unsigned{bytes[i]} << 16) | (left > 1 ? unsigned{bytes[i + 1]} << 8 : 0u) |
                           (left > 2 ? unsigned{bytes[i + 2]} : 0u);
        text.push_back(kBase64[(v >> 18) & 63]);
        text.push_back(kBase64[(v >> 12) & 63]);
        text.push_back(left > 1 ? kBase64[(v >> 6) & 63] : '=');
        text.push_back(left > 2 ? kBase64[v & 63] : '=');
    }
    return text;
}

std::string Hex(const std::uint8_t *colour) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "#";
    for (int i = 0; i < 3; ++i) {
        text.push_back(digits[colour[i] >> 4]);
        text.push_back(digits[colour[i] & 15]);
    }
    return text;
}

struct PngWriteState {
    std::vector<std::uint8_t> *png = nullptr;
    std::string error;
};

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto *state = static_cast<PngWriteState *>(png_get_io_ptr(png));
    state->png->insert(state->png->end(), data, data + length);
}

void PngFlush(png_structp) {}

[[noreturn]] void PngWriteFail(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngWriteState *>(png_get_error_ptr(png));
    state->error = std::string("cannot encode PNG (") + message + ")";
    png_longjmp(png, 1);
}

void PngWriteWarning(png_structp, png_const_charp) {}

bool WritePngRows(png_structp png, png_infop info, PngWriteState *state, const std::uint8_t *pixels, int width,
                  int height, int channels) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, state, &PngWrite, &PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Overlays are written once and looked at; a fast level keeps batch runs quick.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + y * rowBytes));
    png_write_end(png, info);
    return true;
}

bool WriteFile(const std::string &file, const void *data, std::size_t size, std::string &error) {
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        error = "cannot write overlay " + file + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, out) == size;
    const int writeErrno = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        error = "cannot write overlay " + file + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

// The image enlarged `scale` times and dimmed: what lines are drawn on.
RgbImage DimmedPicture(const GreyImage &image, int scale) {
    RgbImage picture;
    picture.width = image.width * scale;
    picture.height = image.height * scale;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t *row = image.pixels.data() + static_cast<std::size_t>(y / scale) * image.width;
        std::uint8_t *out = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 3;
        for (int x = 0; x < picture.width; ++x, out += 3) out[0] = out[1] = out[2] = DimmedLevel(row[x / scale]);
    }
    return picture;
}

// The start of an SVG overlay: the document and the dimmed image, in image
// pixel units; `strokeWidth` is set to the width of lines as wide as in
// the PNG overlay at its natural size.
bool SvgHead(const GreyImage &image, std::string &svg, std::string &strokeWidth, std::string &error) {
    std::vector<std::uint8_t> dimmed(image.pixels.size());
    std::transform(image.pixels.begin(), image.pixels.end(), dimmed.begin(), DimmedLevel);
    std::vector<std::uint8_t> png;
    if (!EncodePng(dimmed.data(), image.width, image.height, 1, png, error)) return false;
    const int scale = OverlayScale(image.width, image.height);
    const std::string w = std::to_string(image.width), h = std::to_string(image.height);
    svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
          std::to_string(image.width * scale) + "\" height=\"" + std::to_string(image.height * scale) +
          "\" viewBox=\"0 0 " + w + " " + h +
          "\">\n"
          "<image x=\"0\" y=\"0\" width=\"" +
          w + "\" height=\"" + h +
          "\" style=\"image-rendering:pixelated\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64," +
          Base64(png) + "\"/>\n";
    char width[16];
    std::snprintf(width, sizeof width, "%g", static_cast<double>(LineWidth(scale)) / scale);
    strokeWidth = width;
    return true;
}

// Fills the overlay pixels within half a line width of the straight line
// from (ax, ay) to (bx, by), given in overlay pixels.
void DrawLine(RgbImage &picture, double ax, double ay, double bx, double by, int width, const std::uint8_t *colour) {
    const double length = std::hypot(bx - ax, by - ay);
    const int steps = static_cast<int>(std::ceil(length * 2)) + 1;
    const int before = width / 2;
    for (int s = 0; s <= steps; ++s) {
        const double f = static_cast<double>(s) / steps;
        const int cx = static_cast<int>(std::floor(ax + f * (bx - ax))) - before;
        const int cy = static_cast<int>(std::floor(ay + f * (by - ay))) - before;
        for (int y = std::max(0, cy); y <= std::min(picture.height - 1, cy + width - 1); ++y)
            for (int x = std::max(0, cx); x <= std::min(picture.width - 1, cx + width - 1); ++x)
                std::memcpy(&picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3], colour, 3);
    }
}

}  // namespace

int OverlayScale(int width, int height) {
    // Enlarge until the longer side reaches about 1280 pixels, at most 4 times.
    const int longer = std::max(width, height);
    return std::clamp(1280 / std::max(longer, 1), 1, 4);
}

std::uint8_t DimmedLevel(std::uint8_t level) { return static_cast<std::uint8_t>(24 + level * 9 / 16); }

RgbImage RenderOverlay(const GreyImage &image, const std::vector<Path> &paths, int scale) {
    RgbImage picture = DimmedPicture(image, scale);
    const int lineWidth = LineWidth(scale);
    for (Direction direction : {Direction::UpRight, Direction::UpLeft}) {
        const std::uint8_t *colour = direction == Direction::UpRight ? kUpRightColour : kUpLeftColour;
        for (const Path &path : paths) {
            if (path.direction != direction) continue;
            const std::vector<Corner> corners = TurningCorners(path);
            for (std::size_t i = 1; i < corners.size(); ++i)
                DrawRun(picture, corners[i - 1], corners[i], scale, lineWidth, colour);
        }
    }
    return picture;
}

bool EncodePng(const std::uint8_t *pixels, int width, int height, int channels, std::vector<std::uint8_t> &png,
               std::string &error) {
    png.clear();
    PngWriteState state;
    state.png = &png;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, &PngWriteFail, &PngWriteWarning);
    if (writer == nullptr) {
        error = "out of memory for PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(writer);
    if (info == nullptr) {
        png_destroy_write_struct(&writer, nullptr);
        error = "out of memory for PNG encoder";
        return false;
    }
    const bool ok = WritePngRows(writer, info, &state, pixels, width, height, channels);
    png_destroy_write_struct(&writer, &info);
    if (!ok) {
        error = state.error;
        png.clear();
    }
    return ok;
}

bool OverlaySvg(const GreyImage &image, const std::vector<Path> &paths, std::string &svg, std::string &error) {
    std::string strokeWidth;
    if (!SvgHead(image, svg, strokeWidth, error)) return false;
    for (Direction direction : {Direction::UpRight, Direction::UpLeft}) {
        svg += std::string("<g class=\"") + (direction == Direction::UpRight ? "up-right" : "up-left") +
               "\" fill=\"none\" stroke-width=\"" + strokeWidth + "\" stroke-linejoin=\"round\" stroke=\"" +
               Hex(direction == Direction::UpRight ? kUpRightColour : kUpLeftColour) + "\">\n";
        for (const Path &path : paths) {
            if (path.direction != direction) continue;
            svg += "<polyline points=\"";
            const std::vector<Corner> corners = TurningCorners(path);
            for (std::size_t i = 0; i < corners.size(); ++i) {
                if (i > 0) svg.push_back(' ');
                svg += std::to_string(corners[i].x) + "," + std::to_string(corners[i].y);
            }
            svg += "\"/>\n";
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return true;
}

bool WriteOverlay(const std::string &file, OverlayKind kind, const GreyImage &image, const std::vector<Path> &paths,
                  std::string &error) {
    if (kind == OverlayKind::Svg) {
        std::string svg;
        return OverlaySvg(image, paths, svg, error) && WriteFile(file, svg.data(), svg.size(), error);
    }
    const RgbImage picture = RenderOverlay(image, paths, OverlayScale(image.width, image.height));
    std::vector<std::uint8_t> png;
    return EncodePng(picture.pixels.data(), picture.width, picture.height, 3, png, error) &&
           WriteFile(file, png.data(), png.size(), error);
}

RgbImage RenderSegmentOverlay(const GreyImage &image, const std::vector<Segment> &segments, bool pixelCentres,
                              int scale) {
    RgbImage picture = DimmedPicture(image, scale);
    // Overlay pixel (X, Y) covers [X, X + 1] x [Y, Y + 1] in overlay units.
    const double shift = pixelCentres ? 0.5 : 0.0;
    for (const Segment &s : segments)
        DrawLine(picture, (s.x1 + shift) * scale, (s.y1 + shift) * scale, (s.x2 + shift) * scale,
                 (s.y2 + shift) * scale, LineWidth(scale), kSegmentColour);
    return picture;
}

bool SegmentOverlaySvg(const GreyImage &image, const std::vector<Segment> &segments, bool pixelCentres,
                       std::string &svg, std::string &error) {
    std::string strokeWidth;
    if (!SvgHead(image, svg, strokeWidth, error)) return false;
    const double shift = pixelCentres ? 0.5 : 0.0;
    svg += "<g class=\"segments\" stroke-width=\"" + strokeWidth + "\" stroke-linecap=\"round\" stroke=\"" +
           Hex(kSegmentColour) + "\">\n";
    char line[160];
    for (const Segment &s : segments) {
        std::snprintf(line, sizeof line, "<line x1=\"%.3f\" y1=\"%.3f\" x2=\"%.3f\" y2=\"%.3f\"/>\n", s.x1 + shift,
                      s.y1 + shift, s.x2 + shift, s.y2 + shift);
        svg += line;
    }
    svg += "</g>\n</svg>\n";
    return true;
}

bool WriteSegmentOverlay(const std::string &file, OverlayKind kind, const GreyImage &image,
                         const std::vector<Segment> &segments, bool pixelCentres, std::string &error) {
    if (kind == OverlayKind::Svg) {
        std::string svg;
        return SegmentOverlaySvg(image, segments, pixelCentres, svg, error) &&
               WriteFile(file, svg.data(), svg.size(), error);
    }
    const RgbImage picture =
        RenderSegmentOverlay(image, segments, pixelCentres, OverlayScale(image.width, image.height));
    std::vector<std::uint8_t> png;
    return EncodePng(picture.pixels.data(), picture.width, picture.height, 3, png, error) &&
           WriteFile(file, png.data(), png.size(), error);
}

}  // namespace extraseg::tool
