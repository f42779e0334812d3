/*
 * Reads a monitor's effective DPI, falling back to the system DPI when the monitor is null, the
 * query fails or it gives zero.
 */
#include "platform/windows/dpi.h"

#include <shellscalingapi.h>

namespace ostrel::windows_backend {

UINT monitor_dpi(HMONITOR monitor) {
    UINT x = 0, y = 0;
    if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) return x;
    return GetDpiForSystem();
}

UINT primary_monitor_dpi() { return monitor_dpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)); }

}  // namespace ostrel::windows_backend
