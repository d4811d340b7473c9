// The sizes here follow the library's own: the node pools of both trees are
// allocated whole, 2 * floor(0.013333334 P^4 + 3 P^2 + 10) nodes.
#include "failure_text.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace extraseg::tool {
namespace {

// The tool starts its error lines with "extraseg: " itself, so a prefix left in the library's text
// would appear twice.
std::string WithoutProgramName(const Error &error) {
    const std::string_view text = error.what(), prefix = "extraseg: ";
    // substr clamps its count, so a text shorter than the prefix compares unequal and is returned
    // whole; the cut runs only after a match.
    return std::string(text.substr(0, prefix.size()) == prefix ? text.substr(prefix.size()) : text);
}

}  // namespace

std::uint64_t TreeBytes(int period) {
    const double p = period;
    // Rounded down per tree before doubling: period 252 gives 53960631.57, so 53960631 nodes each
    // and 107921262 for both.
    const auto nodes = static_cast<std::uint64_t>(std::floor(0.013333334 * p * p * p * p + 3 * p * p + 10));
    return 2 * nodes * sizeof(ChainCodeNode);
}

std::string ByteText(std::uint64_t bytes) {
    char text[32];
    // Units are decimal and chosen before rounding, so 999999999 bytes give "1000 MB" and 400 give
    // "0 KB".
    if (bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else if (bytes >= 1000000)
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1e3);
    return text;
}

std::string DetectorFailure(const Error &error, const Params &params) {
    if (error.code() != EXTRASEG_ERROR_NO_MEMORY) return WithoutProgramName(error);
    // The size is computed from the period, not taken from the error.
    return "not enough memory for the chain-code trees of period " + std::to_string(params.period) + " (" +
           ByteText(TreeBytes(params.period)) + "); use a smaller --period";
}

std::string ScanFailure(const Error &error, int width, int height) {
    if (error.code() != EXTRASEG_ERROR_NO_MEMORY) return WithoutProgramName(error);
    return "not enough memory to scan an image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels";
}

}  // namespace extraseg::tool
