// The command line of the extraseg tool: what it accepts and how it is
// checked. Nothing here touches files or the detector.
#ifndef EXTRASEG_TOOL_OPTIONS_H
#define EXTRASEG_TOOL_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

#include "extraseg.hpp"

namespace extraseg::tool {

enum class OutputFormat { Csv, JsonLines };
enum class OverlayKind { Png, Svg };

// The largest image, in pixels, read unless --max-pixels says otherwise:
// 100 megapixels, so a 12000 x 8000 photograph fits.
constexpr std::size_t kDefaultMaxPixels = 100000000;

struct Options {
    Params params;                              // detection parameters; defaults are Params' own
    OutputFormat format = OutputFormat::Csv;    // --format
    bool codes = false;                         // --codes: add the chain code string
    bool segments = false;                      // --segments: rows and overlays of fitted line segments
    std::string overlayFile;                    // --overlay FILE (one input only)
    OverlayKind overlayFileKind = OverlayKind::Png;  // from the name of overlayFile
    std::string overlayDir;                     // --overlay-dir DIR (one overlay per input)
    OverlayKind overlayDirKind = OverlayKind::Png;   // --overlay-format
    int jobs = 0;                               // --jobs; 0 means one per core
    bool recursive = false;                     // -r: walk directories
    bool quiet = false;                         // --quiet: no progress bar, no summary
    bool force = false;                         // --force: allow --curves with --threshold 0
    std::size_t maxPixels = kDefaultMaxPixels;  // --max-pixels
    bool help = false;                          // --help: print the usage and stop
    bool version = false;                       // --version: print the version and stop
    std::vector<std::string> inputs;            // IMAGE... as given; "-" is standard input
};

// Reads argv[1] .. argv[argc - 1] into `options`. Every option takes its
// value as the next argument or after "=" ("--period 20", "--period=20");
// "--" ends the options. Returns false with `error` set to one line (no
// "extraseg:" prefix, no line end) for an unknown option, a missing or bad
// value, or a combination that cannot run (no input, --overlay with an
// extension other than .png or .svg, --overlay together with --overlay-dir,
// --curves with --threshold 0 without --force, --min-length above --period
// without --curves, '-' given twice). Parsing stops with success
// at --help or --version.
bool ParseOptions(int argc, const char *const *argv, Options &options, std::string &error);

// The text printed by --help.
std::string UsageText();

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_OPTIONS_H
