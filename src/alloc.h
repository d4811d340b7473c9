// Every buffer the library keeps or uses for a while comes from here, so
// that tests can make any single allocation fail and check the way back.
// The shipped library always ends up in the runtime allocator.
#ifndef EXTRASEG_SRC_ALLOC_H
#define EXTRASEG_SRC_ALLOC_H

#include <cstddef>

namespace extraseg::internal {

using AllocateFunction = void *(*)(std::size_t bytes);
using ReleaseFunction = void (*)(void *block);

// Defaults to std::malloc / std::free; only tests replace them.
extern AllocateFunction allocateHook;
extern ReleaseFunction releaseHook;

inline void *Allocate(std::size_t bytes) { return allocateHook(bytes); }

// As Allocate, but from the runtime allocator the block comes from
// std::calloc, whose fresh pages read as zero without being written, and
// `zeroed` is set; a test's allocator gives the bytes as they are (`zeroed`
// false), to be cleared by the caller once it knows the block is kept.
void *AllocateZeroedIfFree(std::size_t bytes, bool &zeroed);
inline void Release(void *block) { releaseHook(block); }

}  // namespace extraseg::internal

#endif
