#pragma once
// The asynchronous run time: a small worker pool for tasks, and work handed to the main loop now
// or after a delay.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::shell {

class RunTime {
  public:
    // Starts with a few workers and adds one whenever a task would otherwise wait.
    explicit RunTime(std::size_t workers = 4);
    ~RunTime();
    RunTime(const RunTime&) = delete;
    RunTime& operator=(const RunTime&) = delete;

    // Runs the work on a worker thread.
    void spawn(std::function<void()> work);
    // Runs the work on the main thread (the default GLib main context).
    static void run_on_main(std::function<void()> work);
    // Runs the work on the main thread after the delay. Any thread.
    static void add_timeout(unsigned milliseconds, std::function<void()> work);

  private:
    void worker_loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tessaly::shell
