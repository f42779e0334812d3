// The XDG autostart entry that starts the program at login.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::linux_backend {

inline constexpr std::string_view kAutostartFileName = "ostrel.desktop";

// One argument of an Exec line, quoted when it holds a reserved character,
// with the string-value escaping of the key file applied. Nothing when the
// argument cannot be written (a control character).
std::optional<std::string> exec_argument(std::string_view arg);

// The whole entry: the executable followed by `args` (e.g. "--minimized").
// A hidden entry switches off an entry of the same name in a system folder.
std::optional<std::string> autostart_entry(std::string_view executable, const std::vector<std::string>& args,
                                           bool hidden = false);

// Whether an entry's text leaves it switched on: not Hidden=true and not
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool autostart_entry_enabled(std::string_view text);

}  // namespace ostrel::linux_backend
