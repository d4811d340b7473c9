// The library's first scan, kept as the baseline of the comparison: one
// start test per pixel and crack, and a walk that tries every continuation
// the trees admit. It gives the same reports, order and marks as
// ExtractSegments and uses only the public record (with a stack of its own).
#ifndef EXTRASEG_BENCH_BASELINE_SCAN_H
#define EXTRASEG_BENCH_BASELINE_SCAN_H

#include <vector>

#include "extraseg.h"

class BaselineScan {
public:
    // Sized for the region of `seg`, which must stay initialised.
    explicit BaselineScan(const ExtraSeg &seg);
    // As ExtractSegments(step, seg) for a valid record and step >= 1.
    void Run(int step, ExtraSeg *seg);

    struct Frame {
        const ChainCodeNode *node;
        unsigned char leftBound, rightBound, stage, reported;
    };

private:
    std::vector<Frame> frames_;
    std::vector<unsigned char> codes_;
};

#endif
