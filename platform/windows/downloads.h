#pragma once
// Saved attachments: the user's Downloads folder (the known folder), under
// names made safe for Windows, never replacing anything already there.
#include <optional>
#include <string>
#include <string_view>

#include "platform/download_name.h"

namespace ostrel::windows_backend {

// The Downloads folder, created when missing; nothing and `error` on failure.
std::optional<std::string> downloads_folder(std::string& error);

// Takes a free, safe name for the sender's `suggested` name in the
// Downloads folder, as an empty file that only we created; the download
// then goes over that file. Nothing and `error` on failure.
std::optional<downloads::ReservedFile> reserve_download(std::string_view suggested, std::string& error);

}  // namespace ostrel::windows_backend
