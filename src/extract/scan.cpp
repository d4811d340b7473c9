#include "scan.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "../vector_width.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(EXTRASEG_RUNTIME_AVX2)
#include <immintrin.h>
#endif

#include "../diagnostics.h"
#include "launch.h"
#include "reach_planes.h"
#include "record_blocks.h"
#include "start_rows.h"
#include "walk_stack.h"

namespace extraseg::internal {

bool RegionHasStartPixels(const ExtraSeg *seg) {
    return static_cast<long long>(seg->xMax) - seg->xMin > 2 && static_cast<long long>(seg->yMax) - seg->yMin > 2;
}

namespace {

bool HasContrast(int a, int b, int threshold) { return a > b ? a >= b + threshold : b >= a + threshold; }

// A start of the plain scan, made when its crack is not marked, its two
// pixels differ by at least the threshold and its first move stays in the
// region (`firstMoveInRegion`). The walk chooses the bright side at each
// crack (s.leftBright is not read).
// Tested inline, since most starts fail; the crack is found only for a launch.
inline void TryPlainStart(ExtraSeg *seg, const WalkStack &stack, const WalkingStart &s, bool firstMoveInRegion) {
    if (seg->marks[s.MarkIndex(seg->width)] & s.MarkBit()) return;
    const CrackPixels pixels = PixelsOf(seg, s);
    if (!HasContrast(pixels.left, pixels.right, seg->threshold) || !firstMoveInRegion) return;
    Launch<SideChoice::kTieAware>(*seg, stack, s, CrackOf(seg, s), nullptr, ReportToHost(seg));
}

// The blocks of a mark buffer are read before they are cleared: reading is
// cheaper than writing, and the blocks that the last scan left clear (most
// of it, often all) need no write at all.
constexpr std::size_t kMarkBlock = 4096;

// Whether one block (up to kMarkBlock bytes) holds a mark.
bool BlockHasMarks(const unsigned char *block, std::size_t n) {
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
    return any != 0;
}

#if defined(EXTRASEG_RUNTIME_AVX2)
// BlockHasMarks reading 128 bytes a step: the reads keep up with the cache
// only with the wider loads.
__attribute__((target("avx2"))) bool BlockHasMarksAvx2(const unsigned char *block, std::size_t n) {
    std::size_t i = 0;
    __m256i vectors = _mm256_setzero_si256();
    for (; i + 128 <= n; i += 128) {
        const __m256i *p = reinterpret_cast<const __m256i *>(block + i);
        vectors = _mm256_or_si256(
            vectors, _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                                     _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3))));
    }
    bool any = !_mm256_testz_si256(vectors, vectors);
    for (; i < n && !any; ++i) any = block[i] != 0;
    return any;
}
#endif

// Clears the blocks that `hasMarks` finds marked (one call a block).
void ClearMarkBlocks(unsigned char *marks, std::size_t bytes, bool (*hasMarks)(const unsigned char *, std::size_t)) {
    for (std::size_t at = 0; at < bytes; at += kMarkBlock) {
        const std::size_t n = bytes - at < kMarkBlock ? bytes - at : kMarkBlock;
        if (hasMarks(marks + at, n)) std::memset(marks + at, 0, n);
    }
}

}  // namespace

DirectScan::DirectScan(ExtraSeg *seg, ReachPlanes *reach, int step, StopHook *hook)
    : seg_(seg), reach_(reach), step_(step), hook_(hook), rows_(seg, reach) {}

template <typename StopNow>
void DirectScan::RowsUntil(int first, int count, StopNow stopNow) {
    const unsigned char *marks = seg_->marks;
    const ExtraSeg &seg = *seg_;
    const ReachPlanes *reach = reach_;
    const WalkStack stack = WalkStackOf(seg_);
    const ReportToHost host(seg_);
    const int width = seg.width;
    const auto launch = [&](const WalkingStart &s) {
        if (marks[s.MarkIndex(width)] & s.MarkBit()) return;
        if (LaunchKnownSide(seg, stack, s, reach, host)) {
            Reported(s);
        } else {
            rows_.NothingReported();
        }
    };
    rows_.ForEachRow(first, count, step_, [&](int y) {
        if (stopNow()) return;
        if (rows_.ForEachWalkingStart(y, launch, marks)) RowWithContrast(y);
    });
}

void DirectScan::Rows(int first, int count) {
    // The scans without a hook (ExtractSegments, ExtractSegmentsInParallel)
    // get a row loop with no test in it.
    if (hook_ == nullptr) {
        RowsUntil(first, count, [] { return false; });
    } else {
        StopHook *hook = hook_;
        RowsUntil(first, count, [hook] { return hook->Stop(); });
    }
}

void DirectScan::Finish() {
    int x = 0, y = 0;
    if (lastRow_ >= 0 && rows_.FindLastLaunch(seg_->marks, lastRow_, step_, anyReported_, lastReported_, x, y)) {
        seg_->xStart = x;
        seg_->yStart = y;
    }
}

void ClearMarkBytesWith(VectorWidth width, unsigned char *marks, std::size_t bytes) {
#if defined(EXTRASEG_RUNTIME_AVX2)
    if (width == VectorWidth::kAvx2 && VectorWidthAvailable(width)) {
        ClearMarkBlocks(marks, bytes, BlockHasMarksAvx2);
        return;
    }
#endif
    (void)width;
    ClearMarkBlocks(marks, bytes, BlockHasMarks);
}

void ClearMarks(ExtraSeg *seg) {
    static const VectorWidth widest = WidestVectors();
    ClearMarkBytesWith(widest, seg->marks, static_cast<std::size_t>(seg->width) * static_cast<std::size_t>(seg->height));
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
    const WalkStack stack = WalkStackOf(seg);
    const int yMin = seg->yMin, xMin = seg->xMin, xMax = seg->xMax;
    for (int y = seg->yMax - 2; y > yMin; y -= step) {
        if (hook != nullptr && hook->Stop()) return;
        // At each pixel its vertical crack first, then its horizontal one.
        for (int x = xMin + 1; x < xMax - 1; ++x) {
            TryPlainStart(seg, stack, WalkingStart{kUpRightPass, true, x, y, false}, y > yMin);
            TryPlainStart(seg, stack, WalkingStart{kUpRightPass, false, x, y, false}, x + 2 < xMax);
        }
        for (int x = xMax - 2; x > xMin; --x) {
            TryPlainStart(seg, stack, WalkingStart{kUpLeftPass, true, x, y, false}, y > yMin);
            TryPlainStart(seg, stack, WalkingStart{kUpLeftPass, false, x, y, false}, x > xMin);
        }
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
