// How many worker threads a parallel scan starts.
//
// A worker is worth waking only when the scan it shares in lasts long
// enough: on a virtual machine an idle core takes some tens of
// microseconds to wake, whatever the work. Left to choose, the scan starts
// none for small regions, and for regions of middle size it first looks at
// a sample of rows: a region of half a megapixel without edges is scanned
// in a few hundredths of a millisecond, less than waking the workers takes.
#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_WORKER_COUNT_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_WORKER_COUNT_H

#include "extraseg.h"

namespace extraseg::internal {

// At most one worker per this many pixels of the region, asked or chosen.
constexpr long long kPixelsPerWorker = 1 << 15;
// Left to choose: no workers below this many pixels of the region,
constexpr long long kPixelsForWorkers = 1 << 19;
// and below this many only where a sample of rows finds at least one crack
// in kCracksPerContrastCrack reaching the threshold.
constexpr long long kPixelsForWorkersWithoutEdges = 1 << 20;
constexpr int kCracksPerContrastCrack = 1024;

// Whether at least one crack in kCracksPerContrastCrack of seg's region
// reaches its threshold, counted on up to kSampledRows rows spread over the
// region (the first kSampledColumns columns of each) and stopping as soon
// as it does; true where it cannot be counted (threshold below 1).
constexpr int kSampledRows = 16;
constexpr int kSampledColumns = 4096;
bool SampledRowsShowEdges(const ExtraSeg *seg);

// The workers for `threads` as ExtractSegmentsInParallel documents it (1:
// the calling thread alone). threads >= 1 is taken as asked, up to one per
// kPixelsPerWorker pixels; threads <= 0 gives one per hardware thread but
// one where workers pay, see above.
int WorkersToUse(int threads, const ExtraSeg *seg);

}  // namespace extraseg::internal

#endif
