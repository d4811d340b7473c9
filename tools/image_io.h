// Image decoding for the extraseg tool: PGM/PPM, PNG and JPEG held in
// memory, turned into one 8-bit grey plane.
#ifndef EXTRASEG_TOOL_IMAGE_IO_H
#define EXTRASEG_TOOL_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace extraseg::tool {

// An 8-bit grey image: `height` rows of `width` bytes, row-major, contiguous.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// What the first bytes of a file say it is.
enum class FileType { Unknown, Pnm, Png, Jpeg };

// Looks only at the first few bytes (at most 8 are read); Unknown when they
// match none of the supported magic numbers or when `size` is too short.
FileType SniffFileType(const std::uint8_t *data, std::size_t size);

// The header of a PGM/PPM file.
struct PnmHeader {
    char kind = 0;  // '2', '3', '5' or '6', from the magic number "P2" .. "P6"
    std::uint64_t width = 0, height = 0, maxval = 0;
    std::size_t end = 0;  // the offset just after maxval's last digit
};

// Reads the header of the PGM/PPM file whose first `size` bytes are at
// `data`. False with `error` set as DecodeImage would set it; "truncated
// PNM header" then means that more bytes might complete it. A number that
// reaches the end of the bytes may go on in bytes not yet there: the
// header is only known to be complete when a byte follows `end`.
bool ReadPnmHeader(const std::uint8_t *data, std::size_t size, PnmHeader &header, std::string &error);

// Decodes a binary or ASCII PGM/PPM (P2, P3, P5, P6; maxval 1 .. 65535), a
// PNG (libpng) or a JPEG (libjpeg-turbo) held in `data` .. `data + size`,
// choosing the decoder by the content (magic bytes), not by any name.
//
// Colour becomes grey with the luma weights 0.299 R + 0.587 G + 0.114 B,
// rounded to the nearest level; samples deeper than 8 bits (or with another
// maxval than 255) are scaled to 0 .. 255 first, rounded. A JPEG in YCbCr
// gives its Y plane, which is that same weighting. Alpha is ignored.
//
// An image of more than `maxPixels` pixels is refused as soon as its header
// is read, before anything large is allocated. `data` may be null only when
// `size` is 0. The caller keeps ownership of `data`, which is only read.
// Only the bytes up to the image's end as FindImageExtent finds it are
// decoded: what follows is ignored, so that every reader of a file (whole,
// or as a stream stopped at the image's end) gets the same result, and an
// image that does not end within FindImageExtent's bound is refused with
// its reason.
//
// Returns true with `out` filled. Returns false with `error` set to one short
// reason, e.g. "truncated PNG data", "unsupported file type GIF (supported:
// PGM/PPM, PNG and JPEG)" (the type is named for BMP, TIFF, GIF and WebP), "image of
// 70000 x 70000 pixels exceeds --max-pixels 100000000"; `out` is then left
// empty. Never crashes, leaks, prints or exits: libpng and libjpeg failures
// are caught with their error managers.
bool DecodeImage(const std::uint8_t *data, std::size_t size, std::size_t maxPixels, GreyImage &out,
                 std::string &error);

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_IMAGE_IO_H
