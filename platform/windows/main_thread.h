#pragma once
// Work handed to the main thread: the bridge's workers and other threads
// post tasks that the main thread's message loop runs in order.
#include <functional>

namespace ostrel::windows_backend {

// Creates the main thread's task window; called once, on the main thread,
// before anything is posted.
bool init_main_thread();
// Runs `task` on the main thread. Callable from any thread; a task posted
// once the loop is gone is dropped.
void post_to_main(std::function<void()> task);
bool on_main_thread();

}  // namespace ostrel::windows_backend
