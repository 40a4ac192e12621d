/*
 * Checks RunTime. spawn runs more tasks at once than its initial worker count when they wait on
 * each other. run_on_main hands work to the thread that iterates the GLib default main context,
 * and add_timeout sets a timer there from any thread. Each wait has a 60-second deadline, so a
 * hang fails instead of stalling.
 */
#include "shell/runtime.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <thread>

namespace tessaly::shell {
namespace {

TEST(TheRunTime, RunsTasksThatWaitForEachOtherBeyondItsFirstWorkers) {
    RunTime runtime(2);
    constexpr int kTasks = 8;
    // The extra party is the async waiter; it passes only once all eight tasks run at once on a
    // runtime built with two workers.
    std::barrier all_started(kTasks + 1);
    std::atomic<int> done = 0;
    for (int i = 0; i < kTasks; ++i)
        runtime.spawn([&] {
            all_started.arrive_and_wait();  // needs every task running at once
            ++done;
        });
    auto waited = std::async(std::launch::async, [&] { all_started.arrive_and_wait(); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         done < kTasks && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done, kTasks);
}

TEST(TheRunTime, RunsMainThreadWorkOnlyOnTheThreadThatRunsTheMainContext) {
    RunTime runtime(1);
    std::promise<std::thread::id> ran_on;
    std::promise<void> handed_on;
    // Nobody owns the main context yet: the work must still wait for it, not run on the worker.
    runtime.spawn([&] {
        RunTime::run_on_main([&] { ran_on.set_value(std::this_thread::get_id()); });
        handed_on.set_value();
    });
    auto result = ran_on.get_future();
    ASSERT_EQ(handed_on.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // run_on_main has returned on the worker without running the work, since nothing has iterated
    // the main context yet.
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline;) {
        // A non-blocking iteration may dispatch the queued work, which then runs on this thread.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(result.get(), std::this_thread::get_id());
}

TEST(TheRunTime, FiresTimersOnTheMainContextFromAnyThread) {
    bool fired = false;
    // The thread has ended before the loop starts; the timer still fires from the blocking
    // iterations here.
    std::thread([&] { RunTime::add_timeout(20, [&] { fired = true; }); }).join();
    gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!fired && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace tessaly::shell
