// The extraseg tool's image decoder and reader, compiled into the Python
// package, so that read_image, the Dask runner and the command-line tool
// turn every file into the same grey levels or refuse it with the same
// reason. The package's _images.py wraps these with Python's messages.
//
// Reading and decoding run with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image_extent.h"
#include "image_io.h"

namespace py = pybind11;
using extraseg::tool::GreyImage;

namespace {

// Hands the decoded plane to NumPy without a copy: the array owns it.
py::array_t<std::uint8_t> ToArray(GreyImage image) {
    auto *pixels = new std::vector<std::uint8_t>(std::move(image.pixels));
    py::capsule owner(pixels, [](void *p) { delete static_cast<std::vector<std::uint8_t> *>(p); });
    return py::array_t<std::uint8_t>({image.height, image.width}, pixels->data(), owner);
}

py::array_t<std::uint8_t> DecodeHeld(const std::uint8_t *data, std::size_t size, std::size_t maxPixels) {
    GreyImage image;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release released;
        ok = extraseg::tool::DecodeImage(data, size, maxPixels, image, error);
    }
    if (!ok) throw py::value_error(error);
    return ToArray(std::move(image));
}

py::array_t<std::uint8_t> Decode(const py::buffer &data, std::size_t maxPixels) {
    const py::buffer_info view = data.request();
    if (view.itemsize != 1 || view.ndim != 1 || view.strides[0] != 1)
        throw py::type_error("decode_image needs the bytes of a file (bytes, bytearray or a 1-D byte buffer)");
    // The buffer stays alive, and is not written to, while the call runs.
    return DecodeHeld(static_cast<const std::uint8_t *>(view.ptr), static_cast<std::size_t>(view.size), maxPixels);
}

py::array_t<std::uint8_t> ReadFd(int fd, std::size_t maxPixels) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    extraseg::tool::StreamRead result;
    int cause = 0;
    {
        py::gil_scoped_release released;
        result = extraseg::tool::ReadImageStream(fd, maxPixels, bytes, error);
        cause = errno;
    }
    if (result == extraseg::tool::StreamRead::ReadFailed) {
        PyErr_SetObject(PyExc_OSError, py::make_tuple(cause, error).ptr());
        throw py::error_already_set();
    }
    // An input that goes on past its image's bound is refused like a bad file.
    if (result == extraseg::tool::StreamRead::OverLimit) throw py::value_error(error);
    return DecodeHeld(bytes.data(), bytes.size(), maxPixels);
}

py::object Sniff(const py::bytes &head) {
    const std::string bytes = head;
    switch (extraseg::tool::SniffFileType(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size())) {
    case extraseg::tool::FileType::Pnm:
        return py::str("pnm");
    case extraseg::tool::FileType::Png:
        return py::str("png");
    case extraseg::tool::FileType::Jpeg:
        return py::str("jpeg");
    case extraseg::tool::FileType::Unknown:
        break;
    }
    return py::none();
}

}  // namespace

PYBIND11_MODULE(_imageio, m) {
    m.doc() = "The extraseg tool's image decoder (PGM/PPM, PNG, JPEG to 8-bit grey).";
    m.def("decode", &Decode, py::arg("data"), py::arg("max_pixels"),
          "The grey plane of the file held in `data`; ValueError with the decoder's reason.");
    m.def("read_fd", &ReadFd, py::arg("fd"), py::arg("max_pixels"),
          "Reads the image file open on `fd` up to the image's end and decodes it; OSError when a read fails, "
          "ValueError with the decoder's reason or when the input goes on past what the image can need.");
    m.def("sniff", &Sniff, py::arg("head"), "\"pnm\", \"png\" or \"jpeg\" as the first bytes say, else None.");
}
