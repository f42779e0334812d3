#include "platform/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Many short threads started back to back, as the bridge's commands start
// them: each runs exactly once and is heard from. (Detached threads failed
// this under Wine on a busy machine: some never ran, some crashed.)
TEST(Background, EveryThreadRunsOnceAndIsHeardFrom) {
    constexpr int kThreads = 400;
    std::mutex mu;
    std::condition_variable cv;
    int ran = 0;
    for (int i = 0; i < kThreads; ++i) {
        ostrel::platform::run_in_background([&] {
            std::lock_guard lock(mu);
            ++ran;
            cv.notify_all();
        });
    }
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ran == kThreads; })) << ran;
    EXPECT_EQ(ran, kThreads);
}
