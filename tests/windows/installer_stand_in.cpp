// Stands in for ostrel.exe in the installer tests: records each start's
// arguments and its end in ostrel-stand-in.log beside itself's data
// (%LOCALAPPDATA%), keeps a hidden top-level window, and ends with status 0
// when Windows (or the installer) ends its session, as the program does;
// three seconds later while %LOCALAPPDATA%\ostrel-stand-in.slow exists.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

namespace {

std::wstring data_file(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(folder) + L"\\" + name;
}

void record(const std::wstring& line) {
  const std::wstring path = data_file(L"ostrel-stand-in.log");
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::wstring text = line + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ENDSESSION && wparam) {
    if (GetFileAttributesW(data_file(L"ostrel-stand-in.slow").c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(3000);
    record(L"ended " + std::to_wstring(GetCurrentProcessId()));
    ExitProcess(0);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring line = L"started " + std::to_wstring(GetCurrentProcessId());
  for (int i = 1; i < argc; ++i) line += L"|" + std::wstring(argv[i]);
  LocalFree(argv);

  WNDCLASSW cls{};
  cls.lpfnWndProc = window_proc;
  cls.hInstance = instance;
  cls.lpszClassName = L"OstrelInstallerStandIn";
  RegisterClassW(&cls);
  CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  record(line);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
