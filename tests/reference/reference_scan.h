// The scan written as plainly as possible: one start test per pixel and
// crack, recursion on the call stack, a mark buffer of its own. The tests
// and the fuzz harness hold the library's scans to its reports and marks,
// and the benchmarks measure the library's speed-up against it.
#ifndef EXTRASEG_TESTS_REFERENCE_REFERENCE_SCAN_H
#define EXTRASEG_TESTS_REFERENCE_REFERENCE_SCAN_H

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "extraseg.h"

namespace extraseg::testing {

// One report as a scan makes it: the end, the bounds, the start, the
// tracer and the path's codes (one '0' or '1' per crack).
struct Report {
    int x, y;
    int leftBound, rightBound;
    int xStart, yStart;
    int tracer;
    std::string codes;

    bool operator==(const Report &o) const {
        return std::tie(x, y, leftBound, rightBound, xStart, yStart, tracer, codes) ==
               std::tie(o.x, o.y, o.leftBound, o.rightBound, o.xStart, o.yStart, o.tracer, o.codes);
    }
};

std::ostream &operator<<(std::ostream &out, const Report &r);

class ReferenceScan {
public:
    // Reads the image, region, parameters and trees of `seg`, which must
    // stay initialised while this is used.
    explicit ReferenceScan(const ExtraSeg &seg);

    // The scan with `step` (1 or more), its reports kept in reports().
    void Run(int step);

    // The same scan reporting to a host instead: the record's callback is
    // called with xStart, yStart, tracer, pathCodes and pathLength set as
    // ExtractSegments sets them, and nothing is kept in reports(). `host` is
    // the record this was made for (or one with the same image, region,
    // parameters and trees). Its own mark buffer is left alone.
    void Run(int step, ExtraSeg *host);

    const std::vector<Report> &reports() const { return reports_; }
    const std::vector<unsigned char> &marks() const { return marks_; }
    // The last start launched (xStart, yStart), if any start was launched.
    bool launched() const { return launched_; }
    int lastXStart() const { return xStart_; }
    int lastYStart() const { return yStart_; }

private:
    int Pixel(int x, int y) const { return s_.image[x + y * s_.width]; }
    unsigned char &Mark(int x, int y) { return marks_[static_cast<std::size_t>(x + y * s_.width)]; }
    bool Contrast(int a, int b) const;
    bool Step(bool leftBright, int L, int R, int a, int b, int &nl, int &nr) const;
    void Launch(int x, int y, unsigned char code);
    void StartUpRight(int x, int y);
    void StartUpLeft(int x, int y);
    int Right(int x, int y, int L, int R, const ChainCodeNode *node);
    int Left(int x, int y, int L, int R, const ChainCodeNode *node);
    void Deliver(int x, int y, int L, int R, int tracer);

    const ExtraSeg &s_;
    ExtraSeg *host_ = nullptr;
    std::vector<unsigned char> marks_;
    std::vector<Report> reports_;
    int xStart_ = 0, yStart_ = 0;
    bool launched_ = false;
    std::vector<unsigned char> codes_;  // of the path being walked, 0 or 1 each
};

}  // namespace extraseg::testing

#endif
