// The C entry points of the segment assembly.
#include <climits>
#include <new>

#include "../diagnostics.h"
#include "extraseg.h"
#include "segments/segment_assembly.h"

using extraseg::internal::GreyPlane;
using extraseg::internal::SegmentAssembler;
using extraseg::internal::Fail;
namespace failures = extraseg::internal::failures;

namespace {

// A null assembly and a null internal pointer both give null, so callers need a single check. The
// record must have been zeroed or initialised before, since a stray pointer would be taken for an
// assembler.
SegmentAssembler *AssemblerOf(SegmentAssembly *assembly) {
    return assembly == nullptr ? nullptr : static_cast<SegmentAssembler *>(assembly->internal);
}

// AddSegmentPath's work, called directly by CollectSegmentPath too: a call
// to the exported function would go through the symbol table, where
// another copy of the library loaded into the same process could answer
// it with its own code (and its own idea of the assembler).
int AddPath(SegmentAssembly *assembly, int tracer, int xStart, int yStart, const unsigned char *codes, int length,
            unsigned char leftBound, unsigned char rightBound) {
    SegmentAssembler *assembler = AssemblerOf(assembly);
    try {
        // A missing assembler and a refused path end in the same bad-input failure. Running out of
        // memory is caught apart, because an exception must not leave through the C entry points.
        if (assembler != nullptr && assembler->AddPath(tracer, xStart, yStart, codes, length, leftBound, rightBound))
            return 1;
    } catch (const std::bad_alloc &) {
        Fail(failures::kAddPathNoMemory);
        return 0;
    }
    Fail(failures::kAddPathBadInput);
    return 0;
}

}  // namespace

extern "C" void DefaultSegmentParams(SegmentParams *params) {
    if (params == nullptr) return;
    params->bendTolerance = 1.0f;
    params->joinGap = 32.0f;
    params->joinAngle = 10.0f;
    params->joinDistance = 2.0f;
    params->minCracks = 5;
    params->minLength = 10.0f;
    params->minScore = 3.0f;
    params->pixelCentres = 1;
    params->noise = 0.0f;
    // Zero makes StandsOutOfNoise accept every segment at once, so by default the noise level
    // above has no part in that test.
    params->minSignificance = 0.0f;
}

extern "C" int InitSegmentAssembly(SegmentAssembly *assembly, const unsigned char *image, int width, int height,
                                   ptrdiff_t stride, const SegmentParams *params) {
    SegmentParams settings;
    if (params != nullptr)
        settings = *params;
    else
        DefaultSegmentParams(&settings);
    // The product is taken in long long: 65536 x 65536 would overflow int, while here 4294967296
    // is compared with INT_MAX and refused. A refusal leaves the record untouched.
    if (assembly == nullptr || image == nullptr || width < 1 || height < 1 ||
        static_cast<long long>(width) * height > INT_MAX || stride < width ||
        !extraseg::internal::SegmentParamsAreSound(settings)) {
        Fail(failures::kAssemblyInitBadInput);
        return 0;
    }
    // Cleared before the allocation, so that a failed one leaves a null assembler, which
    // EndSegmentAssembly accepts. An earlier assembler is not deleted here: a record in use must
    // be ended first.
    assembly->segments = nullptr;
    assembly->count = 0;
    assembly->internal = nullptr;
    try {
        assembly->internal = new SegmentAssembler(GreyPlane{image, width, height, stride}, settings);
    } catch (const std::bad_alloc &) {
        Fail(failures::kAssemblyInitNoMemory);
        return 0;
    }
    return 1;
}

extern "C" int AddSegmentPath(SegmentAssembly *assembly, int tracer, int xStart, int yStart,
                              const unsigned char *codes, int length, unsigned char leftBound,
                              unsigned char rightBound) {
    return AddPath(assembly, tracer, xStart, yStart, codes, length, leftBound, rightBound);
}

// Returns 1 even when the path was not taken; the loss is counted in failedPaths for
// AssembleSegments to report. The userData must point at the SegmentAssembly.
extern "C" int CollectSegmentPath(ExtraSeg *seg, int, int, unsigned char leftBound, unsigned char rightBound) {
    auto *assembly = static_cast<SegmentAssembly *>(seg->userData);
    if (!AddPath(assembly, seg->tracer, seg->xStart, seg->yStart, seg->pathCodes, seg->pathLength, leftBound,
                 rightBound)) {
        if (SegmentAssembler *assembler = AssemblerOf(assembly)) ++assembler->failedPaths;
    }
    return 1;
}

extern "C" int AssembleSegments(SegmentAssembly *assembly) {
    SegmentAssembler *assembler = AssemblerOf(assembly);
    if (assembler == nullptr) {
        Fail(failures::kAssembleBadInput);
        return 0;
    }
    // Cleared first, so that a failure leaves no earlier result in the record.
    assembly->segments = nullptr;
    assembly->count = 0;
    // The count starts again from zero, so a further call assembles the paths that did arrive.
    if (assembler->failedPaths != 0) {
        assembler->failedPaths = 0;
        Fail(failures::kAssembleLostPath);
        return 0;
    }
    try {
        assembler->Assemble();
    } catch (const std::bad_alloc &) {
        Fail(failures::kAssembleNoMemory);
        return 0;
    }
    const auto &segments = assembler->Segments();
    // Borrowed from the assembler, not copied: the pointer must not be used after
    // EndSegmentAssembly.
    assembly->segments = segments.data();
    assembly->count = static_cast<int>(segments.size());
    return 1;
}

extern "C" int EndSegmentAssembly(SegmentAssembly *assembly) {
    if (assembly == nullptr) {
        Fail(failures::kAssemblyEndBadInput);
        return 0;
    }
    // Deleting null does nothing and the pointer is cleared below, so a second call is harmless.
    delete AssemblerOf(assembly);
    assembly->internal = nullptr;
    assembly->segments = nullptr;
    assembly->count = 0;
    return 1;
}
