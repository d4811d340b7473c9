// Bad input to the command's decoder that its own suite leaves out: a
// progressive JPEG of valid but endless scans, which would take minutes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image_io.h"
#include "jpeg_writer.h"

namespace {

using extraseg::tool::DecodeImage;
using extraseg::tool::GreyImage;

// A grey progressive JPEG whose scan script sends the DC coefficients and
// then each of the first `coefficients` AC coefficients on its own, one bit
// at a time from bit 9 down: 1 + 10 * coefficients scans, every one valid.
std::vector<std::uint8_t> JpegWithManyScans(int coefficients, int &scans) {
    std::vector<jpeg_scan_info> script;
    script.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k <= coefficients; ++k) {
        script.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, 9});
        for (int bit = 9; bit >= 1; --bit) script.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, bit, bit - 1});
    }
    scans = static_cast<int>(script.size());

    const int width = 16, height = 16;
    std::vector<std::uint8_t> pixels(width * height);
    for (int i = 0; i < width * height; ++i) pixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    extraseg::testing::JpegEncoding how;
    how.quality = 75;  // libjpeg's default
    how.script = script.data();
    how.scans = scans;
    return extraseg::testing::EncodeJpeg(width, height, 1, pixels.data(), how);
}

TEST(DecoderBadInput, ProgressiveJpegWithTooManyScansIsRefused) {
    int scans = 0;
    const std::vector<std::uint8_t> within = JpegWithManyScans(40, scans);
    ASSERT_EQ(scans, 401);
    GreyImage image;
    std::string error;
    EXPECT_TRUE(DecodeImage(within.data(), within.size(), 1000, image, error)) << error;
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.pixels.size(), 256u);

    const std::vector<std::uint8_t> beyond = JpegWithManyScans(63, scans);
    ASSERT_EQ(scans, 631);
    GreyImage refused;
    EXPECT_FALSE(DecodeImage(beyond.data(), beyond.size(), 1000, refused, error));
    EXPECT_EQ(error, "corrupt JPEG data (more than 500 scans)");
    EXPECT_TRUE(refused.pixels.empty());
}

}  // namespace
