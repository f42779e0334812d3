#pragma once
// What the page may do beyond plain web content, the same on every desktop
// whose web view asks the shell: which permission requests are granted, and
// which items its own context menu keeps.
#include <string_view>
#include <vector>

namespace ostrel::platform {

enum class PagePermission { Microphone, Notifications, Other };

// `from_page`: the request comes from our own page's origin. Our page gets
// the microphone (voice rooms) and notifications without a question (its
// notifications go through the shell's own notifier); nothing else, and
// nothing at all for any other origin.
constexpr bool page_permission_granted(PagePermission permission, bool from_page) {
  return from_page && (permission == PagePermission::Microphone || permission == PagePermission::Notifications);
}

// The context menu keeps what text fields need: cut, copy, paste, select
// all and the spelling suggestions (the engine's item names); no
// navigation, saving, printing, inspecting or anything else.
constexpr bool context_menu_item_kept(std::string_view name) {
  return name == "cut" || name == "copy" || name == "paste" || name == "selectAll" || name == "spellCheck";
}

struct ContextMenuItem {
  std::string_view name;
  bool separator = false;
};

// Which of the engine's menu items stay, in order: the kept items, and a
// separator only where it still parts two of them. All false: no menu.
inline std::vector<bool> context_menu_kept(const std::vector<ContextMenuItem>& items) {
  std::vector<bool> kept(items.size(), false);
  bool item_before = false;      // a kept item since the start
  std::size_t separator = items.size();  // a separator waiting for a kept item after it
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator) {
      if (item_before && separator == items.size()) separator = i;
    } else if (context_menu_item_kept(items[i].name)) {
      if (separator != items.size()) kept[separator] = true;
      separator = items.size();
      kept[i] = item_before = true;
    }
  }
  return kept;
}

}  // namespace ostrel::platform
