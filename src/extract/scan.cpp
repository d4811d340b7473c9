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

namespace {

// Clears the mark buffer. Reading is cheaper than writing, and the blocks of
// a buffer that the last scan left clear (most of it, often all) need no
// write at all.
void ClearMarks(unsigned char *marks, std::size_t bytes) {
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

// The scan for a threshold of 1 or more: only the starts that walk are
// visited (see start_rows.h), each launched unless its crack is marked. The
// plain scan leaves xStart / yStart at its last launched start, dropped ones
// included; that start is found after the scan.
void KnownSideScan(ExtraSeg *seg, ReachPlanes *reach, int step) {
    StartRows rows(seg, reach);
    unsigned char *marks = seg->marks;
    const int width = seg->width;
    int lastRow = -1;
    bool anyReported = false;
    WalkingStart lastReported{};
    const auto launch = [&](const WalkingStart &s) {
        const int index = s.x + s.y * width;
        const bool upRight = s.pass == kUpRightPass;
        // The crack's mark: the left crack of x (up-right) or of x + 1
        // (up-left) for vertical starts, the bottom crack of x otherwise.
        const int markIndex = s.vertical && !upRight ? index + 1 : index;
        const unsigned char bit = s.vertical ? MARK_LEFT_CRACK : MARK_BOTTOM_CRACK;
        if (marks[markIndex] & bit) return;
        unsigned char a, b;  // left-hand and right-hand pixel of the crack
        int x = s.x, y = s.y;
        const ChainCodeNode *root = s.vertical ? &seg->tree1.nodes[0] : &seg->tree0.nodes[0];
        if (s.vertical) {
            a = seg->image[upRight ? index - 1 : index];
            b = seg->image[upRight ? index : index + 1];
            y -= 1;
        } else {
            const unsigned char upper = seg->image[index], lower = seg->image[index + width];
            a = upRight ? upper : lower;
            b = upRight ? lower : upper;
            x += upRight ? 1 : -1;
        }
        const unsigned char bright = s.leftBright ? a : b, dark = s.leftBright ? b : a;
        seg->xStart = s.x;
        seg->yStart = s.y;
        const int reported = upRight ? TraceUpRightKnownSide(seg, x, y, bright, dark, s.leftBright, root, reach)
                                     : TraceUpLeftKnownSide(seg, x, y, bright, dark, s.leftBright, root, reach);
        if (reported) {
            marks[markIndex] |= bit;
            anyReported = true;
            lastReported = s;
        }
    };
    const int count = (seg->yMax - 2 - seg->yMin - 1) / step + 1;
    rows.ForEachRow(seg->yMax - 2, count, step, [&](int y) {
        if (rows.ForEachWalkingStart(y, launch)) lastRow = y;
    });
    int x = 0, y = 0;
    if (lastRow >= 0 && rows.FindLastLaunch(marks, lastRow, step, anyReported, lastReported, x, y)) {
        seg->xStart = x;
        seg->yStart = y;
    }
}

// The plain scan, for a threshold of 0 (where ties let the bright side
// change along a path) and for a record whose region no longer matches the
// storage it was sized for.
void PlainScan(ExtraSeg *seg, int step) {
    for (int y = seg->yMax - 2; y > seg->yMin; y -= step) {
        for (int x = seg->xMin + 1; x < seg->xMax - 1; ++x) StartUpRight(seg, x, y);
        for (int x = seg->xMax - 2; x > seg->xMin; --x) StartUpLeft(seg, x, y);
    }
}

}  // namespace

}  // namespace extraseg::internal

extern "C" int ExtractSegments(int step, ExtraSeg *seg) {
    using namespace extraseg::internal;
    // A step below 1 would scan one row for ever or run below the region;
    // a record without buffers was never initialised or is released.
    if (seg == nullptr || step < 1 || seg->marks == nullptr || seg->walk == nullptr) {
        WriteText("ExtractSegments: Bad input parameters.\n");
        return 0;
    }
    ClearMarks(seg->marks, static_cast<std::size_t>(seg->width) * static_cast<std::size_t>(seg->height));

    ReachPlanes *reach = ReachPlanesOf(seg);
    if (seg->threshold >= 1 && reach->columns == seg->xMax - seg->xMin && seg->xMax - seg->xMin > 2 &&
        seg->yMax - 2 > seg->yMin) {
        KnownSideScan(seg, reach, step);
    } else {
        PlainScan(seg, step);
    }
    seg->tracer = TRACE_NONE;
    seg->pathCodes = nullptr;
    seg->pathLength = 0;
    return 1;
}
