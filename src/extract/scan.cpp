#include "scan.h"

#include <cstring>

#include "../diagnostics.h"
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

}  // namespace extraseg::internal

extern "C" int ExtractSegments(int step, ExtraSeg *seg) {
    using namespace extraseg::internal;
    // A step below 1 would scan one row for ever or run below the region;
    // a record without buffers was never initialised or is released.
    // A set tracer means the call comes from the callback of a scan of this
    // very record, whose walk storage and marks are in use.
    if (seg == nullptr || step < 1 || seg->marks == nullptr || seg->walk == nullptr ||
        seg->tracer != TRACE_NONE) {
        WriteText("ExtractSegments: Bad input parameters.\n");
        return 0;
    }
    std::memset(seg->marks, 0, static_cast<std::size_t>(seg->width) * static_cast<std::size_t>(seg->height));

    // A region without start pixels may have bounds far outside the image,
    // where the loop bounds below would overflow.
    if (RegionHasStartPixels(seg)) {
        for (int y = seg->yMax - 2; y > seg->yMin; y -= step) {
            for (int x = seg->xMin + 1; x < seg->xMax - 1; ++x) StartUpRight(seg, x, y);
            for (int x = seg->xMax - 2; x > seg->xMin; --x) StartUpLeft(seg, x, y);
        }
    }
    seg->tracer = TRACE_NONE;
    seg->pathCodes = nullptr;
    seg->pathLength = 0;
    return 1;
}
