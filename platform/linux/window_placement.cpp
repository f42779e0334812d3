#include "platform/linux/window_placement.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/linux/test_hooks.h"
#include "platform/placement.h"

namespace ostrel::linux_backend {

namespace {

// How long the first show waits for the window manager's estimate of the
// frame. It usually comes within a few milliseconds; without it the window
// is fitted again once it is shown.
constexpr std::chrono::milliseconds kFrameWait{500};
// How often the property is read again meanwhile, in case its change
// arrived along with another reply.
constexpr int kFramePollMs = 10;

const char kFrameExtents[] = "_NET_FRAME_EXTENTS";
const char kRequestFrameExtents[] = "_NET_REQUEST_FRAME_EXTENTS";
GdkWindow* x11_window(GtkWindow* window) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  return gw && GDK_IS_X11_WINDOW(gw) ? gw : nullptr;
}

// The window's frame (outer size less client size) as the window manager
// set it in _NET_FRAME_EXTENTS, in logical pixels; nothing until it is set.
std::optional<platform::PixelSize> frame_property(GdkWindow* gw) {
  GdkDisplay* display = gdk_window_get_display(gw);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(
      GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gw),
      gdk_x11_get_xatom_by_name_for_display(display, kFrameExtents), 0, 4, False, XA_CARDINAL, &type,
      &format, &count, &after, &data);
  std::optional<platform::PixelSize> frame;
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
    // left, right, top, bottom, in device pixels (Xlib hands 32-bit
    // items over as longs); a window manager's nonsense is bounded.
    const long* side = reinterpret_cast<const long*>(data);
    const long scale = gdk_window_get_scale_factor(gw);
    const auto logical = [scale](long a, long b) {
      return static_cast<int>((std::clamp(a, 0L, 4096L) + std::clamp(b, 0L, 4096L) + scale - 1) / scale);
    };
    frame = platform::PixelSize{logical(side[0], side[1]), logical(side[2], side[3])};
  }
  if (data) XFree(data);
  return frame;
}

// Waits up to kFrameWait for the window manager's answer to our request.
// Events read meanwhile stay queued for GTK.
std::optional<platform::PixelSize> wait_for_frame(GdkWindow* gw) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + kFrameWait;
  pollfd x{ConnectionNumber(GDK_WINDOW_XDISPLAY(gw)), POLLIN, 0};
  for (;;) {
    if (auto frame = frame_property(gw)) return frame;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    poll(&x, 1, static_cast<int>(std::min<long long>(left, kFramePollMs)));
  }
}

// The monitor a new window opens on: the one with the pointer, as GTK
// centres windows, else the one the window lies on.
GdkMonitor* opening_monitor(GdkWindow* gw) {
  GdkDisplay* display = gdk_window_get_display(gw);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
  }
  return gdk_display_get_monitor_at_window(display, gw);
}

GdkRectangle work_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Sizes the window for `frame` in `area` and, as configured, centres its
// frame there.
void fit(GtkWindow* window, const WindowConfig& config, const GdkRectangle& area, platform::PixelSize frame) {
  const platform::Placement at = platform::first_placement(
      platform::ScreenArea{area.x, area.y, area.x + area.width, area.y + area.height}, platform::kLogicalDpi, frame,
      platform::PixelSize{config.width, config.height}, platform::PixelSize{config.min_width, config.min_height});
  gtk_window_resize(window, at.width - frame.width, at.height - frame.height);
  // With the default gravity this is where the frame's top left corner goes.
  if (config.center) gtk_window_move(window, at.x, at.y);
}

bool contains(const GdkRectangle& outer, const GdkRectangle& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace

WindowPlacement::WindowPlacement(GtkWindow* window, const WindowConfig& config) : window_(window), config_(config) {
  // Until the first show says which monitor: as configured.
  set_smallest(GdkRectangle{0, 0, G_MAXINT / 2, G_MAXINT / 2}, platform::PixelSize{});
  realize_handler_ = g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), this);
}

WindowPlacement::~WindowPlacement() {
  if (realize_handler_) g_signal_handler_disconnect(window_, realize_handler_);
  stop_watching();
  if (configure_handler_) g_signal_handler_disconnect(window_, configure_handler_);
}

void WindowPlacement::set_smallest(const GdkRectangle& area, platform::PixelSize frame) {
  const platform::PixelSize smallest = platform::smallest_client(
      platform::ScreenArea{area.x, area.y, area.x + area.width, area.y + area.height}, platform::kLogicalDpi, frame,
      platform::PixelSize{config_.min_width, config_.min_height});
  if (smallest.width == smallest_.width && smallest.height == smallest_.height) return;
  smallest_ = smallest;
  GdkGeometry hints{};
  hints.min_width = smallest.width;
  hints.min_height = smallest.height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void WindowPlacement::follow_monitor() {
  GdkWindow* gw = x11_window(window_);
  if (!gw) return;
  // The frame to leave room for is the one of the window shown in its
  // normal state, which no property says at every moment: a window manager
  // lets go of a window its program hides and takes its frame away
  // (openbox sets _NET_FRAME_EXTENTS to zero), a maximized window has a
  // thinner frame or none, and the window manager changes the window's
  // frame, its state and its size in an order of its own around a configure
  // event. So a thinner frame never replaces one the window had: counted
  // with it, the smallest size would keep the window, shown again or
  // restored, too tall for a small work area. (A thicker one, from another
  // window manager or theme, is taken at once.)
  if (auto frame = frame_property(gw)) {
    frame_ = platform::PixelSize{std::max(frame_.width, frame->width), std::max(frame_.height, frame->height)};
  }
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw))
    set_smallest(work_area(monitor), frame_);
}

// From the first show on, at each move or resize (a configure event): the
// window moved to another monitor, or the user or the window manager sizes
// it in a work area that changed since (a panel came or went, a monitor
// changed), and the window manager takes the new smallest size in at once.
gboolean WindowPlacement::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowPlacement*>(data)->follow_monitor();
  return FALSE;
}

// The window manager sets _NET_FRAME_EXTENTS on a window not yet shown when
// asked with _NET_REQUEST_FRAME_EXTENTS.
void WindowPlacement::on_realize(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<WindowPlacement*>(data);
  g_signal_handler_disconnect(widget, self->realize_handler_);
  self->realize_handler_ = 0;
  GdkWindow* gw = x11_window(self->window_);
  if (!gw) return;
  GdkScreen* screen = gdk_window_get_screen(gw);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(kRequestFrameExtents))) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = GDK_WINDOW_XID(gw);
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, kRequestFrameExtents);
  request.xclient.format = 32;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(x);
  self->asked_ = true;
}

void WindowPlacement::before_show() {
  if (placed_) return;
  placed_ = true;
  GdkWindow* gw = x11_window(window_);
  if (!gw) return;
  std::optional<platform::PixelSize> frame = asked_ ? wait_for_frame(gw) : frame_property(gw);
  if (test_hooks().enabled) {
    if (frame) {
      g_printerr("ostrel-test: first show with a frame of %d×%d\n", frame->width, frame->height);
    } else {
      g_printerr("ostrel-test: first show without the frame\n");
    }
  }
  frame_ = frame.value_or(platform::PixelSize{});
  const GdkRectangle area = work_area(opening_monitor(gw));
  set_smallest(area, frame_);
  fit(window_, config_, area, frame_);
  configure_handler_ = g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  // Checked again once it is shown in its frame: the estimate may have
  // been wrong or never come, and a window manager that starts later
  // frames the window where it is. Until it is first hidden: after that,
  // where it is and how big are the user's.
  gtk_widget_add_events(GTK_WIDGET(window_), GDK_PROPERTY_CHANGE_MASK);
  for (auto [handler, signal] : {std::pair{&map_handler_, "map-event"}, {&unmap_handler_, "unmap-event"},
                                 {&property_handler_, "property-notify-event"}}) {
    *handler = g_signal_connect(window_, signal, G_CALLBACK(on_shown_or_framed), this);
  }
  hide_handler_ = g_signal_connect(window_, "hide", G_CALLBACK(on_hide), this);
}

void WindowPlacement::stop_watching() {
  for (gulong* handler : {&map_handler_, &unmap_handler_, &property_handler_, &hide_handler_}) {
    if (*handler) g_signal_handler_disconnect(window_, *handler);
    *handler = 0;
  }
}

void WindowPlacement::on_hide(GtkWidget*, gpointer data) { static_cast<WindowPlacement*>(data)->stop_watching(); }

// Shown in its frame (mapped, with _NET_FRAME_EXTENTS set: the window
// manager sets it when it frames the window, also one shown before it
// started, which it unmaps and maps again in its frame): a window that runs
// out of the work area of its monitor is fitted again, once. One that lies
// inside, as placed or as the window manager constrained it, is left as it
// is.
gboolean WindowPlacement::on_shown_or_framed(GtkWidget* widget, GdkEvent* event, gpointer data) {
  auto* self = static_cast<WindowPlacement*>(data);
  if (event->type == GDK_MAP || event->type == GDK_UNMAP) self->mapped_ = event->type == GDK_MAP;
  if (event->type == GDK_PROPERTY_NOTIFY && event->property.atom != gdk_atom_intern_static_string(kFrameExtents))
    return FALSE;
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!self->mapped_ || !frame_property(gw)) return FALSE;
  self->stop_watching();
  GdkRectangle outer{};
  gdk_window_get_frame_extents(gw, &outer);
  const GdkRectangle area = work_area(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw));
  if (contains(area, outer)) return FALSE;
  const platform::PixelSize frame{outer.width - gdk_window_get_width(gw), outer.height - gdk_window_get_height(gw)};
  if (test_hooks().enabled) g_printerr("ostrel-test: fitted again for a frame of %d×%d\n", frame.width, frame.height);
  self->frame_ = frame;
  self->set_smallest(area, frame);
  fit(self->window_, self->config_, area, frame);
  return FALSE;
}

}  // namespace ostrel::linux_backend
