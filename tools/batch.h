// Running the detector over many images: a pool of worker threads that
// share one Detector, rows written in input order, a progress bar and a
// closing summary.
#ifndef EXTRASEG_TOOL_BATCH_H
#define EXTRASEG_TOOL_BATCH_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extraseg.hpp"
#include "inputs.h"
#include "options.h"

namespace extraseg::tool {

// The jobs asked for: options.jobs, or one per core.
std::size_t AskedJobs(const Options &options);

// The threads each scan of a run of `images` images gets (Params::threads):
// 1, unless there are fewer images than jobs; then the spare jobs are
// shared out among the scans, which walk ahead on them and give the same
// rows.
int ScanThreads(const Options &options, std::size_t images);

// Reads, decodes and scans every input with options.jobs threads (0: one
// per core; never more than the inputs), all using `detector`, and writes
// its rows to `out`: the CSV header first (if any), then the rows of each
// image in input order, and within an image in the detector's order,
// however many jobs run. Writes its overlay where the input names one.
//
// On `err`: one line "extraseg: NAME: REASON" per input that cannot be read,
// decoded, scanned or drawn (in input order; the others are still done);
// while more than one input is processed and `err` is a terminal, a
// progress bar; and unless options.quiet, a summary line (images, the
// files of walked folders that are not images: `skipped` already and those
// of the inputs marked mayBeOther, paths, seconds since `started`, and
// megapixels per second when any image was done).
//
// Returns the exit status: 0 when every input was done and `out` took every
// row, 1 otherwise. Memory grows with the jobs, not with the inputs: at most
// a few images per job are held at a time.
int RunBatch(const Options &options, const Detector &detector, const std::vector<Input> &inputs, std::size_t skipped,
             std::FILE *out, std::FILE *err, std::chrono::steady_clock::time_point started);

// RunBatch whose workers may begin while the inputs are still being
// collected: pass Walked to CollectInputs as its onWalked, then call Run
// once with the inputs collected. Once the walk has found as many files as
// there are jobs (with more than one job), the workers start on them, in
// the order found, with a detector from `makeEarlyDetector` (one thread a
// scan; null, or an empty function, leaves them all to Run); such a run
// has no more jobs than the cores the process may use, the walking thread
// being the last of them once the walk is done. The rows,
// messages and status are those of RunBatch on the same inputs. Destroying
// the object without Run (the walk failed) stops the workers and drops
// what they did.
class Batch {
public:
    Batch(const Options &options, std::FILE *out, std::FILE *err, std::chrono::steady_clock::time_point started,
          std::function<std::unique_ptr<Detector>()> makeEarlyDetector);
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch();

    void Walked(const std::string &name);

    // The detector the workers started with, if they did: the one Run
    // should be given, since with at least as many inputs as jobs every
    // scan has one thread.
    const Detector *EarlyDetector() const;

    int Run(const Detector &detector, const std::vector<Input> &inputs, std::size_t skipped);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_BATCH_H
