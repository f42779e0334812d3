// The bridge over a plain message channel: which page messages count as
// numbered calls, and the answers and events sent back; and what the page
// may ask of its web view (permissions, context menu items).
#include "platform/bridge/web_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/page_permissions.h"

namespace ostrel::bridge {
namespace {

using nlohmann::json;

// A posted message counts as a call only as a JSON object whose "id" is a positive whole number
// and whose "call" is a string; zero, negative, fractional or quoted ids, a missing "call", a
// "call" given as an object, a cut-off object or a non-string "doc" all yield nothing.
TEST(WebMessages, OnlyNumberedCallsAreRead) {
    auto call = read_posted_call(R"({"id":7,"doc":"d0c","call":"{\"key\":\"k\",\"cmd\":\"app.version\"}"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->document, "d0c");
    // The inner call stays text: its escaped quotes are decoded but it is not parsed, so its own
    // checks happen later.
    EXPECT_EQ(call->call, R"({"key":"k","cmd":"app.version"})");
    for (const char* bad : {"", "null", "[]", "\"text\"", "{\"call\":\"{}\"}", "{\"id\":1}",
                            "{\"id\":0,\"call\":\"{}\"}", "{\"id\":-3,\"call\":\"{}\"}", "{\"id\":1.5,\"call\":\"{}\"}",
                            "{\"id\":\"1\",\"call\":\"{}\"}", "{\"id\":1,\"call\":{\"cmd\":\"app.version\"}}",
                            "{\"id\":1,\"call\":\"{}\"", "{\"id\":1,\"doc\":7,\"call\":\"{}\"}"})
        EXPECT_FALSE(read_posted_call(bad)) << bad;
}

// Each reply is posted through the callback as one JSON text, compared here after parsing so
// member order and spacing do not matter.
TEST(WebMessages, AnswersAndEventsAreJson) {
    std::vector<std::string> posted;
    // The reply takes its id and doc from the call it answers, so the page can match the answer to
    // its call.
    PostedReply ok(PostedCall{4, "d0c", "{}"}, [&](const std::string& m) { posted.push_back(m); });
    // The argument to resolve is JSON text; it lands parsed under "value", not as a string.
    ok.resolve(R"({"version":"0.1.0"})");
    PostedReply refused(PostedCall{5, "d0c", "{}"}, [&](const std::string& m) { posted.push_back(m); });
    // A refusal goes under "error" as a string, with its quotes and newline escaped so the answer
    // still parses.
    refused.reject("call refused: \"x\"\n");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(json::parse(posted[0]),
              json({{"id", 4}, {"doc", "d0c"}, {"ok", true}, {"value", {{"version", "0.1.0"}}}}));
    EXPECT_EQ(json::parse(posted[1]),
              json({{"id", 5}, {"doc", "d0c"}, {"ok", false}, {"error", "call refused: \"x\"\n"}}));
    // With an empty document the "doc" member is left out altogether, and the text "null" gives a
    // JSON null value.
    EXPECT_EQ(json::parse(answer_message(1, "", "null")), json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
    // Events carry "channel" where answers carry "id", and the event's own JSON is nested whole
    // under "event".
    EXPECT_EQ(json::parse(event_message(3, "d0c", R"({"event":"Progress","data":{"chunkLength":9}})")),
              json({{"channel", 3}, {"doc", "d0c"}, {"event", {{"event", "Progress"}, {"data", {{"chunkLength", 9}}}}}}));
}

// Only a true second argument, the case the test name calls our page, can grant anything, and then
// only the microphone and notifications.
TEST(PagePermissions, OnlyOurPageGetsTheMicrophoneAndNotifications) {
    using platform::PagePermission;
    using platform::page_permission_granted;
    EXPECT_TRUE(page_permission_granted(PagePermission::Microphone, true));
    EXPECT_TRUE(page_permission_granted(PagePermission::Notifications, true));
    EXPECT_FALSE(page_permission_granted(PagePermission::Other, true));
    for (auto p : {PagePermission::Microphone, PagePermission::Notifications, PagePermission::Other})
        EXPECT_FALSE(page_permission_granted(p, false));
    // Names are matched exactly and case-sensitively: "Copy" and "spellcheck" are dropped, as is
    // the empty name.
    for (const char* kept : {"cut", "copy", "paste", "selectAll", "spellCheck"})
        EXPECT_TRUE(platform::context_menu_item_kept(kept));
    for (const char* dropped : {"back", "forward", "reload", "saveAs", "print", "inspectElement", "other", "Copy", "emoji",
                                "spellcheck", ""})
        EXPECT_FALSE(platform::context_menu_item_kept(dropped)) << dropped;
}

// Which items of the engine's menu stay ("|" a separator); none left: no menu.
TEST(PagePermissions, TheContextMenuKeepsEditingAndSpellingWithTheirSeparatorsOnly) {
    // The engine's menu as names in order, and the names that should stay, joined by single
    // spaces.
    struct Case {
        std::vector<std::string_view> menu;
        std::string kept;
    } cases[] = {
        {{"back", "forward", "reload", "|", "saveAs", "print", "|", "inspectElement"}, ""},
        {{"spellCheck", "spellCheck", "|", "emoji", "|", "cut", "copy", "paste", "|", "selectAll", "|", "inspectElement"},
         "spellCheck spellCheck | cut copy paste | selectAll"},
        {{"|", "copy", "|", "|", "print", "|"}, "copy"},
        {{"copy", "|", "back", "|", "selectAll"}, "copy | selectAll"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::vector<platform::ContextMenuItem> items;
        // An item is a separator exactly when its name is "|".
        for (std::string_view n : c.menu) items.push_back({n, n == "|"});
        // One flag per item, in the menu's order; separators are kept only between kept items, and
        // a run of them collapses to one, so "copy | back | selectAll" keeps a single separator.
        const std::vector<bool> kept = platform::context_menu_kept(items);
        std::string shown;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i]) shown += (shown.empty() ? "" : " ") + std::string(c.menu[i]);
        EXPECT_EQ(shown, c.kept);
    }
}

}  // namespace
}  // namespace ostrel::bridge
