// extraseg: finds straight line segments and curves in images from the
// command line. See UsageText() in options.cpp, or run `extraseg --help`.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "batch.h"
#include "failure_text.h"
#include "extraseg.hpp"
#include "inputs.h"
#include "options.h"

namespace {

int UsageError(const std::string &message) {
    std::fprintf(stderr, "extraseg: %s\nTry 'extraseg --help' for more information.\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace extraseg::tool;
    const auto started = std::chrono::steady_clock::now();
#if defined(__GLIBC__)
    // An image's buffers (pixels, rows, the scan's record) are freed and
    // made again for every image. Left to itself, the allocator gives such
    // blocks back to the system and maps them afresh, and in a process of
    // many jobs every unmapping interrupts the other cores to flush their
    // address caches: keep blocks up to 32 MB in the jobs' own heaps.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) return UsageError(error);
    if (options.help || options.version) {
        if (options.help)
            std::fputs(UsageText().c_str(), stdout);
        else
            std::printf("extraseg %s\n", EXTRASEG_VERSION);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "extraseg: cannot write to standard output: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    try {
        static char outputBuffer[1 << 16];
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
        // The jobs may begin on the images of a walk while it goes on, each
        // scan on one thread: a detector for them is made only then.
        Batch batch(options, stdout, stderr, started, [&options]() -> std::unique_ptr<extraseg::Detector> {
            try {
                extraseg::Params params = options.params;
                params.threads = 1;
                return std::make_unique<extraseg::Detector>(params);
            } catch (const extraseg::Error &) {
                return nullptr;  // Run's detector says why
            }
        });
        std::size_t skipped = 0;
        const std::vector<Input> inputs =
            CollectInputs(options, skipped, [&batch](const std::string &name) { batch.Walked(name); });
        if (!options.overlayFile.empty() && inputs.size() != 1)
            return UsageError("--overlay FILE takes exactly one input image, not " + std::to_string(inputs.size()) +
                              "; use --overlay-dir DIR for several");
        if (!options.overlayDir.empty()) {
            std::error_code failure;
            std::filesystem::create_directories(options.overlayDir, failure);
            if (failure) {
                std::fprintf(stderr, "extraseg: cannot create %s: %s\n", options.overlayDir.c_str(),
                             failure.message().c_str());
                return 1;
            }
        }
        std::unique_ptr<extraseg::Detector> detector;
        const extraseg::Detector *early = batch.EarlyDetector();
        if (early == nullptr) {
            try {
                extraseg::Params params = options.params;
                params.threads = ScanThreads(options, inputs.size());
                detector = std::make_unique<extraseg::Detector>(params);
            } catch (const extraseg::Error &e) {
                std::fprintf(stderr, "extraseg: %s\n", DetectorFailure(e, options.params).c_str());
                return 1;
            }
        }
        const int status = batch.Run(early != nullptr ? *early : *detector, inputs, skipped);
        // The rows are out and flushed, the overlays closed: what is left
        // to free (the list of inputs, the detectors and their trees, the
        // jobs' memory) the system takes back whole. Freeing it piece by
        // piece took 1.3 to 1.9 ms of a run of 10,000 small images, 5 % of
        // it with 9 jobs. Builds with a leak checker free it all the same.
        std::fflush(nullptr);
#if !defined(__SANITIZE_ADDRESS__)
        std::_Exit(status);
#endif
        return status;
    } catch (const extraseg::Error &e) {
        std::fprintf(stderr, "extraseg: %s\n", e.what());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "extraseg: not enough memory for the list of inputs\n");
    }
    return 1;
}
