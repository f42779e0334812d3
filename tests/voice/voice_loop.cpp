// Drives the GStreamer voice transport with two links in one process that
// call each other through an in-memory relay, negotiating the way the page
// does (perfect negotiation: the second link is polite). Prints one JSON
// line per step for tests/voice/voice-loop.test.mjs:
//   {"step":"open"} {"step":"connected"} {"step":"heard","a":…,"b":…}
//   {"step":"muted","a":…,"b":…,"states":[…]} {"step":"released"}
// With --no-microphone it only opens the microphone and reports the error.
// With --pairs K (the benchmark) it connects K pairs of links, lets them
// run for ten seconds and prints {"step":"bench","links":…,"cpu_percent":…,
// "rss_kb":…} for the whole process.
// With --relay only side "a" is native (impolite): its signals are printed
// as {"step":"signal","data":…}, the other side's are read from standard
// input one JSON line each, and the remote level is printed every 200 ms
// as {"step":"level","remote":…,"state":…}; "mute" and "close" lines on
// standard input mute the capture and release everything.
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/linux/voice_gst.h"

using nlohmann::json;
using ostrel::platform::Result;
namespace voice = ostrel::voice;

namespace {

GMainLoop* loop;
std::unique_ptr<ostrel::platform::Voice> engine;
int status = 1;

void say(const json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

void finish(int code, const std::string& why = "") {
    if (!why.empty()) say({{"step", "error"}, {"error", why}});
    status = code;
    // Also when called before the loop runs.
    g_idle_add(+[](gpointer) -> gboolean {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

struct Side {
    const char* name;
    std::int64_t id = 0;
    bool polite = false;
    bool making_offer = false;
    bool ignore_offer = false;
    std::string signaling = "stable";
    std::string connection = "new";
    Side* other = nullptr;
    std::deque<json> inbox;
    bool working = false;
};

Side a{"a"}, b{"b"};

void pump(Side& s);

bool relay = false;

void send(Side& from, json data) {
    if (relay) return say({{"step", "signal"}, {"data", data}});
    Side& to = *from.other;
    to.inbox.push_back(std::move(data));
    g_idle_add(
        +[](gpointer p) -> gboolean {
            pump(*static_cast<Side*>(p));
            return G_SOURCE_REMOVE;
        },
        &to);
}

void next(Side& s) {
    s.working = false;
    pump(s);
}

void negotiate(Side& s) {
    s.making_offer = true;
    engine->set_local_description(s.id, [&s](Result r, const voice::Description& d) {
        s.making_offer = false;
        if (!r) return say({{"step", "warning"}, {"side", s.name}, {"error", r.message()}});
        send(s, {{"description", {{"type", voice::type_name(d.type)}, {"sdp", d.sdp}}}});
    });
}

void pump(Side& s) {
    if (s.working || s.inbox.empty()) return;
    s.working = true;
    json data = std::move(s.inbox.front());
    s.inbox.pop_front();
    if (data.contains("description")) {
        std::string error;
        auto d = voice::check_description(data["description"], error);
        if (!d) return finish(1, "own description refused: " + error);
        bool offer = d->type == voice::SdpType::Offer;
        bool collision = offer && (s.making_offer || s.signaling != "stable");
        s.ignore_offer = collision && !s.polite;
        if (s.ignore_offer) return next(s);
        engine->set_remote_description(s.id, *d, [&s, offer](Result r) {
            if (!r) {
                say({{"step", "warning"}, {"side", s.name}, {"error", r.message()}});
                return next(s);
            }
            if (!offer) return next(s);
            engine->set_local_description(s.id, [&s](Result r, const voice::Description& d) {
                if (!r) say({{"step", "warning"}, {"side", s.name}, {"error", r.message()}});
                else send(s, {{"description", {{"type", voice::type_name(d.type)}, {"sdp", d.sdp}}}});
                next(s);
            });
        });
    } else {
        std::string error;
        auto c = voice::check_candidate(data["candidate"], error);
        if (!c) return finish(1, "own candidate refused: " + error);
        Result r = engine->add_candidate(s.id, *c);
        if (!r && !s.ignore_offer) say({{"step", "warning"}, {"side", s.name}, {"error", r.message()}});
        next(s);
    }
}

ostrel::platform::VoiceLinkEvents events_of(Side& s) {
    ostrel::platform::VoiceLinkEvents e;
    e.negotiation_needed = [&s] { negotiate(s); };
    e.candidate = [&s](const std::string& line, unsigned mline, const std::string& mid) {
        send(s, {{"candidate", {{"candidate", line}, {"sdpMid", mid}, {"sdpMLineIndex", mline}}}});
    };
    e.connection_state = [&s](const char* state) { s.connection = state; };
    e.signaling_state = [&s](const char* state) { s.signaling = state; };
    return e;
}

// Calls `check` every 100 ms until it returns true, or fails after `ms`.
// With `hold_ms`, it must return true at every call for that long, in at
// least hold_ms / 100 + 1 calls in a row: a state that lasts, not its first
// sign (a short stall of the machine gives a quiet level or two).
void wait_for(const char* what, int ms, std::function<bool()> check, std::function<void()> then, int hold_ms = 0) {
    struct W {
        std::string what;
        int left;
        std::function<bool()> check;
        std::function<void()> then;
        int hold_ms;
        int held = 0;
        gint64 since = 0;
    };
    auto* w = new W{what, ms / 100, std::move(check), std::move(then), hold_ms};
    g_timeout_add(100, +[](gpointer p) -> gboolean {
        auto* w = static_cast<W*>(p);
        bool holds = w->check();
        if (!holds) {
            w->held = 0;
        } else if (++w->held == 1) {
            w->since = g_get_monotonic_time();
        }
        if (holds && w->held > w->hold_ms / 100 && g_get_monotonic_time() - w->since >= gint64(w->hold_ms) * 1000) {
            auto then = std::move(w->then);
            delete w;
            then();
            return G_SOURCE_REMOVE;
        }
        if (--w->left <= 0) {
            finish(1, "timed out waiting: " + w->what);
            delete w;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }, w);
}

double level(const Side& s) {
    auto levels = engine->link_levels();
    auto it = levels.find(s.id);
    return it == levels.end() ? 0 : it->second;
}

constexpr double kSpeaking = 0.015;

}  // namespace

std::vector<std::unique_ptr<Side>> bench_sides;

// CPU seconds used by the process so far, and its resident size in KiB.
std::pair<double, long> usage() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream in(text.substr(text.rfind(')') + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && in >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stod(f);
    long rss = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    return {ticks / sysconf(_SC_CLK_TCK), rss};
}

void bench(int pairs) {
    json ice = json::array();
    for (int i = 0; i < pairs; ++i) {
        auto x = std::make_unique<Side>(Side{"x"});
        auto y = std::make_unique<Side>(Side{"y"});
        x->other = y.get();
        y->other = x.get();
        y->polite = true;
        for (Side* s : {x.get(), y.get()}) {
            if (Result r = engine->create_link(voice::ice_uris(ice), events_of(*s), s->id); !r)
                return finish(1, "link: " + r.message());
            engine->add_microphone(s->id);
        }
        bench_sides.push_back(std::move(x));
        bench_sides.push_back(std::move(y));
    }
    wait_for("every link connected", 30000, [] {
        for (auto& s : bench_sides)
            if (s->connection != "connected") return false;
        return true;
    }, [] {
        struct Start {
            std::pair<double, long> at;
            gint64 when;
        };
        auto* start = new Start{usage(), g_get_monotonic_time()};
        g_timeout_add(10000, +[](gpointer p) -> gboolean {
            auto* start = static_cast<Start*>(p);
            auto now = usage();
            double wall = (g_get_monotonic_time() - start->when) / 1e6;
            say({{"step", "bench"}, {"links", bench_sides.size()},
                 {"cpu_percent", 100.0 * (now.first - start->at.first) / wall}, {"rss_kb", now.second}});
            delete start;
            finish(0);
            return G_SOURCE_REMOVE;
        }, start);
    });
}

// Reads the other side's lines in relay mode.
gboolean on_stdin(GIOChannel* in, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus st = g_io_channel_read_line(in, &line, &length, nullptr, nullptr);
    if (st != G_IO_STATUS_NORMAL) {
        g_free(line);
        if (st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
        finish(0);
        return G_SOURCE_REMOVE;
    }
    std::string text(line, length);
    g_free(line);
    if (text.rfind("mute", 0) == 0) {
        engine->set_muted(true);
        say({{"step", "muted"}});
    } else if (text.rfind("close", 0) == 0) {
        engine->close_link(a.id);
        engine->close_microphone();
        say({{"step", "released"}});
    } else if (text.rfind("quit", 0) == 0) {
        finish(0);
        return G_SOURCE_REMOVE;
    } else {
        json data = json::parse(text, nullptr, false);
        if (data.is_object()) {
            a.inbox.push_back(std::move(data));
            pump(a);
        }
    }
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    bool no_microphone = argc > 1 && std::string(argv[1]) == "--no-microphone";
    relay = argc > 1 && std::string(argv[1]) == "--relay";
    int pairs = argc > 2 && std::string(argv[1]) == "--pairs" ? std::atoi(argv[2]) : 0;
    loop = g_main_loop_new(nullptr, FALSE);
    engine = ostrel::linux_backend::make_voice();
    a.other = &b;
    b.other = &a;
    b.polite = true;
    ostrel::platform::MicrophoneEvents mic;
    mic.ended = [](const std::string& why) { say({{"step", "microphone-ended"}, {"reason", why}}); };
    engine->open_microphone(mic, [no_microphone, pairs](Result r) {
        if (no_microphone) {
            say({{"step", "open"}, {"ok", bool(r)}, {"error", r.message()}});
            return finish(r ? 1 : 0);
        }
        if (!r) return finish(1, "microphone: " + r.message());
        say({{"step", "open"}});
        if (pairs > 0) return bench(pairs);
        json ice = json::array({{{"urls", "stun:127.0.0.1:9"}}});
        if (relay) {
            Result made = engine->create_link(voice::ice_uris(ice), events_of(a), a.id);
            if (!made) return finish(1, "link: " + made.message());
            engine->add_microphone(a.id);
            GIOChannel* in = g_io_channel_unix_new(0);
            g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
            g_timeout_add(200, +[](gpointer) -> gboolean {
                say({{"step", "level"}, {"remote", level(a)}, {"state", a.connection}});
                return G_SOURCE_CONTINUE;
            }, nullptr);
            return;
        }
        for (Side* s : {&a, &b}) {
            Result made = engine->create_link(voice::ice_uris(ice), events_of(*s), s->id);
            if (!made) return finish(1, "link: " + made.message());
            if (Result m = engine->add_microphone(s->id); !m) return finish(1, "link microphone: " + m.message());
        }
        wait_for("connected", 15000, [] { return a.connection == "connected" && b.connection == "connected"; }, [] {
            say({{"step", "connected"}});
            wait_for("audio both ways", 10000, [] { return level(a) > kSpeaking && level(b) > kSpeaking; }, [] {
                say({{"step", "heard"}, {"a", level(a)}, {"b", level(b)}});
                engine->set_muted(true);
                // Silence once the jitter buffer has drained, for a second;
                // the links stay up.
                wait_for("silence on both sides", 10000, [] { return level(a) < 0.005 && level(b) < 0.005; }, [] {
                    say({{"step", "muted"}, {"a", level(a)}, {"b", level(b)}, {"states", {a.connection, b.connection}}});
                    engine->close_link(a.id);
                    engine->close_link(b.id);
                    engine->close_microphone();
                    say({{"step", "released"}});
                    // Time for the test to look at the sound server.
                    g_timeout_add(2000, +[](gpointer) -> gboolean {
                        finish(0);
                        return G_SOURCE_REMOVE;
                    }, nullptr);
                }, 1000);
            });
        });
    });
    g_main_loop_run(loop);
    engine.reset();
    return status;
}
