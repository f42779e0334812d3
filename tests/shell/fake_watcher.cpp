// Stands in for a panel's StatusNotifierWatcher on the session bus: owns
// the watcher's name and prints every item that registers, one per line
// ("ready" first, once the name is owned). It says a host (a panel that
// shows the icons) is registered, unless started with --no-host; a line
// "host" or "no-host" on its standard input changes that, with the signal a
// panel's watcher sends.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstring>

namespace {

bool host = true;
GDBusConnection* connection = nullptr;

void set_host(bool present) {
  host = present;
  if (!connection) return;
  g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                nullptr, nullptr);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  std::printf("%s\n", present ? "host" : "no-host");
  std::fflush(stdout);
}

void read_commands(GObject* source, GAsyncResult* res, gpointer) {
  auto* in = G_DATA_INPUT_STREAM(source);
  gchar* line = g_data_input_stream_read_line_finish(in, res, nullptr, nullptr);
  if (!line) return;  // standard input closed: keep running as is
  if (std::strcmp(line, "host") == 0) set_host(true);
  else if (std::strcmp(line, "no-host") == 0) set_host(false);
  g_free(line);
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, read_commands, nullptr);
}

constexpr const char* kXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    std::printf("%s %s\n", service, sender);
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_boolean(host);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-host") == 0) host = false;
  }
  GDataInputStream* in = g_data_input_stream_new(g_unix_input_stream_new(0, FALSE));
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, read_commands, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        connection = bus;
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, node, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
