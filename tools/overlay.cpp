// Drawing the paths over the image, and writing the picture as PNG or SVG.
#include "overlay.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "replace_file.h"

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

// A rectangle of overlay pixels, both ends included; empty when x1 < x0 or
// y1 < y0.
struct Box {
    int x0, y0, x1, y1;
};

// The overlay pixels of the straight run of cracks from corner a to corner
// b drawn `width` pixels wide, centred on the cracks as far as whole pixels
// allow, grown by `margin` on every side and clipped to the picture.
Box RunBox(const RgbImage &picture, Corner a, Corner b, int scale, int width, int margin) {
    const int before = width / 2 + margin, after = width - 1 - width / 2 + margin;
    return {std::max(0, scale * std::min(a.x, b.x) - before), std::max(0, scale * std::min(a.y, b.y) - before),
            std::min(picture.width - 1, scale * std::max(a.x, b.x) + after),
            std::min(picture.height - 1, scale * std::max(a.y, b.y) + after)};
}

// The line of every path as boxes of overlay pixels, one per straight run.
std::vector<std::vector<Box>> Lines(const RgbImage &picture, const std::vector<Path> &paths, int scale, int width,
                                    int margin) {
    std::vector<std::vector<Box>> lines(paths.size());
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const std::vector<Corner> corners = TurningCorners(paths[p]);
        for (std::size_t i = 1; i < corners.size(); ++i)
            lines[p].push_back(RunBox(picture, corners[i - 1], corners[i], scale, width, margin));
    }
    return lines;
}

int DirectionIndex(Direction direction) { return direction == Direction::UpRight ? 0 : 1; }

// The shade of every path. Paths of one direction are taken in the order in
// which they are drawn, and each gets the first shade that no path of its
// direction drawn before it has on a pixel of its line or next to it: the
// pieces of one edge touch end to end and would otherwise merge into one
// line. Where all shades are taken next to a path, it takes the first.
std::vector<int> Shades(const RgbImage &picture, const std::vector<Path> &paths, int scale, int width) {
    static_assert(2 * kShades <= 8, "one bit per direction and shade");
    // One bit per direction and shade for every overlay pixel.
    std::vector<std::uint8_t> taken(static_cast<std::size_t>(picture.width) * picture.height, 0);
    const std::vector<std::vector<Box>> lines = Lines(picture, paths, scale, width, 0);
    const std::vector<std::vector<Box>> near = Lines(picture, paths, scale, width, 1);
    std::vector<int> shades(paths.size(), 0);
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const int first = DirectionIndex(paths[p].direction) * kShades;
        unsigned seen = 0;
        for (const Box &box : near[p])
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x) seen |= taken[static_cast<std::size_t>(y) * picture.width + x];
        int shade = 0;
        while (shade < kShades && (seen >> (first + shade) & 1u) != 0) ++shade;
        shades[p] = shade < kShades ? shade : 0;
        const auto bit = static_cast<std::uint8_t>(1u << (first + shades[p]));
        for (const Box &box : lines[p])
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x) taken[static_cast<std::size_t>(y) * picture.width + x] |= bit;
    }
    return shades;
}

const std::uint8_t *ShadeColour(Direction direction, int shade) {
    return direction == Direction::UpRight ? kUpRightShades[shade] : kUpLeftShades[shade];
}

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
    std::string reason;
    if (ReplaceFile(file, data, size, reason)) return true;
    error = "cannot write overlay " + file + ": " + reason;
    return false;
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
    // Lines as wide as in the PNG overlay at its natural size, in image pixels.
    char width[16];
    std::snprintf(width, sizeof width, "%g",
                  static_cast<double>(OverlayLineWidth(image.width, image.height, scale)) / scale);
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

// About the size of a screen: the overlay's longer side is brought to it by
// enlarging, and the lines are kept visible when it is shrunk to it.
constexpr int kScreenSide = 1280;

int OverlayScale(int width, int height) {
    const int longer = std::max({width, height, 1});
    return std::clamp((kScreenSide + longer - 1) / longer, 1, 4);
}

int OverlayLineWidth(int width, int height, int scale) {
    const long long longer = static_cast<long long>(std::max({width, height, 1})) * scale;
    const long long shrunk = (longer + kScreenSide - 1) / kScreenSide;  // one pixel on screen
    return static_cast<int>(std::max<long long>(scale >= 2 ? 2 : 1, shrunk));
}

std::uint8_t DimmedLevel(std::uint8_t level) { return static_cast<std::uint8_t>(24 + level * 9 / 16); }

RgbImage RenderOverlay(const GreyImage &image, const std::vector<Path> &paths, int scale) {
    RgbImage picture = DimmedPicture(image, scale);
    const int lineWidth = OverlayLineWidth(image.width, image.height, scale);
    const std::vector<int> shades = Shades(picture, paths, scale, lineWidth);
    const std::vector<std::vector<Box>> lines = Lines(picture, paths, scale, lineWidth, 0);
    for (Direction direction : {Direction::UpRight, Direction::UpLeft})
        for (std::size_t p = 0; p < paths.size(); ++p) {
            if (paths[p].direction != direction) continue;
            const std::uint8_t *colour = ShadeColour(direction, shades[p]);
            for (const Box &box : lines[p])
                for (int y = box.y0; y <= box.y1; ++y)
                    for (int x = box.x0; x <= box.x1; ++x)
                        std::memcpy(&picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3], colour, 3);
        }
    return picture;
}

bool EncodePng(const std::uint8_t *pixels, int width, int height, int channels, std::vector<std::uint8_t> &png,
               std::string &error) {
    png.clear();
    // libpng refuses larger images with "Invalid IHDR data"; its limits,
    // named, tell the user why.
    if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
        error = "cannot encode PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels: libpng writes at most " + std::to_string(PNG_USER_WIDTH_MAX) + " columns and " +
                std::to_string(PNG_USER_HEIGHT_MAX) + " rows";
        return false;
    }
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
    // Lines in the same shades as in the PNG overlay.
    const int scale = OverlayScale(image.width, image.height);
    const int lineWidth = OverlayLineWidth(image.width, image.height, scale);
    RgbImage picture;
    picture.width = image.width * scale;
    picture.height = image.height * scale;
    const std::vector<int> shades = Shades(picture, paths, scale, lineWidth);
    for (Direction direction : {Direction::UpRight, Direction::UpLeft}) {
        svg += std::string("<g class=\"") + (direction == Direction::UpRight ? "up-right" : "up-left") +
               "\" fill=\"none\" stroke-width=\"" + strokeWidth + "\" stroke-linejoin=\"round\" stroke=\"" +
               Hex(ShadeColour(direction, 0)) + "\">\n";
        for (std::size_t p = 0; p < paths.size(); ++p) {
            const Path &path = paths[p];
            if (path.direction != direction) continue;
            svg += "<polyline ";
            if (shades[p] != 0) svg += "stroke=\"" + Hex(ShadeColour(direction, shades[p])) + "\" ";
            svg += "points=\"";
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
                 (s.y2 + shift) * scale, OverlayLineWidth(image.width, image.height, scale), kSegmentColour);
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
