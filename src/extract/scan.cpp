#include "scan.h"

#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../diagnostics.h"
#include "reach_planes.h"
#include "start_rows.h"
#include "tracer.h"

namespace extraseg::internal {

int StartUpRight(ExtraSeg *seg, int x, int y) {
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int index = x + y * seg->width;
    const int threshold = seg->threshold;
    int result = 0;

    if (!(marks[index] & MARK_LEFT_CRACK)) {
        const unsigned char left = image[index - 1], right = image[index];
        if (HasContrast(left, right, threshold) && y > seg->yMin) {
            seg->xStart = x;
            seg->yStart = y;
            result = TraceUpRight(seg, x, y - 1, left, right, &seg->tree1.nodes[0]);
            if (result) marks[index] |= MARK_LEFT_CRACK;
        }
    }
    if (!(marks[index] & MARK_BOTTOM_CRACK)) {
        const unsigned char upper = image[index], lower = image[index + seg->width];
        if (HasContrast(upper, lower, threshold) && x + 2 < seg->xMax) {
            seg->xStart = x;
            seg->yStart = y;
            const int r = TraceUpRight(seg, x + 1, y, upper, lower, &seg->tree0.nodes[0]);
            if (r) marks[index] |= MARK_BOTTOM_CRACK;
            result |= r;
        }
    }
    return result;
}

int StartUpLeft(ExtraSeg *seg, int x, int y) {
    const unsigned char *image = seg->image;
    unsigned char *marks = seg->marks;
    const int index = x + y * seg->width;
    const int threshold = seg->threshold;
    int result = 0;

    if (!(marks[index + 1] & MARK_LEFT_CRACK)) {
        const unsigned char left = image[index], right = image[index + 1];
        if (HasContrast(left, right, threshold) && y > seg->yMin) {
            seg->xStart = x;
            seg->yStart = y;
            result = TraceUpLeft(seg, x, y - 1, left, right, &seg->tree1.nodes[0]);
            if (result) marks[index + 1] |= MARK_LEFT_CRACK;
        }
    }
    if (!(marks[index] & MARK_BOTTOM_CRACK)) {
        const unsigned char upper = image[index], lower = image[index + seg->width];
        if (HasContrast(upper, lower, threshold) && x > seg->xMin) {
            seg->xStart = x;
            seg->yStart = y;
            // Walking left, the lower pixel is on the left-hand side.
            const int r = TraceUpLeft(seg, x - 1, y, lower, upper, &seg->tree0.nodes[0]);
            if (r) marks[index] |= MARK_BOTTOM_CRACK;
            result |= r;
        }
    }
    return result;
}

bool RegionHasStartPixels(const ExtraSeg *seg) {
    return static_cast<long long>(seg->xMax) - seg->xMin > 2 && static_cast<long long>(seg->yMax) - seg->yMin > 2;
}

namespace {

// Clears the mark buffer. Reading is cheaper than writing, and the blocks of
// a buffer that the last scan left clear (most of it, often all) need no
// write at all.
void ClearMarkBytes(unsigned char *marks, std::size_t bytes) {
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < bytes; at += kBlock) {
        const std::size_t n = bytes - at < kBlock ? bytes - at : kBlock;
        unsigned char *block = marks + at;
        std::uint64_t any = 0;
        std::size_t i = 0;
#if defined(__SSE2__)
        __m128i vectors = _mm_setzero_si128();
        for (; i + 64 <= n; i += 64) {
            const __m128i *p = reinterpret_cast<const __m128i *>(block + i);
            vectors = _mm_or_si128(vectors, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3))));
        }
        any = _mm_movemask_epi8(_mm_cmpeq_epi8(vectors, _mm_setzero_si128())) != 0xFFFF;
#endif
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, block + i, 8);
            any |= word;
        }
        for (; i < n; ++i) any |= block[i];
        if (any != 0) std::memset(block, 0, n);
    }
}

}  // namespace

DirectScan::DirectScan(ExtraSeg *seg, ReachPlanes *reach, int step, StopHook *hook)
    : seg_(seg), reach_(reach), step_(step), hook_(hook), rows_(seg, reach) {}

void DirectScan::Rows(int first, int count) {
    unsigned char *marks = seg_->marks;
    ExtraSeg *seg = seg_;
    const ReachPlanes *reach = reach_;
    const int width = seg->width;
    const auto launch = [&](const WalkingStart &s) {
        if (marks[s.MarkIndex(width)] & s.MarkBit()) return;
        const StartCrack crack = CrackOf(seg, s);
        seg->xStart = s.x;
        seg->yStart = s.y;
        const int reported =
            s.pass == kUpRightPass
                ? TraceUpRightKnownSide(seg, crack.x, crack.y, crack.bright, crack.dark, s.leftBright, crack.root, reach)
                : TraceUpLeftKnownSide(seg, crack.x, crack.y, crack.bright, crack.dark, s.leftBright, crack.root, reach);
        if (reported) {
            marks[crack.markIndex] |= crack.markBit;
            Reported(s);
        }
    };
    // Two copies of the loop, so that the scans without a hook (the public
    // ExtractSegments and ExtractSegmentsInParallel) run the loop they
    // always ran, not one that tests for a hook in every row.
    StopHook *hook = hook_;
    if (hook == nullptr) {
        rows_.ForEachRow(first, count, step_, [&](int y) {
            if (rows_.ForEachWalkingStart(y, launch)) RowWithContrast(y);
        });
    } else {
        rows_.ForEachRow(first, count, step_, [&](int y) {
            if (hook->Stop()) return;
            if (rows_.ForEachWalkingStart(y, launch)) RowWithContrast(y);
        });
    }
}

void DirectScan::Finish() {
    int x = 0, y = 0;
    if (lastRow_ >= 0 && rows_.FindLastLaunch(seg_->marks, lastRow_, step_, anyReported_, lastReported_, x, y)) {
        seg_->xStart = x;
        seg_->yStart = y;
    }
}

void ClearMarks(ExtraSeg *seg) {
    ClearMarkBytes(seg->marks, static_cast<std::size_t>(seg->width) * static_cast<std::size_t>(seg->height));
}

bool ScansKnownSides(const ExtraSeg *seg) {
    // Checked first: a region without start pixels may have bounds far
    // outside the image, whose differences would overflow.
    return RegionHasStartPixels(seg) && seg->threshold >= 1 && ReachPlanesOf(seg)->columns == seg->xMax - seg->xMin &&
           seg->xMax - seg->xMin > 2 && seg->yMax - 2 > seg->yMin;
}

int StartRowCount(const ExtraSeg *seg, int step) {
    return seg->yMax - 2 > seg->yMin ? (seg->yMax - 2 - seg->yMin - 1) / step + 1 : 0;
}

// The plain scan, for a threshold of 0 (where ties let the bright side
// change along a path) and for a record whose region no longer matches the
// storage it was sized for.
void PlainScan(ExtraSeg *seg, int step, StopHook *hook) {
    // A region without start pixels may have bounds far outside the image,
    // where the loop bounds below would overflow.
    if (!RegionHasStartPixels(seg)) return;
    for (int y = seg->yMax - 2; y > seg->yMin; y -= step) {
        if (hook != nullptr && hook->Stop()) return;
        for (int x = seg->xMin + 1; x < seg->xMax - 1; ++x) StartUpRight(seg, x, y);
        for (int x = seg->xMax - 2; x > seg->xMin; --x) StartUpLeft(seg, x, y);
    }
}

bool ScanMayRun(const ExtraSeg *seg, int step) {
    // A step below 1 would scan one row for ever or run below the region;
    // a record without buffers was never initialised or is released. A set
    // tracer means the call comes from the callback of a scan of this very
    // record, whose walk storage and marks are in use.
    return seg != nullptr && step >= 1 && seg->marks != nullptr && seg->walk != nullptr &&
           seg->tracer == TRACE_NONE;
}

void ScanOnCallingThread(ExtraSeg *seg, int step, StopHook *hook) {
    if (ScansKnownSides(seg)) {
        DirectScan scan(seg, ReachPlanesOf(seg), step, hook);
        scan.Rows(seg->yMax - 2, StartRowCount(seg, step));
        scan.Finish();
    } else {
        PlainScan(seg, step, hook);
    }
}

void ForgetPath(ExtraSeg *seg) {
    seg->tracer = TRACE_NONE;
    seg->pathCodes = nullptr;
    seg->pathLength = 0;
}

}  // namespace extraseg::internal

extern "C" int ExtractSegments(int step, ExtraSeg *seg) {
    using namespace extraseg::internal;
    if (!ScanMayRun(seg, step)) {
        Fail(failures::kScanBadInput);
        return 0;
    }
    ClearMarks(seg);
    ScanOnCallingThread(seg, step);
    ForgetPath(seg);
    return 1;
}
