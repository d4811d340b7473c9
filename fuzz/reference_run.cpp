/*
 * Runs the recursive scan once and returns its reports and marks by value.
 */
#include "reference_run.h"

namespace extraseg::fuzz {

ReferenceResult RunReferenceScan(const ExtraSeg &seg, int step) {
    extraseg::testing::ReferenceScan reference(seg);
    reference.Run(step);
    return ReferenceResult{reference.reports(), reference.marks()};
}

}  // namespace extraseg::fuzz
