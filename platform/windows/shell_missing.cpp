// Stands in for the Windows shell until it is built: start-up fails with
// a diagnostic instead of a window.
#include "platform/platform.h"

namespace ostrel::platform {

std::unique_ptr<Shell> build_shell(const AppContext&, Hooks, std::vector<std::string>, Result& error) {
  error = Result::failure("this build has no Windows shell yet");
  return nullptr;
}

}  // namespace ostrel::platform
