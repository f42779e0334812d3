#pragma once
// How the web engine draws the page. On a machine whose OpenGL is a
// software renderer (or that has none), drawing with the engine's own CPU
// rasteriser starts faster and uses less memory than emulating a GPU; a real
// GPU keeps the GPU path. OSTREL_RENDERING ("cpu" or "gpu") overrides the
// detection.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

enum class DrawingPath { Gpu, Cpu };

inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The path the setting asks for, when it asks for one ("cpu" or "gpu",
// in any case); anything else leaves the choice to the detection.
inline std::optional<DrawingPath> drawing_path_setting(std::string_view setting) {
  const std::string s = lower_ascii(setting);
  if (s == "cpu") return DrawingPath::Cpu;
  if (s == "gpu") return DrawingPath::Gpu;
  return std::nullopt;
}

// `renderer`: the OpenGL renderer string (or driver name) of the machine,
// nothing when it has no usable OpenGL.
inline DrawingPath choose_drawing_path(std::string_view setting, std::optional<std::string_view> renderer) {
  if (auto chosen = drawing_path_setting(setting)) return *chosen;
  if (!renderer || renderer->find_first_not_of(" \t") == std::string_view::npos) return DrawingPath::Cpu;
  const std::string r = lower_ascii(*renderer);
  for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (r.find(software) != std::string::npos) return DrawingPath::Cpu;
  }
  return DrawingPath::Gpu;
}

}  // namespace ostrel::platform
