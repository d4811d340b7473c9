// What ExtractSegmentsInParallel keeps in a record between its calls.
#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_STORAGE_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_STORAGE_H

#include "extraseg.h"

namespace extraseg::internal {

// Releases seg->parallel, if any, and sets it to null.
void ReleaseParallelStorage(ExtraSeg *seg);

}  // namespace extraseg::internal

#endif
