// Overlays: the image with every path drawn along its cracks, written as PNG
// or SVG. This is the picture a user looks at first.
#ifndef EXTRASEG_TOOL_OVERLAY_H
#define EXTRASEG_TOOL_OVERLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "extraseg.hpp"
#include "image_io.h"
#include "options.h"

namespace extraseg::tool {

// An 8-bit RGB picture, 3 bytes per pixel, row-major.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The colours of the two kinds of path, as RGB.
constexpr std::uint8_t kUpRightColour[3] = {255, 72, 0};   // orange-red
constexpr std::uint8_t kUpLeftColour[3] = {0, 176, 255};   // sky blue

// How many overlay pixels one image pixel becomes in a PNG overlay: small
// images are enlarged so that cracks between pixels can be told apart.
int OverlayScale(int width, int height);

// The grey level an image pixel is drawn with underneath the paths: dimmed
// and flattened a little so that the colours stand out.
std::uint8_t DimmedLevel(std::uint8_t level);

// Draws `image` enlarged `scale` times (>= 1), dimmed, with every path as a
// line along its cracks: up-right paths in kUpRightColour, then up-left
// paths in kUpLeftColour on top. Paths must lie inside the image's grid.
RgbImage RenderOverlay(const GreyImage &image, const std::vector<Path> &paths, int scale);

// The overlay as an SVG document: the dimmed image embedded as a PNG data
// URI, and one polyline per path through its crack corners, in image
// pixel units. Returns false with `error` set if the PNG cannot be made.
bool OverlaySvg(const GreyImage &image, const std::vector<Path> &paths, std::string &svg, std::string &error);

// Encodes 8-bit pixels with `channels` 1 (grey) or 3 (RGB) interleaved
// samples, rows of width * channels bytes, as a PNG into `png` (replacing
// its contents). Returns false with `error` set on failure.
bool EncodePng(const std::uint8_t *pixels, int width, int height, int channels, std::vector<std::uint8_t> &png,
               std::string &error);

// Renders the overlay of `image` and `paths` and writes it to `file` as
// `kind`. Returns false with `error` set to a reason naming the file.
bool WriteOverlay(const std::string &file, OverlayKind kind, const GreyImage &image, const std::vector<Path> &paths,
                  std::string &error);

// The colour of fitted line segments, as RGB.
constexpr std::uint8_t kSegmentColour[3] = {64, 255, 96};  // green

// Segment overlays (--segments): the dimmed image with every segment drawn
// as a straight line between its float ends. `pixelCentres` tells the
// segments' convention (see SegmentParams).
RgbImage RenderSegmentOverlay(const GreyImage &image, const std::vector<Segment> &segments, bool pixelCentres,
                              int scale);
bool SegmentOverlaySvg(const GreyImage &image, const std::vector<Segment> &segments, bool pixelCentres,
                       std::string &svg, std::string &error);
bool WriteSegmentOverlay(const std::string &file, OverlayKind kind, const GreyImage &image,
                         const std::vector<Segment> &segments, bool pixelCentres, std::string &error);

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_OVERLAY_H
