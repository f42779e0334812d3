#pragma once
// Where the window `main` first opens on an X11 desktop: at the size asked
// for where that fits the work area of its monitor together with the window
// manager's frame, else at the largest size that fits, centred
// (platform/placement.h). Window managers that keep a new window on screen
// themselves and those that do not (openbox and many others) give the same
// result. Elsewhere (Wayland) the compositor places and sizes it.
#include <gtk/gtk.h>

#include "context/app_context.h"

namespace ostrel::linux_backend {

class FirstPlacement {
 public:
  // Once `window` is realized, asks the window manager for the frame it
  // will give it, so that the first show can count the frame in.
  FirstPlacement(GtkWindow* window, const WindowConfig& config);
  ~FirstPlacement();
  FirstPlacement(const FirstPlacement&) = delete;
  FirstPlacement& operator=(const FirstPlacement&) = delete;

  // Called before each show: sizes and places the window before the first
  // one only, so that a size or place the user gave it later stays.
  void before_show();

 private:
  static void on_realize(GtkWidget* widget, gpointer data);
  static gboolean on_shown_or_framed(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_hide(GtkWidget* widget, gpointer data);
  void stop_watching();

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
};

}  // namespace ostrel::linux_backend
