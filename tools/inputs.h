// The images a run works on: the command-line names expanded (directories
// walked with -r), the overlay file chosen for each, and their bytes read.
#ifndef EXTRASEG_TOOL_INPUTS_H
#define EXTRASEG_TOOL_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace extraseg::tool {

struct Input {
    std::string name;         // as given, or as found under a walked directory; "-" is standard input
    std::string overlayFile;  // where its overlay goes; empty for none
    OverlayKind overlayKind = OverlayKind::Png;
    std::string error;        // set when the input failed before it was read (a directory that cannot be walked)
};

// Expands options.inputs in order. A directory is walked when
// options.recursive is set: its regular files, in the byte order of their
// paths, that begin like a PGM/PPM, PNG or JPEG file (others are skipped).
// Without -r a directory stays one input, which fails when read. Overlay
// files are assigned from --overlay or --overlay-dir: DIR/STEM.overlay.png
// (or .svg), with -2, -3, ... added to a stem already taken.
std::vector<Input> CollectInputs(const Options &options);

// The bytes of one input, mapped or read into memory for as long as the
// object lives. Regular files are mapped, so a file whose header is refused
// is never read in full.
class InputBytes {
public:
    InputBytes() = default;
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;
    ~InputBytes();

    // Opens `name` ("-" for standard input). False with `error` set to the
    // reason (e.g. "No such file or directory", "is a directory (use -r to
    // walk it)") when it cannot be read. A stream whose first bytes match no
    // supported format is not read further.
    bool Open(const std::string &name, std::string &error);

    const std::uint8_t *data() const { return mapped_ != nullptr ? mapped_ : buffer_.data(); }
    std::size_t size() const { return mapped_ != nullptr ? mappedSize_ : buffer_.size(); }

private:
    bool ReadStream(int fd, std::string &error);

    const std::uint8_t *mapped_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_INPUTS_H
