// The rules every report of a scan obeys, whatever the image and the
// parameters, checked from the report, the image and the trees alone.
#ifndef EXTRASEG_FUZZ_PATH_CHECKS_H
#define EXTRASEG_FUZZ_PATH_CHECKS_H

#include <vector>

#include "extraseg.h"
#include "scan_fixtures.h"

namespace extraseg::fuzz {

using extraseg::testing::Report;

// Ends the process when `report`, made by a scan of `seg` with `step`,
// breaks a rule:
//   - its start is a start pixel of a scanned row, and every move of its
//     path passes the tracer's region test, so the path and the pixels on
//     both sides of it lie in the region;
//   - it has at least minLength cracks (1 when minLength <= 1) and, without
//     curves, at most `period`; its codes lead from the start to the end;
//   - its first min(length, period) codes are admitted by the trees and,
//     with curves, so is every window of `period` codes; without curves the
//     path is a balanced string, as every piece of a digital straight line;
//   - with a threshold of 1 or more the side bounds are the least grey level
//     on the bright side and the greatest on the dark side, and differ by at
//     least the threshold;
//   - it ends where neither continuation passes.
void CheckReport(const ExtraSeg &seg, int step, bool curves, const Report &report);

// Sets in `marks` (indexed like the image) the bit of every crack of the
// report's path.
void MarkPath(const ExtraSeg &seg, const Report &report, std::vector<unsigned char> &marks);

// Work CheckReport may spend on one report of at most `longest` cracks.
double CheckCost(long long longest, int period, bool curves);

}  // namespace extraseg::fuzz

#endif
