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

// The colours of the two kinds of path, as RGB: warm shades for up-right
// paths, cool ones for up-left paths. A path is drawn in the first shade of
// its kind that no path of its kind already drawn next to it has, so that
// pieces which touch (a long edge comes in pieces) can be told apart.
constexpr int kShades = 3;
constexpr std::uint8_t kUpRightShades[kShades][3] = {
    {255, 72, 0},    // orange-red
    {255, 210, 40},  // amber
    {210, 0, 110},   // crimson
};
constexpr std::uint8_t kUpLeftShades[kShades][3] = {
    {0, 176, 255},    // sky blue
    {150, 245, 255},  // pale cyan
    {70, 70, 255},    // blue
};
// The shade of a path that touches no other path of its kind.
constexpr const std::uint8_t *kUpRightColour = kUpRightShades[0];
constexpr const std::uint8_t *kUpLeftColour = kUpLeftShades[0];

// How many overlay pixels one image pixel becomes in a PNG overlay: images
// whose longer side is below 1280 pixels are enlarged the fewest times (at
// most 4) that bring it to 1280, so that cracks between pixels can be told
// apart.
int OverlayScale(int width, int height);

// The grey level an image pixel is drawn with underneath the paths: dimmed
// and flattened a little so that the colours stand out.
std::uint8_t DimmedLevel(std::uint8_t level);

// How wide the lines of an overlay of a width x height image enlarged
// `scale` times are, in overlay pixels: two once the image is enlarged
// (they straddle each crack), and on large pictures as many as keep them at
// least one pixel wide when the picture is shrunk to about 1280 pixels to
// fit a screen.
int OverlayLineWidth(int width, int height, int scale);

// Draws `image` enlarged `scale` times (>= 1), dimmed, with every path as a
// line OverlayLineWidth wide along its cracks: up-right paths in
// kUpRightShades, then up-left paths in kUpLeftShades on top. Paths must
// lie inside the image's grid.
RgbImage RenderOverlay(const GreyImage &image, const std::vector<Path> &paths, int scale);

// The overlay as an SVG document: the dimmed image embedded as a PNG data
// URI, and one polyline per path through its crack corners, in image
// pixel units, with the shades and line width of the PNG overlay. Returns
// false with `error` set if the PNG cannot be made.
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
