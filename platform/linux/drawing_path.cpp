#include "platform/linux/drawing_path.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/drawing_path.h"

namespace ostrel::linux_backend {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

// True when the kernel offers a GPU to draw with: a DRM render node, or
// the device of a driver that brings its own OpenGL.
bool has_gpu_device() {
  glob_t found{};
  const bool render_node = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return render_node || access("/dev/nvidia0", F_OK) == 0;
}

// The OpenGL renderer string of a display without a window (the driver the
// engine's own drawing would get), read through a throw-away context;
// nothing when there is no OpenGL. libEGL is loaded only for this question.
std::optional<std::string> gl_renderer() {
  if (!has_gpu_device()) return std::nullopt;
  void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  std::optional<std::string> renderer;
  auto proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(lib, "eglGetProcAddress"));
  auto get_display = proc ? reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(proc("eglGetPlatformDisplayEXT"))
                          : nullptr;
  auto initialize = proc ? reinterpret_cast<PFNEGLINITIALIZEPROC>(proc("eglInitialize")) : nullptr;
  auto terminate = proc ? reinterpret_cast<PFNEGLTERMINATEPROC>(proc("eglTerminate")) : nullptr;
  auto bind_api = proc ? reinterpret_cast<PFNEGLBINDAPIPROC>(proc("eglBindAPI")) : nullptr;
  auto create = proc ? reinterpret_cast<PFNEGLCREATECONTEXTPROC>(proc("eglCreateContext")) : nullptr;
  auto destroy = proc ? reinterpret_cast<PFNEGLDESTROYCONTEXTPROC>(proc("eglDestroyContext")) : nullptr;
  auto make_current = proc ? reinterpret_cast<PFNEGLMAKECURRENTPROC>(proc("eglMakeCurrent")) : nullptr;
  auto release = proc ? reinterpret_cast<PFNEGLRELEASETHREADPROC>(proc("eglReleaseThread")) : nullptr;
  auto get_string = proc ? reinterpret_cast<const unsigned char* (*)(unsigned)>(proc("glGetString")) : nullptr;
  if (get_display && initialize && terminate && bind_api && create && destroy && make_current && release &&
      get_string) {
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display != EGL_NO_DISPLAY && initialize(display, &major, &minor)) {
      const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
      EGLContext context = EGL_NO_CONTEXT;
      if (bind_api(EGL_OPENGL_ES_API)) context = create(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
      if (context != EGL_NO_CONTEXT) {
        if (make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
          if (const unsigned char* r = get_string(kGlRenderer)) renderer = reinterpret_cast<const char*>(r);
          make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        destroy(display, context);
      }
      terminate(display);
    }
    release();
  }
  // libEGL stays loaded: drivers may leave thread-exit handlers behind.
  return renderer;
}

}  // namespace

void apply_drawing_path() {
  // The engine's own switch, when the user set it, is left as it is.
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  const char* value = std::getenv("OSTREL_RENDERING");
  const std::string setting = value ? value : "";
  std::optional<std::string> renderer;
  if (!platform::drawing_path_setting(setting)) renderer = gl_renderer();
  std::optional<std::string_view> seen;
  if (renderer) seen = *renderer;
  if (platform::choose_drawing_path(setting, seen) == platform::DrawingPath::Cpu) {
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
  }
}

}  // namespace ostrel::linux_backend
