// The vector instructions a pass may use, for the passes that pick a wider
// kernel at run time. The library is built for the processors' common base
// (SSE2 on x86-64); where a processor has AVX2 the passes that gain from it
// run a copy compiled for it, with the same results.
#ifndef EXTRASEG_SRC_VECTOR_WIDTH_H
#define EXTRASEG_SRC_VECTOR_WIDTH_H

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Kernels compiled for AVX2 (by function attribute) beside the base ones.
#define EXTRASEG_RUNTIME_AVX2 1
#endif

namespace extraseg::internal {

// One element at a time, sixteen bytes a step (SSE2), 32 bytes a step (AVX2).
enum class VectorWidth { kPortable, kSse2, kAvx2 };

// Whether this build and this processor can run kernels of that width.
bool VectorWidthAvailable(VectorWidth width);

// The widest of them.
VectorWidth WidestVectors();

}  // namespace extraseg::internal

#endif
