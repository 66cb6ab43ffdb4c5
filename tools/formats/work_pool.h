// A fixed set of threads that run tasks in the order they were given: the PNG writer's row groups
// from every file of a run share it, so that -j files never multiply the threads.
#ifndef TAVRIN_TOOLS_FORMATS_WORK_POOL_H
#define TAVRIN_TOOLS_FORMATS_WORK_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::tools {

class WorkPool {
  public:
    // `threads` workers (at least 1). With one, and `callerWorks`, there are none and Run does
    // the task at once in the caller, so that a lone caller hands nothing to a second thread;
    // several callers at once need the worker so that they share its one thread.
    WorkPool(unsigned threads, bool callerWorks);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    unsigned threads() const { return threads_; }
    bool HasWorkers() const { return !workers_.empty(); }
    // Queues `task`; it must not throw.
    void Run(std::function<void()> task);

    // The processors this process may run on (its affinity mask, so that taskset counts).
    static unsigned ProcessorsAvailable();

  private:
    void Work();

    unsigned threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_WORK_POOL_H
