// Where an image file ends, found while its bytes arrive, so that a reader
// stops there: bytes after the image are never read, and an input that
// never ends (a pipe, a device, a file padded without end) is read no
// further than its image can reach.
#ifndef EXTRASEG_TOOL_IMAGE_EXTENT_H
#define EXTRASEG_TOOL_IMAGE_EXTENT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace extraseg::tool {

class ImageExtent {
public:
    // Images above `maxPixels` are not followed: their headers are enough
    // for the decoder to refuse them.
    explicit ImageExtent(std::size_t maxPixels) : maxPixels_(maxPixels) {}

    // Looks at the first `size` bytes of the file, all that has been read;
    // each call gets the bytes of the last one and maybe more. True once no
    // byte past end() is needed: the image ends there, or what is there is
    // enough for the decoder to refuse it (a corrupt header, an unknown
    // type, too many pixels).
    bool Complete(const std::uint8_t *data, std::size_t size);

    // With Complete(): how many bytes make the image.
    std::size_t end() const { return end_; }

    // The most bytes worth reading: before the header is known 16 MB, then
    // 16 MB plus 16 bytes per sample of the image, far more than any PGM,
    // PPM, PNG or JPEG of that size needs.
    std::uint64_t limit() const { return limit_; }

    // Why reading stopped at limit(), for the user.
    std::string LimitReason() const;

private:
    enum class Stage { Start, PnmHeader, PnmText, Known, Png, Jpeg, JpegEntropy };

    bool Finish(std::size_t end) {
        end_ = end;
        return true;
    }
    void Bound(std::uint64_t width, std::uint64_t height, std::uint64_t samples);
    bool TooLarge(std::uint64_t width, std::uint64_t height) const;
    bool FollowPnmHeader(const std::uint8_t *data, std::size_t size);
    bool FollowPnmText(const std::uint8_t *data, std::size_t size);
    bool FollowPng(const std::uint8_t *data, std::size_t size);
    bool FollowJpeg(const std::uint8_t *data, std::size_t size);

    std::size_t maxPixels_;
    Stage stage_ = Stage::Start;
    std::uint64_t limit_ = kBeforeHeader;
    std::size_t end_ = 0;
    std::uint64_t pos_ = 0;        // where the walk over the file has come to
    std::uint64_t numbers_ = 0;    // PNM text: samples still to come
    bool inComment_ = false;       // PNM text: within a '#' comment
    bool inNumber_ = false;        // PNM text: within the digits of a sample
    std::string kind_;             // "PNM", "PNG" or "JPEG", for the reason
    std::uint64_t width_ = 0, height_ = 0;  // from the header, once known

    static constexpr std::uint64_t kBeforeHeader = 16u << 20;
    // PNM headers are read again from the start as bytes arrive; they are
    // a few dozen bytes, so a long one is cut off early.
    static constexpr std::uint64_t kPnmHeader = 1u << 20;
};

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_IMAGE_EXTENT_H
