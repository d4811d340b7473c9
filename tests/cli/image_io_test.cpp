// DecodeImage: every format, depth and colour model it reads, and every way
// it refuses a file.
#include "image_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <zlib.h>

#include "image_fixtures.h"

// The largest single request made through operator new, so that a test can
// show that a refused image never got its pixel buffer.
namespace {
// Feeds image files built in memory to DecodeImage and compares the result with expected grey
// levels, sizes and error texts. The fixtures make the files, Decode wraps the call, and tables of
// named cases are walked by loops that print the case name on a failure. Accepted images are
// checked first, then refused ones. The tests about memory also use the operator new below, which
// records the largest request in largestRequest. They build their files first, set the record to 0
// right before Decode and read it after, since anything allocated in between would count too.
std::atomic<std::size_t> largestRequest{0};
}

// GCC takes a replaced operator new for the built-in one and would warn that
// its memory goes to free(); here both sides are malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t bytes) {
    std::size_t seen = largestRequest.load();
    // Raises the record without a lock. A failed exchange reloads seen with the value now stored,
    // so the loop ends once that is at least bytes. With 100 stored, a request of 300 replaces it
    // and one of 50 leaves it alone.
    while (bytes > seen && !largestRequest.compare_exchange_weak(seen, bytes)) {
    }
    // malloc(0) may return null, but operator new must give a usable pointer even for 0 bytes, so
    // one byte is asked for instead.
    if (void *p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
// Replaced together with operator new, because memory from malloc must go back through free. The
// standard array forms forward to these functions, so new[] is measured as well; memory that a C
// library takes straight from malloc is not.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using extraseg::testing::Bytes;
using extraseg::testing::ExpectedLuma;
using extraseg::testing::MakeJpeg;
using extraseg::testing::MakePng;
using extraseg::testing::MakePnm;
using extraseg::testing::ToBytes;
using extraseg::tool::DecodeImage;
using extraseg::tool::GreyImage;

// Counted in pixels. The expected messages spell this number out, and the 10000 x 10000 images
// below lie exactly on it, so a lower value would have them refused for their size instead of
// their missing data.
constexpr std::size_t kLimit = 100000000;

// What one call gives back. The image is kept after a refusal too, so that a test can see it was
// left empty.
struct Decoded {
    bool ok = false;
    GreyImage image;
    std::string error;
};

// Starts from a fresh image and error on every call, so nothing carries over from an earlier case.
// The file must stay alive only for the call; the result is returned by value.
Decoded Decode(const Bytes &file, std::size_t limit = kLimit) {
    Decoded d;
    d.ok = DecodeImage(file.data(), file.size(), limit, d.image, d.error);
    return d;
}

// Lets a table list plain ints where the pixels are bytes. Values must lie in 0 .. 255: the
// conversion wraps, so 256 would become 0.
std::vector<std::uint8_t> Levels(std::initializer_list<int> values) {
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

// Three RGB pixels whose grey levels are not all the plain average.
const std::vector<int> kRgb = {255, 0, 0, 0, 255, 0, 10, 20, 250};
// Must stay in step with kRgb, pixel by pixel. The palette test below uses the same three colours
// in the same order and expects these levels as well.
const std::vector<std::uint8_t> kRgbGrey = Levels(
    {ExpectedLuma(255, 0, 0), ExpectedLuma(0, 255, 0), ExpectedLuma(10, 20, 250)});

// Covers the binary and ASCII forms, one and three channels, and maxvals below, at and above 255.
// The files are a single row, so the width must equal the number of expected levels.
TEST(DecodeImage, ReadsEveryPnmKind) {
    struct Case {
        const char *name;
        Bytes file;
        std::vector<std::uint8_t> grey;
    };
    // The last sample tells rounding from truncation: 32768 * 255 / 65535 is about 127.502, which
    // must give 128 and not 127.
    const std::vector<int> wide = {0, 65535, 32768};  // 16-bit samples
    // Samples are scaled by 255 / maxval. With maxval 15 a 1 becomes 255 / 15 = 17; with maxval
    // 1000 a 500 becomes 127.5, which must round up to 128. A maxval above 255 also means two
    // bytes a sample in the binary forms, so 1000 checks that width with a scale other than 65535.
    const std::vector<Case> cases = {
        {"P5", MakePnm(false, 1, 3, 1, 255, {0, 128, 255}), Levels({0, 128, 255})},
        {"P2", MakePnm(true, 1, 3, 1, 255, {7, 99, 254}, "made by a test"), Levels({7, 99, 254})},
        {"P6", MakePnm(false, 3, 3, 1, 255, kRgb), kRgbGrey},
        {"P3", MakePnm(true, 3, 3, 1, 255, kRgb), kRgbGrey},
        {"P5 maxval 15", MakePnm(false, 1, 3, 1, 15, {0, 1, 15}), Levels({0, 17, 255})},
        {"P5 16-bit", MakePnm(false, 1, 3, 1, 65535, wide), Levels({0, 255, 128})},
        {"P2 16-bit", MakePnm(true, 1, 3, 1, 65535, wide), Levels({0, 255, 128})},
        {"P6 16-bit", MakePnm(false, 3, 1, 1, 65535, {65535, 0, 0}), Levels({ExpectedLuma(255, 0, 0)})},
        {"P5 maxval 1000", MakePnm(false, 1, 2, 1, 1000, {500, 1000}), Levels({128, 255})},
    };
    for (const Case &c : cases) {
        const Decoded d = Decode(c.file);
        // A failed ASSERT leaves the whole test, so the checks below never look at the image of a
        // refused file; the later cases are then not run.
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(d.image.width, static_cast<int>(c.grey.size())) << c.name;
        EXPECT_EQ(d.image.height, 1) << c.name;
        EXPECT_EQ(d.image.pixels, c.grey) << c.name;
    }
}

TEST(DecodeImage, KeepsRowsInOrder) {
    // 2 x 3: row r, column c holds 10 * r + c.
    const Decoded d = Decode(MakePnm(false, 1, 2, 3, 255, {0, 1, 10, 11, 20, 21}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.width, 2);
    EXPECT_EQ(d.image.height, 3);
    // All six samples differ, so swapped rows or exchanged rows and columns cannot go unnoticed.
    EXPECT_EQ(d.image.pixels, Levels({0, 1, 10, 11, 20, 21}));
    // The same for RGB: three bytes a pixel, rows one after the other.
    const Decoded rgb = Decode(MakePnm(false, 3, 2, 2, 255, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 250}));
    ASSERT_TRUE(rgb.ok) << rgb.error;
    EXPECT_EQ(rgb.image.pixels, Levels({ExpectedLuma(255, 0, 0), ExpectedLuma(0, 255, 0), ExpectedLuma(0, 0, 255),
                                        ExpectedLuma(10, 20, 250)}));
    // Comments between every header field, CR LF line ends.
    const Decoded c = Decode(ToBytes("P2\r\n#a\r\n2#b\n 1 #c\n255\n 3\n4"));
    // Width 2 ends right at a # with no blank before it, then come height 1, maxval 255 and the
    // samples 3 and 4. The last sample is ended by the end of the file, which must not count as
    // truncation.
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.image.pixels, Levels({3, 4}));
}

TEST(DecodeImage, ReadsEveryPngKind) {
    struct Case {
        const char *name;
        Bytes file;
        std::vector<std::uint8_t> grey;
    };
    // The colours of kRgb as a palette, so the indices 0, 1, 2 must decode to kRgbGrey.
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {10, 20, 250}};
    // Low depths are stretched to the full range: at 4 bits a 5 becomes 5 * 255 / 15 = 85, and at
    // 1 bit a 1 becomes 255. Alpha is ignored, not blended: grey 90 with alpha 0 stays 90, and a
    // fully transparent RGBA pixel keeps its luma.
    const std::vector<Case> cases = {
        {"grey 8", MakePng(3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 128, 255}), Levels({0, 128, 255})},
        {"grey 16", MakePng(3, 1, PNG_COLOR_TYPE_GRAY, 16, {0, 65535, 32768}), Levels({0, 255, 128})},
        {"grey 1", MakePng(3, 1, PNG_COLOR_TYPE_GRAY, 1, {1, 0, 1}), Levels({255, 0, 255})},
        {"grey 4", MakePng(3, 1, PNG_COLOR_TYPE_GRAY, 4, {0, 5, 15}), Levels({0, 85, 255})},
        {"grey alpha", MakePng(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {90, 0, 180, 255}), Levels({90, 180})},
        {"rgb 8", MakePng(3, 1, PNG_COLOR_TYPE_RGB, 8, kRgb), kRgbGrey},
        {"rgb 16", MakePng(1, 1, PNG_COLOR_TYPE_RGB, 16, {65535, 0, 0}), Levels({ExpectedLuma(255, 0, 0)})},
        {"rgba", MakePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {10, 20, 250, 0}), Levels({ExpectedLuma(10, 20, 250)})},
        {"palette", MakePng(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, false, palette), kRgbGrey},
    };
    for (const Case &c : cases) {
        const Decoded d = Decode(c.file);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(d.image.width, static_cast<int>(c.grey.size())) << c.name;
        EXPECT_EQ(d.image.pixels, c.grey) << c.name;
    }
}

TEST(DecodeImage, ReadsInterlacedPng) {
    // Adam7 spreads every pixel over seven passes: each must land in place.
    const int w = 13, h = 11;
    std::vector<int> samples;
    std::vector<std::uint8_t> grey;
    for (int i = 0; i < w * h; ++i) {
        // 37 is odd and the image has 143 pixels, fewer than 256, so no red value occurs twice and
        // no two pixels share a colour. Most misplaced pixels therefore show up as a wrong level.
        const int r = (i * 37) % 256, g = (i * 91) % 256, b = (i * 13) % 256;
        samples.insert(samples.end(), {r, g, b});
        grey.push_back(static_cast<std::uint8_t>(ExpectedLuma(r, g, b)));
    }
    const Decoded d = Decode(MakePng(w, h, PNG_COLOR_TYPE_RGB, 8, samples, true));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.width, w);
    EXPECT_EQ(d.image.height, h);
    EXPECT_EQ(d.image.pixels, grey);
}

// The reference is the same picture stored without interlacing, so no grey level is computed here;
// the tests above check the levels themselves.
TEST(DecodeImage, ReadsInterlacedPngOfEveryShape) {
    // Sizes with empty Adam7 passes (1 x 1 has only the first), with odd
    // remainders, and every colour type and depth that is turned to grey.
    struct Case {
        int width, height, colourType, bitDepth;
    };
    // The thin shapes split the passes between them: 9 x 1 has pixels in passes 1, 2, 4 and 6, and
    // 1 x 9 in passes 1, 3, 5 and 7. The others leave partly filled 8 x 8 tiles at the right or
    // lower edge.
    const std::vector<Case> cases = {
        {1, 1, PNG_COLOR_TYPE_GRAY, 8},       {2, 3, PNG_COLOR_TYPE_RGB, 8},      {9, 1, PNG_COLOR_TYPE_GRAY, 16},
        {1, 9, PNG_COLOR_TYPE_RGB_ALPHA, 16}, {5, 5, PNG_COLOR_TYPE_GRAY, 1},     {17, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {33, 20, PNG_COLOR_TYPE_RGB, 16},
    };
    for (const Case &c : cases) {
        // Samples per pixel. A colour type not named here counts as one, which is right for grey.
        const int channels = c.colourType == PNG_COLOR_TYPE_RGB         ? 3
                             : c.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                             : c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
        std::vector<int> samples;
        // The remainder keeps samples inside the bit depth: at 8 bits the first two are 13 and
        // 7932 % 256 = 252, at 1 bit they alternate 1, 0. The largest product, for 33 x 20 RGB, is
        // under 16 million and fits an int.
        for (int i = 0; i < c.width * c.height * channels; ++i) samples.push_back((i * 7919 + 13) % (1 << c.bitDepth));
        const Decoded plain = Decode(MakePng(c.width, c.height, c.colourType, c.bitDepth, samples, false));
        const Decoded interlaced = Decode(MakePng(c.width, c.height, c.colourType, c.bitDepth, samples, true));
        const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height);
        ASSERT_TRUE(plain.ok) << name << ": " << plain.error;
        ASSERT_TRUE(interlaced.ok) << name << ": " << interlaced.error;
        EXPECT_EQ(interlaced.image.width, c.width) << name;
        EXPECT_EQ(interlaced.image.pixels, plain.image.pixels) << name;
    }
}

TEST(DecodeImage, ReadsJpegGreyAndColour) {
    // Quality 100 keeps flat 8 x 8 blocks exact up to one level of rounding.
    const int w = 16, h = 8;
    // The level changes at x = 8, exactly between two JPEG blocks, so both blocks are flat. An
    // edge inside a block would bring in rounding errors and break the exact comparison below.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h), rgb;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) grey[static_cast<std::size_t>(y) * w + x] = x < 8 ? 60 : 190;
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {200, 100, 50});
    const Decoded g = Decode(MakeJpeg(w, h, 1, grey));
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.image.width, w);
    EXPECT_EQ(g.image.height, h);
    // Grey can be compared exactly: a flat block of level 60 leaves a single coefficient, 8 * (60
    // - 128) = -544, which the quantiser step of 1 at quality 100 keeps whole.
    EXPECT_EQ(g.image.pixels, grey);
    const Decoded c = Decode(MakeJpeg(w, h, 3, rgb));
    ASSERT_TRUE(c.ok) << c.error;
    // Colour gets one level of tolerance because the encoder rounds when it converts RGB to YCbCr.
    for (std::uint8_t level : c.image.pixels) EXPECT_NEAR(level, ExpectedLuma(200, 100, 50), 1);
}

TEST(DecodeImage, ChoosesTheDecoderByContent) {
    // The same bytes decode whatever they would be called; nothing here has a
    // name at all, and a PNG that starts like a PNM is not one.
    const Bytes png = MakePng(2, 1, PNG_COLOR_TYPE_GRAY, 8, {5, 6});
    EXPECT_TRUE(Decode(png).ok);
    EXPECT_EQ(extraseg::tool::SniffFileType(png.data(), png.size()), extraseg::tool::FileType::Png);
    const Bytes jpeg = MakeJpeg(8, 8, 1, std::vector<std::uint8_t>(64, 9));
    EXPECT_EQ(extraseg::tool::SniffFileType(jpeg.data(), jpeg.size()), extraseg::tool::FileType::Jpeg);
    // A null pointer is allowed when the size is 0, and must not be read.
    EXPECT_EQ(extraseg::tool::SniffFileType(nullptr, 0), extraseg::tool::FileType::Unknown);
}

// Works on its own copy, so the caller's file stays whole for the next case. keep must not exceed
// the size, or resize would append zeros instead of cutting.
Bytes Truncated(Bytes file, std::size_t keep) {
    file.resize(keep);
    return file;
}

// XOR with a non-zero value is sure to change the byte, whatever it held. Doing it twice at one
// place would undo it, so the case with two damaged bytes uses two offsets.
Bytes Flipped(Bytes file, std::size_t at) {
    file[at] ^= 0x55;
    return file;
}

// Sets the component count of the first baseline frame header to 0.
Bytes FrameComponentsZeroed(Bytes jpeg) {
    // Looks for the marker ff c0. After it come two length bytes, one precision byte, two bytes
    // each of height and width, and then the component count at i + 9; the loop bound keeps that
    // index inside the file. Without such a marker the copy is returned unchanged.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 9] = 0;
            break;
        }
    return jpeg;
}

TEST(DecodeImage, RefusesBadFilesWithOneReason) {
    const std::vector<std::uint8_t> scene = extraseg::testing::EdgeScene(64, 64);
    // The PNG and PNM fixtures take int samples, the JPEG one takes bytes, so the scene is kept in
    // both forms.
    std::vector<int> sceneSamples(scene.begin(), scene.end());
    // The offsets used below follow the PNG layout. The signature takes 8 bytes, the IHDR length
    // and type 8 more, so byte 18 lies in the width and a cut at 20 falls right behind it. At the
    // end, IEND takes 12 bytes and the CRC before it 4, so size - 20 is in the last data bytes of
    // the preceding chunk.
    const Bytes png = MakePng(64, 64, PNG_COLOR_TYPE_GRAY, 8, sceneSamples);
    const Bytes jpeg = MakeJpeg(64, 64, 1, scene, 90);
    const Bytes pgm = MakePnm(false, 1, 64, 64, 255, sceneSamples);
    struct Case {
        const char *name;
        Bytes file;
        std::string error;  // the whole reason, or its beginning if it ends in "..."
    };
    // Similar files must get different reasons. A PGM that stops after its height has a truncated
    // header, while one that stops after its maxval has truncated data. A RIFF file is called WebP
    // only if WEBP follows at byte 8. 99999999999 does not fit 32 bits and is a corrupt header,
    // not an image that is too large.
    const std::vector<Case> cases = {
        {"empty", {}, "empty file"},
        {"text", ToBytes("hello, world\n"), "unsupported file type (supported: PGM/PPM, PNG and JPEG)"},
        {"GIF", ToBytes("GIF89a\x01\x00\x01\x00"), "unsupported file type GIF (supported: PGM/PPM, PNG and JPEG)"},
        {"BMP", Bytes{'B', 'M', 0x36, 0, 0x0c, 0, 0, 0}, "unsupported file type BMP (supported: PGM/PPM, PNG and JPEG)"},
        {"TIFF", Bytes{'I', 'I', '*', 0, 8, 0, 0, 0}, "unsupported file type TIFF (supported: PGM/PPM, PNG and JPEG)"},
        {"TIFF big-endian", Bytes{'M', 'M', 0, '*', 0, 0, 0, 8},
         "unsupported file type TIFF (supported: PGM/PPM, PNG and JPEG)"},
        {"WebP", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, "unsupported file type WebP (supported: PGM/PPM, PNG and JPEG)"},
        {"RIFF of another kind", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "unsupported file type (supported: PGM/PPM, PNG and JPEG)"},
        {"PBM", ToBytes("P4\n8 1\n\xff"), "unsupported PNM type P4"},
        {"PNG cut in the pixels", Truncated(png, png.size() / 2), "truncated PNG data"},
        {"PNG cut in the header", Truncated(png, 20), "truncated PNG data"},
        {"PNG signature only", Truncated(png, 8), "truncated PNG data"},
        {"PNG with a damaged header", Flipped(png, 18), "corrupt PNG data (IHDR: CRC error)"},
        {"PNG with damaged pixels", Flipped(png, png.size() - 20), "corrupt PNG data (..."},
        {"JPEG cut in the pixels", Truncated(jpeg, jpeg.size() / 2), "truncated JPEG data"},
        {"JPEG cut in the header", Truncated(jpeg, 30), "truncated JPEG data"},
        {"JPEG with a damaged frame header", FrameComponentsZeroed(jpeg), "corrupt JPEG data (..."},
        {"JPEG with damaged pixels", Flipped(Flipped(jpeg, jpeg.size() - 40), jpeg.size() - 60), "corrupt JPEG data (..."},
        {"PGM cut in the pixels", Truncated(pgm, pgm.size() - 1), "truncated PNM data"},
        {"PGM cut in the header", ToBytes("P5\n64 64"), "truncated PNM header"},
        {"PGM without its raster", ToBytes("P5\n64 64\n255"), "truncated PNM data"},
        {"ASCII PGM cut short", ToBytes("P2\n2 2\n255\n1 2 3"), "truncated PNM data"},
        {"ASCII PGM with a letter", ToBytes("P2\n2 1\n255\n1 x"), "corrupt PNM data"},
        {"PGM with a letter in the header", ToBytes("P5\n64 x4\n255\n"), "corrupt PNM header"},
        {"PGM maxval 0", ToBytes("P5\n1 1\n0\n\x00"), "PNM maxval 0 outside 1 .. 65535"},
        {"PGM maxval 70000", ToBytes("P5\n1 1\n70000\n\x00\x00"), "PNM maxval 70000 outside 1 .. 65535"},
        {"PGM sample above maxval", ToBytes("P2\n2 1\n100\n50 101"), "PNM sample 101 exceeds maxval 100"},
        {"PGM of zero width", ToBytes("P5\n0 5\n255\n"), "image of 0 x 5 pixels is empty"},
        {"PGM of huge numbers", ToBytes("P5\n99999999999 1\n255\n"), "corrupt PNM header"},
    };
    for (const Case &c : cases) {
        const Decoded d = Decode(c.file);
        EXPECT_FALSE(d.ok) << c.name;
        // Where the expected text holds dots, just the part before them is compared: "corrupt JPEG
        // data (..." accepts any reason that starts with "corrupt JPEG data (".
        const std::size_t dots = c.error.find("...");
        if (dots == std::string::npos)
            EXPECT_EQ(d.error, c.error) << c.name;
        else
            EXPECT_EQ(d.error.substr(0, dots), c.error.substr(0, dots)) << c.name << ": " << d.error;
        // A refusal must not hand out a partly decoded image, even when the damage sits behind
        // good rows.
        EXPECT_TRUE(d.image.pixels.empty()) << c.name;
        EXPECT_EQ(d.image.width, 0) << c.name;
    }
}

// A PNG chunk with its CRC.
Bytes Chunk(const char *type, const Bytes &body) {
    Bytes chunk;
    // Writes the most significant byte first, as PNG wants it: 70000 = 0x11170 becomes 0, 1, 0x11,
    // 0x70.
    const auto put32 = [&chunk](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    // The length counts the body alone, without type and CRC: 13 for an IHDR, 0 for an IEND, which
    // still takes 12 bytes.
    put32(static_cast<std::uint32_t>(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    chunk.insert(chunk.end(), typed.begin(), typed.end());
    // The CRC covers type and body but not the length, hence the joined copy in typed.
    put32(static_cast<std::uint32_t>(crc32(0L, typed.data(), static_cast<uInt>(typed.size()))));
    return chunk;
}

TEST(DecodeImage, RefusesHugeImagesBeforeAllocatingThem) {
    // Headers of 70000 x 70000 pixels (4.9 gigapixels) with next to nothing
    // behind them: the size is refused, not the missing pixels.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const Bytes ihdr = {0, 1, 0x11, 0x70, 0, 1, 0x11, 0x70, 8, 0, 0, 0, 0};  // 70000 = 0x11170
    // The CRC has to be right, or the file would be refused as corrupt before its size mattered.
    const Bytes chunk = Chunk("IHDR", ihdr);
    png.insert(png.end(), chunk.begin(), chunk.end());

    // A real JPEG whose frame header is rewritten to 60000 x 60000.
    Bytes jpeg = MakeJpeg(8, 8, 1, std::vector<std::uint8_t>(64, 100));
    // Finds the frame header as FrameComponentsZeroed does; height and width are big-endian at i +
    // 5 and i + 7.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = 0xea;  // height 0xea60 = 60000
            jpeg[i + 6] = 0x60;
            jpeg[i + 7] = 0xea;  // width
            jpeg[i + 8] = 0x60;
            break;
        }

    struct Case {
        const char *name;
        Bytes file;
        std::size_t limit;
        std::string error;
    };
    // The pixel counts also strain the arithmetic: 60000 x 60000 = 3600000000 is beyond a signed
    // 32-bit int and 70000 x 70000 = 4900000000 beyond an unsigned one. The 5 x 4 image has 20
    // pixels, one more than its limit of 19.
    const std::vector<Case> cases = {
        {"PNG", png, kLimit, "image of 70000 x 70000 pixels exceeds --max-pixels 100000000"},
        {"JPEG", jpeg, kLimit, "image of 60000 x 60000 pixels exceeds --max-pixels 100000000"},
        {"PGM", ToBytes("P5\n70000 70000\n255\n"), kLimit, "image of 70000 x 70000 pixels exceeds --max-pixels 100000000"},
        {"PPM 16-bit", ToBytes("P6 70000 70000 65535 "), kLimit,
         "image of 70000 x 70000 pixels exceeds --max-pixels 100000000"},
        {"PGM just over a small limit", MakePnm(false, 1, 5, 4, 255, std::vector<int>(20, 0)), 19,
         "image of 5 x 4 pixels exceeds --max-pixels 19"},
    };
    for (const Case &c : cases) {
        // Building the cases allocated memory as well, so the record is cleared at the last
        // moment.
        largestRequest = 0;
        const Decoded d = Decode(c.file, c.limit);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        // 1 MiB leaves room for strings and small work buffers, while one byte a pixel for 70000 x
        // 70000 would take 4.9 GB.
        EXPECT_LT(largestRequest.load(), 1u << 20) << c.name;
    }
    // Exactly at the limit is fine.
    EXPECT_TRUE(Decode(MakePnm(false, 1, 5, 4, 255, std::vector<int>(20, 0)), 20).ok);
}

// A PNG whose header claims `width` x `height` pixels, followed by a few
// bytes of compressed pixel data, far too few for that image.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType,
                  bool interlaced) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    // After the sizes come depth, colour type, compression 0, filter method 0 and the interlace
    // flag, where 1 means Adam7.
    ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    // 64 zero bytes can grow to at most 77 under zlib's bound, so 128 is enough room.
    Bytes raw(64, 0), packed(128);
    // Goes in as the room available and comes back as the bytes used; without the resize below,
    // the IDAT chunk would carry trailing zeros.
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, raw.data(), raw.size());
    packed.resize(packedSize);
    for (const Bytes &chunk : {Chunk("IHDR", ihdr), Chunk("IDAT", packed), Chunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

TEST(DecodeImage, ClaimsBeyondTheDataAllocateNothing) {
    // Inside --max-pixels, but the few bytes of data could not fill even a
    // small part of the image: refused before its buffers exist.
    const Bytes cut = PngClaiming(10000, 10000, 8, PNG_COLOR_TYPE_GRAY, false);
    struct Case {
        const char *name;
        Bytes file;
        const char *error;  // the reason libpng itself gives once the data runs out
    };
    // 10000 x 10000 is exactly kLimit and passes the size check, so the refusal has to come from
    // comparing claim and data: grey8 alone needs 10000 * 10001 bytes against the 64 present.
    // Cutting the last 12 bytes removes IEND, and the reason changes from corrupt to truncated.
    const std::vector<Case> cases = {
        {"interlaced RGBA16", PngClaiming(10000, 10000, 16, PNG_COLOR_TYPE_RGB_ALPHA, true),
         "corrupt PNG data (Not enough image data)"},
        {"RGBA16", PngClaiming(10000, 10000, 16, PNG_COLOR_TYPE_RGB_ALPHA, false),
         "corrupt PNG data (Not enough image data)"},
        {"grey8", cut, "corrupt PNG data (Not enough image data)"},
        {"interlaced grey1", PngClaiming(10000, 10000, 1, PNG_COLOR_TYPE_GRAY, true),
         "corrupt PNG data (Not enough image data)"},
        {"grey8 without its end", Truncated(cut, cut.size() - 12), "truncated PNG data"},
    };
    for (const Case &c : cases) {
        EXPECT_LT(c.file.size(), 100u) << c.name;
        largestRequest = 0;
        const Decoded d = Decode(c.file);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_LT(largestRequest.load(), 1u << 20) << c.name;
    }
    // A JPEG of 8 x 8 pixels whose frame header claims 10000 x 10000.
    Bytes jpeg = MakeJpeg(8, 8, 1, std::vector<std::uint8_t>(64, 100));
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            // Height first, then width, two bytes each.
            for (std::size_t at : {i + 5, i + 7}) {
                jpeg[at] = 0x27;  // 0x2710 = 10000
                jpeg[at + 1] = 0x10;
            }
            break;
        }
    largestRequest = 0;
    const Decoded claimed = Decode(jpeg);
    // The file holds one 8 x 8 block where the claim needs 1250 * 1250 = 1562500.
    EXPECT_EQ(claimed.error, "truncated JPEG data");
    EXPECT_LT(largestRequest.load(), 1u << 20);
    // What the data can fill is decoded (64 zero bytes: two rows of 31
    // pixels, each after its filter byte).
    const Decoded small = Decode(PngClaiming(31, 2, 8, PNG_COLOR_TYPE_GRAY, false));
    // Guards the other side of the check: data that fills the image to the last byte, 2 * (1 + 31)
    // = 64, must not be refused.
    EXPECT_TRUE(small.ok) << small.error;
}

}  // namespace
