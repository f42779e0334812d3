// Stands in for a desktop's notification service on the session bus: owns
// its name, offers the capabilities given with --caps (comma-separated),
// answers each Notify after --delay milliseconds (a busy service), and
// prints every call it gets as one JSON line ("ready" first, once the name
// is owned); a Notify line says how many were unanswered when it came, it
// included ("pending"). Each notification stays until it is replaced or closed.
// A line "invoke ID ACTION" on its standard input acts on a notification as
// a click does: the action is signalled, then the closing.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The same string is the bus name this program owns and the interface of every signal it emits,
// and kPath is both where the object is registered and the path those signals carry.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Set in the bus-acquired callback and null until then, so read_commands ignores an invoke line
// that arrives before the bus is up.
GDBusConnection* connection = nullptr;
// Filled once by main from --caps with empty items dropped, and GetCapabilities returns it in that
// order with any duplicates kept.
std::vector<std::string> caps;
// Ids of notifications not yet closed. A Notify reuses a replaces_id only while it is here, and
// both a close and an invoke erase it, so NotificationClosed goes out at most once until the id is
// opened again.
std::set<guint32> open_ids;
// Starts at 1, so a fresh id is never 0, the value a replaces_id of "no replacement" has in
// on_method.
guint32 next_id = 1;
guint delay_ms = 0;
// Raised when a Notify is logged and lowered just before its reply, so with a long delay three
// calls in a row log pending 1, 2 and 3.
int pending = 0;

// Flushed after each line so that a test reading through a pipe sees it at once, not when the
// buffer fills.
void print(const json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

// A null destination broadcasts the signal, and the synchronous flush writes it to the bus before
// anything this program prints afterwards.
void emit(const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, signal, params, nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

// Handles one standard-input line and then rearms itself. A null line, at end of input or on
// error, stops the reading but not the program. For example, "invoke 4 default" signals
// ActionInvoked(4, "default"), then NotificationClosed only if 4 is open, and prints the invoked
// line either way.
void read_commands(GObject* source, GAsyncResult* res, gpointer) {
    auto* in = G_DATA_INPUT_STREAM(source);
    gchar* line = g_data_input_stream_read_line_finish(in, res, nullptr, nullptr);
    if (!line) return;
    std::istringstream words(line);
    std::string command, action;
    guint32 id = 0;
    // A missing field or a non-numeric id makes the extraction fail and the line is ignored.
    // ActionInvoked is sent even for an id that is not open.
    if (words >> command >> id >> action && command == "invoke" && connection) {
        emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
        // The reason is 2 here and 3 in CloseNotification, so a listener can tell the two closings
        // apart.
        if (open_ids.erase(id)) emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
        print({{"call", "invoked"}, {"id", id}, {"action", action}});
    }
    g_free(line);
    // Rearmed after every line, also after an ignored one.
    g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, read_commands, nullptr);
}

// GDBus checks each call's method and argument signature against this description, which is why
// on_method can unpack params with fixed formats.
constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

// Dispatches by method name. Only Notify reaches the end, since the description admits no other
// method, and it is the only call answered later rather than at once.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        print({{"call", "GetCapabilities"}});
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& c : caps) g_variant_builder_add(&list, "s", c.c_str());
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    }
    // The only call that is not printed.
    if (g_strcmp0(method, "GetServerInformation") == 0)
        return g_dbus_method_invocation_return_value(invocation,
                                                     g_variant_new("(ssss)", "fake", "ostrel", "1", "1.2"));
    if (g_strcmp0(method, "CloseNotification") == 0) {
        guint32 id = 0;
        g_variant_get(params, "(u)", &id);
        print({{"call", "CloseNotification"}, {"id", id}});
        // A repeated close or an unknown id is printed but emits nothing, and the reply is empty
        // in both cases.
        if (open_ids.erase(id)) emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
        return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // "&s" borrows strings that live as long as params. "as" yields a new iterator freed just
    // below, and "@a{sv}" takes a reference to hints that is dropped after the loop.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    json line = {{"call", "Notify"}, {"app_name", app},  {"replaces_id", replaces}, {"app_icon", icon},
                 {"summary", summary}, {"body", body},   {"actions", json::array()}, {"hints", json::object()}};
    // g_variant_iter_loop frees each borrowed string on its next step, so each is copied into the
    // JSON as it is pushed.
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) line["actions"].push_back(action);
    g_variant_iter_free(actions);
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, hints);
    while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
        // A string hint is copied as it is, an image structure is summarized without its pixels,
        // and any other value is logged by its type string, so a boolean hint shows as "b".
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            line["hints"][key] = g_variant_get_string(value, nullptr);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
            gint32 w = 0, h = 0, stride = 0, bits = 0, channels = 0;
            gboolean alpha = FALSE;
            GVariant* data = nullptr;
            g_variant_get(value, "(iiibii@ay)", &w, &h, &stride, &alpha, &bits, &channels, &data);
            // For a 2×2 image with a stride of 8, alpha, 8 bits, 4 channels and 16 bytes of data,
            // this gives [2,2,8,true,8,4,16].
            line["hints"][key] = {w, h, stride, static_cast<bool>(alpha), bits, channels, g_variant_get_size(data)};
            g_variant_unref(data);
        } else {
            line["hints"][key] = g_variant_get_type_string(value);
        }
    }
    g_variant_unref(hints);
    // The replaces_id is kept only if it is non-zero and still open. A replaces_id of 5 after 5
    // was closed gets a new id and advances next_id.
    const guint32 id = replaces && open_ids.count(replaces) ? replaces : next_id++;
    open_ids.insert(id);
    line["id"] = id;
    // Counted after the insert, so a replacement does not raise it.
    line["open"] = open_ids.size();
    line["pending"] = ++pending;
    print(line);
    // Carries the invocation to the timer, which returns the reply and then deletes it.
    struct Answer {
        GDBusMethodInvocation* invocation;
        guint32 id;
    };
    // The lambda captures nothing, so the unary plus turns it into the plain function pointer that
    // g_timeout_add takes.
    g_timeout_add(delay_ms, +[](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        --pending;
        g_dbus_method_invocation_return_value(a->invocation, g_variant_new("(u)", a->id));
        delete a;
        return G_SOURCE_REMOVE;
    }, new Answer{invocation, id});
}

}  // namespace

// Each option reads the argument after it, so an option given last is ignored. "--caps
// body,,actions" yields two capabilities.
int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--delay") == 0) delay_ms = static_cast<guint>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--caps") != 0) continue;
        std::istringstream list(argv[i + 1]);
        for (std::string c; std::getline(list, c, ',');)
            if (!c.empty()) caps.push_back(c);
    }
    // FALSE leaves descriptor 0 open when the stream is finalized.
    GDataInputStream* in = g_data_input_stream_new(g_unix_input_stream_new(0, FALSE));
    g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, read_commands, nullptr);
    // Never freed: it is the user data of the bus callbacks for the whole run.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Static, so it outlives main's frame for register_object, and the capture-less lambdas can
    // name it without capturing it.
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    // The object is registered when the bus is acquired, before the name-acquired callback prints
    // "ready", so a client that sees "ready" finds the object in place. Losing the name, or
    // failing to get it, exits with status 1.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, gpointer data) {
            connection = bus;
            g_dbus_connection_register_object(bus, kPath, static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable,
                                              nullptr, nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::printf("ready\n"), std::fflush(stdout); },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, node, nullptr);
    // Never quit, so the process runs until it is killed or loses the name.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
