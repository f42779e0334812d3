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
//   window_probe state          prints how the window `main` is: "hidden",
//                               "minimized" or "shown"
//   window_probe placement      prints the window `main`'s outer rectangle
//                               and the work area of its monitor, each
//                               "left top right bottom", its DPI, and its
//                               client area on the screen
//                               ("left top right bottom")
//   window_probe move LEFT TOP  moves the window `main`'s top-left corner
//                               there as another program (or Windows) moves
//                               a window, without showing it: SetWindowPos
//                               without SWP_SHOWWINDOW
//   window_probe maximize       maximizes the window `main` as its title
//                               bar's button does (SC_MAXIMIZE)
//   window_probe dpi-changed DPI LEFT TOP RIGHT BOTTOM
//                               sends what Windows sends when the monitor
//                               under the window `main` and the tray
//                               icon's window changes to DPI (or the window
//                               moves to a monitor of that DPI): WM_DPICHANGED
//                               with that suggested outer rectangle for
//                               `main`, its own rectangle for the other
//   window_probe focused        prints 1 when the window `main` itself holds
//                               its thread's keyboard focus, else 0
//   window_probe activate KIND  sends the window `main` the activation
//                               Windows sends: "active" (Alt+Tab, the
//                               taskbar), "click", "minimized" (activated
//                               while minimized) or "inactive"; alone,
//                               without the WM_SETFOCUS that follows when
//                               the window itself takes the focus
//   window_probe end-session query|cancel|end
//                               what Windows sends the window `main` when
//                               the session is to end: the question, the
//                               end called off, or the end; prints the answer
//   window_probe texts TITLE    prints the text of the top-level window
//                               whose title starts with TITLE and of its
//                               visible controls, one a line (UTF-8, line
//                               breaks as "\n"); nothing when none is there
//   window_probe tree TITLE     prints the items of that window's tree view:
//                               "text<TAB>fits<TAB>x y", whether the item's
//                               text fits in the tree's width, and the
//                               middle of the item on the screen
//   window_probe click TITLE ID presses that window's button ID (1: next,
//                               install or close; 2: cancel)
//   window_probe clipboard [TEXT]
//                               prints the clipboard's text (UTF-8), or
//                               puts TEXT there
//   window_probe type TEXT      types TEXT into the window with the
//                               keyboard's focus as Windows types what no
//                               key has (the emoji panel, the touch
//                               keyboard): one Unicode key per UTF-16 unit
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clipboard.h"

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

std::string utf8(const std::wstring& text) {
    std::string out(static_cast<size_t>(text.size() * 4 + 1), '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Argument `i` as Windows' UTF-16 command line gives it.
std::wstring wide_argument(int i) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring out = argv && i < argc ? argv[i] : L"";
    LocalFree(argv);
    return out;
}

std::wstring window_text(HWND hwnd) {
    wchar_t text[4096] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &n);
    return text;
}

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK titled(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    if (!IsWindowVisible(hwnd) || window_text(hwnd).rfind(search->title, 0) != 0) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// The window whose title starts with the program's second argument.
HWND find_titled() {
    Search search{wide_argument(2)};
    EnumWindows(titled, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void print_line(const std::wstring& text) {
    std::string line;
    for (char c : utf8(text)) {
        if (c == '\r') continue;
        if (c == '\n') line += "\\n";
        else line.push_back(c);
    }
    std::printf("%s\n", line.c_str());
}

BOOL CALLBACK each_control(HWND hwnd, LPARAM) {
    if (IsWindowVisible(hwnd)) {
        const std::wstring text = window_text(hwnd);
        if (!text.empty()) print_line(text);
    }
    return TRUE;
}

int texts() {
    HWND top = find_titled();
    if (!top) return 0;
    print_line(window_text(top));
    EnumChildWindows(top, each_control, 0);
    return 0;
}

BOOL CALLBACK tree_view(HWND hwnd, LPARAM param) {
    wchar_t cls[64];
    if (!IsWindowVisible(hwnd) || !GetClassNameW(hwnd, cls, 64) || lstrcmpiW(cls, WC_TREEVIEWW) != 0) return TRUE;
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
}

// The items are read through memory of the tree's own process, where the
// tree view writes its answers.
int tree() {
    HWND top = find_titled();
    HWND view = nullptr;
    if (top) EnumChildWindows(top, tree_view, reinterpret_cast<LPARAM>(&view));
    if (!view) return 3;
    DWORD pid = 0;
    GetWindowThreadProcessId(view, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return 4;
    auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    if (!remote) return 5;
    RECT client{};
    GetClientRect(view, &client);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(view, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageW(view, TVM_GETNEXTITEM, TVGN_NEXT,
                                                                 reinterpret_cast<LPARAM>(item)))) {
        TVITEMW tv{};
        tv.mask = TVIF_TEXT | TVIF_HANDLE;
        tv.hItem = item;
        tv.pszText = reinterpret_cast<wchar_t*>(remote + 1024);
        tv.cchTextMax = 1024;
        wchar_t text[1024] = {};
        RECT rect{};
        WriteProcessMemory(process, remote, &tv, sizeof tv, nullptr);
        SendMessageW(view, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote));
        ReadProcessMemory(process, remote + 1024, text, sizeof text - sizeof(wchar_t), nullptr);
        // TVM_GETITEMRECT takes the item where it gives back the rectangle.
        WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
        SendMessageW(view, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(remote));
        ReadProcessMemory(process, remote, &rect, sizeof rect, nullptr);
        POINT middle{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        ClientToScreen(view, &middle);
        std::printf("%s\t%d\t%ld %ld\n", utf8(text).c_str(), rect.right <= client.right ? 1 : 0, middle.x, middle.y);
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return 0;
}

int click(int id) {
    HWND top = find_titled();
    HWND button = top ? GetDlgItem(top, id) : nullptr;
    if (!button) return 3;
    return PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button)) ? 0 : 4;
}

HWND main_window() { return FindWindowW(L"OstrelWindow", L"Ostrel"); }

// Through a window of the probe's own (message-only), as a program holds
// the clipboard: it owns what it puts there.
int use_clipboard(bool put) {
    HWND owner = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!owner) return 3;
    int status = 0;
    if (put) status = clipboard::set_text(owner, wide_argument(2)) ? 0 : 4;
    else if (const auto text = clipboard::text(owner)) print_line(*text);
    DestroyWindow(owner);
    return status;
}

int type(const std::wstring& text) {
    std::vector<INPUT> keys;
    for (wchar_t unit : text) {
        for (DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki.wScan = unit;
            in.ki.dwFlags = KEYEVENTF_UNICODE | up;
            keys.push_back(in);
        }
    }
    return SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT)) == keys.size() ? 0 : 3;
}

int min_size() {
    HWND target = main_window();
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

int state() {
    HWND target = main_window();
    if (!target) return 3;
    std::printf("%s\n", !IsWindowVisible(target) ? "hidden" : IsIconic(target) ? "minimized" : "shown");
    return 0;
}

int placement() {
    HWND target = main_window();
    if (!target) return 3;
    RECT outer{};
    GetWindowRect(target, &outer);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(target, MONITOR_DEFAULTTONEAREST), &mi);
    RECT client{};
    GetClientRect(target, &client);
    MapWindowPoints(target, nullptr, reinterpret_cast<POINT*>(&client), 2);
    std::printf("%ld %ld %ld %ld\n%ld %ld %ld %ld\n%u\n%ld %ld %ld %ld\n", outer.left, outer.top, outer.right,
                outer.bottom, mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom, GetDpiForWindow(target),
                client.left, client.top, client.right, client.bottom);
    return 0;
}

// SetWindowPos on another thread's window returns once that thread has
// handled the move.
int move(int left, int top) {
    HWND target = main_window();
    if (!target) return 3;
    return SetWindowPos(target, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 4;
}

int maximize() {
    HWND target = main_window();
    if (!target) return 3;
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(target, WM_SYSCOMMAND, SC_MAXIMIZE, 0, SMTO_NORMAL, 10000, &answer) ? 0 : 4;
}

// WM_DPICHANGED's rectangle is read where the receiver is: it is written
// into the memory of the window's process.
bool send_dpi_changed(HWND target, UINT dpi, const RECT& suggested) {
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return false;
    void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT, PAGE_READWRITE);
    DWORD_PTR answer = 0;
    const bool sent = remote && WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr) &&
                      SendMessageTimeoutW(target, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote),
                                          SMTO_NORMAL, 10000, &answer);
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return sent;
}

int dpi_changed(char** argv) {
    HWND target = main_window();
    HWND tray = FindWindowW(L"OstrelTrayIcon", nullptr);
    if (!target || !tray) return 3;
    const UINT dpi = static_cast<UINT>(std::atoi(argv[2]));
    const RECT suggested{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    RECT own{};
    GetWindowRect(tray, &own);
    return send_dpi_changed(target, dpi, suggested) && send_dpi_changed(tray, dpi, own) ? 0 : 4;
}

int focused() {
    HWND target = main_window();
    if (!target) return 3;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(target, nullptr), &info)) return 4;
    std::printf("%d\n", info.hwndFocus == target ? 1 : 0);
    return 0;
}

int activate(const std::string& kind) {
    HWND target = main_window();
    if (!target) return 3;
    const WORD how = kind == "inactive" ? WA_INACTIVE : kind == "click" ? WA_CLICKACTIVE : WA_ACTIVE;
    const WORD minimized = kind == "minimized" ? 1 : 0;
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(target, WM_ACTIVATE, MAKEWPARAM(how, minimized), 0, SMTO_NORMAL, 10000, &answer) ? 0 : 4;
}

int end_session(const std::string& step) {
    HWND target = main_window();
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
    if (argc == 2 && std::string(argv[1]) == "taskbar-created") return taskbar_created();
    if (argc == 3 && std::string(argv[1]) == "tray-select") return tray_select(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "setting-change") return setting_change(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "send") return send(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "end-session") return end_session(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "state") return state();
    if (argc == 2 && std::string(argv[1]) == "placement") return placement();
    if (argc == 4 && std::string(argv[1]) == "move") return move(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 2 && std::string(argv[1]) == "maximize") return maximize();
    if (argc == 7 && std::string(argv[1]) == "dpi-changed") return dpi_changed(argv);
    if (argc == 2 && std::string(argv[1]) == "focused") return focused();
    if (argc == 3 && std::string(argv[1]) == "activate") return activate(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "texts") return texts();
    if (argc == 3 && std::string(argv[1]) == "tree") return tree();
    if (argc == 4 && std::string(argv[1]) == "click") return click(std::atoi(argv[3]));
    if ((argc == 2 || argc == 3) && std::string(argv[1]) == "clipboard") return use_clipboard(argc == 3);
    if (argc == 3 && std::string(argv[1]) == "type") return type(wide_argument(2));
    return 2;
}
