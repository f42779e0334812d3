#pragma once
// Everything the shell is built with. Built once, then only read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/embedded.h"

namespace ostrel {

struct RgbaImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Ostrel";
  std::string url = "index.html";
  int width = 1200;
  int height = 800;
  int min_width = 380;
  int min_height = 520;
  bool center = true;
  bool visible = false;
  bool drag_drop_by_web_view = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public-key file
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string server_url;
  WindowConfig window;
  std::string csp;  // without the script hashes, added per page
  UpdaterConfig updater;
};

struct AppContext {
  Config config;
  const EmbeddedTable* files = nullptr;
  std::optional<RgbaImage> default_icon;
  std::span<const uint8_t> icon_file;  // the whole .ico, every size
  PackageInfo package;
  std::span<const PageScript> page_scripts;
};

// Builds the context from the compiled-in configuration and the table.
// `icon_metric_*` are the desktop's large-icon size (0 or less: 32).
AppContext build_app_context(const EmbeddedTable& table, std::span<const PageScript> scripts,
                             int icon_metric_width, int icon_metric_height);

// The compiled-in .ico file.
std::span<const uint8_t> embedded_icon_file();

}  // namespace ostrel
