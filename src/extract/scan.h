// The segment scan: every pixel of the visited rows may start an up-right
// and an up-left path, each on its vertical crack first and then on its
// horizontal crack.
#ifndef EXTRASEG_SRC_EXTRACT_SCAN_H
#define EXTRASEG_SRC_EXTRACT_SCAN_H

#include <cstddef>

#include "../vector_width.h"
#include "extraseg.h"
#include "reach_planes.h"
#include "start_rows.h"

namespace extraseg::internal {

// The host's way to end a scan early, asked before each start row (and, in
// the parallel scan, before each chunk is replayed). Once it has said
// stop, no start is launched any more.
struct StopHook {
    int (*stop)(void *context) = nullptr;  // null: never stop
    void *context = nullptr;
    bool stopped = false;

    bool Stop() {
        if (!stopped && stop != nullptr && stop(context) != 0) stopped = true;
        return stopped;
    }
};

// True when the region has at least one start pixel: more than two columns
// and more than two rows. Only then do its bounds lie within the image.
bool RegionHasStartPixels(const ExtraSeg *seg);

// Whether ExtractSegments and ExtractSegmentsInParallel may scan seg with
// this step (else they refuse with their texts).
bool ScanMayRun(const ExtraSeg *seg, int step);

// The whole scan on the calling thread: row by row with known bright sides
// where that applies, else the plain per-pixel scan. Marks must be clear.
void ScanOnCallingThread(ExtraSeg *seg, int step, StopHook *hook = nullptr);

// After a scan: the record names no path being reported.
void ForgetPath(ExtraSeg *seg);

// Sets every byte of seg's mark buffer to 0.
void ClearMarks(ExtraSeg *seg);

// Clears `bytes` mark bytes with vectors of the given width (portable and
// SSE2 both take the base kernel); ClearMarks takes the widest.
void ClearMarkBytesWith(VectorWidth width, unsigned char *marks, std::size_t bytes);

// Whether the scan can take the starts row by row with known bright sides
// (threshold 1 or more, a region with start pixels that matches the walk
// storage); otherwise it is the plain per-pixel scan.
bool ScansKnownSides(const ExtraSeg *seg);
void PlainScan(ExtraSeg *seg, int step, StopHook *hook = nullptr);

// Start rows of a scan with `step`: yMax - 2, yMax - 2 - step, ... > yMin.
int StartRowCount(const ExtraSeg *seg, int step);

// The row-by-row scan: launches the starts that walk in scan order unless
// their crack is marked, and keeps what the end of the scan needs. The
// plain scan leaves xStart / yStart at its last launched start, dropped ones
// included; Finish finds that start and writes it. A scan made partly
// elsewhere tells it the rows with contrast and the starts that reported.
class DirectScan {
public:
    DirectScan(ExtraSeg *seg, ReachPlanes *reach, int step, StopHook *hook = nullptr);
    // Start rows first, first - step, ... (count rows).
    void Rows(int first, int count);
    void RowWithContrast(int y) { lastRow_ = y; }
    void Reported(const WalkingStart &start) {
        anyReported_ = true;
        lastReported_ = start;
    }
    void Finish();
    // Its planes: they hold a band of this scan's image, or none.
    const ReachPlanes *planes() const { return reach_; }

private:
    // The row loop, ending early once stopNow() says so.
    template <typename StopNow>
    void RowsUntil(int first, int count, StopNow stopNow);

    ExtraSeg *seg_;
    ReachPlanes *reach_;
    int step_;
    StopHook *hook_;
    StartRows rows_;
    int lastRow_ = -1;
    bool anyReported_ = false;
    WalkingStart lastReported_{};
};

}  // namespace extraseg::internal

#endif
