// Overlay drawing: where the lines go, their colours, the scale, the PNG
// encoder, and the SVG checker the command-line tests rely on.
#include "overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image_io.h"
#include "xml_check.h"

namespace {

using extraseg::Corner;
using extraseg::Direction;
using extraseg::Path;
using extraseg::tool::GreyImage;
using extraseg::tool::RgbImage;

Path MakePath(Direction direction, Corner start, const std::string &codes) {
    Path path;
    path.direction = direction;
    path.start = start;
    for (char c : codes) path.codes.push_back(static_cast<std::uint8_t>(c - '0'));
    path.length = static_cast<int>(codes.size());
    return path;
}

// The cracks of a path as unit segments between grid corners.
std::vector<std::pair<Corner, Corner>> Cracks(const Path &path) {
    std::vector<std::pair<Corner, Corner>> cracks;
    Corner at = path.start;
    for (std::uint8_t code : path.codes) {
        Corner next = at;
        if (code == 1)
            --next.y;
        else
            next.x += path.direction == Direction::UpRight ? 1 : -1;
        cracks.emplace_back(at, next);
        at = next;
    }
    return cracks;
}

// Whether the centre of overlay pixel (x, y) lies within `reach` (in the
// maximum norm) of one of the path's cracks, scaled.
bool NearPath(const Path &path, int scale, int x, int y, double reach) {
    const double cx = x + 0.5, cy = y + 0.5;
    for (const auto &crack : Cracks(path)) {
        const double x0 = scale * std::min(crack.first.x, crack.second.x);
        const double x1 = scale * std::max(crack.first.x, crack.second.x);
        const double y0 = scale * std::min(crack.first.y, crack.second.y);
        const double y1 = scale * std::max(crack.first.y, crack.second.y);
        const double dx = cx < x0 ? x0 - cx : cx > x1 ? cx - x1 : 0.0;
        const double dy = cy < y0 ? y0 - cy : cy > y1 ? cy - y1 : 0.0;
        if (std::max(dx, dy) <= reach) return true;
    }
    return false;
}

const std::uint8_t *PixelAt(const RgbImage &picture, int x, int y) {
    return &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3];
}

TEST(Overlay, DrawsEveryCrackTwoPixelsWideAcrossIt) {
    GreyImage image{10, 8, std::vector<std::uint8_t>(80, 100)};
    const Path right = MakePath(Direction::UpRight, {1, 7}, "1101001");
    const Path left = MakePath(Direction::UpLeft, {9, 6}, "0010110");
    for (int scale : {2, 3, 4}) {
        const RgbImage picture = extraseg::tool::RenderOverlay(image, {right, left}, scale);
        ASSERT_EQ(picture.width, 10 * scale);
        ASSERT_EQ(picture.height, 8 * scale);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const std::uint8_t *p = PixelAt(picture, x, y);
                // Up-left paths are drawn last, on top.
                const std::uint8_t *expected = nullptr;
                if (NearPath(left, scale, x, y, 1.0))
                    expected = extraseg::tool::kUpLeftColour;
                else if (NearPath(right, scale, x, y, 1.0))
                    expected = extraseg::tool::kUpRightColour;
                if (expected != nullptr) {
                    ASSERT_TRUE(std::equal(expected, expected + 3, p)) << "scale " << scale << " at " << x << "," << y;
                } else {
                    const std::uint8_t dimmed = extraseg::tool::DimmedLevel(100);
                    ASSERT_TRUE(p[0] == dimmed && p[1] == dimmed && p[2] == dimmed)
                        << "scale " << scale << " at " << x << "," << y;
                }
            }
    }
}

TEST(Overlay, DrawsSegmentsAsLinesBetweenTheirFloatEnds) {
    const GreyImage image{12, 10, std::vector<std::uint8_t>(120, 100)};
    // The same line in both conventions: grid (2, 3) .. (9.5, 3) is
    // pixel-centre (1.5, 2.5) .. (9, 2.5).
    extraseg::Segment grid{};
    grid.x1 = 2, grid.y1 = 3, grid.x2 = 9.5f, grid.y2 = 3;
    extraseg::Segment centred = grid;
    centred.x1 -= 0.5f, centred.y1 -= 0.5f, centred.x2 -= 0.5f, centred.y2 -= 0.5f;
    const int scale = 4;
    const RgbImage a = extraseg::tool::RenderSegmentOverlay(image, {grid}, false, scale);
    const RgbImage b = extraseg::tool::RenderSegmentOverlay(image, {centred}, true, scale);
    ASSERT_EQ(a.pixels, b.pixels);
    const std::uint8_t *colour = extraseg::tool::kSegmentColour;
    for (int x = 0; x < a.width; ++x)
        for (int y = 0; y < a.height; ++y) {
            const bool on = x >= 2 * scale - 1 && x <= 9.5 * scale && (y == 3 * scale - 1 || y == 3 * scale);
            const bool off = x < 2 * scale - 2 || x > 9.5 * scale + 1 || y < 3 * scale - 2 || y > 3 * scale + 1;
            const std::uint8_t *p = PixelAt(a, x, y);
            if (on) {
                EXPECT_TRUE(std::equal(colour, colour + 3, p)) << x << "," << y;
            }
            if (off) {
                EXPECT_EQ(p[1], extraseg::tool::DimmedLevel(100)) << x << "," << y;
            }
        }
}

TEST(Overlay, KeepsPathsOnTheImageBorderInside) {
    // Paths may run along the last grid line; nothing is drawn outside.
    GreyImage image{4, 4, std::vector<std::uint8_t>(16, 0)};
    const Path edge = MakePath(Direction::UpRight, {0, 4}, "1111");
    const Path top = MakePath(Direction::UpLeft, {4, 1}, "1000");
    for (int scale : {1, 2, 4}) {
        const RgbImage picture = extraseg::tool::RenderOverlay(image, {edge, top}, scale);
        EXPECT_TRUE(std::equal(extraseg::tool::kUpRightColour, extraseg::tool::kUpRightColour + 3,
                               PixelAt(picture, 0, picture.height / 2)));
        EXPECT_TRUE(std::equal(extraseg::tool::kUpLeftColour, extraseg::tool::kUpLeftColour + 3,
                               PixelAt(picture, picture.width / 2, 0)));
    }
}

TEST(Overlay, ScalesImagesBelow1280PixelsUpTo1280) {
    struct Case {
        int width, height, scale;
    };
    for (const Case &c : std::vector<Case>{{1, 1, 4}, {320, 240, 4}, {400, 300, 4}, {427, 300, 3}, {640, 480, 2},
                                           {868, 600, 2}, {1000, 20, 2}, {1279, 1279, 2}, {1280, 960, 1},
                                           {20, 5000, 1}})
        EXPECT_EQ(extraseg::tool::OverlayScale(c.width, c.height), c.scale) << c.width << " x " << c.height;
}

TEST(Overlay, WidensLinesSoThatLargeImagesKeepThemOnScreen) {
    // Lines stay at least one pixel wide when the picture is shrunk to about
    // 1280 pixels; once enlarged, two pixels straddle each crack.
    struct Case {
        int width, height, scale, lineWidth;
    };
    for (const Case &c : std::vector<Case>{{10, 8, 1, 1}, {10, 8, 2, 2}, {320, 240, 4, 2}, {868, 600, 2, 2},
                                           {1280, 960, 1, 1}, {1281, 40, 1, 2}, {3600, 3700, 1, 3},
                                           {20, 12800, 1, 10}})
        EXPECT_EQ(extraseg::tool::OverlayLineWidth(c.width, c.height, c.scale), c.lineWidth)
            << c.width << " x " << c.height << " at scale " << c.scale;

    // On a 2600-pixel-wide image a vertical path is three pixels wide, on
    // the columns on both sides of its crack and the one right of it.
    GreyImage image{2600, 6, std::vector<std::uint8_t>(2600 * 6, 100)};
    const RgbImage picture =
        extraseg::tool::RenderOverlay(image, {MakePath(Direction::UpRight, {1300, 5}, "1111")}, 1);
    for (int x = 1296; x <= 1304; ++x) {
        const bool drawn = std::equal(extraseg::tool::kUpRightColour, extraseg::tool::kUpRightColour + 3,
                                      PixelAt(picture, x, 3));
        EXPECT_EQ(drawn, x >= 1299 && x <= 1301) << x;
    }
}

TEST(Overlay, TouchingPiecesOfOneKindGetDifferentShades) {
    // One vertical edge in three pieces, end to end, reported as A, C, B:
    // A and C touch nothing drawn before them, B touches both. An up-left
    // path crossing A keeps its first shade: the kinds differ in colour.
    GreyImage image{10, 24, std::vector<std::uint8_t>(240, 100)};
    const Path a = MakePath(Direction::UpRight, {2, 20}, "1111");
    const Path b = MakePath(Direction::UpRight, {2, 16}, "1111");
    const Path c = MakePath(Direction::UpRight, {2, 12}, "1111");
    const Path far = MakePath(Direction::UpRight, {8, 20}, "1111");
    const Path across = MakePath(Direction::UpLeft, {5, 19}, "000");
    const int scale = 2;
    const RgbImage picture = extraseg::tool::RenderOverlay(image, {a, c, b, far, across}, scale);
    // The colour drawn at the middle of a vertical piece starting at (x, y).
    const auto middle = [&](Corner start) { return PixelAt(picture, scale * start.x, scale * (start.y - 2)); };
    const auto is = [](const std::uint8_t *pixel, const std::uint8_t *colour) {
        return std::equal(colour, colour + 3, pixel);
    };
    EXPECT_TRUE(is(middle(a.start), extraseg::tool::kUpRightShades[0]));
    EXPECT_TRUE(is(middle(c.start), extraseg::tool::kUpRightShades[0]));
    EXPECT_TRUE(is(middle(b.start), extraseg::tool::kUpRightShades[1]));
    EXPECT_TRUE(is(middle(far.start), extraseg::tool::kUpRightShades[0]));
    EXPECT_TRUE(is(PixelAt(picture, scale * 4, scale * 19), extraseg::tool::kUpLeftShades[0]));

    // The SVG overlay gives B, and only B, a shade of its own.
    std::string svg, error;
    ASSERT_TRUE(extraseg::tool::OverlaySvg(image, {a, c, b, far, across}, svg, error)) << error;
    std::vector<std::string> polylines;
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1))
        polylines.push_back(svg.substr(at, svg.find("/>", at) - at));
    ASSERT_EQ(polylines.size(), 5u);
    const std::string amber = "stroke=\"#ffd228\"";
    for (std::size_t i = 0; i < polylines.size(); ++i)
        EXPECT_EQ(polylines[i].find(amber) != std::string::npos, i == 2) << polylines[i];
}

TEST(Overlay, DimsTheImageWithoutLosingItsOrder) {
    // Dimming keeps the order of grey levels, most of their range, and
    // room above for the colours.
    for (int level = 1; level < 256; ++level)
        EXPECT_GE(extraseg::tool::DimmedLevel(static_cast<std::uint8_t>(level)),
                  extraseg::tool::DimmedLevel(static_cast<std::uint8_t>(level - 1)));
    EXPECT_LT(extraseg::tool::DimmedLevel(255), 200);
    EXPECT_GT(extraseg::tool::DimmedLevel(255) - extraseg::tool::DimmedLevel(0), 128);
}

TEST(Overlay, EncodesPngsThatDecodeBack) {
    std::vector<std::uint8_t> grey(7 * 5), rgb;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<std::uint8_t>(i * 7);
        rgb.insert(rgb.end(), {grey[i], grey[i], grey[i]});
    }
    for (int channels : {1, 3}) {
        std::vector<std::uint8_t> png;
        std::string error;
        ASSERT_TRUE(extraseg::tool::EncodePng(channels == 1 ? grey.data() : rgb.data(), 7, 5, channels, png, error))
            << error;
        GreyImage back;
        ASSERT_TRUE(extraseg::tool::DecodeImage(png.data(), png.size(), 100, back, error)) << error;
        EXPECT_EQ(back.width, 7);
        EXPECT_EQ(back.height, 5);
        EXPECT_EQ(back.pixels, grey);
    }
}

TEST(Overlay, SvgCheckerRejectsBrokenDocuments) {
    std::string problem;
    EXPECT_TRUE(extraseg::testing::IsWellFormedXml(
        "<?xml version=\"1.0\"?>\n<svg a=\"1\"><g b='x &amp; y'><p/></g><!-- c --></svg>\n", problem))
        << problem;
    for (const char *bad : {"<svg><g></svg>", "<svg a=1/>", "<svg a=\"1\" a=\"2\"/>", "<svg>&</svg>",
                            "<svg/><svg/>", "<svg a=\"<\"/>", "<svg>", "text", "<svg></g>"})
        EXPECT_FALSE(extraseg::testing::IsWellFormedXml(bad, problem)) << bad;
}

}  // namespace
