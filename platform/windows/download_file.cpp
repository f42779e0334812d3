// Taking a name in the download folder on Windows: the file is created with
// CREATE_NEW, so whatever already has the name (a file, a folder, a link or
// junction, dangling or not) is left alone and the next alternative tried,
// and a reparse point is never followed.
#include <windows.h>

#include <string>

#include "platform/download_name.h"

namespace ostrel::downloads {

namespace {

constexpr unsigned kMaxAlternatives = 10000;

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The path as CreateFileW takes it past MAX_PATH: "\\?\C:\…" or
// "\\?\UNC\server\share\…" for absolute paths (separators made "\", since
// that form takes names literally); relative paths as they are.
std::wstring long_path(const std::string& path) {
  std::wstring w = wide(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

std::string last_error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  }
  if (text) LocalFree(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace

std::optional<ReservedFile> reserve_file(const std::string& dir, std::string_view name, std::string& error) {
  // "\\?\" paths are taken literally: one separator between folder and name.
  const bool ends_with_separator = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
  const std::string folder = ends_with_separator ? dir : dir + "\\";
  for (unsigned n = 0; n < kMaxAlternatives; ++n) {
    const std::string path = folder + numbered_name(name, n);
    const std::wstring target = long_path(path);
    if (target.empty()) {
      error = path + ": not a valid name";
      return std::nullopt;
    }
    HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      // A folder of that name answers "access denied": taken too.
      if (code == ERROR_ACCESS_DENIED && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
      error = path + ": " + last_error_text(code);
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    if (!known) {
      error = path + ": " + last_error_text(GetLastError());
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
      CloseHandle(file);
      return std::nullopt;
    }
    CloseHandle(file);
    return ReservedFile{path, info.dwVolumeSerialNumber, file_index(info)};
  }
  error = "no free name for " + std::string(name) + " in " + dir;
  return std::nullopt;
}

void release_file(const ReservedFile& file) {
  const std::wstring target = long_path(file.path);
  if (target.empty()) return;
  // Opened without following a reparse point, and removed through the same
  // handle, so what is checked is what is removed.
  HANDLE h = CreateFileW(target.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == file.device &&
      file_index(info) == file.inode &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  }
  CloseHandle(h);
}

}  // namespace ostrel::downloads
