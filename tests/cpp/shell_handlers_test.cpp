// The setup step, tray dispatch, hiding on close and the argument scan,
// against a fake application.
#include <gtest/gtest.h>

#include "platform/start_arguments.h"
#include "shell/handlers.h"

namespace {

using namespace ostrel;
using platform::Result;

struct FakeWindow : platform::Window {
  std::vector<std::string>* log;
  bool fail = false;
  explicit FakeWindow(std::vector<std::string>* l) : log(l) {}
  Result step(const char* name) {
    log->push_back(name);
    return fail ? Result::failure(name) : Result::success();
  }
  Result unminimize() override { return step("unminimize"); }
  Result show() override { return step("show"); }
  Result focus() override { return step("focus"); }
  Result hide() override { return step("hide"); }
  Result minimize() override { return step("minimize"); }
  bool shown() const override { return false; }
};

struct FakeApp : platform::Application {
  std::vector<std::string> log;
  FakeWindow main{&log};
  bool has_window = true;
  std::optional<RgbaImage> icon = RgbaImage{{1, 2, 3, 4}, 1, 1};
  std::vector<std::string> arguments{"/usr/bin/ostrel"};
  std::optional<platform::TrayIconSpec> tray;
  std::optional<int> exit_status;
  bool tray_visible = true;
  bool taskbar = false;
  AppContext ctx;

  platform::Window* window(std::string_view label) override {
    return has_window && label == "main" ? &main : nullptr;
  }
  Result exit(int status) override {
    exit_status = status;
    return Result::success();
  }
  Result create_tray(platform::TrayIconSpec spec) override {
    log.push_back("tray");
    tray = std::move(spec);
    return Result::success();
  }
  bool tray_shown() const override { return tray_visible; }
  bool taskbar_keeps_minimized() const override { return taskbar; }
  const RgbaImage* default_window_icon() const override { return icon ? &*icon : nullptr; }
  const std::vector<std::string>& args() const override { return arguments; }
  const AppContext& context() const override { return ctx; }
  platform::SingleInstance* single_instance() override { return nullptr; }
};

const std::vector<std::string> kReveal = {"unminimize", "show", "focus"};

TEST(ArgumentScan, OnlyTheExactWordKeepsTheWindowHidden) {
  struct Case {
    std::vector<std::string> args;
    bool minimized;
  } cases[] = {
      {{"ostrel"}, false},
      {{"ostrel", "--minimized"}, true},
      {{"ostrel", "a", "--minimized", "b"}, true},
      {{"--minimized"}, true},  // the program path counts too
      {{"ostrel", "--Minimized"}, false},
      {{"ostrel", "--MINIMIZED"}, false},
      {{"ostrel", "--minimized "}, false},
      {{"ostrel", " --minimized"}, false},
      {{"ostrel", "--minimized=true"}, false},
      {{"ostrel", "-minimized"}, false},
      {{"ostrel", "--minimize"}, false},
      {{"ostrel", std::string("--minimized\0", 12)}, false},
      {{"ostrel", "\xff\xfe", "--minimized"}, true},  // invalid UTF-8 skipped, scan goes on
      {{"ostrel", "--minimized\xff"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::started_minimized(c.args), c.minimized) << ::testing::PrintToString(c.args);
  }
}

TEST(Setup, BuildsTrayThenRevealsUnlessMinimized) {
  FakeApp app;
  ASSERT_TRUE(shell::on_setup(app).ok());
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->id, "main");
  EXPECT_EQ(app.tray->tooltip, "Ostrel");
  EXPECT_FALSE(app.tray->menu_on_left_click);
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "open");
  EXPECT_EQ(app.tray->menu[0].text, "Ouvrir Ostrel");
  EXPECT_EQ(app.tray->menu[1].id, "quit");
  EXPECT_EQ(app.tray->menu[1].text, "Quitter Ostrel");
  for (const auto& item : app.tray->menu) {
    EXPECT_TRUE(item.enabled);
    EXPECT_TRUE(item.accelerator.empty());
  }
  EXPECT_EQ(app.tray->icon.rgba, app.icon->rgba);
  std::vector<std::string> expected = {"tray"};
  expected.insert(expected.end(), kReveal.begin(), kReveal.end());
  EXPECT_EQ(app.log, expected);

  FakeApp hidden;
  hidden.arguments = {"ostrel", "--minimized"};
  ASSERT_TRUE(shell::on_setup(hidden).ok());
  EXPECT_EQ(hidden.log, std::vector<std::string>{"tray"});
}

TEST(Setup, RevealFailuresAreIgnored) {
  FakeApp app;
  app.main.fail = true;
  EXPECT_TRUE(shell::on_setup(app).ok());
  EXPECT_EQ(app.log.size(), 4u);  // every step still ran
}

TEST(Setup, MissingIconEndsTheProgram) {
  FakeApp app;
  app.icon.reset();
  EXPECT_DEATH((void)shell::on_setup(app), "icône de l'appli");
}

TEST(TrayDispatch, MenuItems) {
  FakeApp app;
  ASSERT_TRUE(shell::on_setup(app).ok());
  app.log.clear();
  app.tray->on_menu({"open"});
  EXPECT_EQ(app.log, kReveal);
  EXPECT_FALSE(app.exit_status);

  app.log.clear();
  for (const char* other : {"Open", "QUIT", "", "open "}) app.tray->on_menu({other});
  EXPECT_TRUE(app.log.empty());
  EXPECT_FALSE(app.exit_status);

  app.tray->on_menu({"quit"});
  EXPECT_EQ(app.exit_status, 0);
  EXPECT_TRUE(app.log.empty());
}

TEST(TrayDispatch, OnlyLeftReleaseReveals) {
  using platform::ButtonState;
  using platform::MouseButton;
  using platform::TrayEventKind;
  struct Case {
    platform::TrayIconEvent event;
    bool reveals;
  } cases[] = {
      {{TrayEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{TrayEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{TrayEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{TrayEventKind::Enter}, false},
      {{TrayEventKind::Move}, false},
      {{TrayEventKind::Leave}, false},
  };
  for (const Case& c : cases) {
    FakeApp app;
    shell::handle_tray_click(app, c.event);
    EXPECT_EQ(app.log, c.reveals ? kReveal : std::vector<std::string>{});
  }
}

TEST(WindowEvents, CloseIsVetoedAndHides) {
  FakeApp app;
  bool vetoed = false;
  shell::hide_on_close(app.main, {platform::WindowEventKind::CloseRequested, [&] { vetoed = true; }});
  EXPECT_TRUE(vetoed);
  EXPECT_EQ(app.log, std::vector<std::string>{"hide"});

  app.log.clear();
  shell::hide_on_close(app.main, {platform::WindowEventKind::Other, [&] { FAIL(); }});
  EXPECT_TRUE(app.log.empty());
}

TEST(WindowEvents, CloseHidesWhileTheTrayShowsElseMinimizesOrQuits) {
  const struct {
    bool tray, taskbar;
    std::vector<std::string> steps;
    std::optional<int> exit;
  } cases[] = {
      {true, false, {"hide"}, std::nullopt},
      {true, true, {"hide"}, std::nullopt},
      // No icon to come back through: the taskbar's button, or nothing.
      {false, true, {"minimize"}, std::nullopt},
      {false, false, {}, 0},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.tray_visible = c.tray;
    app.taskbar = c.taskbar;
    bool vetoed = false;
    shell::on_window_event(app, app.main, {platform::WindowEventKind::CloseRequested, [&] { vetoed = true; }});
    EXPECT_TRUE(vetoed);
    EXPECT_EQ(app.log, c.steps) << c.tray << c.taskbar;
    EXPECT_EQ(app.exit_status, c.exit) << c.tray << c.taskbar;

    FakeApp other;
    other.tray_visible = c.tray;
    other.taskbar = c.taskbar;
    shell::on_window_event(other, other.main, {platform::WindowEventKind::Other, [&] { FAIL(); }});
    EXPECT_TRUE(other.log.empty());
    EXPECT_FALSE(other.exit_status);
  }
}

TEST(WindowEvents, SecondStartRevealsEvenWhenMinimized) {
  FakeApp app;
  shell::on_second_instance(app, {"ostrel", "--minimized"}, "/tmp");
  EXPECT_EQ(app.log, kReveal);

  FakeApp none;
  none.has_window = false;
  shell::on_second_instance(none, {}, "");
  EXPECT_TRUE(none.log.empty());
}

}  // namespace

TEST(NextStart, KeepsTheWindowAsItIsNow) {
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    bool shown;
    Args next;
  } cases[] = {
      // Started at login, then opened: the next start shows it.
      {{"--minimized", "x"}, true, {"x"}},
      {{"--minimized", "x", "--minimized"}, true, {"x"}},
      // Started at login and still hidden, or closed since: it stays hidden.
      {{"--minimized", "x"}, false, {"--minimized", "x"}},
      {{"x"}, false, {"x", "--minimized"}},
      {{}, false, {"--minimized"}},
      // Only the exact word counts; the others are kept as they are.
      {{"--Minimized", "--minimized=1"}, true, {"--Minimized", "--minimized=1"}},
      {{"--Minimized"}, false, {"--Minimized", "--minimized"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::next_start_arguments(c.args, c.shown), c.next) << c.args.size() << c.shown;
  // Windows' own strings alike.
  EXPECT_EQ(platform::next_start_arguments<std::wstring>({L"--minimized", L"\u00e9"}, true), std::vector<std::wstring>{L"\u00e9"});
  EXPECT_EQ(platform::next_start_arguments<std::wstring>({}, false), std::vector<std::wstring>{L"--minimized"});
}
