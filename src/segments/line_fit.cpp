#include "segments/line_fit.h"

#include <cmath>
#include <utility>

namespace extraseg::internal {

void LineMoments::Add(const LineMoments &o) {
    if (!o.hasOrigin) return;
    if (!hasOrigin) {
        *this = o;
        return;
    }
    // Move o's sums to this origin: x' = x + s, y' = y + t.
    const double s = o.originX - originX, t = o.originY - originY;
    w += o.w;
    wx += o.wx + s * o.w;
    wy += o.wy + t * o.w;
    wxx += o.wxx + 2 * s * o.wx + s * s * o.w;
    wxy += o.wxy + s * o.wy + t * o.wx + s * t * o.w;
    wyy += o.wyy + 2 * t * o.wy + t * t * o.w;
}

FittedLine FitLine(const LineMoments &m) {
    FittedLine line{m.originX, m.originY, 1, 0, 0};
    if (m.w <= 0) return line;
    const double mx = m.wx / m.w, my = m.wy / m.w;
    const double sxx = m.wxx / m.w - mx * mx, sxy = m.wxy / m.w - mx * my, syy = m.wyy / m.w - my * my;
    // The direction of the largest spread: the principal axis.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    line.cx = m.originX + mx;
    line.cy = m.originY + my;
    line.dx = std::cos(angle);
    line.dy = std::sin(angle);
    const double across = sxx * line.dy * line.dy - 2 * sxy * line.dx * line.dy + syy * line.dx * line.dx;
    line.rms = across > 0 ? std::sqrt(across) : 0;
    return line;
}

void SplitAtBends(const std::vector<CrackPoint> &points, std::size_t first, std::size_t last, float tolerance,
                  std::vector<std::pair<std::size_t, std::size_t>> &pieces,
                  std::vector<std::pair<std::size_t, std::size_t>> &stack) {
    // An explicit stack of ranges still to look at, last piece on top, so
    // that pieces come out in order and a long path needs no deep recursion.
    stack.assign(1, {first, last});
    const std::size_t before = pieces.size();
    const double limit = static_cast<double>(tolerance) * tolerance;
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        const double ax = points[a].x, ay = points[a].y;
        const double ex = points[b].x - ax, ey = points[b].y - ay;
        const double chord = ex * ex + ey * ey;
        std::size_t furthest = a;
        double worst = 0;
        for (std::size_t i = a + 1; i < b; ++i) {
            const double px = points[i].x - ax, py = points[i].y - ay;
            double d;
            if (chord > 0) {
                const double cross = px * ey - py * ex;
                d = cross * cross / chord;
            } else {
                d = px * px + py * py;
            }
            if (d > worst) {
                worst = d;
                furthest = i;
            }
        }
        if (worst > limit && furthest > a && furthest < b) {
            stack.emplace_back(furthest, b);
            stack.emplace_back(a, furthest);
        } else {
            pieces.emplace_back(a, b + 1);
        }
    }
    // Neighbouring pieces met at the point they were split at; it goes to
    // the first of them, so that no crack counts twice.
    for (std::size_t i = before + 1; i < pieces.size(); ++i)
        if (pieces[i].first < pieces[i - 1].second) pieces[i].first = pieces[i - 1].second;
}

}  // namespace extraseg::internal
