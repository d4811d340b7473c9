/*
 * Runs a job in numbered rounds on threads that sleep in between. Start publishes the job and its
 * counts under the mutex, advances the round and wakes the threads; those with a low enough index
 * run the job, and the last to finish wakes Wait. Rounds must not overlap, as Start overwrites the
 * counts.
 */
#include "worker_pool.h"

#include <exception>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace extraseg::internal {

namespace {

long ThisProcess() {
#if defined(__unix__) || defined(__APPLE__)
    return static_cast<long>(getpid());
#else
    return 0;  // no fork
#endif
}

}  // namespace

WorkerPool::WorkerPool() : owner_(ThisProcess()) {}

bool WorkerPool::Forked() const { return owner_ != ThisProcess(); }

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_) thread.join();
}

int WorkerPool::Start(int workers, Job job, void *context) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (static_cast<int>(threads_.size()) < workers) {
        const int worker = static_cast<int>(threads_.size());
        try {
            // The new thread blocks on the mutex in Loop until the round below is fully set up.
            threads_.emplace_back([this, worker] { Loop(worker); });
        } catch (const std::exception &) {
            break;  // fewer workers: they share the work out among them
        }
    }
    const int pool = static_cast<int>(threads_.size());
    // Asked for 5 with 3 threads, both become 3; asked for 2 with 3, thread 2 sits the round out.
    taking_ = running_ = workers < pool ? workers : pool;
    job_ = job;
    context_ = context;
    ++round_;
    lock.unlock();
    wake_.notify_all();
    return taking_;
}

void WorkerPool::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::Loop(int worker) {
    // A thread started by Start takes part in the round that Start opens.
    unsigned long seen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = round_;
    }
    bool first = true;
    for (;;) {
        Job job = nullptr;
        void *context = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A new thread must not wait: its `seen` already equals the open round, so it would
            // sleep through it and Wait would hang.
            if (!first) wake_.wait(lock, [&] { return quit_ || round_ != seen; });
            first = false;
            if (quit_) return;
            seen = round_;
            if (worker >= taking_) continue;
            job = job_;
            context = context_;
        }
        job(context, worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--running_ > 0) continue;
        }
        done_.notify_all();
    }
}

}  // namespace extraseg::internal
