// The native voice transport over GStreamer: one pipeline holds the
// microphone capture (PulseAudio), its level meter, the mute gate and one
// Opus encoder, then a tee; each link is a bin of its own in that pipeline
// (payloader and webrtcbin, and once the other side's audio arrives its
// decoder, level meter, volume and PulseAudio sink).
//
// webrtcbin calls back on its own threads: everything is handed to the main
// thread (g_idle_add) and looked up again there by link id, so a link closed
// meanwhile is simply not found.
#include "platform/linux/voice_gst.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

#include "platform/voice/link_state.h"

namespace ostrel::linux_backend {

namespace {

using platform::Result;
using voice::Connection;
using voice::Description;
using voice::SdpType;

// Implements the voice interface on GStreamer. open_microphone builds and starts one shared
// capture pipeline that ends in a tee, and each link created after that adds its own bin, fed from
// a request pad on that tee. Description work on a link is queued through chain and run_next, so
// create, set-local and set-remote run one after another. Each step reports back on the main
// thread once the engine's promise resolves. Engine callbacks carry a Ref (owner liveness, link
// id, engine generation) and are resolved again by live on the main thread, so events from a
// closed or rebuilt engine are dropped. Links can only be made once the microphone is open, and
// close_all takes down the pipeline and every link together.
constexpr unsigned kDefaultOpusPt = 111;
// How long, in milliseconds, open_microphone waits for the capture to reach PLAYING or post a
// first level before it reports the microphone as silent and closes everything.
constexpr guint kMicrophoneWaitMs = 8000;

// Runs `task` on the main thread at its next turn, from any thread.
void post(std::function<void()> task) {
    // The task is moved to the heap and the idle source owns it: the callback runs it once and
    // returns G_SOURCE_REMOVE, and GLib then calls the destroy notify, which deletes the
    // std::function. Because the idle source is added to the default context, the task runs
    // wherever that context's loop runs, whichever thread posts it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Returns null when the factory is absent. Only the first absent factory's name is recorded, so an
// error names one element, and callers must still check every returned pointer (or `missing`)
// before using any of them.
GstElement* make(const char* factory, std::string& missing) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e && missing.empty()) missing = factory;
    return e;
}

// The mean of a level message's per-channel RMS values (dB) as a linear
// value from 0 to 1.
double level_of(const GstStructure* s) {
    // A level message without an "rms" field, or with no double entries, gives 0.
    const GValue* v = gst_structure_get_value(s, "rms");
    if (!v) return 0;
    double sum = 0;
    unsigned n = 0;
    auto add = [&](const GValue* item) {
        if (!item || !G_VALUE_HOLDS_DOUBLE(item)) return;
        double db = g_value_get_double(item);
        // Each entry is converted from dB with 10^(dB/20). Example with two channels at -20 dB and
        // -40 dB: 0.1 and 0.01, mean 0.055. A non-finite entry (silence reported as -inf) adds 0
        // but still counts toward n, so it pulls the mean down.
        sum += std::isfinite(db) ? std::pow(10.0, db / 20.0) : 0.0;
        ++n;
    };
    if (GST_VALUE_HOLDS_ARRAY(v)) {
        for (guint i = 0; i < gst_value_array_get_size(v); ++i) add(gst_value_array_get_value(v, i));
    } else {
        // The level element reports a GValueArray, a type GLib marks
        // deprecated (its type macro warns even inside this block, so the
        // type function is named instead).
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (G_VALUE_HOLDS(v, g_value_array_get_type())) {
            auto* arr = static_cast<GValueArray*>(g_value_get_boxed(v));
            for (guint i = 0; arr && i < arr->n_values; ++i) add(g_value_array_get_nth(arr, i));
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // The n check keeps an empty array from dividing by zero.
    return n ? sum / n : 0;
}

// Takes ownership of `e` and frees it, so the caller must not touch the GError afterwards. A null
// error or a null message gives the fallback text.
std::string error_text(GError* e, const char* fallback) {
    std::string text = e && e->message ? e->message : fallback;
    if (e) g_error_free(e);
    return text;
}

// The error of a promise's reply, if it carries one.
std::string reply_error(GstPromise* p) {
    // An empty result means success. Here it is called from promise change functions, where the
    // promise has already left the pending state, so the wait returns at once. An interrupted or
    // expired promise counts as no answer.
    if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) return "the WebRTC engine gave no answer";
    const GstStructure* reply = gst_promise_get_reply(p);
    // A reply with no structure carries no error and counts as success.
    if (!reply) return "";
    if (gst_structure_has_field(reply, "error")) {
        GError* e = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
        return error_text(e, "the WebRTC engine refused the description");
    }
    return "";
}

}  // namespace

// The members are read and changed from main-loop callbacks (bus watch, timers and posted tasks).
// Engine threads never touch a Link directly: they capture values and post them.
class GstVoice final : public platform::Voice {
public:
    GstVoice() = default;
    // Closing here ends the pipeline and links first. alive_ is destroyed with the object, so
    // tasks still queued find their weak pointer expired and do nothing.
    ~GstVoice() override { close_all(); }

    void open_microphone(platform::MicrophoneEvents events, platform::Done done) override;
    // There is no link without the capture, so closing the microphone also closes every link.
    void close_microphone() override { close_all(); }
    Result create_link(const voice::IceUris& ice, platform::VoiceLinkEvents events, std::int64_t& id) override;
    Result add_microphone(std::int64_t id) override;
    void close_link(std::int64_t id) override;
    void create_description(std::int64_t id, SdpType type, platform::DescriptionDone done) override;
    void set_local_description(std::int64_t id, platform::DescriptionDone done) override;
    void set_remote_description(std::int64_t id, const Description& d, platform::Done done) override;
    Result add_candidate(std::int64_t id, const voice::Candidate& c) override;
    Result restart_ice(std::int64_t id) override;
    void set_muted(bool muted) override;
    void set_deafened(bool deafened) override;
    double microphone_level() const override { return mic_level_; }
    // A snapshot by link id, as last measured or as reset to 0 by age_levels and drop_engine.
    std::map<std::int64_t, double> link_levels() const override {
        std::map<std::int64_t, double> out;
        for (const auto& [id, l] : links_) out[id] = l->level;
        return out;
    }
    void close_all() override;

private:
    // One peer connection. Its engine (bin, payloader, webrtcbin) can be dropped and rebuilt while
    // the Link, its id, events and negotiation state stay.
    struct Link {
        std::int64_t id = 0;
        // Owned by the pipeline once added. The pointers here are borrowed and are null while the
        // engine is dropped.
        GstElement* bin = nullptr;
        GstElement* pay = nullptr;
        GstElement* webrtc = nullptr;
        GstElement* volume = nullptr;  // the remote audio's, once it plays
        // A request pad of the tee that holds its own reference. Non-null exactly while the link's
        // bin is fed with microphone sound.
        GstPad* tee_pad = nullptr;
        voice::IceUris ice;
        platform::VoiceLinkEvents events;
        // Signaling and negotiation bookkeeping: it decides which offers and answers are allowed
        // and whether negotiation-needed reaches the page.
        voice::LinkState state;
        Connection connection = Connection::New;
        // Text of the last applied local and remote descriptions, used to map candidate section
        // indexes to mids and to check section counts.
        std::string local_sdp, remote_sdp;
        // Set once the page adds the microphone, and kept across engine rebuilds so that
        // build_engine links the new engine again.
        bool microphone = false;
        double level = 0;
        gint64 level_at = 0;  // monotonic time of the last measure
        // A Ref whose generation differs from this one belongs to an earlier engine and is ignored
        // by live.
        unsigned generation = 0;  // bumped when the engine is rebuilt
        // Queued description operations. Each receives a `next` it must call once it has finished,
        // or the link's later operations never run.
        std::deque<std::function<void(std::function<void()>)>> ops;
        // Local candidates wait until the page has the description they
        // belong to, as the web platform's candidate events do.
        bool candidates_open = false;
        // Pairs of section index and candidate line (without "a="), held while candidates_open is
        // false.
        std::vector<std::pair<unsigned, std::string>> held;
        // True from the moment run_next starts an operation until it finds the queue empty.
        bool op_running = false;
    };
    // What the engine's callbacks carry: which link, of which build.
    struct Ref {
        GstVoice* self;
        // A weak copy of alive_: expired once the GstVoice is destroyed, so a callback can tell
        // without touching freed memory.
        std::weak_ptr<int> alive;
        std::int64_t id;
        unsigned generation;
    };

    // Null for unknown ids, including links already closed, because close_link and close_all
    // remove them from the map.
    Link* find(std::int64_t id) {
        auto it = links_.find(id);
        return it == links_.end() ? nullptr : it->second.get();
    }
    // The link a callback's reference names, if it still exists and is the
    // same build; null otherwise.
    static Link* live(const Ref& ref) {
        if (ref.alive.expired()) return nullptr;
        Link* l = ref.self->find(ref.id);
        return l && l->generation == ref.generation ? l : nullptr;
    }
    // Runs `task` on the main thread with the link, if it is still live.
    static void on_main(const Ref& ref, std::function<void(GstVoice&, Link&)> task) {
        post([ref, task = std::move(task)] {
            if (Link* l = live(ref)) task(*ref.self, *l);
        });
    }
    // The const_cast only stores the owner pointer, so callbacks can later call non-const members
    // through it.
    Ref ref_of(const Link& l) const { return Ref{const_cast<GstVoice*>(this), alive_, l.id, l.generation}; }

    Result build_engine(Link& l);
    void drop_engine(Link& l);
    Result link_microphone(Link& l);
    // Description work runs one operation at a time per link, in call
    // order, as the web platform's operations chain does.
    void chain(Link& l, std::function<void(std::function<void()> next)> op);
    void run_next(std::int64_t id);
    void do_create_description(std::int64_t id, SdpType type, platform::DescriptionDone done);
    void do_set_local_description(std::int64_t id, platform::DescriptionDone done);
    void do_set_remote_description(std::int64_t id, const Description& d, platform::Done done);
    void set_codec(Link& l, unsigned pt);
    // Levels of remote streams that stopped (a muted side sends nothing)
    // fall back to silence.
    void age_levels();
    static void on_pad_added(GstElement* webrtc, GstPad* pad, gpointer data);
    void tell_connection(Link& l, Connection c);
    void fail_all(const std::string& why);
    gboolean on_bus(GstMessage* m);
    void finish_open(bool ok, const std::string& error);

    // Only its lifetime matters: weak copies of it tell callbacks whether this object still
    // exists. The int itself is never read.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    GstElement* pipeline_ = nullptr;
    GstElement* tee_ = nullptr;
    // A volume element used only for its "mute" property, sitting ahead of the encoder, so muting
    // sends silence to every link at once.
    GstElement* gate_ = nullptr;
    GstElement* mic_level_element_ = nullptr;
    guint bus_watch_ = 0;
    // Non-zero while the open wait is pending.
    guint open_timer_ = 0;
    guint age_timer_ = 0;
    platform::MicrophoneEvents mic_events_;
    // The pending open_microphone callback. Non-empty only while opening, and finish_open or
    // close_all call it exactly once.
    platform::Done opening_;
    // True once opening succeeded. create_link requires it.
    bool mic_live_ = false;
    double mic_level_ = 0;
    bool muted_ = false;
    // Kept here so a remote stream that starts later gets the current deafen setting.
    bool deafened_ = false;
    std::map<std::int64_t, std::unique_ptr<Link>> links_;
    // Ids start at 1 and are never reused, even when build_engine fails after taking one.
    std::int64_t next_id_ = 1;
};

// ---- the microphone --------------------------------------------------------------

void GstVoice::open_microphone(platform::MicrophoneEvents events, platform::Done done) {
    // Only one capture pipeline at a time. A second call fails without touching the open one.
    if (pipeline_) return done(Result::failure("the microphone is already open"));
    GError* err = nullptr;
    // gst_init_check returns early once GStreamer is already initialised, so calling it on each
    // open does no harm.
    if (!gst_init_check(nullptr, nullptr, &err))
        return done(Result::failure("GStreamer cannot start: " + error_text(err, "unknown error")));
    std::string missing;
    GstElement* src = make("pulsesrc", missing);
    GstElement* convert = make("audioconvert", missing);
    GstElement* resample = make("audioresample", missing);
    GstElement* caps = make("capsfilter", missing);
    GstElement* level = make("level", missing);
    GstElement* gate = make("volume", missing);
    GstElement* enc = make("opusenc", missing);
    GstElement* tee = make("tee", missing);
    // The links need webrtcbin: its factory tells whether it is installed
    // without making one.
    if (GstElementFactory* webrtc = gst_element_factory_find("webrtcbin")) gst_object_unref(webrtc);
    else if (missing.empty()) missing = "webrtcbin";
    if (!missing.empty()) {
        // The elements are still floating: ref_sink followed by unref destroys each one that was
        // created.
        for (GstElement* e : {src, convert, resample, caps, level, gate, enc, tee})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return done(Result::failure("the GStreamer element " + missing + " is missing"));
    }
    pipeline_ = gst_pipeline_new("ostrel-voice");
    // The pipeline keeps time by the system's monotonic clock, which the
    // capture and every player follow, each on its own. Left to choose, it
    // would take the capture's clock, which moves in the bursts in which
    // the sound server hands over the microphone's sound: the players,
    // slaved to it, would keep moving their place in their buffers, and
    // play long stretches of silence.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
    gst_object_unref(clock);
    // Mono 48 kHz raw audio ahead of the level meter and the Opus encoder.
    GstCaps* raw = gst_caps_from_string("audio/x-raw,rate=48000,channels=1");
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    g_object_set(src, "client-name", "Ostrel", nullptr);
    // 100 ms intervals give about ten level messages a second on the bus, which on_bus turns into
    // mic_level_ and level events.
    g_object_set(level, "interval", static_cast<guint64>(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
    // The gate starts in the current mute state, so a set_muted call made before opening still
    // takes effect.
    g_object_set(gate, "mute", muted_ ? TRUE : FALSE, nullptr);
    // The encoder is tuned for speech.
    g_object_set(enc, "audio-type", 2048 /* voice */, nullptr);
    // Without this, the tee would fail pushing while no link has asked for a branch yet, which is
    // the case right after opening.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), src, convert, resample, caps, level, gate, enc, tee, nullptr);
    // On a link failure, unreferencing the pipeline also frees the elements already added to it.
    if (!gst_element_link_many(src, convert, resample, caps, level, gate, enc, tee, nullptr)) {
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        return done(Result::failure("the capture could not be assembled"));
    }
    // Borrowed pointers: the pipeline owns these elements and close_all clears the pointers when
    // it drops it.
    tee_ = tee;
    gate_ = gate;
    mic_level_element_ = level;
    mic_events_ = std::move(events);
    opening_ = std::move(done);
    mic_live_ = false;
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // The watch runs on the default main context and lives until close_all removes it by id.
    bus_watch_ = gst_bus_add_watch(
        bus, +[](GstBus*, GstMessage* m, gpointer self) { return static_cast<GstVoice*>(self)->on_bus(m); }, this);
    gst_object_unref(bus);
    // Open once the capture plays (or the first sound level is measured): a
    // microphone that gets nowhere within the wait counts as missing.
    open_timer_ = g_timeout_add(kMicrophoneWaitMs, +[](gpointer self) -> gboolean {
        auto* v = static_cast<GstVoice*>(self);
        v->open_timer_ = 0;
        v->finish_open(false, "the microphone gives no sound");
        return G_SOURCE_REMOVE;
    }, this);
    // If the state change fails at once, the error message is popped straight from the bus, not
    // left for the watch, so the caller gets the real reason.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The error itself is on the bus; read it now.
        std::string why = "the microphone cannot be opened";
        GstBus* b = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
        if (GstMessage* m = gst_bus_pop_filtered(b, GST_MESSAGE_ERROR)) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            why = error_text(e, why.c_str());
            gst_message_unref(m);
        }
        gst_object_unref(b);
        // finish_open(false) closes everything, the pipeline included, and then reports the error.
        finish_open(false, why);
    }
}

// The first outcome wins: PLAYING, a first level, the timer or an error. Later calls find opening_
// empty and return.
void GstVoice::finish_open(bool ok, const std::string& error) {
    if (!opening_) return;
    auto done = std::move(opening_);
    // Set explicitly after the move so the emptiness check above and in close_all is reliable.
    opening_ = nullptr;
    if (open_timer_) g_source_remove(open_timer_);
    open_timer_ = 0;
    if (ok) {
        mic_live_ = true;
        // Started only after a successful open. close_all removes it.
        age_timer_ = g_timeout_add(100, +[](gpointer self) -> gboolean {
            static_cast<GstVoice*>(self)->age_levels();
            return G_SOURCE_CONTINUE;
        }, this);
        return done(Result::success());
    }
    // opening_ was already taken, so close_all does not report "the microphone was closed": the
    // page gets this error instead.
    mic_events_ = {};
    close_all();
    done(Result::failure(error));
}

gboolean GstVoice::on_bus(GstMessage* m) {
    GstObject* src = GST_MESSAGE_SRC(m);
    // The link whose bin is the message's source or one of its ancestors. This scans every link,
    // and a message from the capture elements matches none.
    auto owner = [&]() -> Link* {
        for (auto& [id, l] : links_)
            if (src && (src == GST_OBJECT(l->bin) || gst_object_has_as_ancestor(src, GST_OBJECT(l->bin))))
                return l.get();
        return nullptr;
    };
    switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_ELEMENT: {
            const GstStructure* s = gst_message_get_structure(m);
            if (!s || !gst_structure_has_name(s, "level")) break;
            double value = level_of(s);
            // The capture's meter is recognised by the element itself. Any other level message
            // must come from a link's remote playback branch.
            if (src == GST_OBJECT(mic_level_element_)) {
                mic_level_ = value;
                // A measured level proves the capture delivers sound, so it completes the opening
                // even before the PLAYING state change arrives.
                if (opening_) finish_open(true, "");
                if (mic_events_.level) mic_events_.level(value);
            } else if (Link* l = owner()) {
                l->level = value;
                // The timestamp lets age_levels zero a link whose remote side stopped sending.
                l->level_at = g_get_monotonic_time();
                if (l->events.level) l->events.level(value);
            }
            break;
        }
        // Errors from inside a link's bin fail only that link. Any other error means the capture
        // itself broke.
        case GST_MESSAGE_ERROR: {
            GError* e = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &e, &debug);
            std::string why = error_text(e, "stream error");
            std::fprintf(stderr, "Ostrel: voice: %s (%s)\n", why.c_str(), debug ? debug : "");
            g_free(debug);
            if (Link* l = owner()) {
                // One link broke: the others go on.
                tell_connection(*l, Connection::Failed);
                break;
            }
            if (opening_) {
                finish_open(false, why);
                return G_SOURCE_REMOVE;  // the watch was removed with the pipeline
            }
            // The capture failed after opening: every link is failed and the page is told the
            // microphone ended.
            fail_all(why);
            return G_SOURCE_REMOVE;
        }
        case GST_MESSAGE_LATENCY:
            // An element's latency changed, above all a new player's sink,
            // which reports its branch's (the jitter buffer's 200 ms and
            // more) once it runs. The pipeline measured its latency before
            // that branch existed, and gives a sink that joined later none:
            // measured anew and handed to every sink, it has each player
            // queue the other side's sound about a tenth of a second ahead
            // of the speakers. A sink left without it still plays (it takes
            // its first late sample as its start), but with nothing queued,
            // so that any stall of the program is heard as a silence.
            if (pipeline_) gst_bin_recalculate_latency(GST_BIN(pipeline_));
            break;
        case GST_MESSAGE_STATE_CHANGED:
            // Only the pipeline's own change to PLAYING counts, not that of its children.
            if (opening_ && src == GST_OBJECT(pipeline_)) {
                GstState now;
                gst_message_parse_state_changed(m, nullptr, &now, nullptr);
                if (now == GST_STATE_PLAYING) finish_open(true, "");
            }
            break;
        default: break;
    }
    return G_SOURCE_CONTINUE;
}

// The capture stopped for good: every link fails, and the page is told.
void GstVoice::fail_all(const std::string& why) {
    // close_all destroys the links and clears mic_events_, so the callbacks are copied out first
    // and called after the teardown. Links already Failed are not told a second time.
    auto events = mic_events_;
    std::vector<std::pair<platform::VoiceLinkEvents, bool>> told;
    for (auto& [id, l] : links_) told.emplace_back(l->events, l->connection != Connection::Failed);
    close_all();
    for (auto& [e, tell] : told)
        if (tell && e.connection_state) e.connection_state(voice::connection_name(Connection::Failed));
    if (events.ended) events.ended(why);
}

// Timers and the bus watch go first so none of them fires during the teardown.
void GstVoice::close_all() {
    if (open_timer_) g_source_remove(open_timer_);
    open_timer_ = 0;
    if (age_timer_) g_source_remove(age_timer_);
    age_timer_ = 0;
    if (bus_watch_) g_source_remove(bus_watch_);
    bus_watch_ = 0;
    for (auto& [id, l] : links_) l->state.close();
    if (pipeline_) {
        // The pipeline is stopped before the tee's request pads are released, so no buffer is
        // being pushed through them.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        for (auto& [id, l] : links_) {
            if (l->tee_pad) {
                gst_element_release_request_pad(tee_, l->tee_pad);
                gst_object_unref(l->tee_pad);
            }
        }
        // Dropping the pipeline also drops every link's bin in it.
        gst_object_unref(pipeline_);
    }
    // Destroying the Links means tasks posted earlier no longer find their link.
    links_.clear();
    pipeline_ = tee_ = gate_ = mic_level_element_ = nullptr;
    mic_live_ = false;
    mic_level_ = 0;
    mic_events_ = {};
    // Closing while an open is pending still completes that open, as a failure.
    if (opening_) {
        auto done = std::move(opening_);
        opening_ = nullptr;
        done(Result::failure("the microphone was closed"));
    }
}

// Level messages arrive every 100 ms, so 300 ms without one (three missed intervals) means the
// stream stopped. The level then drops to 0 and the page is told once. Links already at 0 are
// skipped.
void GstVoice::age_levels() {
    const gint64 now = g_get_monotonic_time();
    for (auto& [id, l] : links_) {
        if (l->level <= 0 || now - l->level_at < 300 * 1000) continue;
        l->level = 0;
        if (l->events.level) l->events.level(0);
    }
}

void GstVoice::set_muted(bool muted) {
    muted_ = muted;
    // Without a pipeline only the flag changes, and open_microphone applies it later.
    if (gate_) g_object_set(gate_, "mute", muted ? TRUE : FALSE, nullptr);
}

void GstVoice::set_deafened(bool deafened) {
    deafened_ = deafened;
    // Links without remote audio yet get the setting in on_pad_added, from deafened_.
    for (auto& [id, l] : links_)
        if (l->volume) g_object_set(l->volume, "volume", deafened ? 0.0 : 1.0, nullptr);
}

// ---- links -----------------------------------------------------------------------

Result GstVoice::create_link(const voice::IceUris& ice, platform::VoiceLinkEvents events, std::int64_t& id) {
    // A link needs the tee, so it needs an open, live microphone.
    if (!pipeline_ || !mic_live_) return Result::failure("the microphone is not open");
    auto l = std::make_unique<Link>();
    // The id is taken before the build, so a failed build still uses up a number.
    l->id = next_id_++;
    l->ice = ice;
    l->events = std::move(events);
    // On failure the Link is destroyed here and `id` is left unchanged.
    if (Result r = build_engine(*l); !r) return r;
    id = l->id;
    links_[id] = std::move(l);
    return Result::success();
}

// Builds queue → payloader → webrtcbin in a new bin, with the queue's sink exposed as the bin's
// "sink" ghost pad. The payloader is linked to webrtcbin only in link_microphone.
Result GstVoice::build_engine(Link& l) {
    std::string missing;
    GstElement* queue = make("queue", missing);
    GstElement* pay = make("rtpopuspay", missing);
    GstElement* webrtc = make("webrtcbin", missing);
    if (!missing.empty()) {
        for (GstElement* e : {queue, pay, webrtc})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return Result::failure("the GStreamer element " + missing + " is missing");
    }
    // The generation is bumped before anything registers callbacks, so Refs from the previous
    // build stop matching. The bin name then stays unique in the pipeline: link 3's second build
    // is "link-3-2".
    ++l.generation;
    l.bin = gst_bin_new(("link-" + std::to_string(l.id) + "-" + std::to_string(l.generation)).c_str());
    l.pay = pay;
    l.webrtc = webrtc;
    l.volume = nullptr;
    // A leaky downstream queue drops its oldest buffers beyond 200 ms, so a link that cannot take
    // sound does not block the tee's thread and, with it, the other links.
    g_object_set(queue, "leaky", 2 /* downstream */, "max-size-time", static_cast<guint64>(200 * GST_MSECOND),
                 "max-size-buffers", 0u, "max-size-bytes", 0u, nullptr);
    g_object_set(pay, "pt", kDefaultOpusPt, nullptr);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (l.ice.stun) g_object_set(webrtc, "stun-server", l.ice.stun->c_str(), nullptr);
    for (const auto& turn : l.ice.turn) {
        gboolean added = FALSE;
        // The result of adding each TURN server is not checked.
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
    }
    gst_bin_add_many(GST_BIN(l.bin), queue, pay, webrtc, nullptr);
    gst_element_link(queue, pay);
    GstPad* sink = gst_element_get_static_pad(queue, "sink");
    gst_element_add_pad(l.bin, gst_ghost_pad_new("sink", sink));
    gst_object_unref(sink);

    // Each connection gets its own heap Ref, freed by free_ref when the handler is disconnected
    // with the element.
    auto ref = [&] { return new Ref(ref_of(l)); };
    auto free_ref = +[](gpointer p, GClosure*) { delete static_cast<Ref*>(p); };
    // Runs on an engine thread. The state on the main thread decides whether the page hears about
    // it (for example, not while an operation is in progress).
    g_signal_connect_data(webrtc, "on-negotiation-needed", G_CALLBACK(+[](GstElement*, gpointer p) {
                              on_main(*static_cast<Ref*>(p), [](GstVoice&, Link& l) {
                                  if (l.state.negotiation_needed() && l.events.negotiation_needed)
                                      l.events.negotiation_needed();
                              });
                          }),
                          ref(), free_ref, GConnectFlags(0));
    g_signal_connect_data(webrtc, "on-ice-candidate",
                          G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer p) {
                              // The candidate string is only valid during the callback, so it is
                              // copied before posting.
                              std::string text = candidate ? candidate : "";
                              on_main(*static_cast<Ref*>(p), [mline, text](GstVoice&, Link& l) {
                                  if (text.empty() || l.state.closed() || !l.events.candidate) return;
                                  // The page expects the candidate attribute without its "a="
                                  // prefix.
                                  std::string line = text.rfind("a=", 0) == 0 ? text.substr(2) : text;
                                  // Candidates found before the page has the matching local
                                  // description are held, and set_local_description flushes them.
                                  if (!l.candidates_open) {
                                      l.held.emplace_back(mline, line);
                                      return;
                                  }
                                  // When no mid can be found for the section, its index, written
                                  // as text, stands in as the mid.
                                  auto mid = voice::mid_of_section(l.local_sdp, mline);
                                  l.events.candidate(line, mline, mid ? *mid : std::to_string(mline));
                              });
                          }),
                          ref(), free_ref, GConnectFlags(0));
    g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(+[](GstElement* w, GParamSpec*, gpointer p) {
                              GstWebRTCPeerConnectionState s;
                              // The state is read on the engine thread and the value is posted.
                              // The cast takes Connection to use the engine's numbering.
                              g_object_get(w, "connection-state", &s, nullptr);
                              on_main(*static_cast<Ref*>(p), [s](GstVoice& v, Link& l) {
                                  v.tell_connection(l, static_cast<Connection>(s));
                              });
                          }),
                          ref(), free_ref, GConnectFlags(0));
    g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(on_pad_added), ref(), free_ref, GConnectFlags(0));

    // The bin joins a pipeline that is already playing, so its state is brought up to match at
    // once.
    gst_bin_add(GST_BIN(pipeline_), l.bin);
    gst_element_sync_state_with_parent(l.bin);
    // On a rebuild the microphone flag has survived, so the new engine is fed again and its codec
    // set.
    if (l.microphone) return link_microphone(l);
    return Result::success();
}

// Takes the engine of a link out of the pipeline (its tee branch first).
void GstVoice::drop_engine(Link& l) {
    // Does nothing when no engine is present, so a second drop is harmless.
    if (!l.bin) return;
    GstElement* bin = l.bin;
    GstPad* tee_pad = l.tee_pad;
    // The Link forgets its elements at once, so no later call uses them while the bin is being
    // removed in the background.
    l.bin = l.pay = l.webrtc = l.volume = nullptr;
    l.tee_pad = nullptr;
    l.level = 0;
    // Without a tee branch no buffer flows in, so the bin can be stopped and removed right away.
    if (!tee_pad) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline_), bin);
        return;
    }
    // Unlink once no buffer is passing, then finish on the main thread.
    struct Drop {
        std::weak_ptr<int> alive;
        GstVoice* self;
        GstElement* bin;
        GstPad* tee_pad;
        GstElement* pipeline;
        GstElement* tee;
    };
    // Drop holds its own references to the bin, pad, pipeline and tee, so they outlive the Link
    // and even a close_all that runs before the cleanup.
    auto* d = new Drop{alive_, this, GST_ELEMENT(gst_object_ref(bin)), tee_pad, GST_ELEMENT(gst_object_ref(pipeline_)),
                       GST_ELEMENT(gst_object_ref(tee_))};
    // The idle probe runs once no buffer is passing on the tee pad, on whichever thread that
    // happens. Only the unlink is done there, and the rest is posted to the main thread.
    gst_pad_add_probe(
        tee_pad, GST_PAD_PROBE_TYPE_IDLE,
        +[](GstPad* pad, GstPadProbeInfo*, gpointer p) -> GstPadProbeReturn {
            auto* d = static_cast<Drop*>(p);
            if (GstPad* peer = gst_pad_get_peer(pad)) {
                gst_pad_unlink(pad, peer);
                gst_object_unref(peer);
            }
            post([d] {
                gst_element_set_state(d->bin, GST_STATE_NULL);
                // Each removal is done only if the element is still where it was put, so a
                // teardown that already took it apart is not repeated.
                if (GST_OBJECT_PARENT(d->bin) == GST_OBJECT(d->pipeline)) gst_bin_remove(GST_BIN(d->pipeline), d->bin);
                if (GST_OBJECT_PARENT(d->tee_pad) == GST_OBJECT(d->tee)) gst_element_release_request_pad(d->tee, d->tee_pad);
                gst_object_unref(d->tee_pad);
                gst_object_unref(d->bin);
                gst_object_unref(d->tee);
                gst_object_unref(d->pipeline);
                delete d;
            });
            // The probe is removed after its single use.
            return GST_PAD_PROBE_REMOVE;
        },
        d, nullptr);
}

Result GstVoice::link_microphone(Link& l) {
    // Set before anything can fail, so a later rebuild still tries to link the microphone.
    l.microphone = true;
    // If the engine asked for negotiation while there was nothing to send, the page is told now,
    // from the main loop.
    if (l.state.local_change()) {
        // The engine asked before the microphone came: tell the page now.
        on_main(ref_of(l), [](GstVoice&, Link& l) {
            if (l.events.negotiation_needed) l.events.negotiation_needed();
        });
    }
    // Already fed: adding the microphone again changes nothing further.
    if (l.tee_pad) return Result::success();
    // Linking the payloader to webrtcbin gives webrtcbin a sink pad for the outgoing audio.
    if (!gst_element_link(l.pay, l.webrtc)) return Result::failure("the microphone cannot be linked");
    GstPad* src = gst_element_request_pad_simple(tee_, "src_%u");
    GstPad* sink = gst_element_get_static_pad(l.bin, "sink");
    // On failure the tee pad is released again, so no unused branch remains on the tee.
    GstPadLinkReturn linked = gst_pad_link(src, sink);
    gst_object_unref(sink);
    if (linked != GST_PAD_LINK_OK) {
        gst_element_release_request_pad(tee_, src);
        gst_object_unref(src);
        return Result::failure("the microphone cannot be linked");
    }
    l.tee_pad = src;
    // The codec is set once a transceiver exists, so the first offer already describes Opus.
    set_codec(l, kDefaultOpusPt);
    return Result::success();
}

// Send and receive Opus under payload type `pt` on the audio section: the
// engine then describes it without waiting for the first buffer.
void GstVoice::set_codec(Link& l, unsigned pt) {
    // The payloader and the transceiver's codec preferences must use the same payload type, or the
    // engine describes one number and sends another.
    g_object_set(l.pay, "pt", pt, nullptr);
    GstWebRTCRTPTransceiver* t = nullptr;
    // Transceiver 0 is the link's only audio section. If there is none yet, only the payloader
    // changes.
    g_signal_emit_by_name(l.webrtc, "get-transceiver", 0, &t);
    if (!t) return;
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                        G_TYPE_STRING, "OPUS", "clock-rate", G_TYPE_INT, 48000, "encoding-params",
                                        G_TYPE_STRING, "2", "payload", G_TYPE_INT, static_cast<int>(pt), nullptr);
    g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(t);
}

Result GstVoice::add_microphone(std::int64_t id) {
    Link* l = find(id);
    // Closed or unknown links refuse.
    if (!l || l->state.closed()) return Result::failure("no such link");
    return link_microphone(*l);
}

// Runs on an engine thread for each new pad. Sink pads are ignored, and each source pad gets its
// own playback branch in the link's bin.
void GstVoice::on_pad_added(GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    // The other side's audio: decode, measure, set the volume, play.
    std::string missing;
    GstElement* depay = make("rtpopusdepay", missing);
    GstElement* dec = make("opusdec", missing);
    GstElement* convert = make("audioconvert", missing);
    GstElement* resample = make("audioresample", missing);
    GstElement* level = make("level", missing);
    GstElement* volume = make("volume", missing);
    GstElement* sink = make("pulsesink", missing);
    // The link's bin is found as webrtcbin's parent, with a reference that is released on every
    // path.
    GstElement* bin = GST_ELEMENT(gst_object_get_parent(GST_OBJECT(webrtc)));
    if (!missing.empty() || !bin) {
        // The elements are still floating: ref_sink and unref destroy each one that was created.
        for (GstElement* e : {depay, dec, convert, resample, level, volume, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        if (bin) gst_object_unref(bin);
        std::fprintf(stderr, "Ostrel: voice: cannot play the other side (%s missing)\n", missing.c_str());
        return;
    }
    g_object_set(level, "interval", static_cast<guint64>(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
    // The pipeline is already playing: a sink that waited for a preroll
    // would take the whole pipeline, the capture with it, back to paused.
    g_object_set(sink, "async", FALSE, "client-name", "Ostrel", nullptr);
    gst_bin_add_many(GST_BIN(bin), depay, dec, convert, resample, level, volume, sink, nullptr);
    gst_element_link_many(depay, dec, convert, resample, level, volume, sink, nullptr);
    // The new elements are started to match the playing bin before any data is linked in.
    for (GstElement* e : {depay, dec, convert, resample, level, volume, sink}) gst_element_sync_state_with_parent(e);
    // The new sink plays each sample at its time plus the latency it is
    // given: the pipeline's, measured anew once the branch runs
    // (GST_MESSAGE_LATENCY in on_bus).
    GstPad* in = gst_element_get_static_pad(depay, "sink");
    // The link fails when the pad's caps cannot feed the Opus depayloader.
    GstPadLinkReturn linked = gst_pad_link(pad, in);
    gst_object_unref(in);
    gst_object_unref(bin);
    if (linked != GST_PAD_LINK_OK) {
        std::fprintf(stderr, "Ostrel: voice: the other side's audio is not Opus\n");
        return;
    }
    // The Ref is copied, since the handler's Ref belongs to the signal connection.
    Ref ref = *static_cast<Ref*>(data);
    // An extra reference keeps the volume element alive until the posted task runs, whether or not
    // the link still exists.
    GstElement* vol = GST_ELEMENT(gst_object_ref(volume));
    post([ref, vol] {
        if (Link* l = live(ref)) {
            // The level is reset for the new stream, and the page learns of the remote track.
            l->level = 0;
            l->volume = vol;
            g_object_set(vol, "volume", ref.self->deafened_ ? 0.0 : 1.0, nullptr);
            if (l->events.track) l->events.track();
        }
        gst_object_unref(vol);
    });
}

// Closed links and repeated states are not reported, so the page hears each change once.
void GstVoice::tell_connection(Link& l, Connection c) {
    if (l.state.closed() || c == l.connection) return;
    l.connection = c;
    if (l.events.connection_state) l.events.connection_state(voice::connection_name(c));
}

void GstVoice::close_link(std::int64_t id) {
    auto it = links_.find(id);
    if (it == links_.end()) return;
    // The link leaves the map first, so any task posted for it finds nothing. The Link itself is
    // destroyed when this method returns, after drop_engine has handed its elements to the
    // cleanup.
    std::unique_ptr<Link> l = std::move(it->second);
    links_.erase(it);
    l->state.close();
    drop_engine(*l);
}

// ---- negotiation -----------------------------------------------------------------

namespace {

// What a description promise carries to the main thread.
struct Made {
    std::string error;
    std::string sdp;
};

// The reply's field is named by voice::type_name(type). A reply without such a description becomes
// an error.
Made made_from(GstPromise* p, SdpType type) {
    Made m;
    m.error = reply_error(p);
    if (!m.error.empty()) return m;
    GstWebRTCSessionDescription* desc = nullptr;
    const GstStructure* reply = gst_promise_get_reply(p);
    if (reply) gst_structure_get(reply, voice::type_name(type), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    if (!desc) {
        m.error = "the WebRTC engine made no description";
        return m;
    }
    // The SDP text is copied and the engine's description is freed here, on the engine thread.
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    m.sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(desc);
    return m;
}

}  // namespace

void GstVoice::do_create_description(std::int64_t id, SdpType type, platform::DescriptionDone done) {
    Link* l = find(id);
    if (!l || l->state.closed()) return done(Result::failure("no such link"), {});
    // An answer can only be made when a remote offer has been applied.
    if (type == SdpType::Answer && l->state.signaling() != voice::Signaling::HaveRemoteOffer)
        return done(Result::failure("no offer to answer"), {});
    GstStructure* options = nullptr;
    // A requested ICE restart is used up by the next offer made here. Answers leave it pending.
    if (type == SdpType::Offer && l->state.take_ice_restart())
        options = gst_structure_new("application/x-gst-webrtc-create-offer-options", "ice-restart", G_TYPE_BOOLEAN,
                                    TRUE, nullptr);
    struct Ctx {
        Ref ref;
        SdpType type;
        platform::DescriptionDone done;
    };
    // Ctx is owned by the promise and deleted by its destroy notify, after the change function has
    // run.
    auto* ctx = new Ctx{ref_of(*l), type, std::move(done)};
    GstPromise* p = gst_promise_new_with_change_func(
        +[](GstPromise* p, gpointer data) {
            // Runs on an engine thread once the engine replies.
            auto* c = static_cast<Ctx*>(data);
            Made m = made_from(p, c->type);
            // done is moved out because Ctx is deleted with the promise, which may happen before
            // the posted task runs.
            auto done = std::move(c->done);
            Ref ref = c->ref;
            SdpType type = c->type;
            post([ref, type, m, done] {
                // A link closed or rebuilt meanwhile gets a failure, even if the engine produced a
                // description.
                if (!live(ref)) return done(Result::failure("the link was closed"), {});
                if (!m.error.empty()) return done(Result::failure(m.error), {});
                done(Result::success(), Description{type, m.sdp});
            });
        },
        ctx, +[](gpointer data) { delete static_cast<Ctx*>(data); });
    g_signal_emit_by_name(l->webrtc, type == SdpType::Offer ? "create-offer" : "create-answer", options, p);
    if (options) gst_structure_free(options);
    // Only this function's reference is dropped. The engine keeps the promise until it replies.
    gst_promise_unref(p);
}

namespace {

// Returns null when the text does not parse or has no media section. On success the session
// description owns the SDP message.
GstWebRTCSessionDescription* parse_description(const Description& d) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp) != GST_SDP_OK || !sdp) return nullptr;
    if (gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        return nullptr;
    }
    return gst_webrtc_session_description_new(
        d.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
}

// Applies a description as the local or remote one; `done` on the main
// thread with the engine's verdict.
void apply(GstElement* webrtc, const char* signal, GstWebRTCSessionDescription* desc,
           std::function<void(std::string error)> done) {
    auto* ctx = new std::function<void(std::string)>(std::move(done));
    GstPromise* p = gst_promise_new_with_change_func(
        +[](GstPromise* p, gpointer data) {
            auto* d = static_cast<std::function<void(std::string)>*>(data);
            std::string error = reply_error(p);
            // The callback is moved into the posted task, and Ctx's destroy notify later deletes
            // only the moved-from shell.
            post([f = std::move(*d), error] { f(error); });
        },
        ctx, +[](gpointer data) { delete static_cast<std::function<void(std::string)>*>(data); });
    g_signal_emit_by_name(webrtc, signal, desc, p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
}

}  // namespace

void GstVoice::do_set_local_description(std::int64_t id, platform::DescriptionDone done) {
    Link* l = find(id);
    if (!l || l->state.closed()) return done(Result::failure("no such link"), {});
    SdpType type;
    // The state chooses between offering and answering. Any other plan means the link can no
    // longer take a local description.
    switch (l->state.plan_local()) {
        case voice::LocalPlan::CreateOffer: type = SdpType::Offer; break;
        case voice::LocalPlan::CreateAnswer: type = SdpType::Answer; break;
        default: return done(Result::failure("the link is closed"), {});
    }
    Ref ref = ref_of(*l);
    // Three steps (create, parse, apply), each completing on the main thread. Each step resolves
    // the link again, since it may have been closed or rebuilt in between.
    do_create_description(id, type, [ref, type, done](Result r, const Description& d) {
        if (!r) return done(r, d);
        Link* l = live(ref);
        if (!l) return done(Result::failure("the link was closed"), {});
        GstWebRTCSessionDescription* desc = parse_description(d);
        if (!desc) {
            // The text of the engine's own description is written to stderr when it does not
            // parse, and the page gets a failure.
            std::fprintf(stderr, "Ostrel: voice: unreadable own description:\n%s\n", d.sdp.c_str());
            return done(Result::failure("the engine's own description cannot be read"), {});
        }
        apply(l->webrtc, "set-local-description", desc, [ref, d, done](const std::string& error) {
            Link* l = live(ref);
            if (!l) return done(Result::failure("the link was closed"), {});
            if (!error.empty()) return done(Result::failure(error), {});
            // Recorded only after the engine accepted it, so candidate mids are looked up in the
            // description actually in force.
            l->local_sdp = d.sdp;
            l->state.local_applied(d.type);
            if (l->events.signaling_state) l->events.signaling_state(voice::signaling_name(l->state.signaling()));
            done(Result::success(), d);
        });
    });
}

void GstVoice::do_set_remote_description(std::int64_t id, const Description& d, platform::Done done) {
    Link* l = find(id);
    if (!l || l->state.closed()) return done(Result::failure("no such link"));
    // The state decides whether this description is refused, applied, or applied after rolling
    // back an own offer.
    voice::RemotePlan plan = l->state.plan_remote(d.type);
    if (plan == voice::RemotePlan::Refuse)
        return done(Result::failure(d.type == SdpType::Answer ? "no offer is waiting for an answer"
                                                              : "the link cannot take an offer now"));
    GstWebRTCSessionDescription* desc = parse_description(d);
    // A malformed description fails without changing the state.
    if (!desc) return done(Result::failure("malformed SDP"));
    if (plan == voice::RemotePlan::RollBackThenApply) {
        // The engine cannot roll back its own offer: the link is built
        // again, its microphone with it, and the offer applied to it.
        drop_engine(*l);
        // The state records the rollback before the rebuild. If the rebuild fails, the page gets
        // that error and the parsed description is freed.
        l->state.rolled_back();
        if (Result r = build_engine(*l); !r) {
            gst_webrtc_session_description_free(desc);
            return done(r);
        }
    }
    // When answering with the microphone linked, the remote offer's Opus payload type is used, or
    // 111 when none is found, so both sides use the same number.
    if (d.type == SdpType::Offer && l->tee_pad) set_codec(*l, voice::opus_payload_type(d.sdp).value_or(kDefaultOpusPt));
    // The state is told before the engine gets the description, and told again of the outcome in
    // the callback.
    l->state.remote_started();
    Ref ref = ref_of(*l);
    apply(l->webrtc, "set-remote-description", desc, [ref, d, done](const std::string& error) {
        Link* l = live(ref);
        if (!l) return done(Result::failure("the link was closed"));
        // On failure the state is told first. Negotiation deferred during the operation is
        // announced only after the page has the result.
        if (!error.empty()) {
            l->state.remote_failed();
            done(Result::failure(error));
            if (l->state.take_pending_negotiation() && l->events.negotiation_needed) l->events.negotiation_needed();
            return;
        }
        l->remote_sdp = d.sdp;
        l->state.remote_applied(d.type);
        if (l->events.signaling_state) l->events.signaling_state(voice::signaling_name(l->state.signaling()));
        done(Result::success());
        // After success the page receives done first, then any negotiation-needed that was
        // deferred meanwhile.
        if (l->state.take_pending_negotiation() && l->events.negotiation_needed) l->events.negotiation_needed();
    });
}

void GstVoice::chain(Link& l, std::function<void(std::function<void()> next)> op) {
    l.ops.push_back(std::move(op));
    // If an operation is running, its `next` will reach this one in turn.
    if (!l.op_running) run_next(l.id);
}

void GstVoice::run_next(std::int64_t id) {
    Link* l = find(id);
    // A closed link stops its chain, and its queued operations go with the Link.
    if (!l) return;
    if (l->ops.empty()) {
        l->op_running = false;
        return;
    }
    l->op_running = true;
    auto op = std::move(l->ops.front());
    l->ops.pop_front();
    std::weak_ptr<int> alive = alive_;
    // `next` checks that the owner still exists before continuing. A link closed meanwhile stops
    // the chain through find.
    op([this, alive, id] {
        if (!alive.expired()) run_next(id);
    });
}

void GstVoice::create_description(std::int64_t id, SdpType type, platform::DescriptionDone done) {
    Link* l = find(id);
    if (!l || l->state.closed()) return done(Result::failure("no such link"), {});
    // Queued in call order. done gets the result before the next operation starts.
    chain(*l, [this, id, type, done](std::function<void()> next) {
        do_create_description(id, type, [done, next](Result r, const Description& d) {
            done(r, d);
            next();
        });
    });
}

void GstVoice::set_local_description(std::int64_t id, platform::DescriptionDone done) {
    Link* l = find(id);
    if (!l || l->state.closed()) return done(Result::failure("no such link"), {});
    chain(*l, [this, id, done](std::function<void()> next) {
        // Candidates found from here on are held until the page has the new local description.
        if (Link* l = find(id)) l->candidates_open = false;
        do_set_local_description(id, [this, id, done, next](Result r, const Description& d) {
            done(r, d);
            // After the answer to the page: the candidates found meanwhile.
            std::weak_ptr<int> alive = alive_;
            // Posted so the held candidates reach the page only after its done callback has
            // returned.
            post([this, alive, id] {
                Link* l = alive.expired() ? nullptr : find(id);
                if (!l) return;
                l->candidates_open = true;
                // Moved out and cleared before the loop, so candidates arriving while the loop
                // calls out go through the normal path.
                auto held = std::move(l->held);
                l->held.clear();
                for (auto& [mline, line] : held) {
                    // Without a candidate handler, the rest of the held candidates are dropped.
                    if (!l->events.candidate) break;
                    auto mid = voice::mid_of_section(l->local_sdp, mline);
                    l->events.candidate(line, mline, mid ? *mid : std::to_string(mline));
                }
            });
            // The chain moves on right after the flush is scheduled.
            next();
        });
    });
}

void GstVoice::set_remote_description(std::int64_t id, const Description& d, platform::Done done) {
    Link* l = find(id);
    if (!l || l->state.closed()) return done(Result::failure("no such link"));
    // `d` is copied into the queued operation, since it may run after the caller's description is
    // gone.
    chain(*l, [this, id, d, done](std::function<void()> next) {
        do_set_remote_description(id, d, [done, next](Result r) {
            done(r);
            next();
        });
    });
}

Result GstVoice::add_candidate(std::int64_t id, const voice::Candidate& c) {
    Link* l = find(id);
    if (!l || l->state.closed()) return Result::failure("no such link");
    // An empty candidate marks the end of candidates and succeeds without reaching the engine.
    if (c.candidate.empty()) return Result::success();  // the end of candidates
    if (l->remote_sdp.empty()) return Result::failure("no remote description yet");
    std::optional<unsigned> mline = c.mline;
    // The index wins over the mid. The mid is used only when no index is given.
    if (!mline && c.mid) mline = voice::section_of_mid(l->remote_sdp, *c.mid);
    // Example: with a remote description of one section, index 0 is taken and index 1 refused.
    if (!mline || *mline >= voice::section_count(l->remote_sdp))
        return Result::failure("the candidate names no media section of the link");
    g_signal_emit_by_name(l->webrtc, "add-ice-candidate", *mline, c.candidate.c_str());
    return Result::success();
}

Result GstVoice::restart_ice(std::int64_t id) {
    Link* l = find(id);
    if (!l || l->state.closed()) return Result::failure("no such link");
    // The state decides whether a restart is newly requested. If so, the page is told on the main
    // loop, after this call returns.
    if (l->state.restart_ice() && l->events.negotiation_needed) {
        on_main(ref_of(*l), [](GstVoice&, Link& l) {
            // The link may have closed between the post and the run.
            if (!l.state.closed() && l.events.negotiation_needed) l.events.negotiation_needed();
        });
    }
    return Result::success();
}

// A new voice backend: nothing opens until open_microphone is called.
std::unique_ptr<platform::Voice> make_voice() { return std::make_unique<GstVoice>(); }

}  // namespace ostrel::linux_backend
