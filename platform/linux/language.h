#pragma once
// The program speaks French only, GTK's own texts included (the file
// chooser's « Récents », « Autres emplacements », its buttons and errors),
// whatever the machine's language. Only the messages change: numbers, dates
// and sorting keep the user's locale. Programs the program starts (the
// browser, the file manager, a restart) get the user's own language back.
#include <gio/gio.h>

namespace ostrel::linux_backend {

// Sets the locale in GTK's place, with French messages. Call on the main
// thread before GTK starts and before any other thread exists: it sets an
// environment variable.
void speak_french();

// The environment to start another program with: ours, with the user's
// own language. Free with g_strfreev.
gchar** user_environment();

// A context to launch a desktop program with (the display's, so that it
// gets the start-up notification), in the user's own language. Unref it.
GAppLaunchContext* user_launch_context();

}  // namespace ostrel::linux_backend
