// Work on threads of their own that no caller waits for.
#pragma once

#include <functional>

namespace ostrel::platform {

// Runs `work` on a new thread and returns at once. The thread is never
// detached: finished threads are joined by a later call. (Detached threads
// race with the creation of the next thread in the Windows build's thread
// library, mingw-w64's winpthreads: a new thread can start with another's
// state, or never.) Threads still running when the process ends are ended
// with it, as detached ones would be. `work` must hold what it uses.
void run_in_background(std::function<void()> work);

}  // namespace ostrel::platform
