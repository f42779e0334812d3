#include "platform/download_name.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ostrel::downloads {

namespace {

// The most " (n)" alternatives tried before giving up.
constexpr unsigned kMaxAlternatives = 10000;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Decodes one UTF-8 character at `s[i]`; returns its length, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t len;
    std::uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// C0, DEL and C1, and the line and paragraph separators, which break a
// name's line wherever it is shown, as a line feed does.
bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// The direction controls and marks: shown in a file manager or a
// notification, they would reorder the name around them.
bool is_direction_control(std::uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Where the extension starts (its dot), or npos: a dot that is not the
// first character, followed by 1 to 15 bytes without spaces or dots.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 15 || ext.find(' ') != std::string_view::npos) return std::string_view::npos;
    return dot;
}

// The longest prefix of `s` of at most `max` bytes that ends on a
// character boundary (s is well-formed UTF-8 here).
std::string_view cut(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

#ifdef _WIN32
// Windows also refuses these in names ("a:b" would even name a stream of
// the file "a"); they become "_".
std::string windows_chars_replaced(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
    return out;
}

// Whether Windows takes the name for a device, whatever its extension:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with a
// superscript digit), in any case, blanks before the extension ignored.
bool is_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper(stem);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == device) return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
    const std::string_view digit = std::string_view(upper).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}
#endif

std::string portable_safe_name(std::string_view suggested) {
    // The last path component only.
    if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);

    // Well-formed text without control characters nor direction controls
    // (the page replaces them the same way before the name reaches us).
    const std::string text = printable_text(suggested);

    // No leading dot (hidden files, "." and ".."), no blank ends.
    std::string_view name = text;
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    if (name.empty()) return std::string(kFallbackName);

    if (name.size() <= kMaxNameBytes) return std::string(name);
    const std::size_t dot = extension_start(name);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
    std::string_view stem = cut(name.substr(0, name.size() - ext.size()), kMaxNameBytes - ext.size());
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    return std::string(stem) + std::string(ext);
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (is_control(cp) || is_direction_control(cp)) out += '_';
        else out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string safe_file_name(std::string_view suggested) {
#ifdef _WIN32
    std::string name = portable_safe_name(windows_chars_replaced(suggested));
    if (is_device_name(name)) name.insert(0, "_");
    return name;
#else
    return portable_safe_name(suggested);
#endif
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::size_t dot = extension_start(name);
    const std::string_view stem = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
    const std::string_view ext = name.substr(stem.size());
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

#ifndef _WIN32
// Windows: platform/windows/download_file.cpp.
std::optional<ReservedFile> reserve_file(const std::string& dir, std::string_view name, std::string& error) {
    for (unsigned n = 0; n < kMaxAlternatives; ++n) {
        const std::string path = dir + "/" + numbered_name(name, n);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        struct stat st {};
        const bool known = fstat(fd, &st) == 0;
        close(fd);
        if (!known) {
            error = path + ": " + std::strerror(errno);
            unlink(path.c_str());
            return std::nullopt;
        }
        return ReservedFile{path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    error = "no free name for " + std::string(name) + " in " + dir;
    return std::nullopt;
}

void release_file(const ReservedFile& file) {
    struct stat st {};
    if (lstat(file.path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == file.device &&
        static_cast<std::uint64_t>(st.st_ino) == file.inode && S_ISREG(st.st_mode) && st.st_size == 0)
        unlink(file.path.c_str());
}

#endif

}  // namespace ostrel::downloads
