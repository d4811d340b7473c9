// Following PNM rasters, PNG chunks and JPEG markers to the end of the
// image. Each walk keeps its place between calls, so that bytes arriving in
// many small reads are looked at once.
#include "image_extent.h"

#include <cstring>

#include "image_io.h"

namespace extraseg::tool {
namespace {

std::uint64_t BigEndian(const std::uint8_t *p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

bool IsPnmSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// JPEG markers that stand alone, without a length: TEM, RSTn, SOI.
bool IsLoneMarker(std::uint8_t m) { return m == 0x01 || (m >= 0xd0 && m <= 0xd8); }

// Start-of-frame markers: SOF0 .. SOF15 but DHT, JPG and DAC.
bool IsFrameMarker(std::uint8_t m) { return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc; }

}  // namespace

bool ImageExtent::TooLarge(std::uint64_t width, std::uint64_t height) const {
    return width == 0 || height == 0 || width * height > maxPixels_;
}

void ImageExtent::Bound(std::uint64_t width, std::uint64_t height, std::uint64_t samples) {
    width_ = width;
    height_ = height;
    limit_ = kBeforeHeader + 16 * samples;
}

std::string ImageExtent::LimitReason() const {
    const std::string megabytes = std::to_string(limit_ >> 20) + " MB";
    if (width_ == 0) return "no " + kind_ + " header in the first " + megabytes;
    return kind_ + " data goes on past " + megabytes + ", far more than an image of " + std::to_string(width_) +
           " x " + std::to_string(height_) + " pixels needs";
}

bool ImageExtent::Complete(const std::uint8_t *data, std::size_t size) {
    switch (stage_) {
    case Stage::Start:
        // Eight bytes tell every supported type apart; shorter inputs are
        // left to the decoder once they end.
        if (size < 8) return false;
        switch (SniffFileType(data, size)) {
        case FileType::Pnm:
            kind_ = "PNM";
            stage_ = Stage::PnmHeader;
            limit_ = kPnmHeader;
            return FollowPnmHeader(data, size);
        case FileType::Png:
            kind_ = "PNG";
            stage_ = Stage::Png;
            pos_ = 8;
            return FollowPng(data, size);
        case FileType::Jpeg:
            kind_ = "JPEG";
            stage_ = Stage::Jpeg;
            pos_ = 2;
            return FollowJpeg(data, size);
        case FileType::Unknown:
            break;
        }
        return Finish(size);
    case Stage::PnmHeader:
        return FollowPnmHeader(data, size);
    case Stage::PnmText:
        return FollowPnmText(data, size);
    case Stage::Known:
        return size >= pos_ && Finish(static_cast<std::size_t>(pos_));
    case Stage::Png:
        return FollowPng(data, size);
    case Stage::Jpeg:
    case Stage::JpegEntropy:
        return FollowJpeg(data, size);
    }
    return Finish(size);
}

bool ImageExtent::FollowPnmHeader(const std::uint8_t *data, std::size_t size) {
    PnmHeader header;
    std::string error;
    if (!ReadPnmHeader(data, size, header, error)) return error != "truncated PNM header" && Finish(size);
    if (header.end >= size) return false;  // maxval may have more digits to come
    if (TooLarge(header.width, header.height)) return Finish(size);
    const std::uint64_t samples = header.width * header.height * (header.kind == '3' || header.kind == '6' ? 3 : 1);
    Bound(header.width, header.height, samples);
    pos_ = header.end;
    if (header.kind == '2' || header.kind == '3') {
        stage_ = Stage::PnmText;
        numbers_ = samples;
        return FollowPnmText(data, size);
    }
    // One white-space byte, then the samples of one or two bytes.
    pos_ += 1 + samples * (header.maxval > 255 ? 2 : 1);
    stage_ = Stage::Known;
    return Complete(data, size);
}

bool ImageExtent::FollowPnmText(const std::uint8_t *data, std::size_t size) {
    for (; pos_ < size; ++pos_) {
        const std::uint8_t c = data[pos_];
        if (inComment_) {
            inComment_ = c != '\n' && c != '\r';
        } else if (c >= '0' && c <= '9') {
            inNumber_ = true;
        } else {
            if (inNumber_ && --numbers_ == 0) return Finish(static_cast<std::size_t>(pos_));
            inNumber_ = false;
            if (c == '#')
                inComment_ = true;
            else if (!IsPnmSpace(c))
                return Finish(size);  // not a PNM raster: the decoder says so
        }
    }
    return false;
}

bool ImageExtent::FollowPng(const std::uint8_t *data, std::size_t size) {
    while (pos_ + 8 <= size) {
        const std::uint8_t *chunk = data + pos_;
        const std::uint64_t length = BigEndian(chunk, 4);
        if (length > 0x7fffffff) return Finish(size);  // corrupt: the decoder says so
        if (pos_ == 8) {
            // The first chunk is the header; its size bounds the rest.
            if (std::memcmp(chunk + 4, "IHDR", 4) != 0) return Finish(size);
            if (pos_ + 8 + 13 > size) return false;
            const std::uint64_t width = BigEndian(chunk + 8, 4), height = BigEndian(chunk + 12, 4);
            if (TooLarge(width, height)) return Finish(size);
            Bound(width, height, width * height * 4 * (chunk[16] > 8 ? 2 : 1));
        }
        pos_ += 12 + length;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            stage_ = Stage::Known;
            return Complete(data, size);
        }
    }
    return false;
}

bool ImageExtent::FollowJpeg(const std::uint8_t *data, std::size_t size) {
    while (pos_ < size) {
        if (stage_ == Stage::JpegEntropy) {
            // Coded data runs to the next marker: 0xFF not followed by a
            // stuffed 0x00, a restart marker or another 0xFF.
            const void *found = std::memchr(data + pos_, 0xff, size - pos_);
            if (found == nullptr) {
                pos_ = size;
                return false;
            }
            pos_ = static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(found) - data);
            if (pos_ + 1 >= size) return false;
            const std::uint8_t next = data[pos_ + 1];
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7))
                pos_ += 2;
            else if (next == 0xff)
                pos_ += 1;
            else
                stage_ = Stage::Jpeg;
            continue;
        }
        if (data[pos_] != 0xff) {  // stray bytes between segments, skipped as libjpeg does
            ++pos_;
            continue;
        }
        if (pos_ + 1 >= size) return false;
        const std::uint8_t marker = data[pos_ + 1];
        if (marker == 0xff) {  // fill byte
            ++pos_;
            continue;
        }
        if (marker == 0xd9) return Finish(static_cast<std::size_t>(pos_ + 2));  // EOI
        if (IsLoneMarker(marker) || marker == 0x00) {
            pos_ += 2;
            continue;
        }
        if (pos_ + 4 > size) return false;
        const std::uint64_t length = BigEndian(data + pos_ + 2, 2);
        if (length < 2) return Finish(size);  // corrupt: the decoder says so
        if (IsFrameMarker(marker)) {
            if (pos_ + 10 > size) return false;
            const std::uint64_t height = BigEndian(data + pos_ + 5, 2), width = BigEndian(data + pos_ + 7, 2);
            if (TooLarge(width, height)) return Finish(size);
            Bound(width, height, width * height * data[pos_ + 9]);
        }
        if (marker == 0xda) stage_ = Stage::JpegEntropy;
        pos_ += 2 + length;
    }
    return false;
}

}  // namespace extraseg::tool
