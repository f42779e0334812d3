#include "platform/linux/context_menu.h"

#include <string>
#include <vector>

#include "platform/linux/test_hooks.h"

namespace ostrel::linux_backend {

namespace {

struct EditingItem {
    WebKitContextMenuAction action;
    const char* label;
};

// In the order they are shown.
constexpr EditingItem kEditing[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Couper"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copier"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Coller"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Tout sélectionner"},
};

// The French label of an editing item the program keeps, or nullptr.
const char* kept_menu_label(WebKitContextMenuAction action) {
    for (const EditingItem& e : kEditing)
        if (e.action == action) return e.label;
    return nullptr;
}

// Whether the engine offers the item as usable here (Cut without a
// selection is not).
bool item_enabled(WebKitContextMenuItem* item) {
    GAction* action = webkit_context_menu_item_get_gaction(item);
    return !action || g_action_get_enabled(action);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    struct Found {
        WebKitContextMenuAction action;
        bool enabled;
    };
    std::vector<Found> found;
    if (webkit_hit_test_result_context_is_editable(hit)) {
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
            if (webkit_context_menu_item_is_separator(item)) continue;
            const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
            if (kept_menu_label(action)) found.push_back({action, item_enabled(item)});
        }
    }
    webkit_context_menu_remove_all(menu);
    std::string shown;
    for (const EditingItem& e : kEditing) {
        for (const Found& f : found) {
            if (f.action != e.action) continue;
            WebKitContextMenuItem* item = webkit_context_menu_item_new_from_stock_action_with_label(e.action, e.label);
            if (GAction* g = webkit_context_menu_item_get_gaction(item); g && G_IS_SIMPLE_ACTION(g))
                g_simple_action_set_enabled(G_SIMPLE_ACTION(g), f.enabled);
            webkit_context_menu_append(menu, item);
            shown += std::string(shown.empty() ? "" : "|") + e.label + (f.enabled ? "" : " (inactif)");
            break;
        }
    }
    // The test build tells what the menu holds.
    if (test_hooks().enabled) g_printerr("ostrel-test: menu [%s]\n", shown.c_str());
    // No item left: no menu at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace ostrel::linux_backend
