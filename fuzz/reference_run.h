// The plain recursive scan of the tests, run on a record's image, region,
// parameters and trees, as the oracle of the library's walk.
#ifndef EXTRASEG_FUZZ_REFERENCE_RUN_H
#define EXTRASEG_FUZZ_REFERENCE_RUN_H

#include <vector>

#include "extraseg.h"
#include "scan_fixtures.h"

namespace extraseg::fuzz {

struct ReferenceResult {
    std::vector<extraseg::testing::Report> reports;
    std::vector<unsigned char> marks;
};

// Needs a region with start pixels (more than 2 columns and rows).
ReferenceResult RunReferenceScan(const ExtraSeg &seg, int step);

}  // namespace extraseg::fuzz

#endif
