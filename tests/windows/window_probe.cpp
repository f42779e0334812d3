// A look at other programs' windows for the tests under Wine, from inside
// the Windows session:
//   window_probe balloons       prints the text of every visible balloon
//                               (tooltip window) of another process, one a
//                               line (UTF-8)
//   window_probe send NAME KIND sends the window of class and title NAME a
//                               hand-over message: "good" (folder, NUL,
//                               "probe"), "odd" (the same cut by one byte),
//                               "no-nul" (a folder alone), "other-tag" (a
//                               good one tagged as another program's);
//                               prints the answer
//   window_probe explorer-restart
//                               does what a restart of Explorer does to
//                               the program's icon: takes it out of the
//                               notification area, then broadcasts
//                               "TaskbarCreated"
//   window_probe taskbar-created
//                               broadcasts "TaskbarCreated" alone, as a
//                               notification area that has just come does
//   window_probe tray-select KIND
//                               sends the icon what the notification area
//                               sends when it is chosen with the keyboard
//                               ("key": NIN_KEYSELECT) or with the mouse and
//                               Enter ("mouse": NIN_SELECT)
//   window_probe setting-change NAME
//                               broadcasts WM_SETTINGCHANGE for the setting
//                               NAME, as Windows does when it changes
//   window_probe min-size       prints the smallest client area the window
//                               `main` lets the user size it to, "W H"
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK each(HWND hwnd, LPARAM) {
    wchar_t cls[64];
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
    if (!GetClassNameW(hwnd, cls, 64) || lstrcmpiW(cls, L"tooltips_class32") != 0) return TRUE;
    wchar_t text[1024] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &n);
    char out[4096];
    int len = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    if (len > 1) std::printf("%s\n", out);
    return TRUE;
}

int send(const char* name, const std::string& kind) {
    wchar_t wide[256];
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 256);
    HWND target = FindWindowW(wide, wide);
    if (!target) return 3;
    std::wstring text = kind == "no-nul" ? std::wstring(L"C:\\folder") : std::wstring(L"C:\\folder\0probe", 15);
    COPYDATASTRUCT data{};
    // Our tag, or another program's.
    data.dwData = kind == "other-tag" ? 0x4F535453 : 0x4F535452;
    data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t)) - (kind == "odd" ? 1 : 0);
    data.lpData = text.data();
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10000, &answer))
        return 4;
    std::printf("%d\n", static_cast<int>(answer));
    return 0;
}

int explorer_restart() {
    HWND tray = FindWindowW(L"OstrelTrayIcon", nullptr);
    if (!tray) return 3;
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = tray;
    d.uID = 1;
    if (!Shell_NotifyIconW(NIM_DELETE, &d)) return 4;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &answer);
    return 0;
}

int taskbar_created() {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &answer);
    return 0;
}

int tray_select(const std::string& kind) {
    HWND tray = FindWindowW(L"OstrelTrayIcon", nullptr);
    if (!tray) return 3;
    // The icon's callback message (WM_APP + 10), NOTIFYICON_VERSION_4's
    // form: the event in the low word, the icon's id (1) in the high one.
    const UINT event = kind == "key" ? NIN_KEYSELECT : NIN_SELECT;
    return PostMessageW(tray, WM_APP + 10, 0, MAKELPARAM(event, 1)) ? 0 : 4;
}

int setting_change(const char* name) {
    wchar_t wide[128];
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 128);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(wide), SMTO_ABORTIFHUNG, 5000,
                        &answer);
    return 0;
}

int min_size() {
    HWND target = FindWindowW(L"OstrelWindow", L"Ostrel");
    if (!target) return 3;
    MINMAXINFO mm{};
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(target, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm), SMTO_NORMAL, 10000, &answer))
        return 4;
    RECT outer{}, client{};
    GetWindowRect(target, &outer);
    GetClientRect(target, &client);
    const long frame_w = (outer.right - outer.left) - client.right;
    const long frame_h = (outer.bottom - outer.top) - client.bottom;
    std::printf("%ld %ld\n", mm.ptMinTrackSize.x - frame_w, mm.ptMinTrackSize.y - frame_h);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "balloons") {
        EnumWindows(each, 0);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "min-size") return min_size();
    if (argc == 2 && std::string(argv[1]) == "explorer-restart") return explorer_restart();
    if (argc == 2 && std::string(argv[1]) == "taskbar-created") return taskbar_created();
    if (argc == 3 && std::string(argv[1]) == "tray-select") return tray_select(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "setting-change") return setting_change(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "send") return send(argv[2], argv[3]);
    return 2;
}
