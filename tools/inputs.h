// The images a run works on: the command-line names expanded (directories
// walked with -r), the overlay file chosen for each, and their bytes read.
#ifndef EXTRASEG_TOOL_INPUTS_H
#define EXTRASEG_TOOL_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "options.h"

namespace extraseg::tool {

struct Input {
    std::string name;         // as given, or as found under a walked directory; "-" is standard input
    std::string overlayFile;  // where its overlay goes; empty for none
    OverlayKind overlayKind = OverlayKind::Png;
    std::string error;        // set when the input failed before it was read (a directory that cannot be walked)
    std::string overlayError; // set when its overlay must not be written: it would replace an input of the run
    bool mayBeOther = false;  // found by a walk, not yet looked at: a file that is no image is skipped, not failed
    std::size_t walked = kNotWalked;  // its number in the order the walk found the files handed to onWalked
    static constexpr std::size_t kNotWalked = static_cast<std::size_t>(-1);
};

// Expands options.inputs in order. A directory is walked when
// options.recursive is set: its regular files, in the byte order of their
// paths, that begin like a PGM/PPM, PNG or JPEG file (the others are
// counted in `skipped`), and each folder under it that cannot be read, as
// an input whose error says so. Without --overlay-dir, whose names must be
// those of images, the files are not opened here but marked mayBeOther:
// the jobs that read them tell the images from the rest.
// Without -r a directory stays one input, which fails when read. Overlay
// files are assigned from --overlay or --overlay-dir: DIR/STEM.overlay.png
// (or .svg), with -2, -3, ... added to a stem already taken (ignoring
// case, for file systems that do). An overlay file that is one of the
// inputs (the same device and inode: a hard link or another spelling of the
// name counts too) gets overlayError instead of being written.
//
// When neither --overlay nor --overlay-dir is given, `onWalked` (if set) is
// called with each walked file as soon as the walk finds it, in the order
// found (not the inputs' order, which needs the whole walk first): so
// that the jobs can begin on the images while a large folder is still
// being read. The n-th file passed (from 0) is the input whose `walked` is
// n; no other input has `walked` set.
std::vector<Input> CollectInputs(const Options &options, std::size_t &skipped,
                                 const std::function<void(const std::string &)> &onWalked = {});

// The bytes of one input, read into memory for as long as the object
// lives. Files are read rather than mapped, so that a file that shrinks
// while it is decoded cannot bring the process down.
class InputBytes {
public:
    InputBytes() = default;
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;

    // Opens `name` ("-" for standard input) and reads it up to the end of
    // its image, or to the end of the input if that comes first; bytes
    // after the image are left unread (see ReadImageStream, which also
    // bounds what is read before the image ends). False with `error` set to
    // the reason (e.g. "No such file or directory", "is a directory (use -r
    // to walk it)", "PNM data goes on past 256 MB, far more than an image of
    // 1 x 1 pixels needs") when it cannot be read. A stream whose first
    // bytes match no supported format is not read past its first piece.
    bool Open(const std::string &name, std::size_t maxPixels, std::string &error);

    const std::uint8_t *data() const { return buffer_.data(); }
    std::size_t size() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
};

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_INPUTS_H
