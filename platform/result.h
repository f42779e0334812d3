#pragma once
// Result values of the platform layer: an operation either succeeds or
// carries a short error text. Nothing here throws.
#include <string>
#include <utility>

namespace ostrel::platform {

class Result {
 public:
  static Result success() { return Result(); }
  static Result failure(std::string message) {
    Result s;
    s.failed_ = true;
    s.message_ = message.empty() ? std::string("unknown error") : std::move(message);
    return s;
  }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

}  // namespace ostrel::platform
