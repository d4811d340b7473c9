// Threads kept waiting between the calls of the parallel scan. Starting a
// thread and letting it end cost far more than the work of a small call: a
// new thread takes a quarter of a millisecond to start, and an ending one
// hands its stack back to the system, which flushes the address caches of
// every core the process runs on.
#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_WORKER_POOL_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_WORKER_POOL_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace extraseg::internal {

class WorkerPool {
public:
    using Job = void (*)(void *context, int worker);

    WorkerPool();
    // Joins every thread (they are all waiting: Run returns only when its
    // job is done everywhere).
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Calls job(context, w) on `workers` threads at once, w = 0 .. n - 1,
    // starting threads when the pool has fewer, and runs `meanwhile` on the
    // calling thread. Returns once every job call and `meanwhile` have
    // returned. n is below `workers` when threads cannot be started; it is
    // passed to meanwhile first, and may be 0 (then job is not called).
    template <typename Meanwhile>
    void Run(int workers, Job job, void *context, Meanwhile &&meanwhile) {
        const int n = Start(workers, job, context);
        meanwhile(n);
        Wait();
    }

    // True in a child process forked after the pool was made: its threads
    // stayed behind in the parent, and its mutex and condition variables
    // may still count them, so the child must neither use nor destroy it.
    bool Forked() const;

private:
    int Start(int workers, Job job, void *context);
    void Wait();
    void Loop(int worker);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a new round, or the end
    std::condition_variable done_;  // the last job of a round returned
    Job job_ = nullptr;
    void *context_ = nullptr;
    unsigned long round_ = 0;
    int taking_ = 0;   // threads 0 .. taking_ - 1 run this round's job
    int running_ = 0;  // of those, the ones not done yet
    bool quit_ = false;
    long owner_;  // the process that made the pool
};

}  // namespace extraseg::internal

#endif
