// Images of edges with known geometry for the pre-filter and segment tests:
// shapes drawn with antialiasing (coverage by 8 x 8 supersampling), then
// blurred by a Gaussian, on a plain background.
#ifndef EXTRASEG_TESTS_EDGE_FIXTURES_H
#define EXTRASEG_TESTS_EDGE_FIXTURES_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace extraseg::testing {

struct Point2 {
    double x, y;
};

// A grey image of `width` x `height` where the points inside(x, y) (grid
// coordinates: pixel (x, y) covers [x, x + 1] x [y, y + 1]) are `bright`
// and the rest `dark`, blurred with sigma `blur` (0: none).
inline std::vector<std::uint8_t> DrawShape(int width, int height, const std::function<bool(double, double)> &inside,
                                           double bright, double dark, double blur) {
    std::vector<double> level(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int in = 0;
            for (int sy = 0; sy < 8; ++sy)
                for (int sx = 0; sx < 8; ++sx) in += inside(x + (sx + 0.5) / 8, y + (sy + 0.5) / 8) ? 1 : 0;
            level[static_cast<std::size_t>(y) * width + x] = dark + (bright - dark) * in / 64.0;
        }
    if (blur > 0) {
        const int reach = static_cast<int>(std::ceil(3 * blur));
        std::vector<double> kernel(2 * reach + 1);
        double sum = 0;
        for (int k = -reach; k <= reach; ++k) sum += kernel[k + reach] = std::exp(-k * k / (2 * blur * blur));
        for (double &k : kernel) k /= sum;
        std::vector<double> pass(level.size());
        auto at = [&](const std::vector<double> &v, int x, int y) {
            x = x < 0 ? 0 : (x >= width ? width - 1 : x);
            y = y < 0 ? 0 : (y >= height ? height - 1 : y);
            return v[static_cast<std::size_t>(y) * width + x];
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double s = 0;
                for (int k = -reach; k <= reach; ++k) s += kernel[k + reach] * at(level, x + k, y);
                pass[static_cast<std::size_t>(y) * width + x] = s;
            }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double s = 0;
                for (int k = -reach; k <= reach; ++k) s += kernel[k + reach] * at(pass, x, y + k);
                level[static_cast<std::size_t>(y) * width + x] = s;
            }
    }
    std::vector<std::uint8_t> image(level.size());
    for (std::size_t i = 0; i < level.size(); ++i) image[i] = static_cast<std::uint8_t>(std::lround(level[i]));
    return image;
}

// Whether (x, y) lies inside the convex polygon `corners` (either winding).
inline bool InsideConvex(const std::vector<Point2> &corners, double x, double y) {
    int sign = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Point2 a = corners[i], b = corners[(i + 1) % corners.size()];
        const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        if (s != 0) {
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
    }
    return true;
}

// The corners of a rectangle of `length` x `breadth` centred at (cx, cy)
// with its long sides at `degrees` to the x axis.
inline std::vector<Point2> Rectangle(double cx, double cy, double length, double breadth, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180, ux = std::cos(a), uy = std::sin(a);
    const double hx = 0.5 * length, hy = 0.5 * breadth;
    return {{cx - hx * ux + hy * uy, cy - hx * uy - hy * ux},
            {cx + hx * ux + hy * uy, cy + hx * uy - hy * ux},
            {cx + hx * ux - hy * uy, cy + hx * uy + hy * ux},
            {cx - hx * ux - hy * uy, cy - hx * uy + hy * ux}};
}

}  // namespace extraseg::testing

#endif
