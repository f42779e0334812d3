#pragma once
// One running instance per user session: a named mutex derived from the
// application identifier, and an invisible window of the first instance
// that receives later starts' working folders and arguments as one
// WM_COPYDATA message.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/handover.h"

namespace ostrel::windows_backend {

class WindowsSingleInstance final : public platform::SingleInstance {
public:
    using Callback = std::function<void(const std::vector<std::string>&, const std::string&)>;

    // Claims the marker for `identifier`. When another process holds it,
    // hands this start's working folder and `args` (UTF-16, program path
    // first) over to it (up to 40 looks, 25 ms apart) and ends this
    // process with status 0 whether it was found or not.
    static std::unique_ptr<WindowsSingleInstance> claim(const std::string& identifier,
                                                        const std::vector<std::wstring>& args,
                                                        platform::Result& error);
    ~WindowsSingleInstance() override;

    // Hand-overs are delivered to `callback` from here on (earlier ones
    // were kept and are delivered now), on the main thread.
    void listen(Callback callback);
    platform::Result release() override;

private:
    WindowsSingleInstance() = default;
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void received(Handover h);

    HANDLE mutex_ = nullptr;
    HWND window_ = nullptr;
    Callback callback_;
    std::vector<Handover> early_;     // before listen()
    std::vector<Handover> incoming_;  // received, not delivered yet
};

// The marker's and the window's names for an identifier.
std::wstring instance_mutex_name(const std::string& identifier);
std::wstring instance_window_name(const std::string& identifier);

}  // namespace ostrel::windows_backend
