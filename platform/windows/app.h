#pragma once
// The Windows shell: what the services and the web view host need of it.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace ostrel::windows_backend {

class Tray;

// Ends the process at once after one diagnostic on standard error, through
// the fast-fail mechanism (no clean-up, no unwinding).
[[noreturn]] void fatal(const std::string& diagnostic);

// The process's tray icon, or nullptr before the setup step made it.
// Main thread only.
Tray* app_tray();

// The program's path (GetModuleFileNameW).
std::wstring current_executable();

// The process's arguments, program path first, as Windows split them.
std::vector<std::wstring> command_line_arguments();

}  // namespace ostrel::windows_backend
