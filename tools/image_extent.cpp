// Where an image file ends: a walk over the structure of PGM/PPM, PNG and
// JPEG that reads no pixels, so that a reader knows when to stop.
//
// The walk errs on the side of asking for more: stopping early would change
// what the decoder says, reading a little past the end changes nothing, as
// the decoders ignore what follows an image. Where a file's structure is
// already broken it stops there (with a margin) and leaves the reason to
// the decoder. Where it goes on past the most an image of its size can need
// it gives up, and says so.
#include "image_extent.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "image_io.h"

namespace extraseg::tool {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The most read before a header gives the image's size: PNM comments, JPEG
// APPn segments (EXIF, ICC profiles) come first and are rarely above 1 MiB.
constexpr std::size_t kHeaderLimit = 16 * kMiB;
// What may come beside the pixel data once the size is known: text chunks,
// profiles, thumbnails.
constexpr std::size_t kMetadataAllowance = 256 * kMiB;
constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
constexpr std::size_t kLargestPiece = 64 * kMiB;

std::size_t SaturatingAdd(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(a * b);
}

// Decoders may read a little past the point where the walk finds a file
// complete or broken: libjpeg reads a quantisation table whole (up to 129
// bytes) before it finds that the segment's length was too short for it.
constexpr std::size_t kSlack = 1024;

// The answer once the walk has decided at `pos`: the bytes up to there and
// a margin.
std::size_t Stop(std::size_t pos) { return SaturatingAdd(pos, kSlack); }

// The most bytes worth reading of one file, and what is known of its image
// to say why reading gives up there.
struct Bound {
    const char *kind;  // "PNM", "PNG" or "JPEG"
    std::size_t limit = kHeaderLimit;
    std::uint64_t width = 0, height = 0;  // once the header gave the limit
    bool reached = false;

    // The answer for "`wanted` bytes are needed": `size` (stop) once the
    // limit is held, else what is left to read.
    std::size_t Ask(std::size_t wanted, std::size_t size) {
        if (wanted <= size) return size;
        if (limit <= size) return Reached(size);
        return std::min(wanted, limit);
    }

    std::size_t Reached(std::size_t size) {
        reached = true;
        return size;
    }

    void Sized(std::uint64_t imageWidth, std::uint64_t imageHeight, std::size_t most) {
        width = imageWidth;
        height = imageHeight;
        limit = most;
    }

    std::string Reason() const {
        const std::string megabytes = std::to_string(limit >> 20) + " MB";
        if (width == 0) return std::string("no ") + kind + " header in the first " + megabytes;
        return std::string(kind) + " data goes on past " + megabytes + ", far more than an image of " +
               std::to_string(width) + " x " + std::to_string(height) + " pixels needs";
    }
};

// The decoder's own size check (DecodeImage refuses such images from their
// header, so nothing after the header is needed).
bool AcceptedSize(std::uint64_t width, std::uint64_t height, std::size_t maxPixels) {
    const std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    return width != 0 && height != 0 && width <= most && height <= most && width * height <= maxPixels;
}

std::uint32_t Be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::size_t Be16(const std::uint8_t *p) { return (std::size_t{p[0]} << 8) | p[1]; }

// ---------------------------------------------------------------------------
// PGM / PPM
// ---------------------------------------------------------------------------

class PnmWalk {
public:
    PnmWalk(const std::uint8_t *data, std::size_t size, Bound &bound) : data_(data), size_(size), bound_(bound) {}

    std::size_t Wanted(std::size_t maxPixels) {
        const char kind = static_cast<char>(data_[1]);
        if (kind != '2' && kind != '3' && kind != '5' && kind != '6') return Stop(pos_);
        const std::uint64_t channels = (kind == '3' || kind == '6') ? 3 : 1;
        pos_ = 2;
        std::uint64_t width = 0, height = 0, maxval = 0;
        for (std::uint64_t *value : {&width, &height, &maxval}) {
            const Step step = Number(*value);
            if (step == Step::More) return bound_.Ask(SaturatingAdd(size_, 1), size_);
            if (step == Step::Bad) return Stop(pos_);
        }
        if (maxval < 1 || maxval > 65535 || !AcceptedSize(width, height, maxPixels)) return Stop(pos_);
        const std::uint64_t samples = width * height * channels;
        if (kind == '5' || kind == '6') {
            // One white-space byte, then the raster of fixed size.
            if (!IsSpace(data_[pos_])) return Stop(pos_);
            const std::uint64_t bytesPerSample = maxval > 255 ? 2 : 1;
            return SaturatingAdd(pos_ + 1, SaturatingMul(samples, bytesPerSample));
        }
        // ASCII samples may carry any number of leading zeros and comments.
        bound_.Sized(width, height, SaturatingAdd(pos_, SaturatingAdd(SaturatingMul(samples, 16), kMetadataAllowance)));
        for (std::uint64_t n = 0; n < samples; ++n) {
            std::uint64_t ignored = 0;
            const Step step = Number(ignored, false);
            if (step == Step::More) return bound_.Ask(SaturatingAdd(size_, 1), size_);
            if (step == Step::Bad) return Stop(pos_);
            if (pos_ >= bound_.limit) return bound_.Reached(size_);
        }
        return Stop(pos_);
    }

private:
    enum class Step { Done, More, Bad };

    static bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    static bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

    // One number after white space and comments; More when the bytes held
    // end before it does (its last digit may not be the last one).
    Step Number(std::uint64_t &value, bool bounded = true) {
        while (pos_ < size_ && (IsSpace(data_[pos_]) || data_[pos_] == '#')) {
            if (data_[pos_] == '#')
                while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
            else
                ++pos_;
        }
        if (pos_ >= size_) return Step::More;
        if (!IsDigit(data_[pos_])) return Step::Bad;
        value = 0;
        while (pos_ < size_ && IsDigit(data_[pos_])) {
            value = value * 10 + static_cast<unsigned>(data_[pos_] - '0');
            if (bounded && value > 0xffffffffull) return Step::Bad;  // the decoder refuses it too
            if (value > 0xffffffffull) value = 0xffffffffull;
            ++pos_;
        }
        return pos_ >= size_ ? Step::More : Step::Done;
    }

    const std::uint8_t *data_;
    std::size_t size_;
    Bound &bound_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// PNG: chunks up to IEND
// ---------------------------------------------------------------------------

bool ChunkName(const std::uint8_t *p) {
    for (int i = 0; i < 4; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'))) return false;
    return true;
}

std::size_t PngWanted(const std::uint8_t *data, std::size_t size, std::size_t maxPixels, Bound &bound) {
    std::size_t pos = 8;
    bool headerSeen = false;
    for (bool first = true;; first = false) {
        if (pos > size || size - pos < 8) return bound.Ask(pos + 8, size);
        const std::uint32_t length = Be32(data + pos);
        const std::uint8_t *type = data + pos + 4;
        // libpng refuses such a chunk as soon as it reads this header.
        if (length > 0x7fffffffu || !ChunkName(type)) return Stop(pos + 8);
        const std::size_t end = SaturatingAdd(pos + 12, length);
        if (!headerSeen) {
            // libpng skips unknown ancillary chunks (a lower-case first
            // letter) even before IHDR; other chunks there, and an IHDR of
            // the wrong length, it reads whole before it refuses them.
            const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
            const bool critical = (type[0] & 0x20) == 0;
            if ((isHeader && length != 13) || (!isHeader && critical)) return bound.Ask(Stop(end), size);
            if (isHeader) {
                headerSeen = true;
                if (size - pos < 8 + 13) return bound.Ask(pos + 8 + 13, size);
                const std::uint8_t *header = data + pos + 8;
                const std::uint32_t width = Be32(header), height = Be32(header + 4);
                if (AcceptedSize(width, height, maxPixels)) {
                    // The inflated data: a filter byte and at most 8 bytes per
                    // pixel per row, more again for the passes of an interlaced
                    // image; deflate adds a few bytes per 64 KiB at worst.
                    const std::size_t raw = SaturatingMul(height, SaturatingAdd(SaturatingMul(width, 8), 1));
                    bound.Sized(width, height,
                                SaturatingAdd(end, SaturatingAdd(SaturatingMul(raw, 2), kMetadataAllowance)));
                } else if (first) {
                    // The decoder refuses the size of a first IHDR before
                    // libpng reads on; a later one libpng meets, and the
                    // decoder refuses it when libpng has read on to the pixels.
                    return Stop(pos + 8 + 13);
                }
            }
        }
        if (end > size) return bound.Ask(end, size);
        if (std::memcmp(type, "IEND", 4) == 0) return Stop(end);
        pos = end;
        if (pos >= bound.limit) return bound.Reached(size);
    }
}

// ---------------------------------------------------------------------------
// JPEG: markers and entropy-coded data up to EOI
// ---------------------------------------------------------------------------

bool StartOfFrame(std::uint8_t marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::size_t JpegWanted(const std::uint8_t *data, std::size_t size, std::size_t maxPixels, Bound &bound) {
    std::size_t pos = 2;  // after SOI
    bool sized = false, refused = false;
    // The decoder takes a Huffman-coded file of fewer than one byte per 512
    // pixels as truncated, whatever its structure: a reader stops no earlier.
    std::size_t fewest = 0;
    const auto finish = [&fewest](std::size_t at) { return std::max(Stop(at), fewest); };
    for (;;) {
        // libjpeg skips stray bytes and fill bytes before a marker.
        while (pos < size && data[pos] != 0xff) ++pos;
        while (pos < size && data[pos] == 0xff) ++pos;
        if (pos >= bound.limit) return bound.Reached(size);
        if (pos >= size) return bound.Ask(pos + 1, size);
        const std::uint8_t marker = data[pos++];
        if (marker == 0xd9) return finish(pos);  // EOI
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
        if (marker == 0xd8) return finish(pos);  // a second SOI, which the decoder refuses
        if (size - pos < 2) return bound.Ask(pos + 2, size);
        const std::size_t length = Be16(data + pos);
        // libjpeg skips APPn, COM and DNL segments by their length, which it
        // takes as no bytes at all when it is below 2; it refuses others.
        const bool skipped = (marker >= 0xe0 && marker <= 0xef) || marker == 0xfe || marker == 0xdc;
        if (length < 2 && !skipped) return finish(pos + 2);
        const std::size_t end = pos + std::max<std::size_t>(length, 2);
        if (end > size) return bound.Ask(end, size);
        if (StartOfFrame(marker) && !sized) {
            if (length < 8) return Stop(end);
            const std::size_t height = Be16(data + pos + 3), width = Be16(data + pos + 5), components = data[pos + 7];
            refused = !AcceptedSize(width, height, maxPixels);
            // Huffman codes of at most 16 + 11 bits per coefficient, doubled
            // for stuffed bytes, and again for the scans of a progressive file.
            const std::size_t samples = SaturatingMul(SaturatingMul(width, height), std::max<std::size_t>(components, 1));
            if (!refused) {
                bound.Sized(width, height, SaturatingAdd(end, SaturatingAdd(SaturatingMul(samples, 16), kMetadataAllowance)));
                // SOF9 and above are arithmetic-coded, which has no such floor.
                if (marker < 0xc9) fewest = (width * height + 511) / 512;
            }
            sized = true;
        }
        pos = end;
        if (marker != 0xda) continue;
        // The header ends at the first scan, where the decoder checks the
        // size (after any error in the segments before).
        if (!sized || refused) return Stop(pos);
        // Entropy-coded data runs to the first marker that is neither a
        // stuffed zero nor a restart marker.
        for (;;) {
            const void *ff = pos < size ? std::memchr(data + pos, 0xff, size - pos) : nullptr;
            if (ff == nullptr) return bound.Ask(SaturatingAdd(size, 1), size);
            pos = static_cast<std::size_t>(static_cast<const std::uint8_t *>(ff) - data);
            if (pos >= bound.limit) return bound.Reached(size);
            if (size - pos < 2) return bound.Ask(pos + 2, size);
            const std::uint8_t next = data[pos + 1];
            if (next == 0xff) {
                ++pos;
            } else if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) {
                pos += 2;
            } else {
                break;
            }
        }
    }
}

// The answer for a file of any type, with its bound.
std::size_t Wanted(const std::uint8_t *data, std::size_t size, std::size_t maxPixels, Bound &bound) {
    switch (SniffFileType(data, size)) {
    case FileType::Pnm:
        bound.kind = "PNM";
        return PnmWalk(data, size, bound).Wanted(maxPixels);
    case FileType::Png:
        bound.kind = "PNG";
        return PngWanted(data, size, maxPixels, bound);
    case FileType::Jpeg:
        bound.kind = "JPEG";
        return JpegWanted(data, size, maxPixels, bound);
    case FileType::Unknown:
        break;
    }
    return Stop(8);
}

}  // namespace

ImageExtent FindImageExtent(const std::uint8_t *data, std::size_t size, std::size_t maxPixels) {
    ImageExtent extent;
    // The PNG signature is the longest that tells the type.
    if (data == nullptr || size < 8) {
        extent.wanted = 8;
        return extent;
    }
    Bound bound{""};
    extent.wanted = Wanted(data, size, maxPixels, bound);
    if (bound.reached) extent.overLimit = bound.Reason();
    return extent;
}

StreamRead ReadImageStream(int fd, std::size_t maxPixels, std::vector<std::uint8_t> &bytes, std::string &error,
                           std::size_t sizeHint) {
    bytes.clear();
    const auto failed = [&](int cause) {
        error = std::strerror(cause);
        bytes = {};
        errno = cause;
        return StreamRead::ReadFailed;
    };
    // The first piece goes into a buffer each thread keeps, never cleared:
    // most files of a batch end within it and are copied out at their
    // size, so that neither the file's size need be asked for (a system
    // call in four for each small file) nor a piece of 64 KB filled with
    // zeros and shrunk again.
    static thread_local const std::unique_ptr<std::uint8_t[]> first(new std::uint8_t[kFirstPiece]);
    std::size_t want = sizeHint > 0 && sizeHint < kFirstPiece ? sizeHint : kFirstPiece;
    std::size_t used = 0;
    bool ended = false, whole = false;
    while (used < want && !ended && !whole) {
        const ssize_t got = ::read(fd, first.get() + used, want - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(errno);
        ended = got == 0;
        used += static_cast<std::size_t>(got);
        // A short read mostly means that the file ended: when what came
        // holds the whole image, no read is made to find the end.
        if (!ended && used < want) {
            const ImageExtent extent = FindImageExtent(first.get(), used, maxPixels);
            whole = extent.overLimit.empty() && extent.wanted <= used;
        }
    }
    bytes.assign(first.get(), first.get() + used);
    if (ended || whole) return StreamRead::Read;
    for (;;) {
        ImageExtent extent = FindImageExtent(bytes.data(), used, maxPixels);
        if (!extent.overLimit.empty()) {
            error = std::move(extent.overLimit);
            bytes = {};
            return StreamRead::OverLimit;
        }
        if (extent.wanted <= used) break;
        // Pieces that grow with what is held keep the walks over it few.
        want = std::max(extent.wanted, used + std::min(used, kLargestPiece));
        while (used < want && !ended) {
            // The buffer grows with what has arrived, not with what a header
            // claims: a short file that claims a large image stays small.
            if (used == bytes.size())
                bytes.resize(std::min(want, used + std::clamp(used, kFirstPiece, kLargestPiece)));
            const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return failed(errno);
            ended = got == 0;
            used += static_cast<std::size_t>(got);
        }
        if (ended) break;
    }
    bytes.resize(used);
    // A copy to give back a few bytes is not worth it.
    if (bytes.capacity() - used > used / 8) bytes.shrink_to_fit();
    return StreamRead::Read;
}

}  // namespace extraseg::tool
