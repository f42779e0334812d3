/*
 * Runs posted tasks on the thread that called init_main_thread. Each task is boxed on the heap and
 * its pointer is posted as a message to a message-only window. The window procedure runs the task
 * and frees the box as that thread's loop dispatches it.
 */
#include "platform/windows/main_thread.h"

#include <windows.h>

#include <atomic>

namespace ostrel::windows_backend {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
std::atomic<HWND> g_window{nullptr};
DWORD g_thread = 0;

LRESULT CALLBACK task_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kRunTask) {
        // The message owns the box, which is freed here once the task has run.
        auto* task = reinterpret_cast<std::function<void()>*>(lparam);
        (*task)();
        delete task;
        return 0;
    }
    // Once the window is gone, later posts are dropped instead of sent.
    if (msg == WM_DESTROY) g_window = nullptr;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

bool init_main_thread() {
    if (g_window) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = task_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OstrelMainThreadTasks";
    RegisterClassExW(&wc);
    // A message-only window: never shown, never enumerated.
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return false;
    g_thread = GetCurrentThreadId();
    g_window = hwnd;
    return true;
}

void post_to_main(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    HWND hwnd = g_window.load();
    // When no message carries the box, it is freed here and the task never runs.
    if (!hwnd || !PostMessageW(hwnd, kRunTask, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

bool on_main_thread() { return GetCurrentThreadId() == g_thread; }

}  // namespace ostrel::windows_backend
