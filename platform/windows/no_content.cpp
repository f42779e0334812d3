// Builds without a web view host: the window `main` stays empty.
#include "platform/windows/window_content.h"

namespace ostrel::windows_backend {

std::unique_ptr<WindowContent> create_window_content(const ContentSetup&, platform::Result& error) {
    error = platform::Result::success();
    return nullptr;
}

}  // namespace ostrel::windows_backend
