// The assembly of line segments out of the paths of one scan: cracks
// already taken by a longer path are dropped (an edge traced by both
// tracers, or shared by sibling branches of a curve walk, counts once),
// what is left is split where it bends, fitted, and joined across gaps.
#ifndef EXTRASEG_SRC_SEGMENTS_SEGMENT_ASSEMBLY_H
#define EXTRASEG_SRC_SEGMENTS_SEGMENT_ASSEMBLY_H

#include <cstdint>
#include <vector>

#include "extraseg.h"
#include "segments/crack_points.h"
#include "segments/segment_join.h"

namespace extraseg::internal {

// False for settings that cannot be used (negative, NaN, out of range).
bool SegmentParamsAreSound(const SegmentParams &params);

class SegmentAssembler {
public:
    SegmentAssembler(const GreyPlane &image, const SegmentParams &params);

    // False, adding nothing, for a path that is not one a scan of the
    // image could report. May throw std::bad_alloc.
    bool AddPath(int tracer, int xStart, int yStart, const std::uint8_t *codes, int length, std::uint8_t leftBound,
                 std::uint8_t rightBound);

    // Makes the segments of the paths added so far and forgets the paths.
    // May throw std::bad_alloc.
    void Assemble();

    const std::vector<LineSegment> &Segments() const { return segments_; }

    int failedPaths = 0;  // paths a collecting callback could not add

private:
    // Fits pieces of the cracks in points_, the first of which starts at
    // the corner (startX, startY).
    void AddPieces(double startX, double startY);

    GreyPlane image_;
    SegmentParams params_;
    std::vector<ReportedPath> paths_;
    std::vector<std::uint8_t> codes_;
    // MARK_* bits of the cracks given to a piece: pixel p's at bit 2 (p % 4) of byte p / 4.
    std::vector<std::uint8_t> taken_;
    std::vector<CrackPlace> places_;
    std::vector<CrackPoint> points_;
    std::vector<std::pair<std::size_t, std::size_t>> ranges_, splitStack_;
    std::vector<Piece> pieces_;
    std::vector<LineSegment> segments_;
};

}  // namespace extraseg::internal

#endif
