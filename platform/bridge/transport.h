// What the native bridge needs from the web engine of a desktop: a way to
// answer one call, to send an event to the page, and to run work on the
// main thread. Each backend implements these over its own web view
// (platform/linux/bridge.cpp for WebKitGTK).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::bridge {

// The answer to one call of the page. Exactly one of the two is called,
// on the main thread.
class CallReply {
public:
    virtual ~CallReply() = default;
    // `json` is the result as JSON text.
    virtual void resolve(const std::string& json) = 0;
    virtual void reject(const std::string& message) = 0;
};

// The page side of the bridge. Called on the main thread only.
class Transport {
public:
    virtual ~Transport() = default;
    // True while the web view shows one of our own pages.
    virtual bool page_is_local() const = 0;
    // Hands `event_json` to the channel `channel` of the document marked
    // `document`; the page drops it in any other document (the view may
    // already hold the next one, which numbers its channels afresh).
    virtual void emit(std::int64_t channel, const std::string& document, const std::string& event_json) = 0;
};

// Runs a task on the main thread; callable from any thread, and must stay
// usable after the bridge is gone (a worker may still finish then).
using MainThreadPoster = std::function<void(std::function<void()>)>;

}  // namespace ostrel::bridge
