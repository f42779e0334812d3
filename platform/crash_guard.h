#pragma once
// Counts the crashes of the page's web process, so that the shell reloads
// the page after a crash but stops and asks the user when the page keeps
// crashing: `limit` crashes within `span` of each other. And tells a page
// that is only busy for a while from one that hangs.
#include <chrono>
#include <deque>
#include <optional>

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

// Follows an engine's reports that the page does not answer (WebView2
// repeats its report every few seconds while the page stays busy, and
// stops once it answers again). A page busy for a while, or slowed by a
// loaded machine, is left alone: only one that has gone on not answering
// for `patience` (reports no more than `gap` apart) counts as hung, and
// is then to be handled as a crash of the page.
class UnresponsiveWatch {
 public:
  using Clock = CrashGuard::Clock;

  explicit UnresponsiveWatch(Clock::duration patience = std::chrono::minutes(2),
                             Clock::duration gap = std::chrono::seconds(45))
      : patience_(patience), gap_(gap) {}

  // Records a report at `now`. True once per stretch of reports: when it
  // has lasted `patience`.
  bool report(Clock::time_point now) {
    if (!since_ || now - last_ > gap_) since_ = now;  // the page had answered
    last_ = now;
    if (now - *since_ < patience_) return false;
    since_.reset();  // the next report starts a new stretch
    return true;
  }

  // Forgets the stretch (a new page process).
  void reset() { since_.reset(); }

 private:
  Clock::duration patience_;
  Clock::duration gap_;
  std::optional<Clock::time_point> since_;
  Clock::time_point last_{};
};

}  // namespace ostrel::platform
