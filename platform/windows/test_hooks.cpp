/*
 * Reads the test build's settings from environment variables and appends JSON lines to the logs
 * they name. The program build compiles none of the OSTREL_TEST_HOOKS parts, so test_hooks() stays
 * disabled there, record_handover and record_call return at once, and update_settings returns the
 * configured updater values. The hooks are read once, on the first call to test_hooks(). Both
 * record functions write through append_line, which opens, appends to and closes the file for each
 * line.
 */
#include "platform/windows/test_hooks.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

namespace {

// Every call to env sits under OSTREL_TEST_HOOKS, so the program build has none; the attribute
// keeps that build quiet.
[[maybe_unused]] std::string env(const wchar_t* name) {
    // With no buffer the call gives the size including the terminator, for example 4 for "abc";
    // the second call returns 3, and the resize drops the terminator.
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return narrow(value);
}

void append_line(const std::string& path, const std::string& line) {
    // One mutex for all logs keeps lines from threads of this process whole. The file is reopened
    // for each line, and a line whose file cannot be opened is dropped.
    static std::mutex mu;
    std::lock_guard lock(mu);
    FILE* f = _wfopen(widen(path).c_str(), L"ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

}  // namespace

UpdateSettings update_settings(const AppContext& context) {
    UpdateSettings s{context.config.updater.endpoints, context.config.updater.public_key, false};
#ifdef OSTREL_TEST_HOOKS
    // An empty variable keeps the configured endpoints or key; plain http to this machine is
    // always allowed in the test build.
    if (auto e = env(L"OSTREL_TEST_UPDATE_ENDPOINT"); !e.empty()) s.endpoints = {e};
    if (auto k = env(L"OSTREL_TEST_UPDATE_PUBKEY"); !k.empty()) s.public_key = k;
    s.allow_loopback_http = true;
#endif
    return s;
}

const TestHooks& test_hooks() {
    static const TestHooks hooks = [] {
        TestHooks h;
#ifdef OSTREL_TEST_HOOKS
        h.enabled = true;
        h.commands = env(L"OSTREL_TEST_COMMANDS");
        h.call_log = env(L"OSTREL_TEST_CALL_LOG");
        h.handover_log = env(L"OSTREL_TEST_HANDOVER_LOG");
        h.fail_at = env(L"OSTREL_TEST_FAIL_AT");
        h.tray_refuse = env(L"OSTREL_TEST_TRAY_REFUSE");
        // An unset or non-numeric value parses as 0, which the tray reads as its own retry
        // patience.
        h.tray_patience_ms =
            static_cast<unsigned>(std::strtoul(env(L"OSTREL_TEST_TRAY_PATIENCE_MS").c_str(), nullptr, 10));
#endif
        return h;
    }();
    return hooks;
}

void record_handover(const std::vector<std::string>& args, const std::string& working_folder) {
    const TestHooks& h = test_hooks();
    if (!h.enabled || h.handover_log.empty()) return;
    nlohmann::json entry = {{"cwd", working_folder}, {"args", args}};
    // Compact dump keeps the entry on one line, and "replace" swaps invalid UTF-8 in arguments or
    // folder for U+FFFD instead of throwing.
    append_line(h.handover_log, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void record_call(const std::string& json_line) {
    const TestHooks& h = test_hooks();
    if (!h.enabled || h.call_log.empty()) return;
    append_line(h.call_log, json_line);
}

}  // namespace ostrel::windows_backend
