#pragma once
// Where the window `main` first opens on an X11 desktop: at the size asked
// for where that fits the work area of its monitor together with the window
// manager's frame, else at the largest size that fits, centred
// (platform/placement.h). Window managers that keep a new window on screen
// themselves and those that do not (openbox and many others) give the same
// result. Elsewhere (Wayland) the compositor places and sizes it.
//
// The smallest size the window can be given (its geometry hints, which GTK
// and the window manager both keep to) yields to the work area of the
// monitor the window is on, with the frame: on a screen smaller than it the
// whole window, maximized or not, still fits. It follows the window to
// another monitor, and to a work area that changed, as the window is moved
// or sized. The frame counted is the one the window manager gives the
// window shown in its normal state: not the none it says a hidden window
// has, which it let go, nor the thinner frame of a maximized one.
#include <gtk/gtk.h>

#include "context/app_context.h"
#include "platform/placement.h"

namespace ostrel::linux_backend {

class WindowPlacement {
 public:
  // Gives `window` the configured smallest size until it is first shown
  // and, once it is realized, asks the window manager for the frame it
  // will give it, so that the first show can count the frame in.
  WindowPlacement(GtkWindow* window, const WindowConfig& config);
  ~WindowPlacement();
  WindowPlacement(const WindowPlacement&) = delete;
  WindowPlacement& operator=(const WindowPlacement&) = delete;

  // Called before each show: sizes and places the window before the first
  // one only, so that a size or place the user gave it later stays.
  void before_show();

 private:
  static void on_realize(GtkWidget* widget, gpointer data);
  static gboolean on_shown_or_framed(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_hide(GtkWidget* widget, gpointer data);
  void stop_watching();
  // The smallest size for the work area `area` and the frame `frame`.
  void set_smallest(const GdkRectangle& area, platform::PixelSize frame);
  // The smallest size again for the monitor the window is on now.
  void follow_monitor();
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer data);

  GtkWindow* window_;
  const WindowConfig& config_;
  bool asked_ = false;
  bool placed_ = false;
  bool mapped_ = false;  // as the X server last said
  gulong realize_handler_ = 0;
  gulong map_handler_ = 0;
  gulong unmap_handler_ = 0;
  gulong property_handler_ = 0;
  gulong hide_handler_ = 0;
  platform::PixelSize smallest_{};  // as last given to GTK
  platform::PixelSize frame_{};     // as last known
  gulong configure_handler_ = 0;
};

}  // namespace ostrel::linux_backend
