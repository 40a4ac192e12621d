#include "shell/runtime.h"

#include <glib.h>

#include <memory>

namespace tessaly::shell {

RunTime::RunTime(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { worker_loop(); });
}

RunTime::~RunTime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void RunTime::spawn(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        // A task may wait a long time (a process at a password prompt, a slow server): never let
        // busy workers hold back the next task.
        if (idle_ < queue_.size()) threads_.emplace_back([this] { worker_loop(); });
    }
    wake_.notify_one();
}

void RunTime::worker_loop() {
    pthread_setname_np(pthread_self(), "runtime-worker");
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

namespace {
using Work = std::function<void()>;

gboolean run_once_cb(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void free_work_cb(gpointer data) { delete static_cast<Work*>(data); }
}  // namespace

void RunTime::run_on_main(std::function<void()> work) {
    // Always queued, never run in place: invoking a free main context would run the work on the
    // calling thread.
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once_cb, new Work(std::move(work)), free_work_cb);
    g_source_attach(source, g_main_context_default());
}

void RunTime::add_timeout(unsigned milliseconds, std::function<void()> work) {
    g_autoptr(GSource) source = g_timeout_source_new(milliseconds);
    g_source_set_callback(source, run_once_cb, new Work(std::move(work)), free_work_cb);
    g_source_attach(source, g_main_context_default());
}

}  // namespace tessaly::shell
