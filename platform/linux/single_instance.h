#pragma once
// One running instance per user: an exclusive flock on a lock file in a
// private per-user folder, and a Unix socket beside it on which the first
// instance receives later starts' working folders and arguments.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace ostrel::linux_backend {

inline constexpr size_t kMaxHandoverBytes = 256 * 1024;

// Wire form of a hand-over: the working folder, then for each argument a
// NUL and the argument.
std::string encode_handover(std::string_view working_folder, const std::vector<std::string>& args);
struct Handover {
  std::string working_folder;
  std::vector<std::string> args;
};
Handover decode_handover(std::string_view message);

// Creates (or checks) a folder of mode 0700 owned by the user.
platform::Result ensure_private_folder(const std::string& path);

class LinuxSingleInstance final : public platform::SingleInstance {
 public:
  using Callback = std::function<void(const std::vector<std::string>&, const std::string&)>;

  // Claims the instance lock in `folder`. When another process holds it,
  // hands `args` and the working folder over (up to 40 tries, 25 ms apart)
  // and ends this process with status 0.
  static std::unique_ptr<LinuxSingleInstance> claim(const std::string& folder,
                                                    const std::vector<std::string>& args,
                                                    platform::Result& error);
  ~LinuxSingleInstance() override;

  // Starts receiving hand-overs from the main loop.
  void listen(Callback callback);
  platform::Result release() override;

 private:
  struct Connection;
  LinuxSingleInstance() = default;
  static int on_accept(int fd, unsigned condition, void* self);
  static int on_readable(int fd, unsigned condition, void* connection);
  void drop(Connection* c);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned listen_source_ = 0;
  std::string socket_path_;
  Callback callback_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace ostrel::linux_backend
