/*
 * Holds the library's allocation hooks; calloc stands in only while both are the defaults, since
 * its block must go back through free.
 */
#include "alloc.h"

#include <cstdlib>

namespace extraseg::internal {

AllocateFunction allocateHook = std::malloc;
ReleaseFunction releaseHook = std::free;

void *AllocateZeroedIfFree(std::size_t bytes, bool &zeroed) {
    zeroed = allocateHook == static_cast<AllocateFunction>(std::malloc) && releaseHook == static_cast<ReleaseFunction>(std::free);
    return zeroed ? std::calloc(1, bytes) : allocateHook(bytes);
}

}  // namespace extraseg::internal
