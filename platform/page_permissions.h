#pragma once
// What the page may do beyond plain web content, the same on every desktop
// whose web view asks the shell: which permission requests are granted, and
// which items its own context menu keeps.
#include <string_view>

namespace ostrel::platform {

enum class PagePermission { Microphone, Notifications, Other };

// `from_page`: the request comes from our own page's origin. Our page gets
// the microphone (voice rooms) and notifications without a question (its
// notifications go through the shell's own notifier); nothing else, and
// nothing at all for any other origin.
constexpr bool page_permission_granted(PagePermission permission, bool from_page) {
  return from_page && (permission == PagePermission::Microphone || permission == PagePermission::Notifications);
}

// The context menu keeps what text fields need: cut, copy, paste and select
// all (the engine's item names); no navigation, saving, printing,
// inspecting or anything else.
constexpr bool context_menu_item_kept(std::string_view name) {
  return name == "cut" || name == "copy" || name == "paste" || name == "selectAll";
}

}  // namespace ostrel::platform
