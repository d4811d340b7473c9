// The compiled half of the extraseg Python package: extraseg::Detector for
// NumPy arrays and other buffers. The package's __init__.py checks that
// each argument has its type and fits its C type, in Python's terms; the
// rules on their values are the C++ Params' own, raised here as ValueError
// with its messages, so that every front end refuses alike.
//
// The scan runs with the GIL released: the paths are gathered into plain
// C++ vectors while it runs, and the NumPy arrays are made afterwards with
// the GIL held again.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "extraseg.hpp"

namespace py = pybind11;

#ifndef EXTRASEG_VERSION
#error "EXTRASEG_VERSION must name the library's version, e.g. -DEXTRASEG_VERSION=\"0.1.0\""
#endif

namespace {

// The fields of the paths array, in order, packed without padding so that
// the dtype reads plainly in Python. The rows are written byte by byte at
// these offsets (see WriteRow).
struct Field {
    const char *name;
    const char *format;
    std::size_t size;
};
constexpr Field kPathFields[] = {
    {"direction", "u1", 1},  {"x_start", "i4", 4},    {"y_start", "i4", 4},     {"x_end", "i4", 4},
    {"y_end", "i4", 4},      {"left_bound", "u1", 1}, {"right_bound", "u1", 1}, {"length", "i4", 4},
};
constexpr std::size_t PathItemSize() {
    std::size_t size = 0;
    for (const Field &f : kPathFields) size += f.size;
    return size;
}
constexpr std::size_t kPathItemSize = PathItemSize();

py::dtype PathDtype() {
    py::list fields;
    for (const Field &f : kPathFields) fields.append(py::make_tuple(f.name, f.format));
    py::dtype dtype = py::dtype::from_args(fields);
    if (static_cast<std::size_t>(dtype.itemsize()) != kPathItemSize)
        throw std::logic_error("extraseg: unexpected layout of the paths dtype");
    return dtype;
}

// One path as gathered during the scan, before the GIL is taken back.
struct Found {
    std::uint8_t direction;
    std::int32_t xStart, yStart, xEnd, yEnd;
    std::uint8_t leftBound, rightBound;
    std::int32_t length;
};

template <typename T>
unsigned char *Put(unsigned char *at, T value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

// The dtype's ints are in the machine's byte order, as memcpy writes them.
void WriteRow(unsigned char *row, const Found &f) {
    row = Put(row, f.direction);
    row = Put(row, f.xStart);
    row = Put(row, f.yStart);
    row = Put(row, f.xEnd);
    row = Put(row, f.yEnd);
    row = Put(row, f.leftBound);
    row = Put(row, f.rightBound);
    Put(row, f.length);
}

// The attributes of a segment beside its ends, all float32, in the order
// of extraseg::Segment's fields after the ends.
constexpr const char *kSegmentFields[] = {"length", "left_level", "right_level", "residual", "score"};

py::dtype SegmentDtype() {
    py::list fields;
    for (const char *name : kSegmentFields) fields.append(py::make_tuple(name, "f4"));
    py::dtype dtype = py::dtype::from_args(fields);
    if (static_cast<std::size_t>(dtype.itemsize()) != sizeof(float) * std::size(kSegmentFields))
        throw std::logic_error("extraseg: unexpected layout of the segments dtype");
    return dtype;
}

// Calls visit(python_name, field) for every setting of Detector.segments:
// the one list that reading them and their defaults share.
template <typename Settings, typename Visit>
void ForEachSegmentSetting(Settings &s, Visit &&visit) {
    visit("sharpen", s.sharpen);
    visit("denoise", s.denoise);
    visit("smoothing", s.smoothing);
    visit("radius", s.radius);
    visit("iterations", s.iterations);
    visit("threshold", s.threshold);
    visit("period", s.period);
    visit("min_length", s.minLength);
    visit("bend_tolerance", s.bendTolerance);
    visit("join_gap", s.joinGap);
    visit("join_angle", s.joinAngle);
    visit("join_distance", s.joinDistance);
    visit("min_cracks", s.minCracks);
    visit("min_segment_length", s.minSegmentLength);
    visit("min_score", s.minScore);
    visit("min_significance", s.minSignificance);
    visit("noise", s.noise);
    visit("texture", s.texture);
    visit("pixel_centres", s.pixelCentres);
}

// The package has checked the types; absent settings keep the C++ defaults.
void ReadSegmentParams(const py::dict &d, extraseg::SegmentParams &s) {
    ForEachSegmentSetting(s, [&d](const char *name, auto &field) {
        if (d.contains(name)) field = d[name].cast<std::remove_reference_t<decltype(field)>>();
    });
}

py::dict SegmentDefaults() {
    const extraseg::SegmentParams s;
    py::dict d;
    ForEachSegmentSetting(s, [&d](const char *name, const auto &field) { d[name] = field; });
    return d;
}

bool IsByteFormat(const std::string &format) {
    // NumPy writes uint8 as "B"; other exporters may add a byte-order mark.
    std::size_t i = 0;
    while (i < format.size() && std::strchr("@=<>!", format[i]) != nullptr) ++i;
    return format.compare(i, std::string::npos, "B") == 0;
}

using Roi = std::optional<std::array<int, 4>>;

// Asked by the scan before each start row, with the GIL released: every
// 20 ms it takes the GIL and lets Python run its signal handlers, so that
// Ctrl-C (KeyboardInterrupt) or any handler that raises ends a long scan.
// The exception is kept and raised once the scan has returned.
class SignalWatch {
public:
    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        next_ = now + std::chrono::milliseconds(20);
        const py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        raised_ = std::make_unique<py::error_already_set>();
        return true;
    }
    // With the GIL held.
    void RaiseIfStopped() {
        if (raised_) throw py::error_already_set(std::move(*raised_));
    }

private:
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
    std::unique_ptr<py::error_already_set> raised_;
};

// The arguments have their C types already: __init__.py refuses what does
// not fit them.
extraseg::Params MakeParams(int period, float minSlope, int minLength, int threshold, int step, const Roi &roi,
                            bool curves, bool force, int threads, const py::dict &segments) {
    extraseg::Params params;
    params.period = period;
    params.minSlope = minSlope;
    params.minLength = minLength;
    params.threshold = threshold;
    params.step = step;
    if (roi) params.region = extraseg::Region{(*roi)[0], (*roi)[1], (*roi)[2], (*roi)[3]};
    params.curves = curves;
    params.force = force;
    params.threads = threads;
    ReadSegmentParams(segments, params.segments);
    return params;
}

class PyDetector {
public:
    explicit PyDetector(const extraseg::Params &params)
        : pathDtype_(PathDtype()), segmentDtype_(SegmentDtype()) {
        const std::string problem = params.Problem();
        if (!problem.empty()) throw py::value_error(problem);
        // Building the trees takes seconds at large periods; other Python
        // threads may run meanwhile.
        py::gil_scoped_release release;
        detector_ = std::make_unique<extraseg::Detector>(params);
    }

    py::tuple Detect(const py::buffer &image, bool withCodes) const {
        const py::buffer_info info = image.request();
        CheckImage(info);

        std::vector<Found> found;
        std::vector<std::uint8_t> codes;
        SignalWatch watch;
        {
            py::gil_scoped_release release;
            std::vector<std::uint8_t> packed;
            detector_->for_each(
                View(info, packed),
                [&](const extraseg::PathView &p) {
                    found.push_back(Found{static_cast<std::uint8_t>(p.direction), p.start.x, p.start.y, p.end.x,
                                          p.end.y, static_cast<std::uint8_t>(p.leftBound),
                                          static_cast<std::uint8_t>(p.rightBound), p.length});
                    if (withCodes) codes.insert(codes.end(), p.codes, p.codes + p.length);
                },
                watch);
        }
        watch.RaiseIfStopped();

        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(found.size())};
        py::array paths(pathDtype_, shape);
        auto *row = static_cast<unsigned char *>(paths.mutable_data());
        for (const Found &f : found) {
            WriteRow(row, f);
            row += kPathItemSize;
        }
        if (!withCodes) return py::make_tuple(std::move(paths), py::none());
        py::array_t<std::uint8_t> flat(static_cast<py::ssize_t>(codes.size()));
        if (!codes.empty()) std::memcpy(flat.mutable_data(), codes.data(), codes.size());
        return py::make_tuple(std::move(paths), std::move(flat));
    }

    // (ends, attributes): an (N, 4) float32 array of x1, y1, x2, y2 and a
    // structured array of the other fields, highest score first.
    py::tuple Segments(const py::buffer &image) const {
        const py::buffer_info info = image.request();
        CheckImage(info);
        std::vector<extraseg::Segment> found;
        {
            py::gil_scoped_release release;
            std::vector<std::uint8_t> packed;
            found = detector_->segments(View(info, packed));
        }
        const auto n = static_cast<py::ssize_t>(found.size());
        py::array_t<float> ends({n, static_cast<py::ssize_t>(4)});
        py::array attributes(segmentDtype_, std::vector<py::ssize_t>{n});
        float *e = ends.mutable_data();
        auto *row = static_cast<unsigned char *>(attributes.mutable_data());
        for (const extraseg::Segment &f : found) {
            *e++ = f.x1;
            *e++ = f.y1;
            *e++ = f.x2;
            *e++ = f.y2;
            const float fields[] = {f.length, f.leftLevel, f.rightLevel, f.residual, f.score};
            std::memcpy(row, fields, sizeof fields);
            row += sizeof fields;
        }
        return py::make_tuple(std::move(ends), std::move(attributes));
    }

private:
    void CheckImage(const py::buffer_info &info) const {
        if (info.ndim != 2) throw py::value_error("image must have 2 dimensions (height, width)");
        if (info.itemsize != 1 || !IsByteFormat(info.format)) throw py::value_error("image must hold uint8");
        const py::ssize_t height = info.shape[0], width = info.shape[1];
        if (height < 1 || width < 1) throw py::value_error("image must have at least one row and one column");
        // Refused here before anything of that size is copied.
        const std::string tooLarge = extraseg::detail::ImageSizeProblem(width, height);
        if (!tooLarge.empty()) throw extraseg::Error(tooLarge);
        const std::string outside =
            detector_->params().RegionProblem(static_cast<int>(width), static_cast<int>(height));
        if (!outside.empty()) throw py::value_error(outside);
    }

    // The image as the C++ interface takes it; columns apart, rows reversed
    // or overlapping are gathered into `packed` first.
    static extraseg::ImageView View(const py::buffer_info &info, std::vector<std::uint8_t> &packed) {
        const py::ssize_t height = info.shape[0], width = info.shape[1];
        const auto *base = static_cast<const std::uint8_t *>(info.ptr);
        const py::ssize_t rowStride = info.strides[0], columnStride = info.strides[1];
        if (columnStride == 1 && rowStride >= width)
            return extraseg::ImageView(base, static_cast<int>(width), static_cast<int>(height),
                                       static_cast<std::ptrdiff_t>(rowStride));
        packed.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::uint8_t *out = packed.data();
        for (py::ssize_t y = 0; y < height; ++y)
            for (py::ssize_t x = 0; x < width; ++x) *out++ = base[y * rowStride + x * columnStride];
        return extraseg::ImageView(packed.data(), static_cast<int>(width), static_cast<int>(height));
    }

    py::dtype pathDtype_;  // made once: only touched with the GIL held
    py::dtype segmentDtype_;
    std::unique_ptr<extraseg::Detector> detector_;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled part of extraseg; use the extraseg package, not this module.";

    m.attr("__version__") = EXTRASEG_VERSION;

    // extraseg.Error carries the library's code (an EXTRASEG_ERROR_* value)
    // beside its text, so that callers can tell failures apart.
    // The type is kept for the life of the process (the module is never
    // unloaded), so the translator may use it without owning it.
    static PyObject *errorType = PyErr_NewException("extraseg._core.Error", PyExc_RuntimeError, nullptr);
    if (errorType == nullptr) throw py::error_already_set();
    m.attr("Error") = py::handle(errorType);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const extraseg::Error &e) {
            py::object instance = py::handle(errorType)(e.what());
            instance.attr("code") = e.code();
            PyErr_SetObject(errorType, instance.ptr());
        }
    });
    m.attr("ERROR_BAD_INPUT") = EXTRASEG_ERROR_BAD_INPUT;
    m.attr("ERROR_NO_MEMORY") = EXTRASEG_ERROR_NO_MEMORY;
    m.attr("ERROR_BAD_PERIOD") = EXTRASEG_ERROR_BAD_PERIOD;
    m.attr("ERROR_BAD_TREE") = EXTRASEG_ERROR_BAD_TREE;

    const extraseg::Params defaults;
    py::dict d;
    d["period"] = defaults.period;
    d["min_slope"] = defaults.minSlope;
    d["min_length"] = defaults.minLength;
    d["threshold"] = defaults.threshold;
    d["step"] = defaults.step;
    d["curves"] = defaults.curves;
    d["force"] = defaults.force;
    d["threads"] = defaults.threads;
    m.attr("DEFAULTS") = d;
    m.attr("PATH_DTYPE") = PathDtype();
    m.attr("SEGMENT_DTYPE") = SegmentDtype();
    m.attr("SEGMENT_DEFAULTS") = SegmentDefaults();
    m.attr("UP_RIGHT") = static_cast<int>(extraseg::Direction::UpRight);
    m.attr("UP_LEFT") = static_cast<int>(extraseg::Direction::UpLeft);

    m.def(
        "params_problem",
        [](int period, float minSlope, int minLength, int threshold, int step, const Roi &roi, bool curves,
           bool force, int threads, const py::dict &segments) {
            return MakeParams(period, minSlope, minLength, threshold, step, roi, curves, force, threads, segments)
                .Problem();
        },
        py::arg("period"), py::arg("min_slope"), py::arg("min_length"), py::arg("threshold"), py::arg("step"),
        py::arg("roi"), py::arg("curves"), py::arg("force"), py::arg("threads"), py::arg("segments") = py::dict(),
        "The first rule of the C++ Params that these parameters break, or \"\".");

    py::class_<PyDetector>(m, "Detector")
        .def(py::init([](int period, float minSlope, int minLength, int threshold, int step, const Roi &roi,
                         bool curves, bool force, int threads, const py::dict &segments) {
                 return std::make_unique<PyDetector>(MakeParams(period, minSlope, minLength, threshold, step, roi,
                                                                curves, force, threads, segments));
             }),
             py::arg("period"), py::arg("min_slope"), py::arg("min_length"), py::arg("threshold"), py::arg("step"),
             py::arg("roi"), py::arg("curves"), py::arg("force"), py::arg("threads"), py::arg("segments"))
        .def("detect", &PyDetector::Detect, py::arg("image"), py::arg("codes"),
             "(paths, flat codes or None) of a 2-D uint8 buffer, scanned with the GIL released.")
        .def("segments", &PyDetector::Segments, py::arg("image"),
             "(ends, attributes) of a 2-D uint8 buffer, made with the GIL released.");
}
