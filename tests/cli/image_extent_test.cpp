// ImageExtent: where each kind of file ends, however its bytes arrive, and
// where reading gives up on an input that does not end.
#include "image_extent.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "image_io.h"

namespace {

using extraseg::testing::Bytes;
using extraseg::testing::MakeJpeg;
using extraseg::testing::MakePng;
using extraseg::testing::MakePnm;
using extraseg::testing::ToBytes;
using extraseg::tool::ImageExtent;

constexpr std::size_t kLimit = 100000000;

std::vector<int> Samples(int count, int modulus) {
    std::vector<int> samples;
    for (int i = 0; i < count; ++i) samples.push_back((i * 97 + 5) % modulus);
    return samples;
}

// Feeds `file` in pieces of `step` bytes; returns the prefix length at
// which the extent was complete (0 if never) and its end.
std::pair<std::size_t, std::size_t> Follow(const Bytes &file, std::size_t step) {
    ImageExtent extent(kLimit);
    for (std::size_t size = std::min(step, file.size());; size = std::min(size + step, file.size())) {
        if (extent.Complete(file.data(), size)) return {size, extent.end()};
        if (size == file.size()) return {0, 0};
    }
}

TEST(ImageExtent, FindsTheEndOfEveryKindInAnyPieces) {
    const std::vector<std::uint8_t> scene = extraseg::testing::EdgeScene(40, 30);
    const std::vector<int> sceneSamples(scene.begin(), scene.end());
    const std::vector<std::pair<const char *, Bytes>> files = {
        {"P5", MakePnm(false, 1, 40, 30, 255, sceneSamples, "a comment")},
        {"P5 16-bit", MakePnm(false, 1, 7, 5, 65535, Samples(35, 65536))},
        {"P6", MakePnm(false, 3, 7, 5, 255, Samples(105, 256))},
        {"P2", MakePnm(true, 1, 7, 5, 255, Samples(35, 256))},
        {"P3 16-bit", MakePnm(true, 3, 7, 5, 65535, Samples(105, 65536))},
        {"PNG", MakePng(40, 30, PNG_COLOR_TYPE_GRAY, 8, sceneSamples)},
        {"interlaced PNG", MakePng(13, 11, PNG_COLOR_TYPE_RGB, 16, Samples(13 * 11 * 3, 65536), true)},
        {"JPEG", MakeJpeg(40, 30, 1, scene, 90)},
        {"progressive JPEG", MakeJpeg(7, 5, 3, std::vector<std::uint8_t>(105, 77), 90, true)},
    };
    // What may follow an image: junk, zeros, or another image.
    const std::vector<std::pair<const char *, Bytes>> tails = {
        {"nothing", {}}, {"text", ToBytes("trailing text\n")}, {"zeros", Bytes(5000, 0)}, {"an image", files[0].second}};
    for (const auto &file : files) {
        extraseg::tool::GreyImage whole;
        std::string error;
        ASSERT_TRUE(extraseg::tool::DecodeImage(file.second.data(), file.second.size(), kLimit, whole, error))
            << file.first << ": " << error;
        for (const auto &tail : tails) {
            Bytes padded = file.second;
            padded.insert(padded.end(), tail.second.begin(), tail.second.end());
            for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}, padded.size()}) {
                const auto [at, end] = Follow(padded, step);
                const std::string name = std::string(file.first) + " + " + tail.first + ", step " + std::to_string(step);
                ASSERT_GT(at, 0u) << name;
                // Complete as soon as the bytes up to the end were there
                // (and for text, the byte that ends the last number), and
                // never past the image.
                EXPECT_LE(end, file.second.size()) << name;
                EXPECT_LE(at, end + step) << name;
                extraseg::tool::GreyImage cut;
                ASSERT_TRUE(extraseg::tool::DecodeImage(padded.data(), end, kLimit, cut, error)) << name << ": " << error;
                EXPECT_EQ(cut.pixels, whole.pixels) << name;
            }
        }
    }
}

TEST(ImageExtent, HandsWhatTheDecoderRefusesOverAtOnce) {
    // Corrupt headers, unknown types and oversized images need no more
    // bytes: the decoder refuses them from what is there.
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"text", ToBytes("hello, world, and more\n")},
        {"PNM letter in the header", ToBytes("P5\n64 x4\n255\n")},
        {"PNM huge", ToBytes("P5\n70000 70000\n255\n")},
        {"PNM letter in the text", ToBytes("P2\n2 2\n255\n1 x 3 4")},
        {"PNG without IHDR first", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D'}},
    };
    for (const auto &c : cases) {
        ImageExtent extent(kLimit);
        EXPECT_TRUE(extent.Complete(c.second.data(), c.second.size())) << c.first;
        EXPECT_EQ(extent.end(), c.second.size()) << c.first;
    }
}

TEST(ImageExtent, BoundsInputsThatDoNotEnd) {
    struct Case {
        const char *name;
        Bytes start;  // followed by `filler` without end
        std::uint64_t limit;
        std::string reason;
        std::uint8_t filler = 0;
    };
    const Bytes png = MakePng(1, 1, PNG_COLOR_TYPE_GRAY, 8, {7});
    const Bytes pngHeader(png.begin(), png.begin() + 33);  // signature and IHDR
    const Bytes jpeg = MakeJpeg(8, 8, 1, std::vector<std::uint8_t>(64, 9));
    std::size_t scan = 0;  // just after the start-of-scan segment
    for (std::size_t i = 0; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) scan = i + 2 + (jpeg[i + 2] << 8) + jpeg[i + 3];
    const std::uint64_t mb = 1 << 20;
    const std::vector<Case> cases = {
        {"PNM comment", ToBytes("P5 # a comment"), mb, "no PNM header in the first 1 MB"},
        {"PNG chunks", pngHeader, 16 * mb + 16 * 4, "PNG data goes on past 16 MB, far more than an image of 1 x 1 pixels needs"},
        {"JPEG scan", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(scan)), 16 * mb + 16 * 64,
         "JPEG data goes on past 16 MB, far more than an image of 8 x 8 pixels needs"},
        {"ASCII PNM", ToBytes("P2 1 1 255 "), 16 * mb + 16,
         "PNM data goes on past 16 MB, far more than an image of 1 x 1 pixels needs", ' '},
    };
    for (const Case &c : cases) {
        Bytes data = c.start;
        data.resize(c.limit + 1, c.filler);
        ImageExtent extent(kLimit);
        for (std::size_t size = c.start.size(); size <= data.size(); size += 1 << 16)
            ASSERT_FALSE(extent.Complete(data.data(), std::min(size, data.size()))) << c.name;
        EXPECT_EQ(extent.limit(), c.limit) << c.name;
        EXPECT_EQ(extent.LimitReason(), c.reason) << c.name;
    }
}

}  // namespace
