// JPEG files made in memory by libjpeg itself, for the tests and the fuzz
// seeds of the tool's decoder: one encoder set-up, with the options that the
// cases need on top of libjpeg's defaults.
#ifndef EXTRASEG_TESTS_CLI_JPEG_WRITER_H
#define EXTRASEG_TESTS_CLI_JPEG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace extraseg::testing {

// What EncodeJpeg sets beyond libjpeg's defaults.
struct JpegEncoding {
    int quality = 100;
    bool progressive = false;                // libjpeg's own progressive scan script
    const jpeg_scan_info *script = nullptr;  // else a scan script of the caller's (scans entries)
    int scans = 0;
    int restartRows = 0;  // restart markers every this many rows (0: none)
};

// A JPEG of width x height pixels with `components` 1 (grey), 3 (RGB) or 4
// (CMYK) samples each, rows from the top, in `samples`.
inline std::vector<std::uint8_t> EncodeJpeg(int width, int height, int components, const std::uint8_t *samples,
                                            const JpegEncoding &how = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, how.quality, TRUE);
    if (how.progressive) jpeg_simple_progression(&cinfo);
    if (how.script != nullptr) {
        cinfo.scan_info = how.script;
        cinfo.num_scans = how.scans;
    }
    cinfo.restart_in_rows = how.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(samples + static_cast<std::size_t>(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace extraseg::testing

#endif
