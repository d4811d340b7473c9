// Decoding of PGM/PPM, PNG and JPEG into one grey plane.
//
// libpng and libjpeg report fatal errors through callbacks that must not
// return; both are left with longjmp. The functions that call setjmp keep
// every C++ object that lives across the jump in a caller-owned struct, so
// that no destructor is skipped and no object is cached in a register that
// the jump would restore.
#include "image_io.h"

#include "image_extent.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

namespace extraseg::tool {
namespace {

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

// Luma of one 8-bit RGB pixel, 0.299 R + 0.587 G + 0.114 B rounded to nearest.
inline std::uint8_t Luma(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Refuses an image whose pixel count is above the limit; called as soon as
// the dimensions are known, before any buffer of that size exists.
bool CheckSize(std::uint64_t width, std::uint64_t height, std::size_t maxPixels, std::string &error) {
    if (width == 0 || height == 0) {
        error = "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is empty";
        return false;
    }
    if (width > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) || width * height > maxPixels) {
        error = "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels exceeds --max-pixels " +
                std::to_string(maxPixels);
        return false;
    }
    return true;
}

// Converts one row of 8-bit samples with 1 (grey) or 3 (RGB) channels.
void RowToGrey(const std::uint8_t *samples, int channels, int width, std::uint8_t *grey) {
    if (channels == 1) {
        std::memcpy(grey, samples, static_cast<std::size_t>(width));
        return;
    }
    for (int x = 0; x < width; ++x, samples += 3) grey[x] = Luma(samples[0], samples[1], samples[2]);
}

// ---------------------------------------------------------------------------
// PGM / PPM (P2, P3, P5, P6)
// ---------------------------------------------------------------------------

class PnmParser {
public:
    PnmParser(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    // Reads the magic number and the three header numbers; leaves pos_
    // just after the last of them.
    bool Header(PnmHeader &header, std::string &error) {
        header.kind = static_cast<char>(data_[1]);
        if (header.kind != '2' && header.kind != '3' && header.kind != '5' && header.kind != '6') {
            error = std::string("unsupported PNM type P") + header.kind;
            return false;
        }
        pos_ = 2;
        if (!HeaderNumber(header.width, error) || !HeaderNumber(header.height, error) ||
            !HeaderNumber(header.maxval, error))
            return false;
        if (header.maxval < 1 || header.maxval > 65535) {
            error = "PNM maxval " + std::to_string(header.maxval) + " outside 1 .. 65535";
            return false;
        }
        header.end = pos_;
        return true;
    }

    bool Decode(std::size_t maxPixels, GreyImage &out, std::string &error) {
        PnmHeader header;
        if (!Header(header, error)) return false;
        const char kind = header.kind;
        const bool ascii = kind == '2' || kind == '3';
        const int channels = (kind == '3' || kind == '6') ? 3 : 1;
        const std::uint64_t width = header.width, height = header.height, maxval = header.maxval;
        if (!CheckSize(width, height, maxPixels, error)) return false;
        const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels;
        const std::size_t bytesPerSample = maxval > 255 ? 2 : 1;
        if (!ascii) {
            // Exactly one white-space byte separates the header from the raster.
            if (pos_ >= size_ || !IsSpace(data_[pos_])) {
                error = pos_ >= size_ ? "truncated PNM data" : "corrupt PNM header";
                return false;
            }
            ++pos_;
            if ((size_ - pos_) / bytesPerSample < samples) {
                error = "truncated PNM data";
                return false;
            }
        }

        std::vector<std::uint8_t> scale;  // sample value -> 8-bit level
        if (maxval != 255) {
            scale.resize(static_cast<std::size_t>(maxval) + 1);
            for (std::uint64_t v = 0; v <= maxval; ++v)
                scale[v] = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
        }
        GreyImage image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        if (!ascii && maxval == 255) {
            // Binary 8-bit samples cannot exceed 255 and need no scale: the
            // raster is the image (P5) or one RGB row per image row (P6).
            // Most PGM files are such, and the loop below took an eighth of
            // a batch of small ones.
            const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
            for (int y = 0; y < image.height; ++y)
                RowToGrey(data_ + pos_ + static_cast<std::size_t>(y) * rowBytes, channels, image.width,
                          image.pixels.data() + static_cast<std::size_t>(y) * image.width);
            out = std::move(image);
            return true;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
        for (int y = 0; y < image.height; ++y) {
            for (std::uint8_t &level : row) {
                std::uint64_t v = 0;
                if (ascii) {
                    if (!RasterNumber(v, error)) return false;
                } else {
                    v = data_[pos_];
                    if (bytesPerSample == 2) v = (v << 8) | data_[pos_ + 1];
                    pos_ += bytesPerSample;
                }
                if (v > maxval) {
                    error = "PNM sample " + std::to_string(v) + " exceeds maxval " + std::to_string(maxval);
                    return false;
                }
                level = scale.empty() ? static_cast<std::uint8_t>(v) : scale[v];
            }
            RowToGrey(row.data(), channels, image.width,
                      image.pixels.data() + static_cast<std::size_t>(y) * image.width);
        }
        out = std::move(image);
        return true;
    }

private:
    static bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    void SkipSpaceAndComments() {
        while (pos_ < size_) {
            if (data_[pos_] == '#') {
                while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
            } else if (IsSpace(data_[pos_])) {
                ++pos_;
            } else {
                return;
            }
        }
    }

    // Reads one decimal number after white space and comments. Numbers
    // beyond 2^32 are refused, which keeps every later product in 64 bits.
    bool Number(std::uint64_t &value, bool &ended) {
        SkipSpaceAndComments();
        ended = pos_ >= size_;
        if (ended || data_[pos_] < '0' || data_[pos_] > '9') return false;
        value = 0;
        while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') {
            value = value * 10 + static_cast<unsigned>(data_[pos_] - '0');
            if (value > 0xffffffffull) return false;
            ++pos_;
        }
        return true;
    }

    bool HeaderNumber(std::uint64_t &value, std::string &error) {
        bool ended = false;
        if (Number(value, ended)) return true;
        error = ended ? "truncated PNM header" : "corrupt PNM header";
        return false;
    }

    bool RasterNumber(std::uint64_t &value, std::string &error) {
        bool ended = false;
        if (Number(value, ended)) return true;
        error = ended ? "truncated PNM data" : "corrupt PNM data";
        return false;
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// PNG (libpng)
// ---------------------------------------------------------------------------

struct PngState {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::size_t maxPixels = 0;
    std::string error;
    std::vector<std::uint8_t> rows;      // the decoded samples of one row (of the image or of a pass)
    std::vector<std::uint8_t> passGrey;  // one row of an interlaced pass, in grey
    GreyImage image;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (state->size - state->pos < length) png_error(png, "truncated PNG data");
    std::memcpy(out, state->data + state->pos, length);
    state->pos += length;
}

[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    if (std::strncmp(message, "truncated", 9) == 0)
        state->error = message;
    else
        state->error = std::string("corrupt PNG data (") + message + ")";
    png_longjmp(png, 1);
}

void PngIgnoreWarning(png_structp, png_const_charp) {}

std::uint64_t BigEndian32(const std::uint8_t *p) {
    return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
}

// The bytes of compressed pixel data (IDAT chunk bodies) present in the
// file, from the chunk headers alone; `ended` tells whether IEND was found.
std::uint64_t PngPixelDataBytes(const std::uint8_t *data, std::size_t size, bool &ended) {
    std::uint64_t total = 0;
    ended = false;
    for (std::uint64_t pos = 8; pos + 8 <= size;) {
        const std::uint64_t length = BigEndian32(data + pos);
        if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) total += std::min<std::uint64_t>(length, size - pos - 8);
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0) {
            ended = true;
            break;
        }
        pos += 12 + length;
    }
    return total;
}

// Deflate turns one bit into at most 516 bytes (a 258-byte match in two
// bits), so no stream expands more than 1032 times.
constexpr std::uint64_t kMostDeflateExpansion = 1032;

// Reads the PNG in `state`; false with state->error set on failure. Only
// plain values and `state` are touched between setjmp and a possible jump.
bool ReadPng(png_structp png, png_infop info, PngState *state) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, state, &PngRead);
    // The size limit is ours (--max-pixels), not libpng's default.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!CheckSize(width, height, state->maxPixels, state->error)) return false;
    // A header may claim far more pixels than the file's data can hold;
    // nothing is allocated for them when even the densest compression of
    // those bytes could not fill the image.
    const std::uint64_t bitsPerPixel = std::uint64_t{png_get_bit_depth(png, info)} * png_get_channels(png, info);
    const std::uint64_t leastData = (std::uint64_t{width} * height * bitsPerPixel + 7) / 8;
    bool ended = false;
    if (leastData > kMostDeflateExpansion * (PngPixelDataBytes(state->data, state->size, ended) + 1))
        png_error(png, ended ? "Not enough image data" : "truncated PNG data");  // as libpng would say later

    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (bitDepth == 16) png_set_scale_16(png);
    png_set_strip_alpha(png);
    // Interlace handling is left off: libpng then hands over each Adam7
    // pass as a small image of its own, whose pixels go straight to their
    // places in the grey image, so no full-size colour buffer is needed.
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != 1 && channels != 3) png_error(png, "unexpected channel count");

    state->image.width = static_cast<int>(width);
    state->image.height = static_cast<int>(height);
    state->image.pixels.resize(static_cast<std::size_t>(width) * height);
    state->rows.resize(png_get_rowbytes(png, info));
    std::uint8_t *const grey = state->image.pixels.data();
    if (!interlaced) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, state->rows.data(), nullptr);
            RowToGrey(state->rows.data(), channels, static_cast<int>(width), grey + static_cast<std::size_t>(y) * width);
        }
        return true;
    }
    std::vector<std::uint8_t> &passRow = state->passGrey;
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) continue;  // libpng skips empty passes too
        passRow.resize(columns);
        for (png_uint_32 row = 0; row < rows; ++row) {
            png_read_row(png, state->rows.data(), nullptr);
            RowToGrey(state->rows.data(), channels, static_cast<int>(columns), passRow.data());
            std::uint8_t *line = grey + static_cast<std::size_t>(PNG_ROW_FROM_PASS_ROW(row, pass)) * width;
            for (png_uint_32 column = 0; column < columns; ++column)
                line[PNG_COL_FROM_PASS_COL(column, pass)] = passRow[column];
        }
    }
    // The trailing chunks carry no pixels; a missing IEND costs nothing.
    return true;
}

bool DecodePng(const std::uint8_t *data, std::size_t size, std::size_t maxPixels, GreyImage &out,
               std::string &error) {
    // The first chunk must be IHDR: its size is refused here, before libpng
    // reads on to the first pixel chunk.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        if (!CheckSize(BigEndian32(data + 16), BigEndian32(data + 20), maxPixels, error)) return false;
    }
    PngState state;
    state.data = data;
    state.size = size;
    state.maxPixels = maxPixels;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &PngFail, &PngIgnoreWarning);
    if (png == nullptr) {
        error = "out of memory for PNG decoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory for PNG decoder";
        return false;
    }
    const bool ok = ReadPng(png, info, &state);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        error = state.error;
        return false;
    }
    out = std::move(state.image);
    return true;
}

// ---------------------------------------------------------------------------
// JPEG (libjpeg-turbo)
// ---------------------------------------------------------------------------

// Progressive files may hold any number of scans, each one a full pass over
// the coefficients; a crafted file with thousands of tiny scans would take
// minutes. Real encoders write about ten.
constexpr int kMaxJpegScans = 500;

// The most pixels one byte of Huffman-coded data can stand for.
constexpr std::uint64_t kPixelsPerHuffmanByte = 8 * 64;

struct JpegState {
    jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char reason[JMSG_LENGTH_MAX + 32];
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    auto *state = reinterpret_cast<JpegState *>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::snprintf(state->reason, sizeof state->reason, "corrupt JPEG data (%s)", message);
    std::longjmp(state->jump, 1);
}

// Warnings that mean pixels were lost end the decoding; the rest (unknown
// markers, extraneous bytes between segments) do not change the pixels.
void JpegMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto *state = reinterpret_cast<JpegState *>(cinfo->err);
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        std::snprintf(state->reason, sizeof state->reason, "truncated JPEG data");
        std::longjmp(state->jump, 1);
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        JpegFail(cinfo);
    default:
        return;
    }
}

void JpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) {
        auto *state = reinterpret_cast<JpegState *>(cinfo->err);
        std::snprintf(state->reason, sizeof state->reason, "corrupt JPEG data (more than %d scans)", kMaxJpegScans);
        std::longjmp(state->jump, 1);
    }
}

struct JpegTarget {
    std::size_t maxPixels = 0;
    std::string error;  // set for refusals that are not libjpeg's own
    GreyImage image;
};

// Creates the decoder in `cinfo` (whose error manager is set) and decodes;
// false on failure, with the reason in state->reason or target->error. The
// caller destroys `cinfo` in either case.
bool ReadJpeg(jpeg_decompress_struct *cinfo, JpegState *state, JpegTarget *target, const std::uint8_t *data,
              std::size_t size) {
    if (setjmp(state->jump)) return false;
    jpeg_create_decompress(cinfo);
    cinfo->progress = &state->progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    if (!CheckSize(cinfo->image_width, cinfo->image_height, target->maxPixels, target->error)) return false;
    // Huffman coding spends at least one bit on every 8 x 8 block of the
    // component of full resolution, so a file has at least one byte per 512
    // pixels; a header that claims more is not followed by its image, and
    // its buffers are not made. (Arithmetic coding has no such floor.)
    const std::uint64_t pixels = std::uint64_t{cinfo->image_width} * cinfo->image_height;
    if (!cinfo->arith_code && pixels > kPixelsPerHuffmanByte * (std::uint64_t{size} + 1)) {
        target->error = "truncated JPEG data";
        return false;
    }

    bool adobeCmyk = false;
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
        // The Y plane of JFIF's YCbCr is exactly the luma weighting.
        cinfo->out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        adobeCmyk = cinfo->saw_Adobe_marker;
        break;
    default:
        cinfo->out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(cinfo);
    const int width = static_cast<int>(cinfo->output_width);
    const int channels = cinfo->output_components;
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(width * channels), 1);
    target->image.width = width;
    target->image.height = static_cast<int>(cinfo->output_height);
    target->image.pixels.resize(static_cast<std::size_t>(width) * cinfo->output_height);
    while (cinfo->output_scanline < cinfo->output_height) {
        std::uint8_t *grey = target->image.pixels.data() + static_cast<std::size_t>(cinfo->output_scanline) * width;
        jpeg_read_scanlines(cinfo, row, 1);
        const JSAMPLE *s = row[0];
        if (channels == 4) {
            // Adobe writes CMYK inverted (0 = full ink); others write it plain.
            for (int x = 0; x < width; ++x, s += 4) {
                const unsigned c = adobeCmyk ? s[0] : 255u - s[0], m = adobeCmyk ? s[1] : 255u - s[1];
                const unsigned yy = adobeCmyk ? s[2] : 255u - s[2], k = adobeCmyk ? s[3] : 255u - s[3];
                grey[x] = Luma((c * k + 127) / 255, (m * k + 127) / 255, (yy * k + 127) / 255);
            }
        } else {
            RowToGrey(s, channels, width, grey);
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

bool DecodeJpeg(const std::uint8_t *data, std::size_t size, std::size_t maxPixels, GreyImage &out,
                std::string &error) {
    JpegState state{};
    JpegTarget target;
    target.maxPixels = maxPixels;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&state.manager);
    state.manager.error_exit = &JpegFail;
    state.manager.emit_message = &JpegMessage;
    state.progress.progress_monitor = &JpegProgress;
    const bool ok = ReadJpeg(&cinfo, &state, &target, data, size);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        error = target.error.empty() ? std::string(state.reason) : target.error;
        return false;
    }
    out = std::move(target.image);
    return true;
}

}  // namespace

bool ReadPnmHeader(const std::uint8_t *data, std::size_t size, PnmHeader &header, std::string &error) {
    if (SniffFileType(data, size) != FileType::Pnm) {
        error = "unsupported file type";
        return false;
    }
    return PnmParser(data, size).Header(header, error);
}

namespace {

// "unsupported file type", naming the type when its magic number is one of
// the common image types that are not read, and saying what is read.
std::string UnsupportedType(const std::uint8_t *data, std::size_t size) {
    const auto starts = [&](const char *magic, std::size_t at = 0) {
        const std::size_t length = std::strlen(magic);
        return size >= at + length && std::memcmp(data + at, magic, length) == 0;
    };
    const bool tiff = size >= 4 && ((starts("II*") && data[3] == 0) || (starts("MM") && data[2] == 0 && data[3] == '*'));
    const char *name = starts("BM")                           ? "BMP"
                       : tiff                                 ? "TIFF"
                       : starts("GIF87a") || starts("GIF89a") ? "GIF"
                       : starts("RIFF") && starts("WEBP", 8)  ? "WebP"
                                                              : nullptr;
    const std::string supported = "(supported: PGM/PPM, PNG and JPEG)";
    return name == nullptr ? "unsupported file type " + supported
                           : std::string("unsupported file type ") + name + " " + supported;
}

}  // namespace

FileType SniffFileType(const std::uint8_t *data, std::size_t size) {
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data == nullptr) return FileType::Unknown;
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return FileType::Png;
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return FileType::Jpeg;
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7') return FileType::Pnm;
    return FileType::Unknown;
}

bool DecodeImage(const std::uint8_t *data, std::size_t size, std::size_t maxPixels, GreyImage &out,
                 std::string &error) {
    out = GreyImage{};
    if (size == 0 || data == nullptr) {
        error = "empty file";
        return false;
    }
    // Only the bytes up to the image's end are decoded, so that a reader
    // that stops there (ReadImageStream) and one that holds the whole file
    // read every file alike, whatever follows the image; an image that does
    // not end within the bound is refused as the stream reader refuses it.
    const ImageExtent extent = FindImageExtent(data, size, maxPixels);
    if (!extent.overLimit.empty()) {
        error = extent.overLimit;
        return false;
    }
    if (extent.wanted < size) size = extent.wanted;
    switch (SniffFileType(data, size)) {
    case FileType::Pnm:
        return PnmParser(data, size).Decode(maxPixels, out, error);
    case FileType::Png:
        return DecodePng(data, size, maxPixels, out, error);
    case FileType::Jpeg:
        return DecodeJpeg(data, size, maxPixels, out, error);
    case FileType::Unknown:
        break;
    }
    error = UnsupportedType(data, size);
    return false;
}

}  // namespace extraseg::tool
