#pragma once
// The DPI of a monitor, for a program that follows each monitor's DPI.
#include <windows.h>

namespace ostrel::windows_backend {

// The effective DPI of `monitor`, or the system's when Windows gives none.
UINT monitor_dpi(HMONITOR monitor);
// The primary monitor's, where the notification area is.
UINT primary_monitor_dpi();

}  // namespace ostrel::windows_backend
