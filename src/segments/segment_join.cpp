#include "segments/segment_join.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

namespace extraseg::internal {

// Not std::hypot, which guards against overflows that pixel distances
// never reach and costs several times as much.
double Piece::Length() const { return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)); }

void Piece::SetEnds(const double *xs, const double *ys, int count) {
    double lo = line.Along(xs[0], ys[0]), hi = lo;
    for (int i = 1; i < count; ++i) {
        const double t = line.Along(xs[i], ys[i]);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    x1 = line.cx + lo * line.dx;
    y1 = line.cy + lo * line.dy;
    x2 = line.cx + hi * line.dx;
    y2 = line.cy + hi * line.dy;
}

void Piece::Orient(double towardDarkX, double towardDarkY) {
    // With y downwards the left of a direction (dx, dy) is (dy, -dx); it
    // must point away from the dark side.
    const double dx = x2 - x1, dy = y2 - y1;
    if (-dy * towardDarkX + dx * towardDarkY < 0) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
}

namespace {

// Cells of a coarse grid that a piece passes through, for finding the
// pieces near another without looking at all of them.
class PieceGrid {
public:
    PieceGrid(const std::vector<Piece> &pieces, double cell) : cell_(cell) {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        bool first = true;
        for (const Piece &p : pieces) {
            const double xs[2] = {p.x1, p.x2}, ys[2] = {p.y1, p.y2};
            for (int k = 0; k < 2; ++k) {
                if (first) {
                    minX = maxX = xs[k];
                    minY = maxY = ys[k];
                    first = false;
                }
                minX = std::min(minX, xs[k]);
                maxX = std::max(maxX, xs[k]);
                minY = std::min(minY, ys[k]);
                maxY = std::max(maxY, ys[k]);
            }
        }
        originX_ = minX;
        originY_ = minY;
        columns_ = static_cast<int>((maxX - minX) / cell_) + 1;
        rows_ = static_cast<int>((maxY - minY) / cell_) + 1;
        cells_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), {});
        listed_.assign(cells_.size(), 0);
        std::vector<std::size_t> visited;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            visited.clear();
            CellsAlong(pieces[i], 0, visited);
            for (std::size_t c : visited) cells_[c].push_back(static_cast<std::uint32_t>(i));
        }
    }

    // The cells along a piece, and `reach` cells around each, without
    // repeats (a new list: those of an earlier call may come again).
    void CellsAlong(const Piece &p, int reach, std::vector<std::size_t> &out) {
        ++stamp_;
        AddAlong(p, reach, out);
    }

    // The cells where a piece may meet another: along it, a cell around
    // (for pieces overlapping it), and within `endReach` of its two ends
    // (for pieces across a gap).
    void CellsNear(const Piece &p, double endReach, std::vector<std::size_t> &out) {
        ++stamp_;
        AddAlong(p, 1, out);
        for (auto [x, y] : {std::pair<double, double>{p.x1, p.y1}, {p.x2, p.y2}})
            AddBox(Column(x - endReach), Row(y - endReach), Column(x + endReach), Row(y + endReach), out);
    }

    const std::vector<std::uint32_t> &Cell(std::size_t c) const { return cells_[c]; }

private:
    void AddAlong(const Piece &p, int reach, std::vector<std::size_t> &out) {
        const double length = p.Length();
        const int steps = static_cast<int>(length / (0.5 * cell_)) + 1;
        for (int s = 0; s <= steps; ++s) {
            const double f = static_cast<double>(s) / steps;
            const int cx = Column(p.x1 + f * (p.x2 - p.x1)), cy = Row(p.y1 + f * (p.y2 - p.y1));
            AddBox(std::max(0, cx - reach), std::max(0, cy - reach), std::min(columns_ - 1, cx + reach),
                   std::min(rows_ - 1, cy + reach), out);
        }
    }

    void AddBox(int x0, int y0, int x1, int y1, std::vector<std::size_t> &out) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::size_t c = static_cast<std::size_t>(y) * columns_ + x;
                if (listed_[c] != stamp_) {
                    listed_[c] = stamp_;
                    out.push_back(c);
                }
            }
    }

    int Column(double x) const { return std::clamp(static_cast<int>((x - originX_) / cell_), 0, columns_ - 1); }
    int Row(double y) const { return std::clamp(static_cast<int>((y - originY_) / cell_), 0, rows_ - 1); }

    double cell_;
    double originX_ = 0, originY_ = 0;
    int columns_ = 1, rows_ = 1;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<std::size_t> listed_;  // listed_[c] == stamp_: c is in this call's list
    std::size_t stamp_ = 0;
};

// Joins b into a when they lie on one line, face the same way and leave at
// most the gap between them; returns whether it did.
bool TryJoin(Piece &a, const Piece &b, const JoinTolerances &tol) {
    const double la = a.Length(), lb = b.Length();
    if (la <= 0 || lb <= 0) return false;
    const double ax = (a.x2 - a.x1) / la, ay = (a.y2 - a.y1) / la;
    const double bx = (b.x2 - b.x1) / lb, by = (b.y2 - b.y1) / lb;
    if (ax * bx + ay * by < tol.cosAngle) return false;
    // The shorter's ends near the longer's line.
    const Piece &longer = la >= lb ? a : b;
    const Piece &shorter = la >= lb ? b : a;
    const double lx = la >= lb ? ax : bx, ly = la >= lb ? ay : by;
    auto across = [&](double x, double y) { return std::fabs((x - longer.x1) * ly - (y - longer.y1) * lx); };
    if (across(shorter.x1, shorter.y1) > tol.distance || across(shorter.x2, shorter.y2) > tol.distance)
        return false;
    const double t1 = (shorter.x1 - longer.x1) * lx + (shorter.y1 - longer.y1) * ly;
    const double t2 = (shorter.x2 - longer.x1) * lx + (shorter.y2 - longer.y1) * ly;
    const double lengthLonger = std::max(la, lb);
    const double gap = std::max(std::min(t1, t2) - lengthLonger, -std::max(t1, t2));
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
    // Keep a's polarity: its old direction is that of the bright side left.
    if ((a.x2 - a.x1) * ax + (a.y2 - a.y1) * ay < 0) {
        std::swap(a.x1, a.x2);
        std::swap(a.y1, a.y2);
    }
    a.brightSum += b.brightSum;
    a.darkSum += b.darkSum;
    a.cracks += b.cracks;
    return true;
}

}  // namespace

void JoinPieces(std::vector<Piece> &pieces, const JoinTolerances &tolerances) {
    if (pieces.size() < 2) return;
    std::vector<double> lengths(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) lengths[i] = pieces[i].Length();
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return lengths[i] > lengths[j]; });
    // Cells larger than the distance, so that the ring of cells along a
    // piece holds every piece overlapping it; gaps are looked up around
    // the ends.
    PieceGrid grid(pieces, std::max(16.0, 2 * tolerances.distance));
    const double endReach = tolerances.gap + tolerances.distance;
    std::vector<std::size_t> cells;
    // seen[j] == round: j was tried in this round already. A grown piece
    // starts a new round, since it may now reach pieces it was refused.
    std::vector<std::size_t> seen(pieces.size(), 0);
    std::size_t round = 0;
    for (std::size_t i : order) {
        if (!pieces[i].alive) continue;
        for (bool grew = true; grew;) {
            grew = false;
            ++round;
            cells.clear();
            grid.CellsNear(pieces[i], endReach, cells);
            for (std::size_t c : cells)
                for (std::uint32_t j : grid.Cell(c)) {
                    if (j == i || !pieces[j].alive || seen[j] == round) continue;
                    seen[j] = round;
                    if (TryJoin(pieces[i], pieces[j], tolerances)) {
                        pieces[j].alive = false;
                        grew = true;
                    }
                }
        }
    }
}

}  // namespace extraseg::internal
