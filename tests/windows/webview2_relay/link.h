#pragma once
// The relaying runtime's wire to the relay (tests/windows/relay/wire.mjs):
// one JSON object a line over a local TCP connection, a message with
// `bytes` followed by that many raw bytes. What arrives is handed over on
// the thread that opened the link (the host's user-interface thread, where
// WebView2 raises its events), through a message-only window. Held by
// shared_ptr: its reader thread and a delivery under way keep it alive
// past close().
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace webview2_relay {

using Message = nlohmann::json;
// A message and the bytes that followed it.
using Receiver = std::function<void(const Message&, const std::string& body)>;

class Link : public std::enable_shared_from_this<Link> {
 public:
  // Connects to "host:port"; `on_message` gets every message that is not
  // an answer to one of ours, `on_closed` the end of the connection.
  HRESULT open(const std::string& address, Receiver on_message, std::function<void()> on_closed);
  void send(Message message, const std::string& body = {});
  // Sends a request; `answered` gets the relay's answer, which holds
  // `error` when the relay could not do it (or is gone).
  void request(Message message, Receiver answered, const std::string& body = {});
  // Answers a request of the relay's.
  void reply(const Message& to, Message answer, const std::string& body = {});
  // Ends the connection from this side (the environment is freed): nothing
  // more is delivered, not even the end, and requests still waiting get
  // the error answer.
  void close();

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void read_all();
  void deliver();

  SOCKET socket_ = INVALID_SOCKET;
  HWND window_ = nullptr;
  Receiver on_message_;
  std::function<void()> on_closed_;
  std::mutex mu_;  // the inbox and the socket's sending side
  std::deque<std::pair<Message, std::string>> inbox_;
  bool ended_ = false;   // the reader saw the end (under mu_)
  bool closed_ = false;  // delivered the end, or closed from this side
  std::map<std::int64_t, Receiver> waiting_;
  std::int64_t next_id_ = 1;
};

}  // namespace webview2_relay
