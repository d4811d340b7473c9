// How much of a stream an image file occupies, so that a reader can stop at
// the end of the image instead of reading whatever follows it (a file padded
// with gigabytes, a pipe that never ends, /dev/zero).
#ifndef EXTRASEG_TOOL_IMAGE_EXTENT_H
#define EXTRASEG_TOOL_IMAGE_EXTENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace extraseg::tool {

// Given the first `size` bytes of a stream, the number of bytes from its
// start that DecodeImage can use:
//   - a value <= size: reading more cannot change what DecodeImage returns;
//     decode what is held (the image is complete, or the bytes held are
//     already bad and the decoder will name the reason);
//   - a value > size: read on until at least that many are held (or the
//     stream ends), then ask again.
// The answer follows the file's own structure: a binary PGM/PPM ends where
// its header says, an ASCII one after its last sample, a PNG at IEND, a JPEG
// at EOI. Bytes that cannot belong to an image of at most `maxPixels` pixels
// are not asked for: at most 16 MiB before the header gives the size, and
// after it about as many bytes as the pixels could fill with the worst
// compression plus 256 MiB of metadata (text chunks, ICC profiles).
std::size_t ImageBytesWanted(const std::uint8_t *data, std::size_t size, std::size_t maxPixels);

// Reads the image file open on `fd` (a file, pipe or device) in bounded
// pieces until ImageBytesWanted says that no more is needed or the stream
// ends; what follows the image is left unread. `bytes` receives what was
// read, possibly a little past the image's end. False with `error` set to
// the system's reason (e.g. "Is a directory") when a read fails. The caller
// keeps `fd` open and closes it.
bool ReadImageStream(int fd, std::size_t maxPixels, std::vector<std::uint8_t> &bytes, std::string &error);

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_IMAGE_EXTENT_H
