// The shared pool of worker threads.
#include "tools/formats/work_pool.h"

#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tavrin::tools {

WorkPool::WorkPool(unsigned threads, bool callerWorks) : threads_(threads < 1 ? 1 : threads) {
    if (threads_ == 1 && callerWorks) return;
    workers_.reserve(threads_);
    for (unsigned i = 0; i < threads_; ++i)
        workers_.emplace_back([this] { Work(); });
}

// Tasks already queued still run: a worker leaves only when it finds the queue empty after
// stopping_ is set, so the joins wait for all of them.
WorkPool::~WorkPool() {
    {
        // Without the mutex, a worker that has just tested the wait condition but not yet slept
        // could miss the notify, and its join would hang.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void WorkPool::Run(std::function<void()> task) {
    if (workers_.empty()) {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, with nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so other workers can take tasks meanwhile and a task may
        // itself call Run.
        task();
    }
}

unsigned WorkPool::ProcessorsAvailable() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        // A mask of 4 processors on a machine with 16 gives 4.
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when it cannot tell.
    return count > 0 ? count : 1;
}

}  // namespace tavrin::tools
