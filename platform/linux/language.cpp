#include "platform/linux/language.h"

#include <gtk/gtk.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <string>

namespace ostrel::linux_backend {

namespace {

constexpr const char* kLanguage = "LANGUAGE";

// The user's LANGUAGE before the program changed it (nothing: unset).
std::optional<std::string>& user_language() {
    static std::optional<std::string> value;
    return value;
}

bool french_first(const char* list) { return list && std::strncmp(list, "fr", 2) == 0 && !g_ascii_isalpha(list[2]); }

}  // namespace

void speak_french() {
    // gettext takes its catalogue from LANGUAGE, before the messages locale,
    // but ignores LANGUAGE while that locale is "C": a machine with no
    // locale set, or whose locale is not generated (setlocale then fails and
    // leaves "C"). The messages then follow C.UTF-8, which glibc always has;
    // no French locale needs to be generated.
    gtk_disable_setlocale();
    std::setlocale(LC_ALL, "");
    const char* language = g_getenv(kLanguage);
    if (language) user_language() = std::string(language);
    if (!french_first(language)) g_setenv(kLanguage, "fr", TRUE);
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
}

gchar** user_environment() {
    gchar** env = g_get_environ();
    if (user_language()) return g_environ_setenv(env, kLanguage, user_language()->c_str(), TRUE);
    return g_environ_unsetenv(env, kLanguage);
}

GAppLaunchContext* user_launch_context() {
    GdkDisplay* display = gdk_display_get_default();
    GAppLaunchContext* context =
        display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
    if (user_language()) g_app_launch_context_setenv(context, kLanguage, user_language()->c_str());
    else g_app_launch_context_unsetenv(context, kLanguage);
    return context;
}

}  // namespace ostrel::linux_backend
