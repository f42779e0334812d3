#pragma once
// The arguments of the program's next start (after an update or a restart)
// from those of this one, program path left out: with "--minimized" exactly
// when the window is hidden now, so that the program comes back as the user
// left it, whatever it was started with (a start at login passes
// "--minimized"; a window opened since is shown again). Other arguments are
// kept as they are. Works on the desktop's own strings (bytes on Linux,
// UTF-16 on Windows).
#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ostrel::platform {

template <class String>
std::vector<String> next_start_arguments(std::vector<String> args, bool window_shown) {
  constexpr std::string_view word = "--minimized";
  const auto minimized = [&](const String& a) { return std::equal(a.begin(), a.end(), word.begin(), word.end()); };
  if (window_shown) args.erase(std::remove_if(args.begin(), args.end(), minimized), args.end());
  else if (std::none_of(args.begin(), args.end(), minimized)) args.emplace_back(word.begin(), word.end());
  return args;
}

// Whether the program's window is shown now, for `next_start_arguments`.
// On the main thread.
inline bool window_shown_now(Application& app) {
  const Window* main = app.window(app.context().config.window.label);
  return main && main->shown();
}

}  // namespace ostrel::platform
