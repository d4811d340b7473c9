#include "segments/segment_assembly.h"

#include <algorithm>
#include <cmath>

#include "segments/end_refinement.h"
#include "segments/significance.h"

namespace extraseg::internal {

bool SegmentParamsAreSound(const SegmentParams &p) {
    // Written so that NaN fails every test.
    return p.bendTolerance >= 0 && p.bendTolerance <= 1e6f && p.joinGap >= 0 && p.joinGap <= 1e6f &&
           p.joinAngle >= 0 && p.joinAngle <= 90 && p.joinDistance >= 0 && p.joinDistance <= 1e6f &&
           p.minCracks >= 1 && p.minLength >= 0 && p.minLength <= 1e9f &&
           p.minScore >= 0 && p.minScore <= 1e9f &&
           (p.pixelCentres == 0 || p.pixelCentres == 1) && p.noise >= 0 && p.noise <= 1e6f &&
           p.minSignificance >= 0 && p.minSignificance <= 1e9f;
}

SegmentAssembler::SegmentAssembler(const GreyPlane &image, const SegmentParams &params)
    : image_(image), params_(params) {}

bool SegmentAssembler::AddPath(int tracer, int xStart, int yStart, const std::uint8_t *codes, int length,
                               std::uint8_t leftBound, std::uint8_t rightBound) {
    if (codes == nullptr || length < 1 || (tracer != TRACE_UP_RIGHT && tracer != TRACE_UP_LEFT)) return false;
    ReportedPath path{tracer, xStart, yStart, leftBound > rightBound, codes_.size(), length};
    if (!PathLiesInside(path, codes, image_.width, image_.height)) return false;
    // The path stores the offset its codes begin at, not a pointer, because this insert may move
    // the buffer. If push_back then throws, the codes stay behind unreferenced and later offsets
    // remain right.
    codes_.insert(codes_.end(), codes, codes + length);
    paths_.push_back(path);
    return true;
}

void SegmentAssembler::AddPieces(double startX, double startY) {
    ranges_.clear();
    SplitAtBends(points_, 0, points_.size() - 1, params_.bendTolerance, ranges_, splitStack_);
    for (const auto &[a, b] : ranges_) {
        if (b - a < static_cast<std::size_t>(params_.minCracks)) continue;
        // A piece that runs mostly beside its edge's middle is a second
        // trace of an edge found better elsewhere; its flank cracks say
        // little about where the edge lies.
        // (Counted in the one pass that sums the piece: few are dropped.)
        std::size_t peaks = 0;
        Piece piece;
        double towardDarkX = 0, towardDarkY = 0;
        for (std::size_t i = a; i < b; ++i) {
            const CrackPoint &c = points_[i];
            peaks += c.peak;
            if (c.peak) piece.moments.Add(c.x, c.y, c.weight);
            piece.brightSum += c.brightLevel;
            piece.darkSum += c.darkLevel;
            towardDarkX += c.weight * c.normalX;
            towardDarkY += c.weight * c.normalY;
        }
        if (2 * peaks < b - a) continue;
        piece.cracks = static_cast<int>(b - a);
        piece.line = FitLine(piece.moments);
        // The piece reaches from the corner its first crack starts at to
        // the corner its last crack ends at.
        const double xs[2] = {a == 0 ? startX : points_[a - 1].cornerX, points_[b - 1].cornerX};
        const double ys[2] = {a == 0 ? startY : points_[a - 1].cornerY, points_[b - 1].cornerY};
        piece.SetEnds(xs, ys, 2);
        piece.Orient(towardDarkX, towardDarkY);
        pieces_.push_back(piece);
    }
}

void SegmentAssembler::Assemble() {
    segments_.clear();
    pieces_.clear();
    // Two bits a pixel, four pixels a byte: a quarter of the memory to clear
    // and to walk through.
    taken_.assign((static_cast<std::size_t>(image_.width) * static_cast<std::size_t>(image_.height) + 3) / 4, 0);
    // Longest paths first: their cracks are kept whole, and shorter paths
    // over the same cracks keep only what is new.
    // Paths of one length in the order they came: a counting sort by
    // length (a path climbs a row or moves a column at each crack, so no
    // path is longer than the image's width and height together), in the
    // stable sort's order.
    int longest = 0;
    for (const ReportedPath &path : paths_) longest = std::max(longest, path.length);
    std::vector<std::size_t> start(static_cast<std::size_t>(longest) + 2, 0), order(paths_.size());
    for (const ReportedPath &path : paths_) ++start[static_cast<std::size_t>(longest - path.length) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    for (std::size_t i = 0; i < paths_.size(); ++i)
        order[start[static_cast<std::size_t>(longest - paths_[i].length)]++] = i;
    const std::size_t least = static_cast<std::size_t>(params_.minCracks);
    const auto width = static_cast<std::uint32_t>(image_.width);
    for (std::size_t index : order) {
        const ReportedPath &path = paths_[index];
        const std::uint8_t *codes = codes_.data() + path.firstCode;
        const bool upLeft = path.tracer == TRACE_UP_LEFT;
        const int n = path.length;
        // Runs of cracks no longer path has, found while walking the path,
        // which places every crack on the way; only the runs are measured.
        int x, y;
        PathStartCorner(path, x, y);
        const bool leftBright = path.leftBright, sidewaysBright = SidewaysBright(path);
        if (places_.size() < static_cast<std::size_t>(n)) places_.resize(static_cast<std::size_t>(n));
        CrackPlace *places = places_.data();
        int runStart = -1, runX = 0, runY = 0;
        for (int k = 0; k <= n; ++k) {
            bool taken = true;  // past the last crack: the end of any run
            const int cornerX = x, cornerY = y;
            if (k < n) {
                CrackPlace &place = places[k];
                PlaceCrack(codes[k], upLeft, leftBright, sidewaysBright, width, x, y, place);
                taken = ((taken_[place.pixel >> 2] >> (2 * (place.pixel & 3))) & place.bit) != 0;
            }
            if (!taken) {
                if (runStart < 0) {
                    runStart = k;
                    runX = cornerX;
                    runY = cornerY;
                }
                continue;
            }
            if (runStart < 0) continue;
            const int length = k - runStart;
            if (static_cast<std::size_t>(length) >= least) {
                const CrackPlace *run = places + runStart;
                for (int i = 0; i < length; ++i)
                    taken_[run[i].pixel >> 2] |= static_cast<std::uint8_t>(run[i].bit << (2 * (run[i].pixel & 3)));
                points_.resize(static_cast<std::size_t>(length));
                MeasureCracks(run, static_cast<std::size_t>(length), image_, points_.data());
                AddPieces(runX, runY);
            }
            runStart = -1;
        }
    }
    const double pi = 3.14159265358979323846;
    JoinPieces(pieces_, JoinTolerances{params_.joinGap, std::cos(params_.joinAngle * pi / 180.0),
                                       params_.joinDistance});

    const double shift = params_.pixelCentres ? -0.5 : 0.0;
    for (Piece &p : pieces_) {
        if (!p.alive) continue;
        // Ends move by at most 3 px each, and the contrast stays: pieces
        // that could not reach the least length, score or significance even
        // so are not worth refining.
        constexpr double kReach = 3.0;
        const double reachable = p.Length() + 2 * kReach;
        const double contrast = (p.brightSum - p.darkSum) / p.cracks;
        if (reachable < params_.minLength || (params_.minScore > 0 && reachable * contrast / 255.0 < params_.minScore) ||
            !StandsOutOfNoise(reachable, contrast, params_))
            continue;
        RefineEnds(image_, p, kReach);
        const double length = p.Length();
        if (length < params_.minLength) continue;
        LineSegment s;
        s.x1 = static_cast<float>(p.x1 + shift);
        s.y1 = static_cast<float>(p.y1 + shift);
        s.x2 = static_cast<float>(p.x2 + shift);
        s.y2 = static_cast<float>(p.y2 + shift);
        s.length = static_cast<float>(length);
        s.leftLevel = static_cast<float>(p.brightSum / p.cracks);
        s.rightLevel = static_cast<float>(p.darkSum / p.cracks);
        s.residual = static_cast<float>(p.line.rms);
        s.score = static_cast<float>(length * (s.leftLevel - s.rightLevel) / 255.0);
        if (params_.minScore > 0 && s.score < params_.minScore) continue;
        if (!StandsOutOfNoise(length, s.leftLevel - s.rightLevel, params_)) continue;
        segments_.push_back(s);
    }
    std::stable_sort(segments_.begin(), segments_.end(),
                     [](const LineSegment &a, const LineSegment &b) { return a.score > b.score; });
    paths_.clear();
    codes_.clear();
}

}  // namespace extraseg::internal
