// ostrel-close: asks every running copy of a program to end, the way
// Windows asks programs to close for an update (the end-session messages
// with ENDSESSION_CLOSEAPP to each of its top-level windows, hidden ones
// included), and waits for them to end. Used by the installer and the
// uninstaller before they replace or remove the program's files.
//
//   ostrel-close PROGRAM_PATH TIMEOUT_MS
// Exit status: 0 when no copy runs any more, 1 when one still runs after
// the time-out, 2 on a wrong command line.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring full_path(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(written);
  return out;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The running processes whose image is `program`, opened for waiting.
std::vector<std::pair<DWORD, HANDLE>> copies_of(const std::wstring& program) {
  std::vector<std::pair<DWORD, HANDLE>> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[32768];
    DWORD size = static_cast<DWORD>(std::size(image));
    if (QueryFullProcessImageNameW(process, 0, image, &size) && same_path(full_path(image), program)) {
      found.emplace_back(entry.th32ProcessID, process);
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

struct Target {
  DWORD pid;
  std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
  auto* target = reinterpret_cast<Target*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == target->pid) target->windows.push_back(window);
  return TRUE;
}

void ask_to_end(DWORD pid) {
  Target target{pid, {}};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&target));
  for (HWND window : target.windows) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000, &answer);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000, &answer);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  wchar_t* end = nullptr;
  const unsigned long timeout = std::wcstoul(argv[2], &end, 10);
  if (!end || *end != L'\0') return 2;
  const std::wstring program = full_path(argv[1]);

  auto copies = copies_of(program);
  for (const auto& [pid, process] : copies) ask_to_end(pid);
  const ULONGLONG deadline = GetTickCount64() + timeout;
  bool all_ended = true;
  for (const auto& [pid, process] : copies) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    if (WaitForSingleObject(process, left) != WAIT_OBJECT_0) all_ended = false;
    CloseHandle(process);
  }
  return all_ended ? 0 : 1;
}
