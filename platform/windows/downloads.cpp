/*
 * Finds the user's Downloads folder through the shell's known-folder lookup, asking for it to be
 * created when missing. It then reserves a download name there by cleaning the sender's suggestion
 * with safe_file_name and handing the result to reserve_file.
 */
#include "platform/windows/downloads.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

std::optional<std::string> downloads_folder(std::string& error) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path);
    if (FAILED(hr) || !path) {
        // The shell's buffer is freed on failure too, whenever one was given.
        if (path) CoTaskMemFree(path);
        error = "the Downloads folder is unavailable (error " + std::to_string(static_cast<unsigned long>(hr)) + ")";
        return std::nullopt;
    }
    std::string folder = narrow(path);
    CoTaskMemFree(path);
    return folder;
}

std::optional<downloads::ReservedFile> reserve_download(std::string_view suggested, std::string& error) {
    auto folder = downloads_folder(error);
    if (!folder) return std::nullopt;
    return downloads::reserve_file(*folder, downloads::safe_file_name(suggested), error);
}

}  // namespace ostrel::windows_backend
