/*
 * Keeps the page's background colour between runs. The constructor reads a colour from a small
 * file; take() parses each reported colour and rewrites the file only when that colour differs
 * from the kept one. The free functions turn a colour into a COLORREF or into the runtime's ARGB
 * text.
 */
#include "platform/windows/page_background.h"

#include <cstdio>

namespace ostrel::windows_backend {

using platform::PageColour;

namespace {

std::optional<std::string> read_small_file(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    char buffer[16];
    DWORD got = 0;
    // One read of at most 16 bytes: a longer file yields only its first 16, and the parser judges
    // those.
    const BOOL ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return std::string(buffer, got);
}

bool write_whole(const std::wstring& path, const std::string& text) {
    // The runtime makes its data folder; the page may report before it has.
    if (const size_t slash = path.find_last_of(L"\\/"); slash != std::wstring::npos)
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    // The text is written beside the target and then moved over it, so the file is either the old
    // one or the new one, never part of one. On any failure the temporary file is deleted.
    const std::wstring next = path + L".new";
    HANDLE h = CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(h);
    CloseHandle(h);
    if (ok && MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(next.c_str());
    return false;
}

}  // namespace

KeptBackground::KeptBackground(std::wstring file) : file_(std::move(file)) {
    if (file_.empty()) return;
    if (auto text = read_small_file(file_)) colour_ = platform::parse_page_background(*text);
}

std::optional<PageColour> KeptBackground::take(std::string_view text) {
    const std::optional<PageColour> colour = platform::parse_page_background(text);
    // Text that is no colour, or the kept colour again, leaves both the kept value and the file as
    // they are.
    if (!colour || colour == colour_) return colour;
    // The kept colour changes even when the write below fails.
    colour_ = colour;
    if (!file_.empty()) write_whole(file_, platform::format_page_background(*colour));
    return colour;
}

COLORREF to_colorref(PageColour colour) { return RGB(colour.red, colour.green, colour.blue); }

std::wstring runtime_background_text(PageColour colour) {
    // Nine characters: "FF", two hex digits for each of the three channels, and the terminating
    // null.
    wchar_t text[9];
    std::swprintf(text, 9, L"FF%02X%02X%02X", colour.red, colour.green, colour.blue);
    return text;
}

}  // namespace ostrel::windows_backend
