// Stands in for a desktop's file manager on the session bus
// (org.freedesktop.FileManager1): owns its name and prints each call it gets
// as one JSON line ({"call", "uris", "startup_id"}), "ready" first, once the
// name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace {

// All three methods take an array of strings and one string and return nothing, so one handler can
// read them with one format.
constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

// Every method is handled alike; its name goes into the printed line as "call".
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "&s" borrows the startup id from params, and "as" gives an iterator that must be freed after
    // the loop.
    g_variant_get(params, "(as&s)", &uris, &startup);
    nlohmann::json line = {{"call", method}, {"uris", nlohmann::json::array()}, {"startup_id", startup}};
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) line["uris"].push_back(uri);
    g_variant_iter_free(uris);
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    // A null value sends an empty reply, matching methods with no out arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Static so the capture-free lambda below can refer to it and it outlives the registration.
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    // The object is registered when the bus connection comes, "ready" is printed once the name is
    // owned, and losing the name, or never getting it, ends the program with status 1; node is the
    // user data for all three.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, gpointer data) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr,
                                              nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::printf("ready\n"), std::fflush(stdout); },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, node, nullptr);
    // The loop is never quit: the program runs until it is ended from outside.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
