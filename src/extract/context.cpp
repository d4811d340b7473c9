// The record's life: InitExtraSeg fills it and allocates what it owns,
// InitExtraSegSharingTrees does the same with another record's trees, and
// EndExtraSeg releases what the record owns again.
#include <climits>
#include <cstddef>
#include <cstring>

#include "../alloc.h"
#include "../chaincode/chaincode_tree.h"
#include "../diagnostics.h"
#include "extraseg.h"
#include "parallel/parallel_storage.h"
#include "reach_planes.h"
#include "record_blocks.h"
#include "walk_stack.h"

namespace {

using namespace extraseg::internal;

// What the scan relies on and cannot check cheaply: an image, a size that
// indexes within int, and a region inside the image.
bool ImageAndRegionAreSound(const unsigned char *image, int width, int height, int xMin, int xMax, int yMin,
                            int yMax) {
    if (image == nullptr || width <= 0 || height <= 0) return false;
    if (static_cast<long long>(width) * height > INT_MAX) return false;
    return xMin >= 0 && xMax <= width && yMin >= 0 && yMax <= height;
}

// Releases whatever the record owns; every pointer ends null.
void ReleaseRecordBuffers(ExtraSeg *seg) {
    if (seg->marks != nullptr) Release(seg->marks);
    seg->marks = nullptr;
    if (seg->walk != nullptr) Release(seg->walk);
    seg->walk = nullptr;
    seg->walkCapacity = 0;
    ReleaseParallelStorage(seg);
    if (seg->sharesTrees) {
        seg->tree0.nodes = nullptr;
        seg->tree1.nodes = nullptr;
    } else {
        FreeChainCodeTree(&seg->tree0);
        FreeChainCodeTree(&seg->tree1);
    }
    seg->sharesTrees = 0;
}

// Stores the image and allocates the mark buffer and the walk storage for
// the region (with the scan's reach planes for paths of minLength cracks).
// On failure the record owns nothing and false is returned.
bool AttachImage(ExtraSeg *seg, unsigned char *image, int width, int height, int xMin, int xMax, int yMin,
                 int yMax, int minLength) {
    seg->width = width;
    seg->height = height;
    seg->image = image;
    // Nothing is owned yet: from here on a failure can release everything.
    seg->marks = nullptr;
    seg->walk = nullptr;
    seg->walkCapacity = 0;
    seg->parallel = nullptr;
    seg->sharesTrees = 0;
    seg->tree0.nodes = nullptr;
    seg->tree1.nodes = nullptr;
    seg->tracer = TRACE_NONE;
    seg->pathCodes = nullptr;
    seg->pathLength = 0;

    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    bool marksZeroed = false;
    seg->marks = static_cast<unsigned char *>(AllocateZeroedIfFree(pixels, marksZeroed));
    const long long walkCapacity = WalkCapacityForRegion(xMin, xMax, yMin, yMax);
    if (seg->marks != nullptr && walkCapacity > 0) {
        const int columns = xMax > xMin ? xMax - xMin : 0;
        seg->walk = MakeWalkBlock(static_cast<int>(walkCapacity), columns, minLength);
        if (seg->walk != nullptr) seg->walkCapacity = static_cast<int>(walkCapacity);
    }
    if (seg->marks == nullptr || seg->walk == nullptr) {
        ReleaseRecordBuffers(seg);
        return false;
    }
    // Zero from the start, so that every scan's clearing, which writes only
    // the blocks it finds marked, reads defined bytes: a host can run its
    // program under a memory checker without reports from the scan. Fresh
    // pages from calloc cost nothing here; later scans pay nothing either.
    if (!marksZeroed) std::memset(seg->marks, 0, pixels);
    seg->xMin = xMin;
    seg->xMax = xMax;
    seg->yMin = yMin;
    seg->yMax = yMax;
    return true;
}

}  // namespace

extern "C" int InitExtraSeg(ExtraSeg *seg, unsigned char *image, int width, int height, int minLength, int period,
                            int threshold, int xMin, int xMax, int yMin, int yMax, void *userData,
                            SegmentCallback callback, float minSlope) {
    if (callback == nullptr || seg == nullptr ||
        !ImageAndRegionAreSound(image, width, height, xMin, xMax, yMin, yMax)) {
        WriteText("InitExtraSeg: Bad input parameters.\n");
        return 0;
    }
    if (!AttachImage(seg, image, width, height, xMin, xMax, yMin, yMax, minLength)) {
        WriteText("InitExtraSeg: Not enough memory.\n");
        return 0;
    }
    seg->minLength = minLength;
    seg->threshold = static_cast<unsigned char>(threshold & 0xFF);
    seg->minSlope = minSlope;
    seg->userData = userData;
    seg->callback = callback;

    if (InitChainCodeTree(&seg->tree0, &seg->tree1, period, minSlope) == 0) {
        ReleaseRecordBuffers(seg);
        return 0;
    }
    return 1;
}

extern "C" int InitExtraSegSharingTrees(ExtraSeg *seg, const ExtraSeg *source, unsigned char *image, int width,
                                        int height, int xMin, int xMax, int yMin, int yMax, void *userData,
                                        SegmentCallback callback) {
    if (callback == nullptr || seg == nullptr || source == nullptr || seg == source ||
        source->tree0.nodes == nullptr || source->tree1.nodes == nullptr ||
        !ImageAndRegionAreSound(image, width, height, xMin, xMax, yMin, yMax)) {
        WriteText("InitExtraSegSharingTrees: Bad input parameters.\n");
        return 0;
    }
    if (!AttachImage(seg, image, width, height, xMin, xMax, yMin, yMax, source->minLength)) {
        WriteText("InitExtraSegSharingTrees: Not enough memory.\n");
        return 0;
    }
    seg->minLength = source->minLength;
    seg->threshold = source->threshold;
    seg->minSlope = source->minSlope;
    seg->tree0 = source->tree0;
    seg->tree1 = source->tree1;
    seg->sharesTrees = 1;
    seg->userData = userData;
    seg->callback = callback;
    return 1;
}

extern "C" int EndExtraSeg(ExtraSeg *seg) {
    // A set tracer means the call comes from the callback of a scan of this
    // very record, which still walks in the buffers.
    if (seg == nullptr || seg->tracer != TRACE_NONE) {
        WriteText("EndExtraSeg: Bad input parameters.\n");
        return 0;
    }
    ReleaseRecordBuffers(seg);
    return 1;
}
