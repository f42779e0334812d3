// The program's entry: builds the application context on a thread of its
// own, builds the shell (the single-instance check first) and runs the
// event loop.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "context/embedded.h"
#include "platform/platform.h"
#include "shell/handlers.h"

namespace {

// Passes the table in and the built context out between main's thread and the context thread;
// result stays empty until the thread body has run.
struct ContextJob {
  const ostrel::EmbeddedTable* table = nullptr;
  std::optional<ostrel::AppContext> result;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // The desktop here reports no large-icon size of its own: 32 × 32.
  job->result = ostrel::build_app_context(*job->table, ostrel::page_scripts(), 0, 0);
  return nullptr;
}

ostrel::AppContext build_context_on_thread() {
  ContextJob job;
  job.table = &ostrel::embedded_table();
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  // Each step runs only if the one before succeeded, so err ends up holding the first failure; the
  // stack is set to 8 MiB whatever the platform's default is.
  if (err == 0) err = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    ostrel::shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  }
  pthread_setname_np(thread, "ostrel-context");
  // Joining before reading result means the optional has been filled; main waits for the build
  // just as if it had run inline.
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace

int main(int argc, char** argv) {
  namespace shell = ostrel::shell;
  namespace platform = ostrel::platform;

  platform::Hooks hooks;
  hooks.setup = shell::on_setup;
  hooks.window_event = shell::on_window_event;
  hooks.second_instance = shell::on_second_instance;

  // A function-local static lives until the program ends, so it outlasts the shell built from it,
  // which is destroyed when main returns.
  static const ostrel::AppContext context = build_context_on_thread();

  std::vector<std::string> args(argv, argv + argc);
  platform::Result error;
  std::unique_ptr<platform::Shell> app = platform::build_shell(context, std::move(hooks), std::move(args), error);
  // build_shell returns null on failure with error filled in, and its message goes out through
  // fatal.
  if (!app) shell::fatal("Ostrel n'a pas pu démarrer: " + error.message());
  return app->run();
}
