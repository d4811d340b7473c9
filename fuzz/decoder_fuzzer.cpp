// libFuzzer target for one image decoder of the command-line tool, chosen
// at build time: EXTRASEG_FUZZ_FORMAT is 1 for PGM/PPM, 2 for PNG, 3 for
// JPEG. An input that does not begin with the format's magic bytes gets
// them in front, so that every input reaches that decoder (PNG chunks also
// get their right checksums). Checks:
//   - a decoded image has a size of at least 1 x 1, at most the pixel
//     limit, and exactly width * height grey levels;
//   - the same file with a limit one pixel below its size is refused
//     before it is decoded, and decoding it again gives the same pixels;
//   - a refused file gives one short line of reason and no image;
//   - a reader that stops reading where FindImageExtent says it may holds
//     bytes that give the same image, or the same reason, as the whole input;
//   - nothing crashes, reads or writes out of bounds or leaks (the
//     sanitizers), and no input takes long (libFuzzer's -timeout).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "image_extent.h"
#include "image_io.h"

namespace {

using extraseg::fuzz::Check;
using extraseg::tool::DecodeImage;
using extraseg::tool::GreyImage;

// Large enough for every seed and for headers that claim big images,
// small enough that a claimed image is allocated in milliseconds.
constexpr std::size_t kMaxPixels = std::size_t{1} << 22;

#if EXTRASEG_FUZZ_FORMAT == 1
// 'P' and a type digit; the digit itself is left to the input when it is
// one ('P1' .. 'P7'), so that unsupported types are tried too.
std::vector<std::uint8_t> WithMagic(const std::uint8_t *data, std::size_t size) {
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7') return {data, data + size};
    std::vector<std::uint8_t> input = {'P', static_cast<std::uint8_t>(size > 0 && (data[0] & 1) ? '6' : '5')};
    input.insert(input.end(), data, data + size);
    return input;
}
#elif EXTRASEG_FUZZ_FORMAT == 2
// The CRC-32 of PNG chunks (ISO 3309).
std::uint32_t Crc32(const std::uint8_t *bytes, std::size_t length) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The signature in front, and every complete chunk given its right CRC:
// a mutated chunk would else be refused at its checksum every time, and
// libpng, which is not instrumented, would never be seen past it.
std::vector<std::uint8_t> WithMagic(const std::uint8_t *data, std::size_t size) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> input(kSignature, kSignature + 8);
    const bool hasSignature = size >= 8 && std::memcmp(data, kSignature, 8) == 0;
    input.insert(input.end(), data + (hasSignature ? 8 : 0), data + size);
    std::size_t at = 8;
    while (input.size() - at >= 12) {
        const std::uint32_t length = static_cast<std::uint32_t>(input[at]) << 24 |
                                     static_cast<std::uint32_t>(input[at + 1]) << 16 |
                                     static_cast<std::uint32_t>(input[at + 2]) << 8 | input[at + 3];
        if (length > input.size() - at - 12) break;
        const std::uint32_t crc = Crc32(&input[at + 4], length + 4);
        std::uint8_t *field = &input[at + 8 + length];
        field[0] = static_cast<std::uint8_t>(crc >> 24);
        field[1] = static_cast<std::uint8_t>(crc >> 16);
        field[2] = static_cast<std::uint8_t>(crc >> 8);
        field[3] = static_cast<std::uint8_t>(crc);
        at += 12 + length;
    }
    return input;
}
#elif EXTRASEG_FUZZ_FORMAT == 3
std::vector<std::uint8_t> WithMagic(const std::uint8_t *data, std::size_t size) {
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return {data, data + size};
    std::vector<std::uint8_t> input = {0xff, 0xd8, 0xff};
    input.insert(input.end(), data, data + size);
    return input;
}
#else
#error "EXTRASEG_FUZZ_FORMAT must be 1 (PGM/PPM), 2 (PNG) or 3 (JPEG)"
#endif

void CheckRefusal(bool decoded, const GreyImage &image, const std::string &error, const char *rule) {
    Check(!decoded, rule);
    Check(!error.empty() && error.size() < 200 && error.find('\n') == std::string::npos,
          "a refused file gives one short line of reason");
    Check(image.width == 0 && image.height == 0 && image.pixels.empty(), "a refused file leaves no image");
}

}  // namespace

// A reader that takes the input as a stream, in small pieces, and stops as
// soon as FindImageExtent says that it may, must see what the decoder makes
// of the whole input (inputs here are far too short to reach its bounds).
void CheckExtent(const std::vector<std::uint8_t> &input, bool decoded, const GreyImage &image,
                 const std::string &error) {
    std::size_t held = std::min<std::size_t>(input.size(), 16);
    while (held < input.size()) {
        const extraseg::tool::ImageExtent extent = extraseg::tool::FindImageExtent(input.data(), held, kMaxPixels);
        Check(extent.overLimit.empty(), "a short input stays within its bound");
        if (extent.wanted <= held) break;
        held = std::min(input.size(), std::max(extent.wanted, held + held / 2));
    }
    if (held == input.size()) return;
    GreyImage head;
    std::string headError;
    const bool headDecoded = DecodeImage(input.data(), held, kMaxPixels, head, headError);
    Check(headDecoded == decoded && headError == error && head.width == image.width && head.height == image.height &&
              head.pixels == image.pixels,
          "the bytes a reader stops at decode as the whole input");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::uint8_t> input = WithMagic(data, size);
    GreyImage image;
    std::string error;
    const bool whole = DecodeImage(input.data(), input.size(), kMaxPixels, image, error);
    CheckExtent(input, whole, image, error);
    if (!whole) {
        CheckRefusal(false, image, error, "decoding failed");
        return 0;
    }
    Check(image.width >= 1 && image.height >= 1, "a decoded image has at least one pixel");
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    Check(pixels <= kMaxPixels, "a decoded image keeps to the pixel limit");
    Check(image.pixels.size() == pixels, "a decoded image has one grey level per pixel");

    GreyImage refused;
    std::string reason;
    const bool decoded = DecodeImage(input.data(), input.size(), pixels - 1, refused, reason);
    CheckRefusal(decoded, refused, reason, "an image above the pixel limit is refused");

    GreyImage again;
    std::string secondError;
    Check(DecodeImage(input.data(), input.size(), pixels, again, secondError), "an image at the limit is decoded");
    Check(again.width == image.width && again.height == image.height && again.pixels == image.pixels,
          "decoding is repeatable");
    return 0;
}
