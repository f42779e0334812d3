// How many crashes of the page make the shell stop reloading it.
#include <gtest/gtest.h>

#include "platform/crash_guard.h"

namespace {

using ostrel::platform::CrashGuard;
using ostrel::platform::UnresponsiveWatch;
using namespace std::chrono_literals;

TEST(CrashGuard, ThirdCrashWithinAMinuteStops) {
  // A default time point serves as zero; only the gaps between crashes matter.
  const CrashGuard::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> at;
    std::vector<bool> expected;
  } cases[] = {
      {"three quick crashes", {0ms, 1000ms, 2000ms}, {false, false, true}},
      {"three within 59.9 s", {0ms, 30s, 59900ms}, {false, false, true}},
      {"the first is a minute old by the third", {0ms, 30s, 60s}, {false, false, false}},
      {"spread out, then a burst", {0ms, 70s, 140s, 141s, 142s}, {false, false, false, false, true}},
  };
  // The third crash counts only while the first is less than 60 s old: at 59.9 s it stops the
  // reloads, at exactly 60 s it does not, and earlier spread-out crashes do not add to a later
  // burst.
  for (const Case& c : cases) {
    CrashGuard guard;
    // A fresh guard for each case, so counts never carry over between them.
    for (size_t i = 0; i < c.at.size(); ++i) EXPECT_EQ(guard.record(t0 + c.at[i]), c.expected[i]) << c.what << " #" << i;
  }
}

TEST(CrashGuard, ResetStartsTheCountAfresh) {
  CrashGuard guard;
  const CrashGuard::Clock::time_point t0{};
  guard.record(t0);
  guard.record(t0 + 1s);
  EXPECT_TRUE(guard.record(t0 + 2s));
  // After the reset the three earlier crashes are forgotten: two more pass before the third stops
  // the reloads again.
  guard.reset();
  EXPECT_FALSE(guard.record(t0 + 3s));
  EXPECT_FALSE(guard.record(t0 + 4s));
  EXPECT_TRUE(guard.record(t0 + 5s));
}

// WebView2 reports a busy page every ~15 s until it answers again.
TEST(UnresponsiveWatch, OnlyAPageThatStaysUnresponsiveCountsAsHung) {
  const CrashGuard::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> at;
    std::vector<bool> expected;
  } cases[] = {
      {"busy for 45 s", {0s, 15s, 30s, 45s}, {false, false, false, false}},
      {"unresponsive for two minutes", {0s, 15s, 30s, 45s, 60s, 75s, 90s, 105s, 120s},
       {false, false, false, false, false, false, false, false, true}},
      {"busy now and then, answering in between", {0s, 15s, 30s, 90s, 105s, 120s, 180s, 195s},
       {false, false, false, false, false, false, false, false}},
      {"still hung after it was handled: counted afresh", {0s, 40s, 80s, 120s, 160s, 200s, 240s, 280s},
       {false, false, false, true, false, false, false, true}},
  };
  // Reports turn true only once they have gone on for two minutes; a 60 s silence, as between 30 s
  // and 90 s, starts the span again, and after a true the next reports count afresh, so 160 s to
  // 280 s is a new two minutes.
  for (const Case& c : cases) {
    UnresponsiveWatch watch;
    for (size_t i = 0; i < c.at.size(); ++i) EXPECT_EQ(watch.report(t0 + c.at[i]), c.expected[i]) << c.what << " #" << i;
  }
  UnresponsiveWatch watch;
  watch.report(t0);
  watch.report(t0 + 60s);
  watch.reset();  // a new page process
  // After the reset, the report at 120 s begins a new span instead of completing the one begun at
  // 0 s.
  EXPECT_FALSE(watch.report(t0 + 120s));
}

}  // namespace
