// The join of straight pieces against the join written plainly: a grid
// whose cells list their pieces, the longest piece first, every piece near
// it tried once per round at its first listing, a round more after each
// join. The library's join keeps copies of the pieces' directions, passes
// over cells and pieces that point elsewhere and marks what it passed over
// only when a piece grows; whatever it skips, the joins, their order and so
// every bit of the result must be those of the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "segments/segment_join.h"

namespace extraseg::internal {
namespace {

// The plain join.
bool PlainTryJoin(Piece &a, const Piece &b, const JoinTolerances &tol) {
    const double la = a.Length(), lb = b.Length();
    if (la <= 0 || lb <= 0) return false;
    const double ax = (a.x2 - a.x1) / la, ay = (a.y2 - a.y1) / la;
    const double bx = (b.x2 - b.x1) / lb, by = (b.y2 - b.y1) / lb;
    if (ax * bx + ay * by < tol.cosAngle) return false;
    const Piece &longer = la >= lb ? a : b;
    const Piece &shorter = la >= lb ? b : a;
    const double lx = la >= lb ? ax : bx, ly = la >= lb ? ay : by;
    auto across = [&](double x, double y) { return std::fabs((x - longer.x1) * ly - (y - longer.y1) * lx); };
    if (across(shorter.x1, shorter.y1) > tol.distance || across(shorter.x2, shorter.y2) > tol.distance)
        return false;
    const double t1 = (shorter.x1 - longer.x1) * lx + (shorter.y1 - longer.y1) * ly;
    const double t2 = (shorter.x2 - longer.x1) * lx + (shorter.y2 - longer.y1) * ly;
    const double gap = std::max(std::min(t1, t2) - std::max(la, lb), -std::max(t1, t2));
    if (gap > tol.gap) return false;
    LineMoments joint = a.moments;
    joint.Add(b.moments);
    const FittedLine line = FitLine(joint);
    const double xs[4] = {a.x1, a.x2, b.x1, b.x2}, ys[4] = {a.y1, a.y2, b.y1, b.y2};
    for (int k = 0; k < 4; ++k)
        if (std::fabs(line.Across(xs[k], ys[k])) > tol.distance) return false;
    a.moments = joint;
    a.line = line;
    a.SetEnds(xs, ys, 4);
    if ((a.x2 - a.x1) * ax + (a.y2 - a.y1) * ay < 0) {
        std::swap(a.x1, a.x2);
        std::swap(a.y1, a.y2);
    }
    a.brightSum += b.brightSum;
    a.darkSum += b.darkSum;
    a.cracks += b.cracks;
    return true;
}

void PlainJoin(std::vector<Piece> &pieces, const JoinTolerances &tol) {
    if (pieces.size() < 2) return;
    const double cell = std::max(16.0, 2 * tol.distance);
    double minX = pieces[0].x1, maxX = minX, minY = pieces[0].y1, maxY = minY;
    for (const Piece &p : pieces) {
        minX = std::min({minX, p.x1, p.x2});
        maxX = std::max({maxX, p.x1, p.x2});
        minY = std::min({minY, p.y1, p.y2});
        maxY = std::max({maxY, p.y1, p.y2});
    }
    const int columns = static_cast<int>((maxX - minX) / cell) + 1, rows = static_cast<int>((maxY - minY) / cell) + 1;
    auto column = [&](double x) { return std::clamp(static_cast<int>((x - minX) / cell), 0, columns - 1); };
    auto row = [&](double y) { return std::clamp(static_cast<int>((y - minY) / cell), 0, rows - 1); };
    // The cells along a piece (and `reach` around), then boxes around its ends, each cell once.
    auto near = [&](const Piece &p, int reach, double endReach) {
        std::vector<int> out;
        auto add = [&](int x0, int y0, int x1, int y1) {
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (std::find(out.begin(), out.end(), y * columns + x) == out.end()) out.push_back(y * columns + x);
        };
        const int steps = static_cast<int>(p.Length() / (0.5 * cell)) + 1;
        for (int s = 0; s <= steps; ++s) {
            const double f = static_cast<double>(s) / steps;
            const int cx = column(p.x1 + f * (p.x2 - p.x1)), cy = row(p.y1 + f * (p.y2 - p.y1));
            add(std::max(0, cx - reach), std::max(0, cy - reach), std::min(columns - 1, cx + reach),
                std::min(rows - 1, cy + reach));
        }
        if (endReach >= 0)
            for (auto [x, y] : {std::pair<double, double>{p.x1, p.y1}, {p.x2, p.y2}})
                add(column(x - endReach), row(y - endReach), column(x + endReach), row(y + endReach));
        return out;
    };
    std::vector<std::vector<std::size_t>> cells(static_cast<std::size_t>(columns) * rows);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (int c : near(pieces[i], 0, -1)) cells[c].push_back(i);
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<double> lengths(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) lengths[i] = pieces[i].Length();
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return lengths[i] > lengths[j]; });
    for (std::size_t i : order) {
        if (!pieces[i].alive) continue;
        for (bool grew = true; grew;) {
            grew = false;
            std::vector<bool> tried(pieces.size(), false);
            for (int c : near(pieces[i], 1, tol.gap + tol.distance))
                for (std::size_t j : cells[c]) {
                    if (j == i || !pieces[j].alive || tried[j]) continue;
                    tried[j] = true;
                    if (PlainTryJoin(pieces[i], pieces[j], tol)) {
                        pieces[j].alive = false;
                        grew = true;
                    }
                }
        }
    }
}

Piece MakePiece(double x1, double y1, double x2, double y2, std::mt19937 &random) {
    // Points on the chord, a little off it, make the moments.
    std::normal_distribution<double> off(0.0, 0.3);
    Piece p;
    const int points = 5 + static_cast<int>(std::hypot(x2 - x1, y2 - y1));
    for (int k = 0; k < points; ++k) {
        const double f = static_cast<double>(k) / (points - 1);
        p.moments.Add(x1 + f * (x2 - x1) + off(random), y1 + f * (y2 - y1) + off(random), 1.0 + k % 3);
    }
    p.line = FitLine(p.moments);
    const double xs[2] = {x1, x2}, ys[2] = {y1, y2};
    p.SetEnds(xs, ys, 2);
    p.Orient(y2 - y1, x1 - x2);
    p.brightSum = 200.0 * points;
    p.darkSum = 50.0 * points;
    p.cracks = points;
    return p;
}

// Broken lines (pieces along a few lines with gaps and overlaps, some
// pieces reversed), pieces of no length, pieces twice, and clutter in
// every direction.
std::vector<Piece> Scene(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Piece> pieces;
    for (int line = 0; line < 30; ++line) {
        const double angle = unit(random) * 6.283185307179586, cx = 400 * unit(random), cy = 300 * unit(random);
        const double dx = std::cos(angle), dy = std::sin(angle);
        double t = -150 * unit(random);
        while (t < 150) {
            const double length = 4 + 60 * unit(random), drift = 1.5 * (unit(random) - 0.5);
            const double ax = cx + t * dx - drift * dy, ay = cy + t * dy + drift * dx;
            const double bx = cx + (t + length) * dx + drift * dy, by = cy + (t + length) * dy - drift * dx;
            if (unit(random) < 0.3)
                pieces.push_back(MakePiece(bx, by, ax, ay, random));
            else
                pieces.push_back(MakePiece(ax, ay, bx, by, random));
            t += length + 40 * unit(random) - 8;
        }
    }
    for (int k = 0; k < 400; ++k) {
        const double x = 400 * unit(random), y = 300 * unit(random), angle = unit(random) * 6.283185307179586;
        const double length = 3 + 30 * unit(random);
        pieces.push_back(MakePiece(x, y, x + length * std::cos(angle), y + length * std::sin(angle), random));
    }
    // Pieces traced twice, of one length to the last bit: the longest
    // first, and of those the first first.
    for (std::size_t k = 0, count = pieces.size(); k < count; k += 37) pieces.push_back(pieces[k]);
    Piece point = MakePiece(50, 50, 60, 50, random);
    point.x2 = point.x1;
    point.y2 = point.y1;
    pieces.push_back(point);
    std::shuffle(pieces.begin(), pieces.end(), random);
    return pieces;
}

// Whether the library's join left every piece as the plain join did, bit
// for bit; counts the pieces joined into others.
::testing::AssertionResult SameJoin(const std::vector<Piece> &plain, const std::vector<Piece> &library, int &joins) {
    if (plain.size() != library.size())
        return ::testing::AssertionFailure() << plain.size() << " pieces against " << library.size();
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const Piece &p = plain[i], &q = library[i];
        joins += !p.alive;
        if (p.alive != q.alive || p.x1 != q.x1 || p.y1 != q.y1 || p.x2 != q.x2 || p.y2 != q.y2 ||
            p.moments.w != q.moments.w || p.moments.wxy != q.moments.wxy || p.line.rms != q.line.rms ||
            p.brightSum != q.brightSum || p.cracks != q.cracks)
            return ::testing::AssertionFailure() << "piece " << i << ": alive " << p.alive << " / " << q.alive
                                                 << ", ends (" << p.x1 << ", " << p.y1 << ")-(" << p.x2 << ", "
                                                 << p.y2 << ") / (" << q.x1 << ", " << q.y1 << ")-(" << q.x2
                                                 << ", " << q.y2 << "), cracks " << p.cracks << " / " << q.cracks;
    }
    return ::testing::AssertionSuccess();
}

TEST(SegmentJoin, JoinsWhatThePlainJoinJoinsBitForBit) {
    const double degrees = 3.14159265358979323846 / 180;
    const struct {
        double gap, angle, distance;
    } settings[] = {{32, 10, 2}, {0, 10, 2}, {80, 25, 5}, {32, 0, 2}, {32, 90, 2}, {20, 45, 12}, {32, 10, 0},
                    {40, 25, 8}, {32, 15, 6}, {60, 8, 10}};
    int joins = 0;
    for (unsigned seed = 1; seed <= 12; ++seed)
        for (const auto &s : settings) {
            const JoinTolerances tol{s.gap, std::cos(s.angle * degrees), s.distance};
            std::vector<Piece> plain = Scene(seed), library = plain;
            PlainJoin(plain, tol);
            JoinPieces(library, tol);
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", gap " << s.gap << ", angle " << s.angle
                                            << ", distance " << s.distance);
            ASSERT_TRUE(SameJoin(plain, library, joins));
        }
    // The scenes must join plenty, or the comparison proves little.
    EXPECT_GT(joins, 1000);
}

// Grids of a cell or a row of cells, where the cells near a piece are every
// cell there is and its boxes meet cells listed already at every step.
TEST(SegmentJoin, JoinsWhatThePlainJoinJoinsOnGridsOfACellOrARow) {
    const struct {
        double width, height;  // of the scene's box, pixels
        int pieces;
    } scenes[] = {{10, 10, 12}, {15, 3, 20}, {60, 6, 30}, {3, 60, 30}};
    const JoinTolerances tolerances[] = {{32, std::cos(0.2), 2}, {4, std::cos(0.5), 1}, {0, std::cos(0.1), 0.5}};
    int joins = 0;
    for (unsigned seed = 1; seed <= 20; ++seed)
        for (const auto &scene : scenes)
            for (const JoinTolerances &tol : tolerances) {
                std::mt19937 random(seed);
                std::uniform_real_distribution<double> unit(0.0, 1.0);
                std::vector<Piece> plain;
                // Pieces along the box's long side, nearly on one line, and some across it.
                const bool wide = scene.width >= scene.height;
                for (int k = 0; k < scene.pieces; ++k) {
                    const double a = unit(random), b = unit(random), off = 0.3 * unit(random);
                    const bool across = k % 5 == 4;
                    double x1 = scene.width * a, y1 = scene.height * (0.5 + off / scene.height);
                    double x2 = scene.width * b, y2 = scene.height * 0.5;
                    if (across) std::swap(y2, x2);
                    if (!wide) {
                        std::swap(x1, y1);
                        std::swap(x2, y2);
                    }
                    plain.push_back(MakePiece(std::min(x1, scene.width), std::min(y1, scene.height),
                                              std::min(x2, scene.width), std::min(y2, scene.height), random));
                }
                std::vector<Piece> library = plain;
                PlainJoin(plain, tol);
                JoinPieces(library, tol);
                SCOPED_TRACE(::testing::Message() << "seed " << seed << ", scene " << scene.width << " x "
                                                << scene.height << ", gap " << tol.gap);
                ASSERT_TRUE(SameJoin(plain, library, joins));
            }
    EXPECT_GT(joins, 200);
}

}  // namespace
}  // namespace extraseg::internal
