// Watches a desktop for the first pixels of a program's window, for the
// start-up benchmark: polls every 2 ms for a top-level window whose
// _NET_WM_PID is PID, then reads the window's content straight from the X
// server (XGetImage, no child process per capture) until it holds more than
// one colour.
//
//   ostrel-first-pixels PID TIMEOUT_MS
//
// Prints "mapped T" and "painted T" (T: wall-clock milliseconds, fractional)
// and exits 0, or exits 1 on time-out.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

long pid_of(Display* d, Window w, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1 && format == 32) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The viewable window of PID, searched down from the root (a window manager
// puts each client inside a frame).
Window find(Display* d, Window w, long pid, Atom pid_atom, int depth) {
  XWindowAttributes a;
  if (pid_of(d, w, pid_atom) == pid && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
      a.width > 50 && a.height > 50) {
    return w;
  }
  if (depth > 3) return 0;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = n; i-- > 0 && !found;) found = find(d, children[i], pid, pid_atom, depth + 1);
  }
  if (children) XFree(children);
  return found;
}

bool painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0) & 0xffffff;
  bool more = false;
  for (int y = 0; y < a.height && !more; y += 3) {
    for (int x = 0; x < a.width; x += 3) {
      if ((XGetPixel(image, x, y) & 0xffffff) != first) { more = true; break; }
    }
  }
  XDestroyImage(image);
  return more;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PID TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  const long pid = atol(argv[1]);
  const double end = wall_ms() + atof(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  XSetErrorHandler(ignore_errors);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window w = 0;
  while (wall_ms() < end) {
    if (!w) {
      w = find(d, DefaultRootWindow(d), pid, pid_atom, 0);
      if (w) printf("mapped %.1f\n", wall_ms());
    }
    if (w && painted(d, w)) {
      printf("painted %.1f\n", wall_ms());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 1;
}
