// Update check, download over WinHTTP with signature verification, and the
// hand-over to the installer.
#include <windows.h>
#include <objbase.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>

#include "platform/update_flow.h"
#include "platform/windows/app.h"
#include "platform/windows/services.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

using platform::Result;

namespace {

// Only a file of this name is deleted from leftover folders, so a folder holding anything else
// stays.
constexpr const wchar_t* kInstallerName = L"ostrel-installer.exe";
// The find pattern in remove_leftovers_once matches folders by this prefix.
constexpr const wchar_t* kFolderPrefix = L"ostrel-update-";
// At most 24 failed passes, each followed by a 5000 ms sleep: about two minutes in all.
constexpr int kCleanupAttempts = 24;
constexpr DWORD kCleanupInterval = 5000;  // ms

// Closes its WinHTTP handle when it goes out of scope. In fetch, request is declared last and so
// closes first, before its connection and session.
struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::string http_error(const std::string& url, DWORD code) {
    return "update: " + url + ": WinHTTP error " + std::to_string(code);
}

bool is_loopback_host(const std::wstring& host) {
    return host == L"127.0.0.1" || host == L"localhost" || host == L"[::1]" || host == L"::1";
}

// Downloads `url` whole into `body` (at most `limit` bytes): https always;
// plain http only to this machine, and only where allowed.
Result fetch(const std::string& url, bool allow_loopback_http, std::uint64_t limit, std::string& body,
             const platform::DownloadProgress* progress) {
    body.clear();
    const std::wstring wurl = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths with null pointers make WinHttpCrackUrl point into wurl, so each part is
    // taken as pointer plus length.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts))
        return Result::failure("update: invalid address " + url);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const bool plain = parts.nScheme == INTERNET_SCHEME_HTTP && allow_loopback_http && is_loopback_host(host);
    if (!https && !plain) return Result::failure("update: refusing a non-https address " + url);
    if (host.empty()) return Result::failure("update: invalid address " + url);

    Handle session(WinHttpOpen(L"Ostrel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) return Result::failure(http_error(url, GetLastError()));
    // Name resolution, connect and send each get 30 s; a receive gets 60 s.
    WinHttpSetTimeouts(session.h, 30000, 30000, 30000, 60000);
    // Redirects never leave https; a loopback test server gets none.
    DWORD policy = plain ? WINHTTP_OPTION_REDIRECT_POLICY_NEVER : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return Result::failure(http_error(url, GetLastError()));
    Handle request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return Result::failure(http_error(url, GetLastError()));
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
        return Result::failure(http_error(url, GetLastError()));

    // If the query fails, status stays 0 and is reported as an answer of 0.
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status < 200 || status > 299)
        return Result::failure("update: " + url + ": the server answered " + std::to_string(status));
    std::optional<std::uint64_t> length;
    wchar_t text[32] = {};
    size = sizeof text;
    // The size is in bytes. A value that is not a number parses as 0, and the length check at the
    // end then holds the body to 0 bytes.
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
        length = std::wcstoull(text, nullptr, 10);
        if (*length > limit) return Result::failure("update: " + url + " is too large");
    }
    // started gets no value when the server sent no length.
    if (progress && progress->started) progress->started(length);

    char buffer[64 * 1024];
    while (true) {
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buffer, sizeof buffer, &got))
            return Result::failure(http_error(url, GetLastError()));
        if (got == 0) break;
        // The limit is checked before appending, so body never exceeds it, even without a
        // Content-Length.
        if (body.size() + got > limit) return Result::failure("update: " + url + " is too large");
        body.append(buffer, got);
        if (progress && progress->progress) progress->progress(got);
    }
    if (length && body.size() != *length) return Result::failure("update: " + url + " was cut short");
    // finished is called only on success; every failure returns before it.
    if (progress && progress->finished) progress->finished();
    return Result::success();
}

// The user's temporary folder, with its final backslash; empty when unknown.
std::wstring temp_folder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
    // is too small; both 0 and a result above MAX_PATH give empty.
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(temp, n);
}

// A fresh folder of our own for the installer, in the user's temporary
// folder (readable by the user only).
Result fresh_folder(std::wstring& folder) {
    const std::wstring temp = temp_folder();
    if (temp.empty()) return Result::failure("update: no temporary folder");
    // Up to 16 names. Only a name that is already taken leads to another try; any other error ends
    // the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        GUID id;
        if (FAILED(CoCreateGuid(&id))) break;
        wchar_t name[64];
        // The name is the prefix followed by 16 hex digits from the first three fields of the
        // GUID.
        swprintf(name, 64, L"%ls%08lx%04x%04x", kFolderPrefix, static_cast<unsigned long>(id.Data1), id.Data2,
                 id.Data3);
        folder = temp + name;
        if (CreateDirectoryW(folder.c_str(), nullptr)) return Result::success();
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return Result::failure("update: cannot make a folder for the installer (error " + std::to_string(GetLastError()) +
                           ")");
}

// Deletes the installer, then its folder. RemoveDirectoryW removes only an empty folder, so a
// folder with other files stays.
void discard(const std::wstring& installer) {
    DeleteFileW(installer.c_str());
    const size_t slash = installer.find_last_of(L'\\');
    if (slash != std::wstring::npos) RemoveDirectoryW(installer.substr(0, slash).c_str());
}

// One pass over the temporary folder: removes each update folder made
// before this process started (with the installer in it, and nothing
// else). False when one of them could not go yet.
bool remove_leftovers_once(const std::wstring& temp, const FILETIME& started) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((temp + kFolderPrefix + L"*").c_str(), &entry);
    // No matching entry means nothing to remove, which counts as all gone.
    if (find == INVALID_HANDLE_VALUE) return true;
    bool all_gone = true;
    do {
        // Never a link to elsewhere, nor the folder of an update this
        // process is making.
        const DWORD attributes = entry.dwFileAttributes;
        // Folders created at or after this process's start time belong to this run and are
        // skipped.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            CompareFileTime(&entry.ftCreationTime, &started) >= 0)
            continue;
        const std::wstring folder = temp + entry.cFileName;
        DeleteFileW((folder + L"\\" + kInstallerName).c_str());
        // Only an empty folder goes.
        if (!RemoveDirectoryW(folder.c_str())) all_gone = false;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return all_gone;
}

// Each step's output is the next step's input: download fills verified bytes, prepare writes them
// to a new installer file and gives its path, and install starts that file and ends the program.
class WinHttpUpdater : public platform::Updater {
public:
    WinHttpUpdater(platform::Application& app, UpdateSettings settings, std::string current)
        : app_(app), settings_(std::move(settings)), current_(std::move(current)) {}

    Result check(std::optional<platform::UpdateInfo>& update) override {
        // The check reports no progress.
        return check_for_update(settings_, current_, kWindowsUpdatePlatform, fetch_whole(nullptr), update);
    }

    Result download(const platform::UpdateInfo& update, const platform::DownloadProgress& progress,
                    std::string& verified) override {
        // The returned function keeps a pointer to progress, so it is only valid during this call.
        return download_verified(settings_, update, fetch_whole(&progress), verified);
    }

    Result prepare(const std::string& verified, std::string& installer) override {
        installer.clear();
        if (verified.empty()) return Result::failure("update: nothing to install");
        std::wstring folder;
        if (Result r = fresh_folder(folder); !r) return r;
        const std::wstring path = folder + L"\\" + kInstallerName;
        // CREATE_NEW fails if the file exists, and share mode 0 keeps others from opening it while
        // it is written. On failure, only the folder just made is removed.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            RemoveDirectoryW(folder.c_str());
            return Result::failure("update: cannot write the installer (error " + std::to_string(GetLastError()) + ")");
        }
        size_t done = 0;
        bool ok = true;
        while (ok && done < verified.size()) {
            // Writes at most 1 MiB per call so the size fits a DWORD: 2.5 MiB goes as 1, 1 and 0.5
            // MiB.
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(verified.size() - done, 1 << 20));
            DWORD written = 0;
            // A write that reports 0 bytes ends the loop as a failure instead of repeating
            // forever.
            ok = WriteFile(file, verified.data() + done, chunk, &written, nullptr) && written > 0;
            done += written;
        }
        // The flush runs even after a failed write, and either failure marks the result failed.
        ok = FlushFileBuffers(file) && ok;
        CloseHandle(file);
        if (!ok) {
            // A partly written installer goes, together with its folder.
            discard(path);
            return Result::failure("update: cannot write the installer");
        }
        installer = narrow(path);
        return Result::success();
    }

    Result install(const std::string& installer) override {
        if (installer.empty()) return Result::failure("update: nothing to install");
        const std::wstring path = widen(installer);
        // Passive mode, then the arguments of the start that follows the
        // installation: the program's own, with the window as it is now.
        std::vector<std::wstring> args{L"--passive"};
        for (auto& a : arguments_for_next_start(app_)) args.push_back(std::move(a));
        // The first call gives the size including the terminator; the second returns the length
        // without it, and the resize trims it.
        DWORD n = GetCurrentDirectoryW(0, nullptr);
        std::wstring cwd(n, L'\0');
        cwd.resize(GetCurrentDirectoryW(n, cwd.data()));
        // The installer starts the program again: the marker is given up
        // once the installer exists, not before.
        Result started = start_program(path, args, cwd, [this] {
            if (auto* lock = app_.single_instance()) lock->release();
        });
        if (!started) {
            discard(path);
            return Result::failure("update: the installer cannot start: " + started.message());
        }
        // The program ends once the installer has started; the result of exit is returned to the
        // caller.
        return app_.exit(0);
    }

private:
    // Downloads over WinHTTP, telling `progress` (when given) how it goes.
    UpdateFetch fetch_whole(const platform::DownloadProgress* progress) const {
        // Captures this for settings_.allow_loopback_http, plus progress, which may be null.
        return [this, progress](const std::string& url, std::uint64_t limit, std::string& body) {
            return fetch(url, settings_.allow_loopback_http, limit, body, progress);
        };
    }

    platform::Application& app_;
    UpdateSettings settings_;
    std::string current_;
};

}  // namespace

void remove_update_leftovers() {
    const std::wstring temp = temp_folder();
    FILETIME started{}, ended, kernel, user;
    // started receives this process's creation time, the cut-off that separates old update folders
    // from this run's own.
    if (temp.empty() || !GetProcessTimes(GetCurrentProcess(), &started, &ended, &kernel, &user)) return;
    // The installer that started this process may still run from its
    // folder for a moment: tried again a few times.
    for (int attempt = 0; attempt < kCleanupAttempts && !remove_leftovers_once(temp, started); ++attempt)
        Sleep(kCleanupInterval);
}

std::unique_ptr<platform::Updater> make_updater(platform::Application& app, UpdateSettings settings,
                                                std::string current_version) {
    return std::make_unique<WinHttpUpdater>(app, std::move(settings), std::move(current_version));
}

}  // namespace ostrel::windows_backend
