/*
 * Builds the text of an XDG autostart entry and reads back whether an entry's text leaves it
 * switched on. Each argument is escaped in two layers, Exec quoting first and key-file string
 * escaping second; autostart_entry joins the escaped executable and arguments with spaces and
 * yields nothing if any one of them cannot be written.
 */
#include "platform/linux/autostart_entry.h"

namespace ostrel::linux_backend {

namespace {

// An argument holding any of these bytes is wrapped in double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> exec_argument(std::string_view arg) {
    if (arg.empty()) return std::string("\"\"");
    std::string quoted;
    bool needs_quotes = false;
    for (unsigned char c : arg) {
        // Control bytes have no escaped form here, so the whole argument is refused.
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        if (kReserved.find(static_cast<char>(c)) != std::string_view::npos) needs_quotes = true;
    }
    // Exec-level quoting: inside double quotes, " ` $ \ take a backslash.
    if (needs_quotes) quoted += '"';
    for (char c : arg) {
        // Example: a"b is quoted to "a\"b", and the key-file pass below doubles that backslash,
        // giving "a\\"b".
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
    }
    if (needs_quotes) quoted += '"';
    // Key-file level: a literal '%' is "%%", and every backslash is escaped
    // once more because Exec is a string value.
    std::string out;
    for (char c : quoted) {
        // Example: 50% needs no quotes and comes out as 50%%.
        if (c == '%')
            out += "%%";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> autostart_entry(std::string_view executable, const std::vector<std::string>& args,
                                           bool hidden) {
    auto exe = exec_argument(executable);
    if (!exe) return std::nullopt;
    std::string exec = *exe;
    for (const auto& a : args) {
        auto q = exec_argument(a);
        if (!q) return std::nullopt;
        exec += ' ';
        exec += *q;
    }
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Ostrel\n"
        "Exec=" + exec + "\n"
        "Terminal=false\n"
        + (hidden ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=true\n");
    return text;
}

bool autostart_entry_enabled(std::string_view text) {
    bool in_entry = false;
    std::size_t start = 0;
    // The <= lets a last line without a newline be read; setting start past the end stops the
    // loop.
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        auto line = trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header clears in_entry, so keys in later groups are ignored.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    // Text with neither switch-off key, empty text included, counts as enabled.
    return true;
}

}  // namespace ostrel::linux_backend
