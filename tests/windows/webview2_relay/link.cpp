/*
 * Carries JSON lines between this process and the relay over one TCP socket and hands what arrives
 * to the thread that called open. open connects, makes a message-only window on that thread and
 * starts a detached reader thread; the reader splits the stream into header lines plus
 * `bytes`-long bodies, queues them under mu_ and posts kArrived. window_proc then runs deliver,
 * which gives "done" messages to the receiver waiting under their id and the rest to on_message_.
 * Both close and the end of the stream answer every waiting request with an error object.
 */
#include "link.h"

#include <ws2tcpip.h>

#include <thread>

namespace webview2_relay {

namespace {

constexpr UINT kArrived = WM_APP + 1;

bool send_all(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    const int n = ::send(s, data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HRESULT Link::open(const std::string& address, Receiver on_message, std::function<void()> on_closed) {
  // Runs once per process, on the first open; later opens reuse its result.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return HRESULT_FROM_WIN32(started);
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return E_INVALIDARG;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints, &found) != 0)
    return HRESULT_FROM_WIN32(WSAGetLastError());
  socket_ = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const bool connected = socket_ != INVALID_SOCKET && ::connect(socket_, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!connected) {
    const HRESULT hr = HRESULT_FROM_WIN32(WSAGetLastError());
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return hr;
  }

  static const ATOM window_class = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OstrelWebView2RelayLink";
    return RegisterClassW(&wc);
  }();
  // A message-only window is never shown and gets posted messages on the thread that created it,
  // which makes that thread the delivery thread.
  window_ = CreateWindowExW(0, MAKEINTATOM(window_class), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!window_) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return hr;
  }
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  on_message_ = std::move(on_message);
  on_closed_ = std::move(on_closed);
  // shared_from_this needs the Link already owned by a shared_ptr; the copy keeps it alive until
  // the reader returns.
  std::thread([self = shared_from_this()] { self->read_all(); }).detach();
  return S_OK;
}

void Link::send(Message message, const std::string& body) {
  if (!body.empty()) message["bytes"] = body.size();
  // One line per message: without indent, JSON escapes newlines inside strings, and invalid UTF-8
  // is replaced instead of throwing.
  const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Keeps a header and its body together against other senders and against the reader closing the
  // socket.
  std::lock_guard lock(mu_);
  if (socket_ == INVALID_SOCKET) return;
  send_all(socket_, line.data(), line.size());
  if (!body.empty()) send_all(socket_, body.data(), body.size());
}

void Link::request(Message message, Receiver answered, const std::string& body) {
  const std::int64_t id = next_id_++;
  waiting_[id] = std::move(answered);
  message["id"] = id;
  send(std::move(message), body);
}

void Link::reply(const Message& to, Message answer, const std::string& body) {
  answer["t"] = "reply";
  answer["id"] = to.value("id", 0);
  send(std::move(answer), body);
}

void Link::close() {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard lock(mu_);
    // Shutdown rather than closesocket makes the reader's recv return; the reader itself then
    // closes the socket.
    if (socket_ != INVALID_SOCKET) shutdown(socket_, SD_BOTH);
  }
  // The reader may still nudge it: a nudge to a window that is gone is lost.
  DestroyWindow(window_);
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, answered] : waiting) answered({{"error", "the environment is closed"}}, {});
}

// The reader's thread: whole messages into the inbox, then a nudge to the
// window's thread; at the end it closes the socket.
void Link::read_all() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const int n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    bool arrived = false;
    for (;;) {
      const size_t end = buffer.find('\n');
      if (end == std::string::npos) break;
      // Bad JSON parses to a non-object without throwing, counts as having no body, and is dropped
      // below.
      Message message = Message::parse(buffer.substr(0, end), nullptr, false);
      const size_t bytes = message.is_object() ? message.value("bytes", size_t{0}) : 0;
      // A body not yet all here waits for more data, and the header is parsed again then: a header
      // ending at 20 with bytes 5 needs 26 bytes buffered.
      if (buffer.size() < end + 1 + bytes) break;
      std::string body = buffer.substr(end + 1, bytes);
      buffer.erase(0, end + 1 + bytes);
      if (!message.is_object()) continue;
      std::lock_guard lock(mu_);
      inbox_.emplace_back(std::move(message), std::move(body));
      arrived = true;
    }
    // One nudge per chunk; deliver drains everything queued.
    if (arrived) PostMessageW(window_, kArrived, 0, 0);
  }
  {
    std::lock_guard lock(mu_);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    ended_ = true;
  }
  // This last nudge lets deliver see ended_; once close has destroyed the window it is lost, so
  // nothing is delivered.
  PostMessageW(window_, kArrived, 0, 0);
}

// On the window's thread: answers to their requesters, the rest to the
// runtime, then the end of the connection once.
void Link::deliver() {
  const std::shared_ptr<Link> keep = shared_from_this();  // a receiver may close it
  while (!closed_) {
    std::pair<Message, std::string> next;
    bool ended = false;
    {
      std::lock_guard lock(mu_);
      if (inbox_.empty()) {
        // ended_ counts only once the inbox is empty, so every queued message reaches its receiver
        // before the end does.
        ended = ended_;
      } else {
        next = std::move(inbox_.front());
        inbox_.pop_front();
      }
    }
    if (ended) {
      closed_ = true;
      // Requests never answered get the end as their answer.
      auto waiting = std::move(waiting_);
      waiting_.clear();
      for (auto& [id, answered] : waiting) answered({{"error", "the relay is gone"}}, {});
      if (on_closed_) on_closed_();
      return;
    }
    // An empty inbox leaves next null: nothing more for now.
    if (next.first.is_null()) return;
    const Message& m = next.first;
    if (m.value("t", "") == "done") {
      auto at = waiting_.find(m.value("id", std::int64_t{0}));
      if (at == waiting_.end()) continue;
      // Taken out of waiting_ before the call, so the receiver may make new requests or close the
      // link.
      Receiver answered = std::move(at->second);
      waiting_.erase(at);
      answered(m, next.second);
    } else if (on_message_) {
      on_message_(m, next.second);
    }
  }
}

LRESULT CALLBACK Link::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kArrived) {
    if (auto* link = reinterpret_cast<Link*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) link->deliver();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace webview2_relay
