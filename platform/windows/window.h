#pragma once
// The window `main`: a framed top-level window sized in logical pixels
// (per-monitor DPI aware) to fit the monitor it opens on, centred, hidden
// when created, its title bar following Windows' light or dark setting.
#include <windows.h>

#include <functional>
#include <memory>

#include "context/app_context.h"
#include "platform/platform.h"
#include "platform/windows/window_content.h"

namespace ostrel::windows_backend {

class WindowsWindow final : public platform::Window {
public:
    using CloseHandler = std::function<void(WindowsWindow&, const platform::WindowEvent&)>;

    static std::unique_ptr<WindowsWindow> create(const WindowConfig& config, const RgbaImage* icon,
                                                 CloseHandler on_close, platform::Result& error);
    ~WindowsWindow() override;

    platform::Result unminimize() override;
    platform::Result show() override;
    platform::Result focus() override;
    platform::Result hide() override;
    platform::Result minimize() override;
    bool shown() const override { return IsWindowVisible(hwnd_) != FALSE; }
    // Whether the window has been on screen since it was made.
    bool ever_shown() const { return ever_shown_; }

    HWND hwnd() const { return hwnd_; }
    void set_content(std::unique_ptr<WindowContent> content);
    // The colour the window shows where its content has drawn nothing yet.
    void set_background(COLORREF colour);
    // Called after the window moved to a monitor of another DPI, or that
    // monitor's DPI changed.
    void set_dpi_handler(std::function<void()> handler) { on_dpi_changed_ = std::move(handler); }

private:
    WindowsWindow() = default;
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
    void resize_content();
    // The title bar in Windows' light or dark colours, as its setting for
    // apps says.
    void follow_system_theme();
    // The program's icons at the sizes Windows asks for at `dpi`.
    void set_icons(UINT dpi);

    HWND hwnd_ = nullptr;
    HICON big_icon_ = nullptr;
    HICON small_icon_ = nullptr;
    const RgbaImage* icon_image_ = nullptr;  // when the executable has no icon resource
    HBRUSH background_ = nullptr;
    int min_width_ = 0;   // logical pixels, client area
    int min_height_ = 0;
    bool ever_shown_ = false;
    CloseHandler on_close_;
    std::function<void()> on_dpi_changed_;
    std::unique_ptr<WindowContent> content_;
};

}  // namespace ostrel::windows_backend
