#include "segments/segment_join.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// A piece's length and unit direction, kept beside the pieces so that the
// join reads them without touching the pieces themselves.
struct Heading {
    double length, ux, uy;
    std::size_t seen;  // == round: tried in this round already
    bool alive;
};

Heading HeadingOf(const Piece &p) {
    const double l = p.Length();
    // A piece of no length is never joined; its direction is not read.
    if (l <= 0) return Heading{l, 0, 0, 0, p.alive};
    return Heading{l, (p.x2 - p.x1) / l, (p.y2 - p.y1) / l, 0, p.alive};
}

// Directions sorted into sectors of the circle, as the bits of a word: a
// cell keeps the sectors of the pieces it lists, so that a piece looking
// for others near its own direction passes over a cell that has none
// without reading its list. The sectors are cut on the diamond angle,
// which grows with the angle and needs no arc tangent.
constexpr int kSectors = 64;
constexpr std::uint64_t kEverySector = ~std::uint64_t{0};

// The diamond angle of (x, y), in [0, 4): 1 a quarter turn.
double DiamondAngle(double x, double y) {
    if (y >= 0) return x >= 0 ? y / (x + y) : 1 + -x / (-x + y);
    return x < 0 ? 2 + -y / (-x - y) : 3 + x / (x - y);
}

int SectorIndex(double x, double y) {
    return std::clamp(static_cast<int>(DiamondAngle(x, y) * (kSectors / 4)), 0, kSectors - 1);
}

std::uint64_t SectorOf(double ux, double uy) {
    // A direction of no length or of NaN is in every sector: the angle
    // alone decides about such a piece.
    if (!(ux * ux + uy * uy > 0.5)) return kEverySector;
    return std::uint64_t{1} << SectorIndex(ux, uy);
}

// The sectors of the directions within `reach` of (ux, uy), given as the
// cosine and sine of that angle (reach below a quarter turn).
std::uint64_t SectorsNear(double ux, double uy, double cosReach, double sinReach) {
    if (!(ux * ux + uy * uy > 0.5)) return kEverySector;
    // The two ends of the arc, turned either way.
    const int first = SectorIndex(ux * cosReach + uy * sinReach, uy * cosReach - ux * sinReach);
    const int last = SectorIndex(ux * cosReach - uy * sinReach, uy * cosReach + ux * sinReach);
    std::uint64_t sectors = 0;
    for (int k = first;; k = (k + 1) % kSectors) {
        sectors |= std::uint64_t{1} << k;
        if (k == last) break;
    }
    return sectors;
}

// Cells of a coarse grid that a piece passes through, for finding the
// pieces near another without looking at all of them. Each cell lists its
// pieces in index order in one flat array, each with a copy of the piece's
// direction: most pieces near another point elsewhere and are passed over
// on that copy alone.
class PieceGrid {
public:
    struct Entry {
        double ux, uy;  // the piece's unit direction (see Heading)
        std::uint32_t piece;
        std::uint32_t listing;  // its index into positions_
    };

    PieceGrid(const std::vector<Piece> &pieces, const std::vector<Heading> &headings, double cell)
        : cell_(cell), perCell_(PowerOfTwo(cell) ? 1 / cell : 0) {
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
        const std::size_t cellCount = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
        listed_.assign(cellCount, 0);
        near_.resize(cellCount + 1);  // and one for a box's last write, which need not count
        sectors_.assign(cellCount, 0);
        // The cells of every piece, then the cells' lists laid out one
        // after the other.
        std::vector<std::size_t> pieceCells;
        pieceCells.reserve(4 * pieces.size());
        pieceStart_.assign(pieces.size() + 1, 0);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            CellsOf(pieces[i], pieceCells);
            pieceStart_[i + 1] = pieceCells.size();
        }
        cellStart_.assign(cellCount + 1, 0);
        for (std::size_t c : pieceCells) ++cellStart_[c + 1];
        for (std::size_t c = 0; c < cellCount; ++c) cellStart_[c + 1] += cellStart_[c];
        cellEnd_.assign(cellStart_.begin() + 1, cellStart_.end());
        entries_.resize(pieceCells.size());
        cellOfListing_ = pieceCells;
        positions_.resize(pieceCells.size());
        std::vector<std::size_t> fill(cellStart_.begin(), cellStart_.end() - 1);
        pieceSector_.resize(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::uint64_t sector = pieceSector_[i] = SectorOf(headings[i].ux, headings[i].uy);
            for (std::size_t k = pieceStart_[i]; k < pieceStart_[i + 1]; ++k) {
                const std::size_t at = fill[pieceCells[k]]++;
                entries_[at] = Entry{headings[i].ux, headings[i].uy, static_cast<std::uint32_t>(i),
                                     static_cast<std::uint32_t>(k)};
                positions_[k] = at;
                sectors_[pieceCells[k]] |= sector;
            }
        }
    }

    // The cells along a piece, without repeats, added to `out`: those of
    // the steps of AddAlong. The steps' cells move one way in each
    // coordinate (the step's point does, and so do its truncated and
    // clamped cell), so a cell met before is the last step's, and no cell
    // needs a mark.
    void CellsOf(const Piece &p, std::vector<std::size_t> &out) const {
        const double length = p.Length();
        const int steps = static_cast<int>(InCells(length) * 2) + 1;
        // Without a branch on whether the cell is new (a coin toss).
        std::size_t count = out.size();
        out.resize(count + static_cast<std::size_t>(steps) + 1);
        std::size_t *list = out.data();
        std::size_t last = ~std::size_t{0};
        for (int s = 0; s <= steps; ++s) {
            const double f = static_cast<double>(s) / steps;
            const std::size_t c =
                static_cast<std::size_t>(Row(p.y1 + f * (p.y2 - p.y1))) * static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(Column(p.x1 + f * (p.x2 - p.x1)));
            list[count] = c;
            count += c != last;
            last = c;
        }
        out.resize(count);
    }

    // The cells where a piece may meet another: along it, a cell around
    // (for pieces overlapping it), and within `endReach` of its two ends
    // (for pieces across a gap).
    // They are left in Near(), each once, and counted: one buffer with room
    // for every cell, written without a check of its size or the clearing
    // of a vector's resize.
    std::size_t CellsNear(const Piece &p, double endReach) {
        ++stamp_;
        std::size_t count = AddAlong(p, 1);
        for (auto [x, y] : {std::pair<double, double>{p.x1, p.y1}, {p.x2, p.y2}})
            count = AddBox(Column(x - endReach), Row(y - endReach), Column(x + endReach), Row(y + endReach), count);
        return count;
    }
    const std::size_t *Near() const { return near_.data(); }

    // The entries of cell c are entries()[CellBegin(c) .. CellEnd(c)).
    std::size_t LongestList() const {
        std::size_t longest = 0;
        for (std::size_t c = 0; c + 1 < cellStart_.size(); ++c)
            longest = std::max(longest, cellStart_[c + 1] - cellStart_[c]);
        return longest;
    }
    const Entry *entries() const { return entries_.data(); }
    std::size_t CellBegin(std::size_t c) const { return cellStart_[c]; }
    std::size_t CellEnd(std::size_t c) const { return cellEnd_[c]; }

    // A piece's direction changed: so do the copies in its cells (it stays
    // listed where it was first).
    // (A cell keeps the old sector too: its sectors may be more than
    // those of its pieces, never fewer.)
    void SetDirection(std::size_t piece, double ux, double uy) {
        const std::uint64_t sector = pieceSector_[piece] = SectorOf(ux, uy);
        for (std::size_t k = pieceStart_[piece]; k < pieceStart_[piece + 1]; ++k) {
            entries_[positions_[k]].ux = ux;
            entries_[positions_[k]].uy = uy;
            sectors_[cellOfListing_[k]] |= sector;
        }
    }

    // The sectors of the directions of the pieces cell c lists.
    std::uint64_t Sectors(std::size_t c) const { return sectors_[c]; }

    // A piece joined into another is no longer listed: the pieces after it
    // in its cells move up, in order, and the cells' sectors become those
    // of the pieces left, but for `grown`'s (the piece being grown, never
    // a candidate of its own; its new direction is set in its cells once
    // it is done). The join passes over fewer pieces and cells. Only
    // between rounds: within one, listings stay where they are.
    void Unlist(std::size_t piece, std::size_t grown) {
        for (std::size_t k = pieceStart_[piece]; k < pieceStart_[piece + 1]; ++k) {
            const std::size_t c = cellOfListing_[k], end = --cellEnd_[c];
            for (std::size_t at = positions_[k]; at < end; ++at) {
                entries_[at] = entries_[at + 1];
                positions_[entries_[at].listing] = at;
            }
            std::uint64_t sectors = 0;
            for (std::size_t at = cellStart_[c]; at < end; ++at)
                sectors |= entries_[at].piece != grown ? pieceSector_[entries_[at].piece] : 0;
            sectors_[c] = sectors;
        }
    }

private:
    // The steps' cells first, each once (the steps are half a cell: most
    // cells come twice in a row, a coin toss for a branch), then their
    // boxes. The cells move one way in each coordinate (the step's point
    // does, and so do its truncated and clamped cell), so a box meets the
    // earlier boxes only where it meets the last one (intervals whose ends
    // move one way: what the m-th and the n-th share, the ones between
    // hold too). Of each box only the cells outside the last are new, row
    // by row as a box lists them, and no cell needs its mark read.
    std::size_t AddAlong(const Piece &p, int reach) {
        std::size_t *out = near_.data();
        std::size_t added = 0;
        const double length = p.Length();
        const int steps = static_cast<int>(InCells(length) * 2) + 1;
        const std::size_t stepCount = static_cast<std::size_t>(steps) + 1;
        if (stepCells_.size() < stepCount) stepCells_.resize(stepCount);
        std::pair<int, int> *cellsOfSteps = stepCells_.data();
        int lastX = -1, lastY = -1;
        std::size_t count = 0;
        for (int s = 0; s <= steps; ++s) {
            const double f = static_cast<double>(s) / steps;
            const int cx = Column(p.x1 + f * (p.x2 - p.x1)), cy = Row(p.y1 + f * (p.y2 - p.y1));
            cellsOfSteps[count] = {cx, cy};
            count += (cx != lastX) | (cy != lastY);
            lastX = cx;
            lastY = cy;
        }
        int lastX0 = 0, lastX1 = -1, lastY0 = 0, lastY1 = -1;  // the last box, empty at first
        for (std::size_t n = 0; n < count; ++n) {
            const auto [cx, cy] = cellsOfSteps[n];
            const int x0 = std::max(0, cx - reach), y0 = std::max(0, cy - reach);
            const int x1 = std::min(columns_ - 1, cx + reach), y1 = std::min(rows_ - 1, cy + reach);
            // In the rows the last box has too, the columns left and right of its own.
            const int leftEnd = std::min(x1, lastX0 - 1), rightBegin = std::max(x0, lastX1 + 1);
            for (int y = y0; y <= y1; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_);
                if (y < lastY0 || y > lastY1) {
                    for (int x = x0; x <= x1; ++x) out[added++] = Add(row + static_cast<std::size_t>(x));
                } else {
                    for (int x = x0; x <= leftEnd; ++x) out[added++] = Add(row + static_cast<std::size_t>(x));
                    for (int x = rightBegin; x <= x1; ++x) out[added++] = Add(row + static_cast<std::size_t>(x));
                }
            }
            lastX0 = x0;
            lastX1 = x1;
            lastY0 = y0;
            lastY1 = y1;
        }
        return added;
    }

    // A cell known to be new to this call's list.
    std::size_t Add(std::size_t c) {
        listed_[c] = stamp_;
        return c;
    }

    // Without branching on whether a cell is new: that is a coin toss
    // along a piece, whose boxes overlap.
    std::size_t AddBox(int x0, int y0, int x1, int y1, std::size_t count) {
        if (x1 < x0 || y1 < y0) return count;
        std::size_t *list = near_.data();
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::size_t c = static_cast<std::size_t>(y) * columns_ + x;
                list[count] = c;
                count += listed_[c] != stamp_;
                listed_[c] = stamp_;
            }
        return count;
    }

    int Column(double x) const { return std::clamp(static_cast<int>(InCells(x - originX_)), 0, columns_ - 1); }
    int Row(double y) const { return std::clamp(static_cast<int>(InCells(y - originY_)), 0, rows_ - 1); }

    // A distance in cells: for a cell of a power of two pixels (16 at the
    // defaults) a product, as exact as the quotient and several times
    // cheaper.
    double InCells(double d) const { return perCell_ != 0 ? d * perCell_ : d / cell_; }
    static bool PowerOfTwo(double x) {
        int exponent;
        return std::frexp(x, &exponent) == 0.5 && exponent > -1000 && exponent < 1000;
    }

    double cell_;
    double perCell_;  // 1 / cell_ when that is exact, else 0
    double originX_ = 0, originY_ = 0;
    int columns_ = 1, rows_ = 1;
    std::vector<std::size_t> cellStart_;   // cell c's entries begin at cellStart_[c]
    std::vector<std::size_t> cellEnd_;     // and end before cellEnd_[c]
    std::vector<Entry> entries_;
    std::vector<std::size_t> pieceStart_;  // piece i's entries are positions_[pieceStart_[i] ..]
    std::vector<std::size_t> positions_;
    std::vector<std::size_t> cellOfListing_;  // the cell of positions_[k]
    std::vector<std::uint64_t> sectors_;
    std::vector<std::uint64_t> pieceSector_;  // the sector of each piece's direction (as its entries hold it)
    std::vector<std::size_t> listed_;  // listed_[c] == stamp_: c is in this call's list
    std::vector<std::size_t> near_;  // CellsNear's cells
    std::vector<std::pair<int, int>> stepCells_;  // room for AddAlong
    std::size_t stamp_ = 0;
};

// Joins b into a when they lie on one line, face the same way and leave at
// most the gap between them; returns whether it did. The headings are those
// of a and b, whose lengths are above 0 and whose directions are no further
// apart than the angle allows.
bool TryJoin(Piece &a, const Heading &ha, const Piece &b, const Heading &hb, const JoinTolerances &tol) {
    const double la = ha.length, lb = hb.length;
    const double ax = ha.ux, ay = ha.uy;
    const double bx = hb.ux, by = hb.uy;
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
    std::vector<Heading> headings(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) headings[i] = HeadingOf(pieces[i]);
    // Longest first, pieces of one length in index order. Lengths are
    // never below 0 (nor -0), and the bits of such doubles, read as
    // integers, order as the doubles do: a radix sort of the bits turned
    // over, whose passes keep the order of equal digits, gives the stable
    // sort's order without comparisons, a byte a pass (a pass whose byte
    // all share is left out). A length of NaN (never one of a piece of
    // pixels) orders nothing: the stable sort keeps to its own.
    std::vector<std::size_t> order(pieces.size());
    bool numbers = true;
    for (const Heading &h : headings) numbers = numbers && h.length >= 0 && !std::signbit(h.length);
    if (numbers) {
        const std::size_t n = pieces.size();
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(n), sorted(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, &headings[i].length, sizeof bits);
            keys[i] = {~bits, static_cast<std::uint32_t>(i)};
        }
        for (int shift = 0; shift < 64; shift += 8) {
            std::size_t start[257] = {};
            for (const auto &k : keys) ++start[((k.first >> shift) & 0xff) + 1];
            if (*std::max_element(start + 1, start + 257) == n) continue;
            for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
            for (const auto &k : keys) sorted[start[(k.first >> shift) & 0xff]++] = k;
            keys.swap(sorted);
        }
        for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].second;
    } else {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t i, std::size_t j) { return headings[i].length > headings[j].length; });
    }
    // Cells larger than the distance, so that the ring of cells along a
    // piece holds every piece overlapping it; gaps are looked up around
    // the ends.
    PieceGrid grid(pieces, headings, std::max(16.0, 2 * tolerances.distance));
    const PieceGrid::Entry *entries = grid.entries();
    const double endReach = tolerances.gap + tolerances.distance;
    const double cosAngle = tolerances.cosAngle;
    std::vector<std::size_t> chosen, passing(grid.LongestList());
    // A grown piece starts a new round, since it may now reach pieces it
    // was refused. Within a round each piece is tried once, at its first
    // listing. One pointing elsewhere is passed over unmarked: while the
    // grown piece stays as it is, its later listings are passed over too.
    // Once it grows, everything listed before counts as tried.
    // The sectors asked for reach a hundredth of a radian beyond the angle
    // on either side, so that rounding cannot leave out a piece that
    // passes it; past a quarter turn every sector is asked for.
    const double reach = std::acos(std::clamp(cosAngle, -1.0, 1.0)) + 0.01;
    const bool everySector = !(reach < 1.5);
    const double cosReach = std::cos(reach), sinReach = std::sin(reach);
    auto sectorsOf = [&](double x, double y) {
        return everySector ? kEverySector : SectorsNear(x, y, cosReach, sinReach);
    };
    std::size_t round = 0;
    std::vector<std::uint32_t> joinedInto;  // the pieces joined into the one being grown, this round
    for (std::size_t i : order) {
        if (!headings[i].alive) continue;
        bool changed = false;
        joinedInto.clear();
        for (bool grew = true; grew;) {
            grew = false;
            // The pieces joined in the last round leave the cells before
            // the next: along the grown piece most of its cells list
            // nothing else, and are passed over on their sectors.
            for (std::uint32_t j : joinedInto) grid.Unlist(j, i);
            joinedInto.clear();
            ++round;
            // A piece of no length joins nothing.
            if (headings[i].length <= 0) break;
            const std::size_t cellCount = grid.CellsNear(pieces[i], endReach);
            const std::size_t *cells = grid.Near();
            if (chosen.size() < cellCount) chosen.resize(cellCount);
            if (cellCount == 0) break;
            std::size_t markCell = 0, markAt = grid.CellBegin(cells[0]);
            double ux = headings[i].ux, uy = headings[i].uy;
            std::uint64_t sectors = sectorsOf(ux, uy);
            // The cells from cells[next] on are looked at (the first from
            // listing `from` on); a join ends the pass, and the next one
            // goes on from there with the grown piece's direction. Cells and
            // listings are chosen without branching: each choice is a coin
            // toss.
            std::size_t next = 0, from = markAt;
            while (next < cellCount) {
                std::size_t chosenCount = 0;
                for (std::size_t k = next; k < cellCount; ++k) {
                    chosen[chosenCount] = k;
                    chosenCount += (grid.Sectors(cells[k]) & sectors) != 0;
                }
                const std::size_t start = next;
                next = cellCount;
                for (std::size_t n = 0; n < chosenCount; ++n) {
                    const std::size_t k = chosen[n];
                    const std::size_t end = grid.CellEnd(cells[k]);
                    std::size_t passingCount = 0;
                    for (std::size_t at = k == start ? from : grid.CellBegin(cells[k]); at < end; ++at) {
                        passing[passingCount] = at;
                        // The grown piece itself, listed all along it, is left out here too.
                        passingCount += !(ux * entries[at].ux + uy * entries[at].uy < cosAngle) &
                                        (entries[at].piece != i);
                    }
                    // Of those, the ones alive and not tried yet, again
                    // without branching: a cell lists a piece once, so
                    // that none of them is tried or joined before another
                    // of them is chosen, and the pass ends at a join.
                    std::size_t tryCount = 0;
                    for (std::size_t q = 0; q < passingCount; ++q) {
                        const Heading &hj = headings[entries[passing[q]].piece];
                        passing[tryCount] = passing[q];
                        tryCount += hj.alive & (hj.seen != round);
                    }
                    bool joined = false;
                    for (std::size_t q = 0; q < tryCount && !joined; ++q) {
                        const std::size_t at = passing[q];
                        const Heading &hi = headings[i];
                        const std::uint32_t j = entries[at].piece;
                        Heading &hj = headings[j];
                        hj.seen = round;
                        if (hj.length <= 0 || !TryJoin(pieces[i], hi, pieces[j], hj, tolerances)) continue;
                        pieces[j].alive = false;
                        hj.alive = false;
                        joinedInto.push_back(j);
                        const std::size_t seen = headings[i].seen;
                        headings[i] = HeadingOf(pieces[i]);
                        headings[i].seen = seen;
                        ux = headings[i].ux;
                        uy = headings[i].uy;
                        sectors = sectorsOf(ux, uy);
                        grew = changed = true;
                        // Everything listed before counts as tried.
                        for (; markCell <= k; ++markCell) {
                            const std::size_t stop = markCell == k ? at : grid.CellEnd(cells[markCell]);
                            for (; markAt < stop; ++markAt) headings[entries[markAt].piece].seen = round;
                            if (markCell < k) markAt = grid.CellBegin(cells[markCell + 1]);
                        }
                        markCell = k;
                        markAt = at + 1;
                        next = k;
                        from = at + 1;
                        joined = true;
                    }
                    if (joined) break;
                }
            }
        }
        for (std::uint32_t j : joinedInto) grid.Unlist(j, i);
        if (changed) grid.SetDirection(i, headings[i].ux, headings[i].uy);
    }
}

}  // namespace extraseg::internal
