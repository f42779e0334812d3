// The native bridge with a fake page side and fake desktop services: what
// is served, what is refused (and then changes nothing), and the
// bookkeeping of listeners, notification ids and update offers.
#include "platform/bridge/native_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace ostrel::bridge {
namespace {

using nlohmann::json;
using platform::Result;

// Every call must carry exactly this text under "key". "wrong key" below differs only in the case
// of one letter and is refused.
constexpr const char* kKey = "k3y";
// The refusal cases show the mark must be a non-empty plain string of at most 64 characters.
constexpr const char* kDocument = "d0c";  // the page's mark for its document

// done stays false when the bridge never answers, as for handed-over installs and replies dropped
// with their document.
struct Answer {
    bool done = false;
    bool ok = false;
    std::string value;  // JSON text, or the error
    // json::parse throws on an error text, so use it only on answers that were ok.
    json result() const { return json::parse(value); }
};

// The Answer is shared so the test can also watch use_count: a count of 1 means the bridge has let
// the reply go.
class FakeReply : public CallReply {
public:
    explicit FakeReply(std::shared_ptr<Answer> a) : a_(std::move(a)) {}
    // Aggregate assignment in field order: done, ok, then the value.
    void resolve(const std::string& j) override { *a_ = {true, true, j}; }
    void reject(const std::string& m) override { *a_ = {true, false, m}; }

private:
    std::shared_ptr<Answer> a_;
};

// local stands for the page being one of ours. ClosedNotifications... shows that no event is
// emitted while it is false.
class FakeTransport : public Transport {
public:
    bool local = true;
    std::vector<std::pair<std::int64_t, json>> events;
    // marks[i] is the document mark of events[i].
    std::vector<std::string> marks;  // each event's
    bool page_is_local() const override { return local; }
    void emit(std::int64_t channel, const std::string& document, const std::string& e) override {
        // Parsing here fails the test at once if the bridge emits text that is not JSON.
        events.emplace_back(channel, json::parse(e));
        marks.push_back(document);
    }
};

// The main thread's queue: workers post into it, the test runs it.
struct MainQueue {
    // Guards tasks; the post function and the runners below both take it.
    std::mutex mu;
    // Notified on each post, so run_until can wait instead of polling.
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
};

// Shared by all fakes. calls is the ordered list of effects. closed and action hold the handlers
// the bridge registers, so tests can act as the desktop. active is what the notifier reports as on
// screen.
struct Log {
    std::vector<std::string> calls;
    std::function<void(std::int64_t, platform::CloseReason)> closed;
    std::function<void(std::int64_t, const std::string&)> action;
    std::vector<platform::ShownNotification> active;
    bool autostart_on = false;
};

// show succeeds at once and keeps the notification in active. close logs each id but leaves active
// as it is.
class FakeNotifier : public platform::Notifier {
public:
    explicit FakeNotifier(Log& l) : l_(l) {}
    void show(std::int64_t id, const std::string& title, const std::string& body,
              std::function<void(Result)> done) override {
        l_.calls.push_back("show " + std::to_string(id) + " " + title + "/" + body);
        // Kept so that get_active and the choice of fresh ids see it.
        l_.active.push_back({id, title, body});
        done(Result::success());
    }
    std::vector<platform::ShownNotification> active() const override { return l_.active; }
    void close(const std::vector<std::int64_t>& ids, std::function<void(Result)> done) override {
        for (auto id : ids) l_.calls.push_back("close " + std::to_string(id));
        done(Result::success());
    }
    // Stored, not called; tests call log.closed to fire a closing.
    void set_closed_handler(std::function<void(std::int64_t, platform::CloseReason)> h) override { l_.closed = h; }
    void set_action_handler(std::function<void(std::int64_t, const std::string&)> h) override { l_.action = h; }

private:
    Log& l_;
};

// Logs which kind was asked for, with "none" for an empty optional.
struct FakeAttention : platform::Attention {
    Log& l;
    explicit FakeAttention(Log& l) : l(l) {}
    Result request(std::optional<platform::AttentionKind> k) override {
        l.calls.push_back(!k ? "attention none" : *k == platform::AttentionKind::Critical ? "attention critical"
                                                                                          : "attention informational");
        return Result::success();
    }
};

// Logs the URL and succeeds; the URL checks belong to the bridge.
struct FakeOpener : platform::UrlOpener {
    Log& l;
    explicit FakeOpener(Log& l) : l(l) {}
    void open(const std::string& url, std::function<void(Result)> done) override {
        l.calls.push_back("open " + url);
        done(Result::success());
    }
};

// Called from worker threads; each call takes a random little while, as
// a file system does, so calls that overlap finish in any order.
struct FakeAutostart : platform::Autostart {
    // Written from worker threads under mu and read by the test only after the answers came.
    Log& l;
    std::mutex mu;
    // The fixed seed makes the delay pattern repeat from run to run. mu guards this generator too,
    // since concurrent callers share it.
    std::minstd_rand random{42};
    // An extra sleep before "on", set by tests so that a following "off" would finish first if the
    // two were not kept in order.
    std::chrono::milliseconds enable_delay{0};
    explicit FakeAutostart(Log& l) : l(l) {}
    // The 0 to 3 ms pause runs outside the lock, so overlapping calls really overlap and may
    // finish out of order.
    void set(bool on) {
        pause();
        std::lock_guard lock(mu);
        l.autostart_on = on;
    }
    void pause() {
        int ms;
        {
            std::lock_guard lock(mu);
            // Gives 0, 1, 2 or 3 milliseconds.
            ms = static_cast<int>(random() % 4);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    Result enable() override {
        std::this_thread::sleep_for(enable_delay);
        // The comma operator runs set first and then returns success.
        return set(true), Result::success();
    }
    Result disable() override { return set(false), Result::success(); }
    Result is_enabled(bool& on) override {
        pause();
        std::lock_guard lock(mu);
        // Reports the state through the out parameter, read under the same lock set writes under.
        return on = l.autostart_on, Result::success();
    }
};

struct FakeRestarter : platform::Restarter {
    Log& l;
    explicit FakeRestarter(Log& l) : l(l) {}
    // Only logs; the test process is not restarted.
    Result restart() override { return l.calls.push_back("restart"), Result::success(); }
};

struct FakeUpdater : platform::Updater {
    Log& l;
    // 300 × 1024 = 307200 bytes. The Started length, the folded Progress length and the installer
    // name below are all derived from this size.
    std::string bytes = std::string(300 * 1024, 'x');
    explicit FakeUpdater(Log& l) : l(l) {}
    // Every check offers the same update, so each test gets a fresh offer id to use.
    Result check(std::optional<platform::UpdateInfo>& u) override {
        u = platform::UpdateInfo{"0.2.0", "0.1.0", "notes", "2026-01-01", "https://x/i", "sig"};
        return Result::success();
    }
    // Reports 204800 and then 102400 bytes. The test expects a single Progress event of 307200, so
    // the two reach the page combined.
    Result download(const platform::UpdateInfo&, const platform::DownloadProgress& p, std::string& out) override {
        p.started(bytes.size());
        p.progress(200 * 1024);
        p.progress(bytes.size() - 200 * 1024);
        p.finished();
        out = bytes;
        return Result::success();
    }
    Result prepare(const std::string& verified, std::string& installer) override {
        // Names the installer after the size of the verified bytes: 307200 gives
        // "/tmp/installer-307200", which shows in the log how many bytes reached this step.
        installer = "/tmp/installer-" + std::to_string(verified.size());
        return Result::success();
    }
    Result install(const std::string& installer) override {
        l.calls.push_back("install " + installer);
        return Result::success();
    }
};

#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
// The voice engine: records what reached it; its links' events are kept
// for the test to fire.
struct FakeVoice : platform::Voice {
    Log& l;
    // The event callbacks of each link, kept so the test can fire them as the engine would.
    std::map<std::int64_t, platform::VoiceLinkEvents> links;
    platform::MicrophoneEvents mic;
    explicit FakeVoice(Log& l) : l(l) {}
    void open_microphone(platform::MicrophoneEvents e, platform::Done done) override {
        l.calls.push_back("voice open");
        mic = std::move(e);
        done(Result::success());
    }
    void close_microphone() override { l.calls.push_back("voice close microphone"); }
    Result create_link(const voice::IceUris& ice, platform::VoiceLinkEvents e, std::int64_t& id) override {
        // Ids count up from 1 in the order links are made.
        id = static_cast<std::int64_t>(links.size()) + 1;
        links[id] = std::move(e);
        // Logs the STUN server as the bridge passed it ("-" if none) and how many TURN servers
        // were kept.
        l.calls.push_back("voice link " + std::to_string(id) + " stun " + ice.stun.value_or("-") + " turn " +
                          std::to_string(ice.turn.size()));
        return Result::success();
    }
    Result add_microphone(std::int64_t id) override {
        return l.calls.push_back("voice microphone " + std::to_string(id)), Result::success();
    }
    void close_link(std::int64_t id) override { l.calls.push_back("voice close " + std::to_string(id)); }
    void create_description(std::int64_t, voice::SdpType t, platform::DescriptionDone done) override {
        done(Result::success(), {t, "v=0"});
    }
    void set_local_description(std::int64_t id, platform::DescriptionDone done) override {
        // Only link 1 exists here; any other id fails without a log entry.
        if (id != 1) return done(Result::failure("no such link"), {});
        done(Result::success(), {voice::SdpType::Offer, "v=0 local"});
    }
    void set_remote_description(std::int64_t id, const voice::Description& d, platform::Done done) override {
        l.calls.push_back("voice remote " + std::to_string(id) + " " + voice::type_name(d.type));
        done(Result::success());
    }
    Result add_candidate(std::int64_t id, const voice::Candidate& c) override {
        return l.calls.push_back("voice candidate " + std::to_string(id) + " " + c.candidate), Result::success();
    }
    Result restart_ice(std::int64_t) override { return Result::success(); }
    void set_muted(bool m) override { l.calls.push_back(std::string("voice muted ") + (m ? "yes" : "no")); }
    void set_deafened(bool d) override { l.calls.push_back(std::string("voice deafened ") + (d ? "yes" : "no")); }
    double microphone_level() const override { return 0.5; }
    // Fixed levels, so voice.levels can be compared exactly.
    std::map<std::int64_t, double> link_levels() const override { return {{1, 0.25}}; }
    void close_all() override { l.calls.push_back("voice close all"); }
};
#else
struct FakeVoice {};
#endif

class NativeBridgeTest : public ::testing::Test {
protected:
    // The test thread plays the main thread: the bridge's post function queues tasks, and call and
    // run_until run them.
    NativeBridgeTest() {
        context.package.version = "0.1.0";
        context.package.name = "Ostrel";
        context.config.identifier = "org.example.ostrel";
        platform::Services s;
        s.notifier = std::make_unique<FakeNotifier>(log);
        s.attention = std::make_unique<FakeAttention>(log);
        s.opener = std::make_unique<FakeOpener>(log);
        // Kept as a shared handle so tests can set enable_delay on the same object the bridge
        // uses.
        autostart = std::make_shared<FakeAutostart>(log);
        s.autostart = autostart;
        s.restarter = std::make_unique<FakeRestarter>(log);
        s.updater = std::make_shared<FakeUpdater>(log);
#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
        // A raw pointer is taken before ownership moves into Services. It stays valid while the
        // bridge lives.
        auto v = std::make_unique<FakeVoice>(log);
        voice = v.get();
        s.voice = std::move(v);
#endif
        // The post function holds its own reference to the queue, so a worker that posts late
        // still finds it alive.
        auto q = queue;
        bridge = std::make_unique<NativeBridge>(
            context, app_allow_list(), std::move(s), transport,
            [q](std::function<void()> task) {
                std::lock_guard lock(q->mu);
                q->tasks.push_back(std::move(task));
                q->cv.notify_all();
            },
            BridgeSettings{kKey, "main", "main", nullptr});
    }

    // Sends one call and runs the main queue until it is answered.
    Answer call(json message, bool local = true, std::string url = "ostrel://localhost/index.html") {
        auto a = std::make_shared<Answer>();
        // A string message is sent as it is, which the not-JSON case needs; objects are dumped.
        bridge->handle(message.is_string() ? message.get<std::string>() : message.dump(), local, url,
                       std::make_unique<FakeReply>(a));
        // Returns after five seconds even without an answer; done is then false.
        run_until([&] { return a->done; });
        return *a;
    }
    // With a channel, the call carries the mark of the document it comes from.
    Answer invoke(const std::string& cmd, json args = json::object(), std::optional<std::int64_t> channel = {},
                  const std::string& document = kDocument) {
        json m = {{"key", kKey}, {"cmd", cmd}, {"args", args}};
        // A comma expression: both channel and doc are set only when a channel is given.
        if (channel) m["channel"] = *channel, m["doc"] = document;
        return call(m);
    }
    // Runs the main queue until `done` holds (or five seconds pass).
    void run_until(const std::function<bool()>& done) {
        // One deadline for the whole wait, not for each task.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            std::unique_lock lock(queue->mu);
            // Returns when the deadline passes with nothing queued.
            if (!queue->cv.wait_until(lock, until, [&] { return !queue->tasks.empty(); })) return;
            auto task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
            // Unlocked before the task runs, since a task may post more work and the post function
            // takes the same mutex.
            lock.unlock();
            task();
        }
    }
    // Runs what workers posted after the answer (progress events).
    void drain() {
        std::lock_guard lock(queue->mu);
        while (!queue->tasks.empty()) {
            auto t = std::move(queue->tasks.front());
            queue->tasks.pop_front();
            t();
        }
    }

    AppContext context;
    Log log;
    FakeTransport transport;
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    // Declared after context, log and transport, so it is destroyed before the objects its fakes
    // and transport point to.
    std::unique_ptr<NativeBridge> bridge;
    FakeVoice* voice = nullptr;
    std::shared_ptr<FakeAutostart> autostart;
};

TEST_F(NativeBridgeTest, ServesThePageCommands) {
    struct Case {
        const char* cmd;
        json args;
        json result;
        const char* effect;  // what the services saw, or ""
    };
    // notification.show answers with 1, the first fresh id, as nothing is on screen yet.
    const Case cases[] = {
        {"app.version", {}, "0.1.0", ""},
        {"app.name", {}, "Ostrel", ""},
        {"app.identifier", {}, "org.example.ostrel", ""},
        {"window.request_user_attention", {{"kind", "informational"}}, nullptr, "attention informational"},
        {"opener.open_url", {{"url", "https://example.org/a?b"}}, nullptr, "open https://example.org/a?b"},
        {"opener.open_url", {{"url", "http://example.org/"}}, nullptr, "open http://example.org/"},
        {"notification.show", {{"title", "T"}, {"body", "B"}}, 1, "show 1 T/B"},
        {"notification.is_permission_granted", {}, true, ""},
        {"notification.permission_state", {}, "granted", ""},
        {"notification.get_pending", {}, json::array(), ""},
        {"process.restart", {}, nullptr, "restart"},
    };
    for (const auto& c : cases) {
        log.calls.clear();
        // A null args entry becomes an empty object, so every call carries args.
        Answer a = invoke(c.cmd, c.args.is_null() ? json::object() : c.args);
        ASSERT_TRUE(a.done && a.ok) << c.cmd << ": " << a.value;
        EXPECT_EQ(a.result(), c.result) << c.cmd;
        // The effect must be the only entry in the log, or the log must be empty.
        EXPECT_EQ(log.calls, std::string(c.effect).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.effect})
            << c.cmd;
    }
    // Worker-thread commands answer on the main queue.
    EXPECT_TRUE(invoke("autostart.enable").ok);
    // Each invoke waits for its answer, so the enable has finished before this query is sent.
    EXPECT_EQ(invoke("autostart.is_enabled").result(), true);
    EXPECT_TRUE(invoke("autostart.disable").ok);
    EXPECT_EQ(invoke("autostart.is_enabled").result(), false);
}

// The page may switch the box several times before the first change is
// done: the changes reach the system in the order asked, and a query asked
// after them tells the last one.
TEST_F(NativeBridgeTest, StartAtLoginChangesRunInTheOrderAsked) {
    // Each pass sends 40 pairs of opposite changes and then one query, all before the main queue
    // runs. With last true the pairs end on enable, with last false on disable.
    for (bool last : {true, false}) {
        std::vector<std::shared_ptr<Answer>> answers;
        auto send = [&](const char* cmd) {
            answers.push_back(std::make_shared<Answer>());
            bridge->handle(json({{"key", kKey}, {"cmd", cmd}, {"args", json::object()}}).dump(), true,
                           "ostrel://localhost/index.html", std::make_unique<FakeReply>(answers.back()));
        };
        for (int round = 0; round < 40; ++round) {
            send(last ? "autostart.disable" : "autostart.enable");
            send(last ? "autostart.enable" : "autostart.disable");
        }
        send("autostart.is_enabled");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits only for the query's answer; the check below that every answer is done and ok
        // requires the others to have come no later.
        while (!answers.back()->done) {
            std::unique_lock lock(queue->mu);
            ASSERT_TRUE(queue->cv.wait_until(lock, until, [&] { return !queue->tasks.empty(); })) << "no answer";
            auto task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
            lock.unlock();
            task();
        }
        for (const auto& a : answers) EXPECT_TRUE(a->done && a->ok);
        EXPECT_EQ(answers.back()->result(), last);
        // The system's state must equal the last change asked for, not whichever thread ended
        // last.
        EXPECT_EQ(log.autostart_on, last);
    }
}

TEST_F(NativeBridgeTest, RefusesWhatIsNotGrantedOrWronglyCalled) {
    const json local_call = {{"key", kKey}, {"cmd", "app.version"}};
    struct Case {
        const char* what;
        json message;
        bool local;
        std::string url;
    };
    // Commands not granted, wrong keys, JSON errors, a remote page and invalid channel marks;
    // "mark not plain" holds a quote and parentheses.
    const Case cases[] = {
        {"exit", {{"key", kKey}, {"cmd", "process.exit"}, {"args", {{"code", 0}}}}, true, ""},
        {"set title", {{"key", kKey}, {"cmd", "window.set_title"}, {"args", {{"value", "x"}}}}, true, ""},
        {"close window", {{"key", kKey}, {"cmd", "window.close"}}, true, ""},
        {"open a path", {{"key", kKey}, {"cmd", "opener.open_path"}, {"args", {{"path", "/etc"}}}}, true, ""},
        {"case differs", {{"key", kKey}, {"cmd", "Process.restart"}}, true, ""},
        {"no key", {{"cmd", "process.restart"}}, true, ""},
        {"wrong key", {{"key", "k3Y"}, {"cmd", "process.restart"}}, true, ""},
        {"key not text", {{"key", 1}, {"cmd", "process.restart"}}, true, ""},
        {"not JSON", "{cmd: process.restart", true, ""},
        {"no command", {{"key", kKey}}, true, ""},
        {"remote page", {{"key", kKey}, {"cmd", "process.restart"}}, false, "https://evil.example/"},
        // A channel's events go back with the mark of its document.
        {"channel without mark", {{"key", kKey}, {"cmd", "updater.check"}, {"channel", 1}}, true, ""},
        {"mark not text", {{"key", kKey}, {"cmd", "updater.check"}, {"channel", 1}, {"doc", 7}}, true, ""},
        {"mark empty", {{"key", kKey}, {"cmd", "updater.check"}, {"channel", 1}, {"doc", ""}}, true, ""},
        {"mark too long", {{"key", kKey}, {"cmd", "updater.check"}, {"channel", 1}, {"doc", std::string(65, 'a')}}, true, ""},
        {"mark not plain", {{"key", kKey}, {"cmd", "updater.check"}, {"channel", 1}, {"doc", "a\");x("}}, true, ""},
    };
    // Each is refused and no fake service sees anything.
    for (const auto& c : cases) {
        Answer a = call(c.message, c.local, c.url.empty() ? "ostrel://localhost/index.html" : c.url);
        EXPECT_TRUE(a.done && !a.ok) << c.what;
        EXPECT_TRUE(log.calls.empty()) << c.what;
    }

    // Granted, but the arguments are not acceptable: nothing runs.
    struct Bad {
        const char* cmd;
        json args;
    };
    // URLs other than lowercase http or https, wrong types, scheduling, missing channels, ids
    // never handed out, and updates never offered or downloaded.
    const Bad bad[] = {
        {"opener.open_url", {{"url", "file:///etc/passwd"}}},
        {"opener.open_url", {{"url", "mailto:a@b.c"}}},
        {"opener.open_url", {{"url", "HTTPS://example.org/"}}},
        {"opener.open_url", json::object()},
        {"window.request_user_attention", {{"kind", "loud"}}},
        {"notification.show", {{"title", "T"}, {"schedule", {{"at", 1}}}}},
        {"notification.show", {{"title", "T"}, {"id", "7"}}},
        {"notification.batch", {{"notifications", "x"}}},
        {"notification.cancel", {{"notifications", {"1"}}}},
        {"notification.register_listener", {{"event", "actionPerformed"}}},
        {"notification.register_listener", {{"event", "closed"}}},  // no channel
        {"notification.remove_listener", {{"id", 99}}},
        {"updater.download_and_install", {{"id", "1"}}},  // never offered
        {"updater.install", {{"id", "1"}}},               // never downloaded
        {"app.shell_version", json::object()},            // granted, not provided here
    };
    for (const auto& b : bad) {
        Answer a = invoke(b.cmd, b.args);
        EXPECT_TRUE(a.done && !a.ok) << b.cmd << " " << b.args.dump();
        EXPECT_TRUE(log.calls.empty()) << b.cmd;
    }
    // None of the refused calls emitted an event.
    EXPECT_TRUE(transport.events.empty());
}

TEST_F(NativeBridgeTest, ClosedNotificationsReachTheListenersOfTheCurrentPageOnly) {
    // Channel 4; the answer is the listener's id, used again at the end.
    Answer id = invoke("notification.register_listener", {{"event", "closed"}}, 4);
    ASSERT_TRUE(id.ok);
    // Acts as the desktop closing notification 3.
    log.closed(3, platform::CloseReason::Dismissed);
    ASSERT_EQ(transport.events.size(), 1u);
    EXPECT_EQ(transport.events[0].first, 4);
    EXPECT_EQ(transport.events[0].second,
              (json{{"event", "closed"}, {"data", {{"id", 3}, {"reason", "dismissed"}}}}));

    // While the transport reports a page of another origin, the event is dropped.
    transport.local = false;  // a page of another origin receives nothing
    log.closed(3, platform::CloseReason::Expired);
    EXPECT_EQ(transport.events.size(), 1u);
    transport.local = true;

    // After this the listener is gone, so later closings emit nothing and removing its id fails.
    bridge->page_changed();  // the old page's listeners are gone
    log.closed(3, platform::CloseReason::Closed);
    EXPECT_EQ(transport.events.size(), 1u);
    EXPECT_FALSE(invoke("notification.remove_listener", {{"id", id.result()}}).ok);
}

// A click on a notification reaches the "action" listeners only, and a
// closing the "closed" ones only.
TEST_F(NativeBridgeTest, NotificationClicksAndClosingsReachTheirOwnListeners) {
    ASSERT_TRUE(invoke("notification.register_listener", {{"event", "closed"}}, 4).ok);
    ASSERT_TRUE(invoke("notification.register_listener", {{"event", "action"}}, 5).ok);
    // Goes to channel 5 only; the closing that follows goes to channel 4 only.
    log.action(7, "default");
    log.closed(7, platform::CloseReason::Dismissed);
    ASSERT_EQ(transport.events.size(), 2u);
    EXPECT_EQ(transport.events[0],
              std::make_pair(std::int64_t{5}, json{{"event", "action"}, {"data", {{"id", 7}, {"action", "default"}}}}));
    EXPECT_EQ(transport.events[1].first, 4);
    bridge->page_changed();
    log.action(7, "default");
    EXPECT_EQ(transport.events.size(), 2u);
}

// The host may hear a new document's calls before it sees that document
// come: each event carries the mark of the document that named its
// channel, never that of the latest call, and the page drops the events
// whose mark is not its own.
TEST_F(NativeBridgeTest, EventsCarryTheMarkOfTheDocumentThatNamedTheirChannel) {
    // The same channel number from two documents: both listeners get the event, each under its own
    // document's mark.
    ASSERT_TRUE(invoke("notification.register_listener", {{"event", "action"}}, 1, "0ld").ok);
    ASSERT_TRUE(invoke("notification.register_listener", {{"event", "action"}}, 1, "n3w").ok);
    log.action(7, "default");
    ASSERT_EQ(transport.events.size(), 2u);
    EXPECT_EQ(transport.marks, (std::vector<std::string>{"0ld", "n3w"}));
}

TEST_F(NativeBridgeTest, FreshNotificationIdsSkipThoseOnScreen) {
    // Id 2 is taken explicitly, so the batch is given 1 and 3, skipping the id on screen.
    ASSERT_TRUE(invoke("notification.show", {{"title", "a"}, {"id", 2}}).ok);
    EXPECT_EQ(invoke("notification.batch", {{"notifications", {{{"title", "b"}}, {{"title", "c"}}}}}).result(),
              json({1, 3}));
    EXPECT_EQ(invoke("notification.get_active").result().size(), 3u);
    // cancel takes a bare id or an object with an id; closes are logged in list order, so 3 comes
    // last.
    ASSERT_TRUE(invoke("notification.cancel", {{"notifications", {1, {{"id", 3}}}}}).ok);
    EXPECT_EQ(log.calls.back(), "close 3");
}

TEST_F(NativeBridgeTest, AnOfferedUpdateDownloadsWithProgressAndInstalls) {
    Answer offer = invoke("updater.check");
    ASSERT_TRUE(offer.ok) << offer.value;
    EXPECT_EQ(offer.result()["version"], "0.2.0");
    const std::string id = offer.result()["id"];

    // The installer takes over: the call never returns (the page would
    // start the program again itself), and nothing holds on to it.
    auto done = std::make_shared<Answer>();
    // Channel 9 carries the download progress for the document kDocument.
    bridge->handle(json{{"key", kKey}, {"cmd", "updater.download_and_install"}, {"args", {{"id", id}}}, {"channel", 9},
                        {"doc", kDocument}}
                       .dump(),
                   true, "ostrel://localhost/index.html", std::make_unique<FakeReply>(done));
    // A use_count of 1 means the bridge let go of the reply without answering it.
    run_until([&] { return done.use_count() == 1; });
    EXPECT_FALSE(done->done);
    // 307200 bytes reached prepare, then install ran once.
    EXPECT_EQ(log.calls, std::vector<std::string>{"install /tmp/installer-307200"});
    // Progress events are posted by the worker and may still sit in the queue after the install.
    drain();
    std::vector<json> events;
    for (const auto& [channel, e] : transport.events) {
        EXPECT_EQ(channel, 9);
        events.push_back(e);
    }
    EXPECT_EQ(events, (std::vector<json>{
                          {{"event", "Started"}, {"data", {{"contentLength", 307200}}}},
                          {{"event", "Progress"}, {"data", {{"chunkLength", 307200}}}},
                          {{"event", "Finished"}},
                      }));

    // Download first, install later.
    log.calls.clear();
    // A plain download installs nothing yet.
    ASSERT_TRUE(invoke("updater.download", {{"id", id}}).ok);
    EXPECT_TRUE(log.calls.empty());
    auto installed = std::make_shared<Answer>();
    // Installs the bytes downloaded before; like the combined call, this is never answered.
    bridge->handle(json{{"key", kKey}, {"cmd", "updater.install"}, {"args", {{"id", id}}}}.dump(), true,
                   "ostrel://localhost/index.html", std::make_unique<FakeReply>(installed));
    run_until([&] { return installed.use_count() == 1; });
    EXPECT_FALSE(installed->done);
    EXPECT_EQ(log.calls, std::vector<std::string>{"install /tmp/installer-307200"});
}

// After a reload the new document numbers its calls and channels from 1
// again: what was owed to the old one must not reach it.
TEST_F(NativeBridgeTest, AnswersAndEventsOwedToAGoneDocumentAreDropped) {
    const std::string url = "ostrel://localhost/index.html";
    // Keeps the old document's enable running while the page changes.
    autostart->enable_delay = std::chrono::milliseconds(100);
    auto slow = std::make_shared<Answer>(), download = std::make_shared<Answer>();
    bridge->handle(json{{"key", kKey}, {"cmd", "autostart.enable"}}.dump(), true, url,
                   std::make_unique<FakeReply>(slow));
    const std::string offer = invoke("updater.check").result()["id"];
    // A download is answered once done, with its progress on the channel.
    bridge->handle(json{{"key", kKey}, {"cmd", "updater.download"}, {"args", {{"id", offer}}}, {"channel", 1},
                        {"doc", kDocument}}
                       .dump(),
                   true, url, std::make_unique<FakeReply>(download));
    // Neither the slow enable nor the download is answered yet.
    bridge->page_changed();

    // The new document's own call is answered, after the old one's (the
    // changes of start at login run in order).
    Answer state = invoke("autostart.is_enabled");
    ASSERT_TRUE(state.done && state.ok);
    EXPECT_EQ(state.result(), true);
    // Waits until the download's end releases the reply, then runs any progress still queued.
    run_until([&] { return download.use_count() == 1; });  // the download's end let the reply go
    drain();
    EXPECT_FALSE(slow->done);
    EXPECT_FALSE(download->done);
    EXPECT_TRUE(transport.events.empty()) << transport.events.size() << " events on channel 1";

    // A call still running when the bridge goes is not answered either (the
    // web view is made anew with a new document).
    auto pending = std::make_shared<Answer>();
    bridge->handle(json{{"key", kKey}, {"cmd", "autostart.is_enabled"}}.dump(), true, url,
                   std::make_unique<FakeReply>(pending));
    // Destroys the bridge while the query is still running on a worker.
    bridge.reset();
    // The worker's task must release the reply without calling it.
    run_until([&] { return pending.use_count() == 1; });  // the reply let go
    EXPECT_EQ(pending.use_count(), 1);
    EXPECT_FALSE(pending->done);
}

TEST(InvokeKey, IsRandomAndReplacesThePlaceholder) {
    std::string a = random_invoke_key(), b = random_invoke_key();
    // 64 characters each; two draws differ.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    // Only the placeholder text is replaced; text without it comes back unchanged.
    EXPECT_EQ(with_invoke_key("const KEY = '__OSTREL_INVOKE_KEY__';", "abc"), "const KEY = 'abc';");
    EXPECT_EQ(with_invoke_key("no key here", "abc"), "no key here");
}

}  // namespace

namespace {

// A minimal audio session description with ICE credentials, a fingerprint and a mid. Remote
// descriptions below are checked against this, while "v=0\r\n" alone is refused.
const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=ice-ufrag:u\r\na=ice-pwd:p\r\na=fingerprint:sha-256 AA\r\na=mid:0\r\n";

#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
TEST_F(NativeBridgeTest, VoiceCommandsReachTheEngineOnlyWithCheckedArguments) {
    // Channel 5 receives the microphone's level events.
    ASSERT_TRUE(invoke("voice.microphone_open", json::object(), 5).ok);
    // One STUN server, one TURN server with credentials, and one TURN server without credentials,
    // which is skipped. That gives one skipped server and a TURN count of 1 in the log.
    json ice = json::parse(R"([{"urls":"stun:s.example.org"},{"urls":"turn:t.example.org","username":"u","credential":"c"},
                              {"urls":"turn:nocred.example.org"}])");
    Answer made = invoke("voice.link_create", {{"iceServers", ice}}, 6);
    ASSERT_TRUE(made.ok) << made.value;
    // The first link gets id 1 from the fake engine.
    EXPECT_EQ(made.result()["link"], 1);
    EXPECT_EQ(made.result()["skippedIceServers"].size(), 1u);
    EXPECT_EQ(invoke("voice.link_set_local_description", {{"link", 1}}).result(),
              (json{{"type", "offer"}, {"sdp", "v=0 local"}}));
    EXPECT_TRUE(invoke("voice.link_set_remote_description", {{"link", 1}, {"description", {{"type", "answer"}, {"sdp", kSdp}}}}).ok);
    EXPECT_TRUE(invoke("voice.link_add_ice_candidate",
                       {{"link", 1}, {"candidate", {{"candidate", "candidate:1 1 udp 9 10.0.0.1 5000 typ host"}, {"sdpMLineIndex", 0}}}})
                    .ok);
    EXPECT_TRUE(invoke("voice.mute", {{"muted", true}}).ok);
    EXPECT_TRUE(invoke("voice.deafen", {{"deafened", false}}).ok);
    EXPECT_EQ(invoke("voice.levels").result(), (json{{"microphone", 0.5}, {"links", {{"1", 0.25}}}}));
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "voice open", "voice link 1 stun stun://s.example.org:3478 turn 1", "voice remote 1 answer",
                             "voice candidate 1 candidate:1 1 udp 9 10.0.0.1 5000 typ host", "voice muted yes",
                             "voice deafened no"}));

    // What a peer or a page could send wrongly never reaches the engine.
    log.calls.clear();
    // Refused cases: a bare description, the rollback type, a link id given as a string, a
    // candidate with an added CRLF line, a candidate without sdpMid or sdpMLineIndex, wrong or
    // missing flags, and an unknown link.
    const std::pair<const char*, json> bad[] = {
        {"voice.link_set_remote_description", {{"link", 1}, {"description", {{"type", "offer"}, {"sdp", "v=0\r\n"}}}}},
        {"voice.link_set_remote_description", {{"link", 1}, {"description", {{"type", "rollback"}, {"sdp", kSdp}}}}},
        {"voice.link_set_remote_description", {{"link", "1"}, {"description", {{"type", "offer"}, {"sdp", kSdp}}}}},
        {"voice.link_add_ice_candidate", {{"link", 1}, {"candidate", {{"candidate", "candidate:1 1 udp 9 10.0.0.1 5000 typ host\r\na=x"}, {"sdpMid", "0"}}}}},
        {"voice.link_add_ice_candidate", {{"link", 1}, {"candidate", {{"candidate", "candidate:1 1 udp 9 10.0.0.1 5000 typ host"}}}}},
        {"voice.mute", {{"muted", "yes"}}},
        {"voice.deafen", json::object()},
        {"voice.link_close", json::object()},
        {"voice.link_set_local_description", {{"link", 2}}},
    };
    for (const auto& [cmd, args] : bad) {
        Answer a = invoke(cmd, args);
        EXPECT_TRUE(a.done && !a.ok) << cmd << " " << args.dump();
    }
    EXPECT_TRUE(log.calls.empty());
    // Refused because there is no channel for the link's or the microphone's events.
    EXPECT_FALSE(invoke("voice.link_create", json::object()).ok);  // no channel for its events
    EXPECT_FALSE(invoke("voice.microphone_open").ok);

    // The engine's events reach the link's channel; a new page lets the
    // microphone go.
    voice->links[1].candidate("candidate:2 1 udp 9 10.0.0.2 5001 typ host", 0, "0");
    voice->links[1].connection_state("connected");
    voice->mic.level(0.125);
    ASSERT_EQ(transport.events.size(), 3u);
    EXPECT_EQ(transport.events[0].first, 6);
    EXPECT_EQ(transport.events[0].second["data"],
              (json{{"candidate", "candidate:2 1 udp 9 10.0.0.2 5001 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}));
    EXPECT_EQ(transport.events[1].second, (json{{"event", "connectionstatechange"}, {"data", {{"state", "connected"}}}}));
    EXPECT_EQ(transport.events[2], (std::pair<std::int64_t, json>{5, {{"event", "level"}, {"data", {{"level", 0.125}}}}}));
    // The page change closes every voice resource in one call.
    bridge->page_changed();
    EXPECT_EQ(log.calls, std::vector<std::string>{"voice close all"});
}

TEST_F(NativeBridgeTest, VoiceCommandsAreRefusedOutsideOurOwnPages) {
    // A remote page is refused before the engine is reached.
    Answer a = call({{"key", kKey}, {"cmd", "voice.microphone_open"}, {"channel", 1}}, false, "https://evil.example/");
    EXPECT_TRUE(a.done && !a.ok);
    EXPECT_TRUE(log.calls.empty());
}
#else
// Without the voice transport (the Windows page has WebRTC of its own) the
// voice commands are refused even from our own page.
TEST_F(NativeBridgeTest, VoiceCommandsAreRefusedWithoutTheTransport) {
    // Each is refused even with a channel and from our own page.
    for (const char* id : {"voice.microphone_open", "voice.link_create", "voice.levels"}) {
        Answer a = invoke(id, json::object(), 1);
        EXPECT_TRUE(a.done && !a.ok) << id;
    }
    EXPECT_TRUE(log.calls.empty());
}
#endif

TEST_F(NativeBridgeTest, StartAtLoginCallsRunInTheOrderAsked) {
    // A slow "on" followed at once by "off": "off" must not overtake it,
    // whichever order the threads would have run in.
    autostart->enable_delay = std::chrono::milliseconds(150);
    const std::string url = "ostrel://localhost/index.html";
    auto on = std::make_shared<Answer>(), off = std::make_shared<Answer>();
    // Both are sent before the main queue runs.
    bridge->handle(json{{"key", kKey}, {"cmd", "autostart.enable"}}.dump(), true, url, std::make_unique<FakeReply>(on));
    bridge->handle(json{{"key", kKey}, {"cmd", "autostart.disable"}}.dump(), true, url,
                   std::make_unique<FakeReply>(off));
    // Running the queue for this query also delivers the two earlier answers, which are checked
    // next.
    Answer state = invoke("autostart.is_enabled");
    ASSERT_TRUE(on->done && off->done);
    EXPECT_TRUE(on->ok && off->ok);
    // The disable came last, so the query and the system both say off.
    EXPECT_EQ(state.result(), false);
    EXPECT_FALSE(log.autostart_on);
}

}  // namespace
}  // namespace ostrel::bridge
