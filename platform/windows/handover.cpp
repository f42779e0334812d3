/*
 * Builds and reads the hand-over text. encode_handover joins the folder and arguments with NUL
 * separators and adds no trailing NUL. decode_handover splits on each NUL and turns every piece
 * into UTF-8 with utf16_to_utf8; the first piece is the folder.
 */
#include "platform/windows/handover.h"

#include <cstring>

namespace ostrel::windows_backend {

std::u16string encode_handover(std::u16string_view working_folder, const std::vector<std::u16string>& args) {
    std::u16string out(working_folder);
    for (const auto& a : args) {
        out.push_back(u'\0');
        out += a;
    }
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            // A high surrogate joins the low one that follows: for D83D DE00, 0x10000 + (0x3D <<
            // 10) + 0x200 gives U+1F600, which is written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::optional<Handover> decode_handover(const void* data, std::size_t bytes) {
    if (!data || bytes == 0 || bytes % 2 != 0 || bytes > kMaxHandoverBytes) return std::nullopt;
    // Copied out: the sender's buffer may be unaligned.
    std::u16string text(bytes / 2, u'\0');
    std::memcpy(text.data(), data, bytes);
    // With no NUL there is no program path, so an encode with no arguments is refused as well.
    if (text.find(u'\0') == std::u16string::npos) return std::nullopt;
    Handover h;
    bool first = true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(u'\0', start);
        // For "C:\w", NUL, "p", NUL, "a" the pieces are "C:\w", "p" and "a"; a trailing NUL would
        // give an empty last argument.
        std::u16string_view piece(text.data() + start, (end == std::u16string::npos ? text.size() : end) - start);
        auto utf8 = utf16_to_utf8(piece);
        // One bad piece refuses the whole message.
        if (!utf8) return std::nullopt;
        if (first) h.working_folder = std::move(*utf8);
        else h.args.push_back(std::move(*utf8));
        first = false;
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return h;
}

}  // namespace ostrel::windows_backend
