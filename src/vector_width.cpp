/*
 * Decides which vector kernels can run, from what the build contains and, for AVX2, what the
 * processor reports. WidestVectors asks VectorWidthAvailable from the widest down and falls back
 * on the portable width, which needs no check.
 */
#include "vector_width.h"

namespace extraseg::internal {

namespace {

#if defined(EXTRASEG_RUNTIME_AVX2)
bool ProcessorHasAvx2() {
    // Asked once; the answer includes whether the system saves the wide
    // registers.
    static const bool has = [] {
        // Needed before __builtin_cpu_supports where a static constructor may be the first to ask.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

}  // namespace

bool VectorWidthAvailable(VectorWidth width) {
    switch (width) {
        case VectorWidth::kPortable:
            return true;
        case VectorWidth::kSse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case VectorWidth::kAvx2:
#if defined(EXTRASEG_RUNTIME_AVX2)
            return ProcessorHasAvx2();
#else
            return false;
#endif
    }
    return false;
}

VectorWidth WidestVectors() {
    if (VectorWidthAvailable(VectorWidth::kAvx2)) return VectorWidth::kAvx2;
    if (VectorWidthAvailable(VectorWidth::kSse2)) return VectorWidth::kSse2;
    return VectorWidth::kPortable;
}

}  // namespace extraseg::internal
