#pragma once
// Counts the crashes of the page's web process, so that the shell reloads
// the page after a crash but stops and asks the user when the page keeps
// crashing: `limit` crashes within `span` of each other.
#include <chrono>
#include <deque>

namespace ostrel::platform {

// The question asked once the page keeps crashing, and its two answers;
// any other way of closing it counts as « Réessayer ».
inline constexpr const char* kCrashQuestion = "Ostrel s'est arrêté plusieurs fois de suite.";
inline constexpr const char* kCrashDetail =
    "La page de l'appli s'est fermée trois fois en une minute. Quitte Ostrel puis relance-le, ou réessaie.";
inline constexpr const char* kCrashRetry = "Réessayer";
inline constexpr const char* kCrashQuit = "Quitter";

class CrashGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CrashGuard(int limit = 3, Clock::duration span = std::chrono::minutes(1)) : limit_(limit), span_(span) {}

  // Records a crash at `now`. True when it makes `limit` within the span:
  // the page should not be reloaded again without asking.
  bool record(Clock::time_point now) {
    while (!times_.empty() && now - times_.front() >= span_) times_.pop_front();
    times_.push_back(now);
    return static_cast<int>(times_.size()) >= limit_;
  }

  // Forgets every crash (the user chose to try again).
  void reset() { times_.clear(); }

 private:
  int limit_;
  Clock::duration span_;
  std::deque<Clock::time_point> times_;
};

}  // namespace ostrel::platform
