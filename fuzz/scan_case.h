// One run of the library made from fuzz input bytes: an image of at most
// 64 x 64 pixels and every parameter of InitExtraSeg and ExtractSegments,
// including values the library must refuse.
//
// Layout of the input (bytes past the end read as 0):
//   0      width - 1, modulo 64            1      height - 1, modulo 64
//   2      period selector                 3      its operand
//   4      minSlope selector               5..8   a float, little-endian
//   9      minLength selector              10     threshold
//   11     flags (ScanFlag)                12     step selector
//   13..16 xMin, xMax, yMin, yMax selectors (with kExplicitRegion)
//   17..   pixels, row after row, repeated when the input is short
#ifndef EXTRASEG_FUZZ_SCAN_CASE_H
#define EXTRASEG_FUZZ_SCAN_CASE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace extraseg::fuzz {

enum ScanFlag : unsigned {
    kCurves = 1u << 0,          // link the trees before scanning
    kShareTrees = 1u << 1,      // scan through a record sharing the trees
    kScanTwice = 1u << 2,       // scan the same record a second time
    kWideThreshold = 1u << 3,   // threshold taken from values beyond 0 .. 255
    kExplicitRegion = 1u << 4,  // region from bytes 13..16, else the whole image
    kLifecycle = 1u << 5,       // repeat linking, release twice, use after release
    kDetector = 1u << 6,        // also scan through the C++ interface
    kRewriteImage = 1u << 7,    // change the pixels before the second scan
};

constexpr std::size_t kHeaderBytes = 17;
constexpr int kLargestSide = 64;

struct ScanCase {
    int width = 1;
    int height = 1;
    std::vector<unsigned char> pixels;
    int period = 2;
    float minSlope = 0.0f;
    int minLength = 1;
    int threshold = 0;
    int step = 1;
    int xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    unsigned flags = 0;

    bool has(ScanFlag flag) const { return (flags & flag) != 0; }
    // The region lies inside the image, as InitExtraSeg requires.
    bool regionIsSound() const { return xMin >= 0 && xMax <= width && yMin >= 0 && yMax <= height; }
    bool periodIsAccepted() const { return period >= 2 && period <= 252; }
};

ScanCase DecodeScanCase(const std::uint8_t *data, std::size_t size);

// The text InitExtraSeg writes for the case's period when the arguments
// are sound: empty for an accepted period.
std::string PeriodFailureText(int period);

}  // namespace extraseg::fuzz

#endif
