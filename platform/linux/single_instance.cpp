/*
 * Keeps one running copy per private folder. The first start takes an exclusive flock on
 * instance.lock and listens on instance.sock beside it. A later start that finds the lock held
 * connects, sends its working folder and arguments separated by NULs, waits for the first to
 * close, and exits. The first accepts connections in the GLib loop only after listen(); it checks
 * each peer's uid and gathers every message until end of file, within size and 10-second limits.
 * It then decodes the message and passes it to the callback. release() undoes all of this in
 * reverse.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ostrel::linux_backend {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// On ERANGE the buffer doubles from 4096; after a failed try at 1 MiB one last try at 2 MiB is
// made before giving up. Any other error gives empty.
std::string current_folder() {
  std::string buf(4096, '\0');
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
  // Trims the buffer to the C string length.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs room for its NUL, so on Linux, with a 108-byte sun_path, it may be up to 107
  // characters.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // With MSG_NOSIGNAL, a closed peer gives EPIPE instead of SIGPIPE. A zero return counts as
    // failure.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Always exits with status 0, whether or not the message was delivered.
[[noreturn]] void hand_over_and_exit(const std::string& socket_path, const std::vector<std::string>& args) {
  const std::string message = encode_handover(current_folder(), args);
  sockaddr_un addr;
  if (fill_address(socket_path, addr)) {
    // The first instance binds its socket only after taking the lock, so connecting is retried up
    // to 40 times, 25 ms apart (about one second).
    for (int attempt = 0; attempt < 40; ++attempt) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval timeout{10, 0};  // wait at most 10 s for the first to take it
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (write_all(fd, message)) {
          shutdown(fd, SHUT_WR);
          char byte;
          // Waits until the first instance closes the connection, which it does once it has the
          // whole message, or until the 10-second timeout.
          while (recv(fd, &byte, 1, 0) > 0) {
          }
        }
        close(fd);
        break;
      }
      close(fd);
      usleep(25 * 1000);
    }
  }
  std::exit(0);
}

}  // namespace

// Working folder "/tmp" with args ["-x", "y"] encodes as "/tmp\0-x\0y". No arguments leaves only
// the folder.
std::string encode_handover(std::string_view working_folder, const std::vector<std::string>& args) {
  std::string out(working_folder);
  for (const std::string& a : args) {
    out.push_back('\0');
    out += a;
  }
  return out;
}

// The inverse of encode_handover. A message without a NUL has no arguments, and a trailing NUL
// yields one empty last argument.
Handover decode_handover(std::string_view message) {
  Handover h;
  size_t nul = message.find('\0');
  h.working_folder = std::string(message.substr(0, nul));
  while (nul != std::string_view::npos) {
    const size_t start = nul + 1;
    nul = message.find('\0', start);
    h.args.emplace_back(message.substr(start, nul == std::string_view::npos ? nul : nul - start));
  }
  return h;
}

// lstat rejects a symlink in place of the folder, and a folder of another user is refused. Group
// and other permission bits are cleared when present.
platform::Result ensure_private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return platform::Result::failure(errno_text(path.c_str()));
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return platform::Result::failure(errno_text(path.c_str()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return platform::Result::failure(path + ": not a folder of this user");
  }
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
    return platform::Result::failure(errno_text(path.c_str()));
  }
  return platform::Result::success();
}

// A zero source or timer means it is not registered, which drop relies on.
struct LinuxSingleInstance::Connection {
  LinuxSingleInstance* owner;
  int fd;
  unsigned source = 0;
  unsigned timer = 0;
  std::string data;
};

std::unique_ptr<LinuxSingleInstance> LinuxSingleInstance::claim(const std::string& folder,
                                                                const std::vector<std::string>& args,
                                                                platform::Result& error) {
  if (platform::Result s = ensure_private_folder(folder); !s.ok()) {
    error = s;
    return nullptr;
  }
  std::unique_ptr<LinuxSingleInstance> self(new LinuxSingleInstance());
  const std::string lock_path = folder + "/instance.lock";
  self->socket_path_ = folder + "/instance.sock";
  self->lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lock_fd_ < 0) {
    error = platform::Result::failure(errno_text(lock_path.c_str()));
    return nullptr;
  }
  // EWOULDBLOCK means another instance holds the lock; this call then never returns.
  while (flock(self->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) hand_over_and_exit(self->socket_path_, args);
    error = platform::Result::failure(errno_text(lock_path.c_str()));
    return nullptr;
  }
  // We hold the lock: any socket file left is from an instance that ended.
  sockaddr_un addr;
  if (!fill_address(self->socket_path_, addr)) {
    error = platform::Result::failure(self->socket_path_ + ": path too long");
    return nullptr;
  }
  // Removes the stale socket file, since bind fails on an existing path.
  unlink(self->socket_path_.c_str());
  self->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // On any early return `self` is destroyed, and release() closes whatever was opened. A
  // non-blocking socket lets on_accept loop until accept fails.
  if (self->listen_fd_ < 0 || bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(self->listen_fd_, 64) != 0) {
    error = platform::Result::failure(errno_text(self->socket_path_.c_str()));
    return nullptr;
  }
  return self;
}

LinuxSingleInstance::~LinuxSingleInstance() { (void)release(); }

// The source is added once; a later call only replaces the callback.
void LinuxSingleInstance::listen(Callback callback) {
  callback_ = std::move(callback);
  if (listen_fd_ >= 0 && listen_source_ == 0) {
    listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(on_accept), this);
  }
}

// Accepts every pending connection and closes any whose peer runs under another uid.
int LinuxSingleInstance::on_accept(int fd, unsigned, void* data) {
  auto* self = static_cast<LinuxSingleInstance*>(data);
  for (;;) {
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) break;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      close(conn);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->owner = self;
    c->fd = conn;
    c->source = g_unix_fd_add(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              reinterpret_cast<GUnixFDSourceFunc>(on_readable), c.get());
    // A peer that never finishes its message is dropped.
    c->timer = g_timeout_add_seconds(
        10,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Connection*>(p);
          // Zeroed first because this source ends itself by returning G_SOURCE_REMOVE, so drop
          // must not remove it.
          c->timer = 0;
          c->owner->drop(c);
          return G_SOURCE_REMOVE;
        },
        c.get());
    self->connections_.push_back(std::move(c));
  }
  return G_SOURCE_CONTINUE;
}

// Reads until the socket would block. A message over kMaxHandoverBytes, or a read error, drops the
// connection.
int LinuxSingleInstance::on_readable(int fd, unsigned, void* data) {
  auto* c = static_cast<Connection*>(data);
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (c->data.size() + static_cast<size_t>(n) > kMaxHandoverBytes) break;  // too large: drop it
      c->data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n == 0) {
      // Whole message received: answer by closing, then hand it on.
      LinuxSingleInstance* owner = c->owner;
      Handover h = decode_handover(c->data);
      // Returning G_SOURCE_REMOVE removes this source, so drop must not.
      c->source = 0;
      // Closing ends the sender's wait. `c` is freed here, which is why the owner was saved first.
      owner->drop(c);
      if (owner->callback_) owner->callback_(h.args, h.working_folder);
      return G_SOURCE_REMOVE;
    }
    break;
  }
  c->source = 0;
  c->owner->drop(c);
  return G_SOURCE_REMOVE;
}

// Frees the Connection: `c` dangles afterwards.
void LinuxSingleInstance::drop(Connection* c) {
  if (c->source) g_source_remove(c->source);
  if (c->timer) g_source_remove(c->timer);
  close(c->fd);
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [c](const std::unique_ptr<Connection>& p) { return p.get() == c; }),
                     connections_.end());
}

// Each field is reset once it is handled, so a second call, as from the destructor, does nothing.
// The socket file is removed only when this instance had bound it.
platform::Result LinuxSingleInstance::release() {
  while (!connections_.empty()) drop(connections_.back().get());
  if (listen_source_) {
    g_source_remove(listen_source_);
    listen_source_ = 0;
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);  // drops the flock
    lock_fd_ = -1;
  }
  return platform::Result::success();
}

}  // namespace ostrel::linux_backend
