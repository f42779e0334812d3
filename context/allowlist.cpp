/*
 * Turns the generated command lists into an allow-list and checks calls against it.
 * build_allow_list gives each listed identifier one local grant for the window "main",
 * app_allow_list keeps one copy built on first use, and check_access tries a command's grants in
 * order and returns the first fitting grant's scope, against which scope_allows_url then tests a
 * URL.
 */
#include "context/allowlist.h"

namespace ostrel {

namespace {

constexpr const char* kGranted[] = {
#include "context/allowlist_data.inc"
};

// The voice transport of the Linux program, a group of its own (the
// Windows program's page has WebRTC of its own and no such commands).
#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
constexpr const char* kVoiceGranted[] = {
#include "context/allowlist_voice.inc"
};
#endif

// The key that ties the open-URL grant to its entry in scopes; grants carry the key, not the
// scope.
constexpr std::uint64_t kUrlScope = 1;

}  // namespace

AllowList build_allow_list() {
    AllowList list;
    for (const char* id : kGranted) {
        CommandGrant grant;
        grant.context = ExecutionContext::Local;
        grant.windows = {"main"};
        if (std::string_view(id) == cmd::opener_open_url) grant.scope = kUrlScope;
        // operator[] creates the vector the first time an identifier is seen, so an identifier
        // listed twice gets two grants.
        list.grants[id].push_back(std::move(grant));
    }
#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
    for (const char* id : kVoiceGranted) {
        CommandGrant grant;
        grant.context = ExecutionContext::Local;
        grant.windows = {"main"};
        list.grants[id].push_back(std::move(grant));
    }
#endif
    list.scopes[kUrlScope] = CommandScope{{"https://*", "http://*"}, {}};
    return list;
}

const AllowList& app_allow_list() {
    static const AllowList list = build_allow_list();
    return list;
}

bool glob_match(std::string_view p, std::string_view t) {
    // Iterative matcher with one backtrack point for the last '*'.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a '*', the '*' takes one more text character and matching
            // resumes just past it. For "a*c" on "abc", 'c' fails on 'b', the '*' takes "b", and
            // 'c' then matches.
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (glob_match(p, label)) return true;
    return false;
}

bool context_fits(const CommandGrant& g, const CallOrigin& o) {
    if (g.context == ExecutionContext::Local) return o.local;
    return !o.local && glob_match(g.remote_url_pattern, o.url);
}

}  // namespace

AccessResult check_access(const AllowList& list, std::string_view command, const CallOrigin& origin) {
    AccessResult r;
    // Refusals are looked up first, so a refused command stays refused whatever grants it also
    // has.
    if (list.refusals.find(command) != list.refusals.end()) {
        r.error = "command " + std::string(command) + " is refused";
        return r;
    }
    auto it = list.grants.find(command);
    if (it == list.grants.end()) {
        r.error = "command " + std::string(command) + " is not allowed";
        return r;
    }
    for (const auto& g : it->second) {
        if (!context_fits(g, origin)) continue;
        // A grant fits when its window patterns match the window label or its web-view patterns
        // match the web-view label; an empty pattern list matches nothing.
        if (!any_match(g.windows, origin.window_label) && !any_match(g.webviews, origin.webview_label)) continue;
        r.allowed = true;
        if (g.scope) {
            auto s = list.scopes.find(*g.scope);
            // The pointer points into list.scopes, so it is valid only while the list lives.
            if (s != list.scopes.end()) r.scope = &s->second;
        }
        return r;
    }
    r.error = "command " + std::string(command) + " is not allowed for this window or page";
    return r;
}

bool scope_allows_url(const CommandScope& scope, std::string_view url) {
    // Deny patterns are tested first and win; with no allow patterns, every URL is refused.
    for (const auto& d : scope.deny)
        if (glob_match(d, url)) return false;
    for (const auto& a : scope.allow)
        if (glob_match(a, url)) return true;
    return false;
}

}  // namespace ostrel
