/*
 * Publishes the tray icon as a StatusNotifierItem on the session bus. create_tray builds an
 * SniTray and runs start(), which builds the dbusmenu tree from the spec, registers the item
 * object, owns a per-process bus name and follows the watcher's name and signals. Whenever the
 * watcher appears or reports a host change, an asynchronous property query refreshes
 * host_present_. Calls from the host become click events, menu activations come back through the
 * id stored on each menu item, and property reads are answered from the spec and the pixmaps.
 */
#include "platform/linux/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ostrel::linux_backend {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Serves as both the dbusmenu server's path and the value of the Menu property, so the host looks
// for the menu where it is served.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Only the first interface in this node is registered in start(). Its properties are answered by
// on_get_property and its methods by on_method.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Each field is checked before it is released, so the destructor also undoes a start() that
// stopped part way.
class SniTray final : public Tray {
 public:
  SniTray(platform::TrayIconSpec spec, std::vector<RgbaImage> pixmaps)
      : spec_(std::move(spec)), pixmaps_(std::move(pixmaps)) {}

  // Cancelling comes first: an ask_host() reply still in flight then finishes with the cancelled
  // error and leaves this object untouched.
  ~SniTray() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (menu_server_) g_object_unref(menu_server_);
    if (root_) g_object_unref(root_);
    if (node_) g_dbus_node_info_unref(node_);
    if (bus_) g_object_unref(bus_);
  }

  // The object is registered before the name is owned and before the watcher is told of it. A host
  // that looks at the name therefore already finds the item's properties and menu.
  platform::Result start() {
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus_) return failure("session bus", err);
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    if (!node_) return failure("introspection", err);

    // The menu, exactly in the order given.
    root_ = dbusmenu_menuitem_new();
    for (const platform::MenuItem& item : spec_.menu) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
      if (!mi) return platform::Result::failure("menu item " + item.id);
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      // The id is owned by the menu item and freed with it; on_item_activated reads it back.
      g_object_set_data_full(G_OBJECT(mi), "ostrel-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      // The root keeps the appended item, so the reference from dbusmenu_menuitem_new is dropped
      // on both paths.
      if (!dbusmenu_menuitem_child_append(root_, mi)) {
        g_object_unref(mi);
        return platform::Result::failure("menu " + item.id);
      }
      g_object_unref(mi);
    }
    menu_server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server_, root_);

    // Static because GDBus keeps using the table after registration. With no set_property handler,
    // every property stays read-only, as the introspection declares.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kItemPath, node_->interfaces[0], &vtable, this,
                                                      nullptr, &err);
    if (!registration_) return failure("tray item", err);
    // Unique per process: for example, pid 4242 gives org.kde.StatusNotifierItem-4242-1.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // With DO_NOT_QUEUE, this connection does not wait in line if another connection holds the
    // name.
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                          nullptr, nullptr, nullptr);
    // Whether a host shows the icon: asked again whenever the watcher says
    // a host came or went (by its own signals or a property change).
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_, kWatcherName, kWatcherName, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          on_host_change, this, nullptr));
    }
    // The first argument of PropertiesChanged is the interface name. Matching it against the
    // watcher's interface skips changes to other interfaces.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcherName,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_host_change, this, nullptr));
    // Register with the host now if there is one, and whenever one appears.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                            on_watcher_gone, this, nullptr);
    return platform::Result::success();
  }

  // Starts false and changes only on a watcher answer or on the watcher leaving, so until the
  // first answer it reports no host.
  bool host_present() const override { return host_present_; }

 private:
  // Takes ownership of err and frees it. A null err gives the generic text, e.g. failure("tray
  // item", nullptr) yields "tray item: error".
  static platform::Result failure(const char* what, GError* err) {
    std::string m = std::string(what) + ": " + (err ? err->message : "error");
    if (err) g_error_free(err);
    return platform::Result::failure(m);
  }

  // Ignores a menu item that has no id, and a spec with no on_menu.
  static void on_item_activated(DbusmenuMenuitem* mi, guint, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "ostrel-id"));
    if (id && self->spec_.on_menu) self->spec_.on_menu(platform::MenuEvent{id});
  }

  // Runs each time the watcher name gets an owner, including at start when the watcher already
  // exists, so a restarted watcher learns of the item again. The registration reply is not looked
  // at.
  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    self->ask_host();
  }

  // Also runs at start when no watcher is on the bus; with no watcher there is no host to query.
  static void on_watcher_gone(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<SniTray*>(data)->host_present_ = false;
  }

  // The signal's contents are ignored; each change only triggers a fresh query of the watcher's
  // property.
  static void on_host_change(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer data) {
    static_cast<SniTray*>(data)->ask_host();
  }

  // Asynchronous, so the main loop is not held up, and NO_AUTO_START keeps the query from starting
  // a watcher service. When queries overlap, the last reply to arrive sets host_present_.
  void ask_host() {
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_,
        [](GObject* bus, GAsyncResult* res, gpointer data) {
          GError* err = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
          if (!reply) {
            // A cancelled call means the tray may already be destroyed, so data must not be
            // touched.
            const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(err);
            // A watcher that cannot answer shows nothing.
            if (!cancelled) static_cast<SniTray*>(data)->host_present_ = false;
            return;
          }
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          // A value that is not a boolean counts as no host.
          static_cast<SniTray*>(data)->host_present_ =
              g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        },
        this);
  }

  void click(platform::MouseButton button) {
    if (!spec_.on_event) return;
    // A host reports the completed click; the press itself never reaches us.
    spec_.on_event({platform::TrayEventKind::Click, button, platform::ButtonState::Up});
  }

  // Scroll gets an empty reply and no event.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Answer first: the handlers may end the process.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string m = method;
    // SecondaryActivate is reported as a middle click and ContextMenu as a right click.
    if (m == "Activate") self->click(platform::MouseButton::Left);
    else if (m == "SecondaryActivate") self->click(platform::MouseButton::Middle);
    else if (m == "ContextMenu") self->click(platform::MouseButton::Right);
  }

  // Builds one (width, height, bytes) entry per offered size, with the bytes converted to ARGB32.
  // Each byte array is a floating variant that the builder takes over.
  GVariant* pixmaps_variant() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const RgbaImage& img : pixmaps_) {
      std::vector<uint8_t> argb = rgba_to_argb32(img);
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(img.width), static_cast<gint32>(img.height), bytes);
    }
    return g_variant_builder_end(&b);
  }

  // An empty a(iiay), used for the pixmap properties that carry no image.
  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->spec_.id.c_str());
    if (p == "Title") return g_variant_new_string(self->spec_.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // Empty names make a host fall back to the pixmap properties.
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (p == "IconPixmap") return self->pixmaps_variant();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    // The tuple holds an icon name, pixmaps, a title and a body; only the title is filled, from
    // the same text as Title.
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->spec_.tooltip.c_str(), "");
    }
    // When true, the host opens the menu on a left click instead of calling Activate.
    if (p == "ItemIsMenu") return g_variant_new_boolean(self->spec_.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  platform::TrayIconSpec spec_;
  std::vector<RgbaImage> pixmaps_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  std::vector<guint> subscriptions_;
  // Created at construction, so the destructor has a cancellable to cancel and unref even when
  // start() never ran.
  GCancellable* cancel_ = g_cancellable_new();
  bool host_present_ = false;
  std::string bus_name_;
};

}  // namespace

// Reorders each 4-byte pixel from R,G,B,A to A,R,G,B; e.g. bytes 10,20,30,255 become 255,10,20,30.
// The output is as long as the input, and the bytes of a trailing incomplete pixel stay zero.
std::vector<uint8_t> rgba_to_argb32(const RgbaImage& image) {
  std::vector<uint8_t> out(image.rgba.size());
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

// If start() fails, the tray is destroyed here and its destructor releases what start() had
// obtained. The caller then gets null, with the reason in error.
std::unique_ptr<Tray> create_tray(platform::TrayIconSpec spec, std::vector<RgbaImage> pixmaps,
                                  platform::Result& error) {
  auto tray = std::make_unique<SniTray>(std::move(spec), std::move(pixmaps));
  if (platform::Result s = tray->start(); !s.ok()) {
    error = s;
    return nullptr;
  }
  return tray;
}

}  // namespace ostrel::linux_backend
