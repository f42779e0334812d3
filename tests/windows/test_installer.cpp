// A stand-in installer for the update tests: writes its command line,
// one argument a line (UTF-8), to the file named by
// OSTREL_TEST_INSTALLER_LOG, and ends. The file appears whole (written
// beside it, then renamed): a test that sees it reads every line.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    wchar_t log[4096];
    DWORD n = GetEnvironmentVariableW(L"OSTREL_TEST_INSTALLER_LOG", log, 4096);
    if (n == 0 || n >= 4096) return 2;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string text;
    for (int i = 1; argv && i < argc; ++i) {
        int len = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
        if (len > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), len, nullptr, nullptr);
        text += a + "\n";
    }
    const std::wstring part = std::wstring(log) + L".part";
    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const BOOL wrote = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
    if (!wrote || written != text.size()) return 4;
    return MoveFileExW(part.c_str(), log, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
