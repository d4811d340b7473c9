// How much of a stream an image file occupies, so that a reader can stop at
// the end of the image instead of reading whatever follows it (a file padded
// with gigabytes, a pipe that never ends, /dev/zero). The tool and the
// Python package read their inputs with it, so both stop at the same byte
// and give up on the same inputs with the same reason.
#ifndef EXTRASEG_TOOL_IMAGE_EXTENT_H
#define EXTRASEG_TOOL_IMAGE_EXTENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace extraseg::tool {

// What a reader that holds the first `size` bytes of a stream does next.
struct ImageExtent {
    //   - wanted <= size: reading more cannot change what DecodeImage
    //     returns; decode what is held (the image is complete, or the bytes
    //     held are already bad and the decoder will name the reason), unless
    //     overLimit is set;
    //   - wanted > size: read on until at least that many are held (or the
    //     stream ends), then ask again.
    std::size_t wanted = 0;
    // Set (with wanted <= size) when the image has not ended within the
    // most bytes worth reading for it: why the stream is given up, for the
    // user, e.g. "no PNM header in the first 16 MB" or "PNG data goes on
    // past 256 MB, far more than an image of 1 x 1 pixels needs".
    std::string overLimit;
};

// Where the image that the first `size` bytes of a stream begin ends, for
// an image of at most `maxPixels` pixels. The answer follows the file's own
// structure: a binary PGM/PPM ends where its header says, an ASCII one after
// its last sample, a PNG at IEND, a JPEG at EOI (each with a margin for
// what the decoders read ahead). Bytes that cannot belong to such an image
// are not asked for: at most 16 MB before the header gives the size, and
// after it about as many bytes as the pixels could fill with the worst
// compression plus 256 MB of metadata (text chunks, ICC profiles).
ImageExtent FindImageExtent(const std::uint8_t *data, std::size_t size, std::size_t maxPixels);

enum class StreamRead {
    Read,        // `bytes` holds the image (possibly a little past its end)
    ReadFailed,  // a read failed: `error` is the system's reason, errno its code
    OverLimit,   // the image did not end within its bound: `error` says so
};

// Reads the image file open on `fd` (a file, pipe or device) in bounded
// pieces until FindImageExtent says that no more is needed or the stream
// ends (a short read that brings the whole image ends it too, without the
// read that would find the end); what follows the image is left unread.
// The buffer grows with what has arrived, not with what a header claims.
// On failure `bytes` is left empty. The caller keeps `fd` open and closes
// it. `sizeHint`, the size of a regular file (0: unknown), only sizes the
// first piece, which is then no larger than the file needs; what is read
// does not depend on it.
StreamRead ReadImageStream(int fd, std::size_t maxPixels, std::vector<std::uint8_t> &bytes, std::string &error,
                           std::size_t sizeHint = 0);

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_IMAGE_EXTENT_H
