/*
 * Resolves the updater settings and the test hooks. A normal build takes the context's updater
 * endpoints and key unchanged and returns hooks with everything off, while a build with
 * OSTREL_TEST_HOOKS reads overrides from environment variables.
 */
#include "platform/linux/test_hooks.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrel::linux_backend {

#ifdef OSTREL_TEST_HOOKS
namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
}  // namespace
#endif

UpdateSettings update_settings(const AppContext& context) {
    UpdateSettings s{context.config.updater.endpoints, context.config.updater.public_key, false};
#ifdef OSTREL_TEST_HOOKS
    if (auto e = env("OSTREL_TEST_UPDATE_ENDPOINT"); !e.empty()) s.endpoints = {e};
    if (auto k = env("OSTREL_TEST_UPDATE_PUBKEY"); !k.empty()) s.public_key = k;
    // Set even when neither override is given, so every test build accepts plain http to this
    // machine.
    s.allow_loopback_http = true;
#endif
    return s;
}

const TestHooks& test_hooks() {
    // Filled once, on the first call; later changes to the environment are not seen.
    static const TestHooks hooks = [] {
        TestHooks h;
#ifdef OSTREL_TEST_HOOKS
        h.enabled = true;
        h.invoke_key = env("OSTREL_TEST_INVOKE_KEY");
        if (auto path = env("OSTREL_TEST_PAGE_SCRIPT"); !path.empty()) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            h.page_script = ss.str();
        }
        h.load_url = env("OSTREL_TEST_LOAD_URL");
        h.call_log = env("OSTREL_TEST_CALL_LOG");
#endif
        return h;
    }();
    return hooks;
}

}  // namespace ostrel::linux_backend
