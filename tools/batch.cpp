// The batch runner: workers take images in input order, the calling thread
// writes their rows in that same order as soon as each is complete.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "image_io.h"
#include "output.h"
#include "overlay.h"

namespace extraseg::tool {
namespace {

using Clock = std::chrono::steady_clock;

// What one image leaves for the writer.
struct ImageResult {
    std::string rows;
    std::string error;  // empty when the image was done
    std::size_t paths = 0;
    std::size_t pixels = 0;
};

// The library's texts, which may start with the program's name already.
std::string Reason(const Error &e) {
    const std::string_view text = e.what(), prefix = "extraseg: ";
    return std::string(text.substr(0, prefix.size()) == prefix ? text.substr(prefix.size()) : text);
}

// --segments: the rows and overlay of the image's fitted line segments.
void RunSegments(const Options &options, const Detector &detector, const Input &input, const GreyImage &image,
                 ImageResult &result) {
    const SegmentRowFormatter formatter(options.format, input.name);
    std::vector<Segment> segments;
    try {
        segments = detector.segments(ImageView(image.pixels.data(), image.width, image.height));
    } catch (const Error &e) {
        result.error = Reason(e);
        return;
    } catch (const std::bad_alloc &) {
        result.error = "out of memory";
        return;
    }
    for (const Segment &s : segments) formatter.Append(s, result.rows);
    result.paths = segments.size();
    if (!input.overlayFile.empty())
        WriteSegmentOverlay(input.overlayFile, input.overlayKind, image, segments,
                            detector.params().segments.pixelCentres, result.error);
}

ImageResult ProcessImage(const Options &options, const Detector &detector, const Input &input) {
    ImageResult result;
    if (!input.error.empty()) {
        result.error = input.error;
        return result;
    }
    GreyImage image;
    {
        // The file's bytes are released as soon as they are decoded.
        InputBytes bytes;
        if (!bytes.Open(input.name, result.error)) return result;
        if (!DecodeImage(bytes.data(), bytes.size(), options.maxPixels, image, result.error)) return result;
    }
    result.pixels = image.pixels.size();
    if (options.segments) {
        RunSegments(options, detector, input, image, result);
        return result;
    }
    const RowFormatter formatter(options.format, options.codes, input.name);
    const bool drawing = !input.overlayFile.empty();
    std::vector<Path> paths;
    try {
        detector.for_each(ImageView(image.pixels.data(), image.width, image.height), [&](const PathView &path) {
            formatter.Append(path, result.rows);
            ++result.paths;
            if (drawing) paths.push_back(path.ToPath());
        });
    } catch (const Error &e) {
        result.error = Reason(e);
    } catch (const std::bad_alloc &) {
        result.error = "out of memory";
    }
    if (result.error.empty() && drawing) WriteOverlay(input.overlayFile, input.overlayKind, image, paths, result.error);
    return result;
}

// A one-line bar on a terminal, redrawn at most ten times a second.
class ProgressBar {
public:
    ProgressBar(std::FILE *err, std::size_t total, bool enabled) : err_(err), total_(total), enabled_(enabled) {}

    void Update(std::size_t done, std::size_t paths) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        constexpr std::size_t kCells = 30;
        const std::size_t filled = total_ == 0 ? kCells : done * kCells / total_;
        std::string bar(filled, '#');
        bar.resize(kCells, '.');
        std::fprintf(err_, "\r[%s] %zu/%zu images, %zu paths\033[K", bar.c_str(), done, total_, paths);
        std::fflush(err_);
    }

    // Removes the bar before other text is written to the same line.
    void Clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", err_);
        shown_ = false;
    }

private:
    std::FILE *err_;
    std::size_t total_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point last_;
};

}  // namespace

int RunBatch(const Options &options, const Detector &detector, const std::vector<Input> &inputs, std::FILE *out,
             std::FILE *err, Clock::time_point started) {
    const std::size_t count = inputs.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t jobs =
        std::max<std::size_t>(1, std::min<std::size_t>(count, options.jobs > 0 ? options.jobs : cores));
    // Images finish out of order; this many may be taken ahead of the writer.
    // A finished one waiting holds only its rows. The window is wide because
    // one image that is slow (or whose thread the system has set aside) must
    // not stall the others: with 2 * jobs + 2, 16 jobs on a busy 16-core
    // machine ran 200 small images 4 times slower than with 8 * jobs.
    const std::size_t window = 8 * jobs;

    std::mutex mutex;
    std::condition_variable finished, writerMoved;
    std::vector<ImageResult> results(count);
    std::vector<char> ready(count, 0);
    std::size_t nextToTake = 0, nextToWrite = 0;

    const auto work = [&] {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock<std::mutex> lock(mutex);
                writerMoved.wait(lock, [&] { return nextToTake >= count || nextToTake < nextToWrite + window; });
                if (nextToTake >= count) return;
                index = nextToTake++;
            }
            ImageResult result;
            try {
                result = ProcessImage(options, detector, inputs[index]);
            } catch (const std::bad_alloc &) {
                result = ImageResult{};
                result.error = "out of memory";
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                results[index] = std::move(result);
                ready[index] = 1;
            }
            finished.notify_one();
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t j = 0; j < jobs && count > 0; ++j) workers.emplace_back(work);

    const std::string header = options.segments ? SegmentRowFormatter::Header(options.format)
                                                : RowFormatter::Header(options.format, options.codes);
    std::fwrite(header.data(), 1, header.size(), out);
    ProgressBar progress(err, count, count > 1 && !options.quiet && ::isatty(::fileno(err)) == 1);
    std::size_t failed = 0, paths = 0, pixels = 0;
    while (nextToWrite < count) {
        ImageResult result;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return ready[nextToWrite] != 0; })) {
                lock.unlock();
                progress.Update(nextToWrite, paths);
                continue;
            }
            result = std::move(results[nextToWrite]);
            ++nextToWrite;
        }
        writerMoved.notify_all();
        std::fwrite(result.rows.data(), 1, result.rows.size(), out);
        paths += result.paths;
        pixels += result.pixels;
        if (!result.error.empty()) {
            ++failed;
            progress.Clear();
            std::fprintf(err, "extraseg: %s: %s\n", inputs[nextToWrite - 1].name.c_str(), result.error.c_str());
        }
        progress.Update(nextToWrite, paths);
    }
    for (std::thread &worker : workers) worker.join();
    progress.Clear();

    int status = failed > 0 ? 1 : 0;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "extraseg: cannot write the rows to standard output\n");
        status = 1;
    }
    if (!options.quiet) {
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::fprintf(err, "extraseg: %zu image%s", count, count == 1 ? "" : "s");
        if (failed > 0) std::fprintf(err, " (%zu failed)", failed);
        const char *rows = options.segments ? "segment" : "path";
        std::fprintf(err, ", %zu %s%s, %.2f s, %.1f megapixels/s\n", paths, rows, paths == 1 ? "" : "s", seconds,
                     seconds > 0 ? static_cast<double>(pixels) / 1e6 / seconds : 0.0);
    }
    return status;
}

}  // namespace extraseg::tool
