// The tool's one line for a failure of the library: what ran out, in the
// user's terms, and what to change, instead of the library's own text,
// which names its internal functions.
#ifndef EXTRASEG_TOOL_FAILURE_TEXT_H
#define EXTRASEG_TOOL_FAILURE_TEXT_H

#include <cstdint>
#include <string>

#include "extraseg.hpp"

namespace extraseg::tool {

// The bytes of the two chain-code trees (both node pools) for `period`.
std::uint64_t TreeBytes(int period);

// A byte count as "53 KB", "116 MB" or "1.7 GB".
std::string ByteText(std::uint64_t bytes);

// Building the detector failed: for a lack of memory, "not enough memory
// for the chain-code trees of period 252 (1.7 GB); use a smaller --period";
// else the library's text without a leading "extraseg: ".
std::string DetectorFailure(const Error &error, const Params &params);

// Scanning a `width` x `height` image failed: for a lack of memory, "not
// enough memory to scan an image of W x H pixels"; else the library's text
// without a leading "extraseg: ".
std::string ScanFailure(const Error &error, int width, int height);

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_FAILURE_TEXT_H
