// FindImageExtent: where each kind of file ends, however its bytes arrive,
// and where reading gives up on an input that does not end.
#include "image_extent.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "image_fixtures.h"
#include "image_io.h"

namespace {

using extraseg::testing::Bytes;
using extraseg::testing::MakeJpeg;
using extraseg::testing::MakePng;
using extraseg::testing::MakePnm;
using extraseg::testing::ToBytes;
using extraseg::tool::FindImageExtent;

constexpr std::size_t kLimit = 100000000;
// What the extent may ask for past the end it found, for the decoders'
// read-ahead.
constexpr std::size_t kMargin = 1024;

std::vector<int> Samples(int count, int modulus) {
    std::vector<int> samples;
    for (int i = 0; i < count; ++i) samples.push_back((i * 97 + 5) % modulus);
    return samples;
}

// Reads `file` as a stream would be, at least `step` bytes at a time and as
// many as the extent asks for; returns how many bytes the reader holds when
// it stops (all of them if the file ends first).
std::size_t Follow(const Bytes &file, std::size_t step) {
    std::size_t held = std::min(step, file.size());
    while (held < file.size()) {
        const extraseg::tool::ImageExtent extent = FindImageExtent(file.data(), held, kLimit);
        EXPECT_TRUE(extent.overLimit.empty()) << extent.overLimit;
        if (extent.wanted <= held) break;
        held = std::min(file.size(), std::max(extent.wanted, held + step));
    }
    return held;
}

struct Decoded {
    bool ok;
    std::string error;
    std::vector<std::uint8_t> pixels;
};

Decoded Decode(const Bytes &file, std::size_t size) {
    Decoded d;
    extraseg::tool::GreyImage image;
    d.ok = extraseg::tool::DecodeImage(file.data(), size, kLimit, image, d.error);
    d.pixels = std::move(image.pixels);
    return d;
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
                const std::size_t at = Follow(padded, step);
                const std::string name = std::string(file.first) + " + " + tail.first + ", step " + std::to_string(step);
                // Stopped within a margin past the image (or the last
                // piece read), holding the whole image.
                EXPECT_LE(at, file.second.size() + kMargin + step) << name;
                const Decoded cut = Decode(padded, at);
                ASSERT_TRUE(cut.ok) << name << ": " << cut.error;
                EXPECT_EQ(cut.pixels, whole.pixels) << name;
            }
        }
    }
}

TEST(ImageExtent, HandsWhatTheDecoderRefusesOverAtOnce) {
    // Corrupt headers, unknown types and oversized images need no more
    // bytes than a margin: the decoder refuses them from what is there,
    // with the reason it gives the whole input.
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"text", ToBytes("hello, world, and more\n")},
        {"PNM letter in the header", ToBytes("P5\n64 x4\n255\n")},
        {"PNM huge", ToBytes("P5\n70000 70000\n255\n")},
        {"PNM letter in the text", ToBytes("P2\n2 2\n255\n1 x 3 4")},
        {"PNG without IHDR first", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D'}},
    };
    for (const auto &c : cases) {
        Bytes padded = c.second;
        padded.resize(padded.size() + (1 << 20), 0);
        const std::size_t at = Follow(padded, 64);
        EXPECT_LE(at, c.second.size() + 2 * kMargin) << c.first;
        const Decoded cut = Decode(padded, at), whole = Decode(padded, padded.size());
        EXPECT_FALSE(cut.ok) << c.first;
        EXPECT_EQ(cut.error, whole.error) << c.first;
    }
}

// `size` bytes that begin with `start` and go on with zeros, in pages of
// the kernel's zero page: hundreds of megabytes of them cost no memory.
class ZeroTail {
public:
    ZeroTail(const Bytes &start, std::size_t size) : size_(size) {
        void *pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pages == MAP_FAILED) return;
        data_ = static_cast<std::uint8_t *>(pages);
        std::memcpy(data_, start.data(), start.size());
    }
    ~ZeroTail() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    ZeroTail(const ZeroTail &) = delete;
    ZeroTail &operator=(const ZeroTail &) = delete;
    const std::uint8_t *data() const { return data_; }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_;
};

TEST(ImageExtent, BoundsInputsThatDoNotEnd) {
    struct Case {
        const char *name;
        Bytes start;  // followed by zeros without end
        std::size_t megabytes;  // the bound lies past this many, within one more
        std::string reason;
    };
    const Bytes png = MakePng(1, 1, PNG_COLOR_TYPE_GRAY, 8, {7});
    // Signature and IHDR, then a text chunk without end. Built in one go: appending to the
    // 33-byte copy trips a false -Warray-bounds in g++ 12's vector::insert.
    const Bytes textChunk = {0x7f, 0xff, 0xff, 0xff, 't', 'E', 'X', 't'};
    Bytes pngText(png.begin(), png.begin() + 33 + static_cast<long>(textChunk.size()));
    std::copy(textChunk.begin(), textChunk.end(), pngText.begin() + 33);
    const Bytes jpeg = MakeJpeg(8, 8, 1, std::vector<std::uint8_t>(64, 9));
    std::size_t scan = 0;  // just after the start-of-scan segment
    for (std::size_t i = 0; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) scan = i + 2 + (jpeg[i + 2] << 8) + jpeg[i + 3];
    const Bytes jfif = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const std::vector<Case> cases = {
        {"PNM comment", ToBytes("P5 # a comment"), 15, "no PNM header in the first 16 MB"},
        {"JPEG segments", jfif, 15, "no JPEG header in the first 16 MB"},
        {"PNG chunks", pngText, 256, "PNG data goes on past 256 MB, far more than an image of 1 x 1 pixels needs"},
        {"JPEG scan", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(scan)), 256,
         "JPEG data goes on past 256 MB, far more than an image of 8 x 8 pixels needs"},
        {"ASCII PNM", ToBytes("P2 1 1 255 # the samples never come"), 256,
         "PNM data goes on past 256 MB, far more than an image of 1 x 1 pixels needs"},
    };
    for (const Case &c : cases) {
        const std::size_t below = c.megabytes << 20, above = (c.megabytes + 1) << 20;
        const ZeroTail data(c.start, above);
        ASSERT_NE(data.data(), nullptr) << c.name;
        const extraseg::tool::ImageExtent within = FindImageExtent(data.data(), below, kLimit);
        EXPECT_GT(within.wanted, below) << c.name;
        EXPECT_EQ(within.overLimit, "") << c.name;
        const extraseg::tool::ImageExtent past = FindImageExtent(data.data(), above, kLimit);
        EXPECT_LE(past.wanted, above) << c.name;
        EXPECT_EQ(past.overLimit, c.reason) << c.name;
    }
}

// The size hint only sizes the first piece. The file's own size reads what
// no hint reads; a wrong one (the file grew or shrank since) may hold
// fewer bytes past the image's end, never fewer of the image, and the
// image decodes the same.
TEST(ImageExtent, ReadingHoldsTheImageWhateverTheSizeHint) {
    const Bytes png = MakePng(40, 30, PNG_COLOR_TYPE_GRAY, 8, Samples(1200, 256));
    Bytes trailed = png;
    trailed.resize(png.size() + 200000, 0x55);  // past the first piece
    extraseg::tool::GreyImage expected;
    std::string error;
    ASSERT_TRUE(extraseg::tool::DecodeImage(png.data(), png.size(), kLimit, expected, error)) << error;
    for (const Bytes *file : {&png, static_cast<const Bytes *>(&trailed)}) {
        std::FILE *stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(std::fwrite(file->data(), 1, file->size(), stream), file->size());
        ASSERT_EQ(std::fflush(stream), 0);
        const auto read = [&](std::size_t hint) {
            std::vector<std::uint8_t> bytes;
            EXPECT_EQ(::lseek(::fileno(stream), 0, SEEK_SET), 0);
            EXPECT_EQ(extraseg::tool::ReadImageStream(::fileno(stream), kLimit, bytes, error, hint),
                      extraseg::tool::StreamRead::Read)
                << error;
            return bytes;
        };
        const std::vector<std::uint8_t> plain = read(0);
        EXPECT_EQ(read(file->size()), plain);
        for (const std::size_t hint : {std::size_t{1}, png.size() - 1, png.size(), png.size() + 1, file->size() + 1,
                                       std::size_t{1} << 20}) {
            const std::vector<std::uint8_t> hinted = read(hint);
            ASSERT_GE(hinted.size(), png.size()) << hint;
            EXPECT_TRUE(std::equal(png.begin(), png.end(), hinted.begin())) << hint;
            extraseg::tool::GreyImage image;
            ASSERT_TRUE(extraseg::tool::DecodeImage(hinted.data(), hinted.size(), kLimit, image, error)) << error;
            EXPECT_EQ(image.pixels, expected.pixels) << hint;
        }
        std::fclose(stream);
    }
}

// A stream whose reads come short (records of a socket, as a pipe's writer
// may send them): reading goes on after each short read until the image is
// whole, whatever the records' size, and the image decodes as the file.
TEST(ImageExtent, ShortReadsGoOnUntilTheImageIsWhole) {
    const Bytes pgm = MakePnm(false, 1, 90, 70, 255, Samples(90 * 70, 256));
    const Bytes png = MakePng(90, 70, PNG_COLOR_TYPE_GRAY, 8, Samples(90 * 70, 256));
    Bytes trailed = pgm;
    trailed.resize(pgm.size() + 3000, 0x55);
    for (const Bytes *file : {&pgm, &png, static_cast<const Bytes *>(&trailed)})
        for (const std::size_t record : {std::size_t{1}, std::size_t{7}, std::size_t{700}, file->size()}) {
            int ends[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
            std::thread writer([&] {
                for (std::size_t at = 0; at < file->size(); at += record)
                    if (::send(ends[1], file->data() + at, std::min(record, file->size() - at), MSG_NOSIGNAL) < 0)
                        break;  // the reader has left what follows the image
                ::close(ends[1]);
            });
            std::vector<std::uint8_t> bytes;
            std::string error;
            const extraseg::tool::StreamRead result = extraseg::tool::ReadImageStream(ends[0], kLimit, bytes, error);
            ::close(ends[0]);
            writer.join();
            ASSERT_EQ(result, extraseg::tool::StreamRead::Read) << error;
            const std::size_t image = file == &trailed ? pgm.size() : file->size();
            ASSERT_GE(bytes.size(), image) << record;
            EXPECT_TRUE(std::equal(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(image), bytes.begin()))
                << record;
            EXPECT_EQ(Decode(Bytes(bytes.begin(), bytes.end()), bytes.size()).pixels, Decode(*file, file->size()).pixels)
                << record;
        }
}

}  // namespace
