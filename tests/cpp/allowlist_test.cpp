/*
 * Checks the application's access list for commands called from the page: how many grants it holds
 * and the shape of each, that the commands the page calls pass check_access, that near misses,
 * other windows and remote pages are refused, and how the URL scope and glob matching behave.
 * Every call comes from ours() unless a case changes the origin. The expected voice counts depend
 * on whether the build includes the voice transport.
 */
#include <gtest/gtest.h>

#include "context/allowlist.h"

using namespace ostrel;

namespace {

// The accepted caller: window and web view both labelled main, on a local page (the true flag) at
// the program's own address.
CallOrigin ours() { return CallOrigin{"main", "main", true, "ostrel://localhost/index.html"}; }

}  // namespace

TEST(AllowList, HoldsEveryGrantLocalForMainWithOneScope) {
    const AllowList& list = app_allow_list();
    // The shell's and its plug-ins' 119, and the voice transport's group.
    std::size_t voice = 0;
    // rfind at position 0 is a prefix test, so this counts the ids that begin with voice., which
    // the expectations below keep apart from the other 119.
    for (const auto& [id, grants] : list.grants) voice += id.rfind("voice.", 0) == 0;
    EXPECT_EQ(list.grants.size() - voice, 119u);
#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
    EXPECT_EQ(voice, 14u);
#else
    EXPECT_EQ(voice, 0u);  // the Windows page has WebRTC of its own
#endif
    EXPECT_TRUE(list.refusals.empty());
    int scoped = 0;
    for (const auto& [id, grants] : list.grants) {
        // Each command has exactly one grant, and the checks after it pin that grant down: local
        // context only, the main window only, no web view filter.
        ASSERT_EQ(grants.size(), 1u) << id;
        const auto& g = grants[0];
        EXPECT_EQ(g.context, ExecutionContext::Local) << id;
        EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << id;
        EXPECT_TRUE(g.webviews.empty()) << id;
        // Only one grant may carry a scope, that of opener_open_url, and it points at scope 1, the
        // one holding the http and https patterns.
        if (g.scope) {
            ++scoped;
            EXPECT_EQ(id, cmd::opener_open_url);
            EXPECT_EQ(*g.scope, 1u);
        }
    }
    EXPECT_EQ(scoped, 1);
    ASSERT_EQ(list.scopes.size(), 1u);
    EXPECT_EQ(list.scopes.at(1).allow, (std::vector<std::string>{"https://*", "http://*"}));
    EXPECT_TRUE(list.scopes.at(1).deny.empty());
}

TEST(AllowList, ServesTheCommandsThePageCalls) {
    for (auto id : {cmd::notification_show, cmd::window_request_user_attention, cmd::opener_open_url,
                    cmd::app_version, cmd::autostart_enable, cmd::autostart_disable, cmd::autostart_is_enabled,
                    cmd::updater_check, cmd::updater_download_and_install, cmd::process_restart, cmd::updater_download,
                    cmd::updater_install}) {
        // Every command the page calls must be allowed; r.error is printed when one is refused.
        auto r = check_access(app_allow_list(), id, ours());
        EXPECT_TRUE(r.allowed) << id << ": " << r.error;
    }
    for (auto id : {cmd::voice_microphone_open, cmd::voice_microphone_close, cmd::voice_link_create,
                    cmd::voice_link_add_microphone, cmd::voice_link_close, cmd::voice_link_create_offer,
                    cmd::voice_link_create_answer, cmd::voice_link_set_local_description,
                    cmd::voice_link_set_remote_description, cmd::voice_link_add_ice_candidate,
                    cmd::voice_link_restart_ice, cmd::voice_mute, cmd::voice_deafen, cmd::voice_levels}) {
        auto r = check_access(app_allow_list(), id, ours());
#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
        EXPECT_TRUE(r.allowed) << id << ": " << r.error;
#else
        // Without the transport the voice group is absent, so the same calls must be refused.
        EXPECT_FALSE(r.allowed) << id;
#endif
    }
    auto open = check_access(app_allow_list(), cmd::opener_open_url, ours());
    // An allowed command with a scope hands that scope back, so the caller can check the URL
    // against it.
    ASSERT_NE(open.scope, nullptr);
    EXPECT_EQ(open.scope->allow.size(), 2u);
}

TEST(AllowList, Refusals) {
    struct Case {
        const char* what;
        std::string command;
        CallOrigin origin;
    };
    CallOrigin other_window = ours();
    // Labels match exactly and by case: Main is not main.
    other_window.window_label = "Main";
    other_window.webview_label = "Main";
    // Same labels as ours() but not local, so even commands granted to the page are refused.
    CallOrigin remote{"main", "main", false, "https://example.org/"};
    const Case cases[] = {
        {"case variant", "App.version", ours()},
        {"case variant in the command", "app.Version", ours()},
        {"prefix", "app.versio", ours()},
        {"suffix", "app.version ", ours()},
        {"empty", "", ours()},
        {"exit is not granted", "process.exit", ours()},
        {"set title is not granted", "window.set_title", ours()},
        {"close is not granted", "window.close", ours()},
        {"opening a path is not granted", "opener.open_path", ours()},
        {"revealing a file is not granted", "opener.reveal_item_in_dir", ours()},
        {"another window", "app.version", other_window},
        {"another window, empty label", "app.version", CallOrigin{"", "", true, "ostrel://localhost/"}},
        {"remote page", "app.version", remote},
        {"remote page, open url", "opener.open_url", remote},
        {"voice from another window", "voice.microphone_open", other_window},
        {"voice from a remote page", "voice.link_create", remote},
        {"voice command not in the group", "voice.record", ours()},
    };
    for (const auto& c : cases) {
        auto r = check_access(app_allow_list(), c.command, c.origin);
        // A refusal must also say why: an empty error fails the case.
        EXPECT_FALSE(r.allowed) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
}

TEST(AllowList, UrlScope) {
    const CommandScope& scope = app_allow_list().scopes.at(1);
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c#d", true},
        {"http://example.org", true},
        {"https://", true},  // the pattern allows it; the opener then rejects it as no URL
        {"mailto:someone@example.org", false},
        {"file:///etc/passwd", false},
        {" https://x", false},
        {"HTTPS://example.org", false},
        {"tel:123", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope_allows_url(scope, c.url), c.allowed) << c.url;
    EXPECT_FALSE(scope_allows_url(CommandScope{{"https://*"}, {"https://bad.example/*"}}, "https://bad.example/x"));
}

TEST(AllowList, GlobMatch) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "mains"));
    // A star matches any run of characters, the empty one included, and ? matches exactly one
    // character.
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
    EXPECT_TRUE(glob_match("m?in", "main"));
    // Literal characters must match exactly: http lacks the s, so the star is never reached.
    EXPECT_FALSE(glob_match("https://*", "http://x"));
}
