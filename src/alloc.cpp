#include "alloc.h"

#include <cstdlib>

namespace extraseg::internal {

AllocateFunction allocateHook = std::malloc;
ReleaseFunction releaseHook = std::free;

}  // namespace extraseg::internal
