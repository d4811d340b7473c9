// The batch runner: workers take images in input order and write their rows
// in that same order as soon as each is complete.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include "failure_text.h"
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
    bool notImage = false;  // a walked file that is no image: skipped
};

// --segments: the rows and overlay of the image's fitted line segments.
void RunSegments(const Options &options, const Detector &detector, const Input &input, const GreyImage &image,
                 ImageResult &result) {
    const SegmentRowFormatter formatter(options.format, input.name);
    std::vector<Segment> segments;
    try {
        segments = detector.segments(ImageView(image.pixels.data(), image.width, image.height));
    } catch (const Error &e) {
        result.error = ScanFailure(e, image.width, image.height);
        return;
    } catch (const std::bad_alloc &) {
        result.error = "not enough memory for the segments of an image of " + std::to_string(image.width) + " x " +
                       std::to_string(image.height) + " pixels";
        return;
    }
    for (const Segment &s : segments) formatter.Append(s, result.rows);
    result.paths = segments.size();
    if (input.overlayFile.empty()) return;
    if (!input.overlayError.empty())
        result.error = input.overlayError;  // the overlay would overwrite an input
    else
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
        if (!bytes.Open(input.name, options.maxPixels, result.error)) return result;
        if (input.mayBeOther && SniffFileType(bytes.data(), bytes.size()) == FileType::Unknown) {
            result.notImage = true;
            return result;
        }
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
    // The rows grow in a buffer each thread keeps, and are copied out at
    // their size: grown in place from nothing, a small image's rows were
    // reallocated some seven times (half the allocations of each image).
    static thread_local std::string rows;
    rows.clear();
    const auto noMemory = [&] {
        return "not enough memory for the rows of an image of " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + " pixels";
    };
    try {
        detector.for_each(ImageView(image.pixels.data(), image.width, image.height), [&](const PathView &path) {
            formatter.Append(path, rows);
            ++result.paths;
            if (drawing) paths.push_back(path.ToPath());
        });
    } catch (const Error &e) {
        result.error = ScanFailure(e, image.width, image.height);
    } catch (const std::bad_alloc &) {
        result.error = noMemory();
    }
    try {
        result.rows = rows;
    } catch (const std::bad_alloc &) {
        result.error = noMemory();
    }
    // A photograph's rows are not held for the next small image.
    if (rows.capacity() > (std::size_t{1} << 20)) std::string().swap(rows);
    if (result.error.empty() && drawing) {
        if (!input.overlayError.empty())
            result.error = input.overlayError;
        else
            WriteOverlay(input.overlayFile, input.overlayKind, image, paths, result.error);
    }
    return result;
}

// Gives the calling worker a file table of its own, a copy of the
// process's (standard input, output and error stay open in it). Every
// image is an open and a close: in one table shared by all the threads
// both take the same kernel lock, and every read counts references on
// the open file, which a table used by one thread alone need not. With 9
// jobs on 10,000 small images, the shared table was a twentieth of the
// run's time in the kernel. Where the copy cannot be made the shared table
// serves as before. ThreadSanitizer takes a descriptor number for one file
// in the whole process, and would see the jobs' files 3 as one: its builds
// keep the shared table.
void UseOwnFileTable() {
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
    (void)::unshare(CLONE_FILES);
#endif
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

std::size_t UsableCores() {
#if defined(__linux__)
    // The cores this process may run on (taskset, a container's share),
    // not all the machine has: more jobs than those only take turns.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&cores));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::size_t AskedJobs(const Options &options) {
    return options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : UsableCores();
}

int ScanThreads(const Options &options, std::size_t images) {
    return static_cast<int>(std::max<std::size_t>(1, AskedJobs(options) / std::max<std::size_t>(images, 1)));
}

// Images finish out of order; workers may run ahead of the writer by
// 8 * jobs images, and further (up to kMostAhead) while the rows that wait
// for it take less than kMostWaitingRows bytes: a finished image holds only
// its rows. The window is wide because one image that is slow (or whose
// thread, or the writer, the system has set aside) must not stall the
// others: with 2 * jobs + 2, 16 jobs on a busy 16-core machine ran 200
// small images 4 times slower than with 8 * jobs, and 10,000 small images,
// of 50 us each, ran slower with 16 jobs than with 8 until the window
// reached beyond a time slice of the writer. The images done while a walk
// is still being read are held to the same bound on their rows, and to at
// most kMostEarly images: 4096 were done before the walk of 10,000 files
// ended on a busy machine, and the jobs then waited for it.
constexpr std::size_t kMostAhead = 4096, kMostEarly = 16384, kMostWaitingRows = 64u << 20;

// There is no writer thread: the worker that finishes the image next in
// line writes it, and every finished one after it. A writer of its own had
// to be woken for each image (with one job, once per image: a tenth of the
// run on small images), and on a busy machine it was one thread more than
// the cores. Images are taken with an atomic counter; a worker sleeps only
// when it is too far ahead of the rows written.
//
// A walk of a large folder takes a while (10,000 files: 8 ms, a sixth of
// what 9 jobs then take for the images), and the order of the inputs is
// known only at its end. So once the walk has found as many files as there
// are jobs, the workers start on them in the order found, the rows kept
// aside; when the list is complete each finished image takes its place in
// it and the workers go on in input order, passing over the images already
// taken.
struct Batch::State {
    State(const Options &o, std::FILE *out_, std::FILE *err_, Clock::time_point started_,
          std::function<std::unique_ptr<Detector>()> makeEarly)
        : options(o), out(out_), err(err_), started(started_), makeEarlyDetector(std::move(makeEarly)),
          asked(AskedJobs(o)), cores(UsableCores()) {}

    const Options &options;
    std::FILE *out, *err;
    Clock::time_point started;
    std::function<std::unique_ptr<Detector>()> makeEarlyDetector;
    const std::size_t asked, cores;

    // The workers, started while the walk goes on or by Run.
    std::vector<std::thread> workers;
    bool workersStarted = false;
    bool mainWorks = false;  // the main thread is a worker too once the walk is done
    bool shortOfThreads = false;

    // The walking thread's alone, set before any worker starts.
    std::unique_ptr<Detector> earlyDetector;
    bool earlyRefused = false;              // no early start: one job, or no detector
    std::vector<std::string> pendingNames;  // found, not yet handed over

    // While the walk goes on (all under earlyMutex). Files found are taken
    // in that order: the first `nextEarly` of them have been taken.
    std::mutex earlyMutex;
    std::condition_variable earlyWake;
    std::size_t earlyWaiting = 0;
    std::deque<std::string> walkedNames;
    std::size_t nextEarly = 0;
    // A deque, not a vector: grown under the lock, a vector moved all it
    // held into fresh memory, and every job that finished an image meanwhile
    // waited (0.4 ms at a time on 10,000 small files with 15 jobs).
    std::deque<std::pair<std::size_t, ImageResult>> earlyFinished;
    std::size_t earlyRows = 0;
    bool switched = false;   // the inputs are known: the workers go on in their order
    bool abandoned = false;  // no run follows (the walk failed): the workers stop
    std::vector<std::size_t> indexOfWalked;
    std::size_t earlyTaken = 0;  // the walked files below this number were taken early

    // The run in input order (set by Run before the switch).
    const Detector *detector = nullptr;
    const std::vector<Input> *inputs = nullptr;
    std::size_t count = 0, jobs = 1, window = 8, tailStart = 0;
    std::vector<std::size_t> tailOrder;
    std::vector<ImageResult> results;
    std::unique_ptr<std::atomic<bool>[]> ready;
    // Each on a cache line of its own: every worker changes nextToTake and
    // waitingRows once an image, and reads what the writer changes.
    alignas(64) std::atomic<std::size_t> nextToTake{0};
    alignas(64) std::atomic<std::size_t> nextToWrite{0};
    alignas(64) std::atomic<std::size_t> waitingRows{0};
    // Held by whoever writes: a worker, or the main thread until it has
    // placed the images done early and started the workers.
    alignas(64) std::atomic<bool> writing{true};
    std::mutex roomMutex;
    std::condition_variable room;
    std::atomic<std::size_t> waitingForRoom{0};

    // Touched only by the holder of `writing`.
    std::unique_ptr<ProgressBar> progress;
    std::size_t failed = 0, paths = 0, pixels = 0, skipped = 0;

    ImageResult Process(const Detector &with, const Input &input) {
        try {
            return ProcessImage(options, with, input);
        } catch (const std::bad_alloc &) {
            ImageResult failedImage;
            failedImage.error = "not enough memory to read and decode the image";
            return failedImage;
        }
    }

    std::size_t ImageAt(std::size_t position) const {
        return position < tailStart ? position : tailOrder[position - tailStart];
    }

    bool HasRoom(std::size_t index) const {
        const std::size_t written = nextToWrite.load();
        return index < written + window || (index < written + kMostAhead && waitingRows.load() < kMostWaitingRows);
    }

    // Writes the finished images from nextToWrite on, while they are
    // finished; the caller holds `writing`.
    void WriteFinished() {
        std::size_t next = nextToWrite.load();
        while (next < count && ready[next].load()) {
            ImageResult result = std::move(results[next]);
            std::fwrite(result.rows.data(), 1, result.rows.size(), out);
            skipped += result.notImage ? 1 : 0;
            paths += result.paths;
            pixels += result.pixels;
            if (!result.error.empty()) {
                ++failed;
                progress->Clear();
                std::fprintf(err, "extraseg: %s: %s\n", (*inputs)[next].name.c_str(), result.error.c_str());
            }
            waitingRows -= result.rows.size();
            nextToWrite.store(++next);
            progress->Update(next, paths);
            // One more image may be taken now: one worker can proceed; once
            // all are written, every worker still waiting finds none left.
            if (waitingForRoom.load() > 0) {
                { const std::lock_guard<std::mutex> lock(roomMutex); }
                if (next < count)
                    room.notify_one();
                else
                    room.notify_all();
            }
        }
    }

    // Takes the writer's part unless another holds it, and writes; gives it
    // up, then looks once more, since an image finished while it wrote may
    // have found the part taken.
    void TryToWrite() {
        for (;;) {
            bool idle = false;
            if (!writing.compare_exchange_strong(idle, true)) return;
            WriteFinished();
            writing.store(false);
            const std::size_t next = nextToWrite.load();
            if (next >= count || !ready[next].load()) return;
        }
    }

    // Hands a finished image to the writer.
    void Place(std::size_t index, ImageResult result) {
        waitingRows += result.rows.size();
        results[index] = std::move(result);
        ready[index].store(true);
        // Only the image next in line can let the rows move on.
        if (index == nextToWrite.load()) TryToWrite();
    }

    // The images found by the walk, in the order found, until the inputs
    // are known.
    void WorkEarly() {
        std::unique_lock<std::mutex> lock(earlyMutex);
        for (;;) {
            if (switched) return;
            if (nextEarly < walkedNames.size() && earlyFinished.size() < kMostEarly && earlyRows < kMostWaitingRows) {
                Input input;
                input.walked = nextEarly++;
                input.name = std::move(walkedNames[input.walked]);
                input.mayBeOther = true;
                lock.unlock();
                ImageResult result = Process(*earlyDetector, input);
                lock.lock();
                if (!switched) {
                    earlyRows += result.rows.size();
                    earlyFinished.emplace_back(input.walked, std::move(result));
                } else if (!abandoned) {
                    const std::size_t index = indexOfWalked[input.walked];
                    lock.unlock();
                    Place(index, std::move(result));
                    lock.lock();
                }
                continue;
            }
            ++earlyWaiting;
            earlyWake.wait(lock);
            --earlyWaiting;
        }
    }

    // The inputs in their order, but for those taken early.
    void Work() {
        if (abandoned) return;
        for (;;) {
            std::size_t position = nextToTake.load();
            if (position >= count) return;
            if (!HasRoom(position)) {
                std::unique_lock<std::mutex> lock(roomMutex);
                ++waitingForRoom;
                room.wait(lock, [&] {
                    const std::size_t next = nextToTake.load();
                    return next >= count || HasRoom(next);
                });
                --waitingForRoom;
                continue;
            }
            if (!nextToTake.compare_exchange_weak(position, position + 1)) continue;
            const std::size_t index = ImageAt(position);
            const Input &input = (*inputs)[index];
            if (input.walked != Input::kNotWalked && input.walked < earlyTaken) continue;
            Place(index, Process(*detector, input));
        }
    }

    // Starts `jobs` workers; a system short of threads or memory for their
    // stacks (ulimit -u or -v) starts fewer of them, and with none the
    // main thread does every image in Run.
    // Until there are `wanted` of them; `alsoWorking`: 1 when the main
    // thread is one of the jobs.
    void StartWorkers(std::size_t wanted, std::size_t alsoWorking) {
        workersStarted = true;
        if (shortOfThreads) return;  // said once
        std::string reason;
        while (workers.size() < wanted) {
            try {
            workers.emplace_back([this] {
                    UseOwnFileTable();
                    WorkEarly();
                    Work();
                });
            } catch (const std::system_error &e) {
                reason = e.code().message();
                shortOfThreads = true;
                break;
            }
        }
        if (shortOfThreads)
            std::fprintf(err, "extraseg: could start only %zu of %zu jobs (%s); running %zu\n",
                         workers.size() + alsoWorking, alsoWorking > 0 ? asked : wanted, reason.c_str(),
                         std::max<std::size_t>(workers.size() + alsoWorking, 1));
    }

    void Walked(const std::string &name) {
        if (earlyRefused) return;
        pendingNames.push_back(name);
        // Handed to the workers a few at a time, so that the walk seldom
        // takes the lock they take (one at a time, with a wake-up for each,
        // the hand-over doubled the walk of 10,000 files).
        constexpr std::size_t kHandOver = 16;
        if (workersStarted ? pendingNames.size() < kHandOver : pendingNames.size() < asked) return;
        if (!workersStarted) {
            // With one job (or one core) the walk is not done beside it:
            // one job, one thread.
            if (std::min(asked, cores) < 2 || !makeEarlyDetector || !(earlyDetector = makeEarlyDetector())) {
                earlyRefused = true;
                pendingNames.clear();
                pendingNames.shrink_to_fit();
                return;
            }
        }
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(earlyMutex);
            for (std::string &pending : pendingNames) walkedNames.push_back(std::move(pending));
            wake = earlyWaiting > 0;
        }
        pendingNames.clear();
        if (wake) earlyWake.notify_all();
        // As many files as jobs: the inputs will be at least as many, so
        // every job is wanted and each scan gets one thread. This thread,
        // walking now, is the last job once the walk is done, and no more
        // workers run than there are cores besides it: one more would take
        // half of a core from the walk (with 15 jobs on 9 cores the walk
        // of 10,000 files took twice as long, and the workers, with all
        // they may keep aside done, waited for it); and jobs beyond the
        // cores, started once the walk was done into a run at full speed,
        // made it slower and erratic (16 jobs on 9 cores: 39 to 65 ms,
        // against 38 to 39 ms without them).
        if (!workersStarted) {
            mainWorks = true;
            StartWorkers(std::min(asked, cores) - 1, 1);
        }
    }

    // Lets the workers go (in Run, or without a run).
    void Switch(bool abandon) {
        // What takes time is done outside the lock, where the jobs still
        // finishing early images would wait for it: the walk is over, so
        // no more names come, and no job writes until Run lets them.
        std::vector<std::size_t> index;
        if (!abandon) {
            std::size_t walked = 0;
            {
                const std::lock_guard<std::mutex> lock(earlyMutex);
                walked = walkedNames.size();
            }
            index.assign(walked, 0);
            for (std::size_t i = 0; i < count; ++i)
                if ((*inputs)[i].walked != Input::kNotWalked && (*inputs)[i].walked < walked)
                    index[(*inputs)[i].walked] = i;
        }
        std::deque<std::pair<std::size_t, ImageResult>> finished;
        std::deque<std::string> untaken;
        {
            const std::lock_guard<std::mutex> lock(earlyMutex);
            if (!abandon) {
                earlyTaken = nextEarly;
                indexOfWalked.swap(index);
                finished.swap(earlyFinished);
                untaken.swap(walkedNames);
            }
            abandoned = abandon;
            switched = true;
        }
        earlyWake.notify_all();
        // From here on indexOfWalked does not change.
        for (auto &done : finished) {
            const std::size_t at = indexOfWalked[done.first];
            waitingRows += done.second.rows.size();
            results[at] = std::move(done.second);
            ready[at].store(true);
        }
    }

    void Join() {
        for (std::thread &worker : workers) worker.join();
        workers.clear();
    }

    int Run(const Detector &runDetector, const std::vector<Input> &runInputs, std::size_t skippedBefore) {
        detector = &runDetector;
        inputs = &runInputs;
        count = runInputs.size();
        skipped = skippedBefore;
        jobs = workersStarted ? asked : std::max<std::size_t>(1, std::min(count, asked));
        window = 8 * jobs;
        // Images are taken in input order, except the last `window` of
        // them (all of a shorter run): those go largest file first, so that
        // the run does not end waiting for a big image taken late while the
        // other jobs have little left (200 photographs end with up to one
        // image's time, a tenth of the run, when a large one comes last;
        // sorting only the last 2 * jobs still left a large one just before
        // them: 11.4 times one job's throughput with 15 jobs, against 12.2
        // with the whole window sorted). The rows are written in input order
        // all the same, and the window's rows are all a worker may hold.
        tailStart = jobs > 1 && count > window ? count - window : jobs > 1 ? 0 : count;
        if (tailStart < count) {
            std::vector<std::pair<std::uint64_t, std::size_t>> sizes;
            for (std::size_t i = tailStart; i < count; ++i) {
                struct stat info {};
                const bool known = runInputs[i].name != "-" && runInputs[i].error.empty() &&
                                   ::stat(runInputs[i].name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
                sizes.emplace_back(known ? static_cast<std::uint64_t>(info.st_size) : 0, i);
            }
            std::stable_sort(sizes.begin(), sizes.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
            for (const auto &size : sizes) tailOrder.push_back(size.second);
        }
        results.resize(count);
        ready.reset(new std::atomic<bool>[count]);
        for (std::size_t i = 0; i < count; ++i) ready[i].store(false, std::memory_order_relaxed);
        progress = std::make_unique<ProgressBar>(err, count, count > 1 && !options.quiet && ::isatty(::fileno(err)) == 1);

        // The header goes first; until the images done early are placed and
        // the workers started (and the line on those that could not be is
        // written) no worker writes.
        const std::string header = options.segments ? SegmentRowFormatter::Header(options.format)
                                                    : RowFormatter::Header(options.format, options.codes);
        std::fwrite(header.data(), 1, header.size(), out);
        Switch(false);
        if (!mainWorks && count > 0) StartWorkers(jobs, 0);
        writing.store(false);
        TryToWrite();
        if (workers.empty() || mainWorks) Work();
        Join();
        // Every image was written by the worker that finished it or by the
        // one writing then; this finds nothing left, and holds `writing`
        // from here.
        TryToWrite();
        writing.store(true);
        progress->Clear();

        int status = failed > 0 ? 1 : 0;
        if (std::fflush(out) != 0 || std::ferror(out)) {
            std::fprintf(err, "extraseg: cannot write the rows to standard output\n");
            status = 1;
        }
        if (!options.quiet) {
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            const std::size_t images = count - (skipped - skippedBefore);
            std::fprintf(err, "extraseg: %zu image%s", images, images == 1 ? "" : "s");
            if (failed > 0) std::fprintf(err, " (%zu failed)", failed);
            if (skipped > 0) std::fprintf(err, ", %zu other file%s skipped", skipped, skipped == 1 ? "" : "s");
            const char *rows = options.segments ? "segment" : "path";
            std::fprintf(err, ", %zu %s%s, %.2f s", paths, rows, paths == 1 ? "" : "s", seconds);
            // A speed only means something when some image was scanned.
            if (failed < images && seconds > 0)
                std::fprintf(err, ", %.1f megapixels/s", static_cast<double>(pixels) / 1e6 / seconds);
            std::fputc('\n', err);
        }
        return status;
    }
};

Batch::Batch(const Options &options, std::FILE *out, std::FILE *err, Clock::time_point started,
             std::function<std::unique_ptr<Detector>()> makeEarlyDetector)
    : state_(std::make_unique<State>(options, out, err, started, std::move(makeEarlyDetector))) {}

Batch::~Batch() {
    if (!state_->switched) state_->Switch(true);
    state_->Join();
}

void Batch::Walked(const std::string &name) { state_->Walked(name); }

const Detector *Batch::EarlyDetector() const { return state_->earlyDetector.get(); }

int Batch::Run(const Detector &detector, const std::vector<Input> &inputs, std::size_t skipped) {
    return state_->Run(detector, inputs, skipped);
}

int RunBatch(const Options &options, const Detector &detector, const std::vector<Input> &inputs, std::size_t skipped,
             std::FILE *out, std::FILE *err, Clock::time_point started) {
    Batch batch(options, out, err, started, {});
    return batch.Run(detector, inputs, skipped);
}

}  // namespace extraseg::tool
