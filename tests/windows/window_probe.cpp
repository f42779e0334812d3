// A look at other programs' windows for the tests under Wine, from inside
// the Windows session:
//   window_probe balloons       prints the text of every visible balloon
//                               (tooltip window) of another process, one a
//                               line (UTF-8)
//   window_probe send NAME KIND sends the window of class and title NAME a
//                               hand-over message: "good" (folder, NUL,
//                               "probe"), "odd" (the same cut by one byte),
//                               "no-nul" (a folder alone); prints the answer
//   window_probe explorer-restart
//                               does what a restart of Explorer does to
//                               the program's icon: takes it out of the
//                               notification area, then broadcasts
//                               "TaskbarCreated"
//   window_probe min-size       prints the smallest client area the window
//                               `main` lets the user size it to, "W H"
//   window_probe end-session query|cancel|end
//                               what Windows sends the window `main` when
//                               the session is to end: the question, the
//                               end called off, or the end; prints the answer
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
    data.dwData = 0x4F535452;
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

int end_session(const std::string& step) {
    HWND target = FindWindowW(L"OstrelWindow", L"Ostrel");
    if (!target) return 3;
    const UINT msg = step == "query" ? WM_QUERYENDSESSION : WM_ENDSESSION;
    const WPARAM wparam = step == "end" ? TRUE : FALSE;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(target, msg, wparam, 0, SMTO_NORMAL, 10000, &answer)) return 4;
    std::printf("%d\n", static_cast<int>(answer));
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
    if (argc == 4 && std::string(argv[1]) == "send") return send(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "end-session") return end_session(argv[2]);
    return 2;
}
