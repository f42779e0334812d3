#pragma once
// The tray icon: a StatusNotifierItem on the session bus with its menu
// exported through dbusmenu. A host (the panel) shows it; without a host at
// start the item waits and registers when one appears; meanwhile the
// program knows that nobody sees the icon.
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace ostrel::linux_backend {

// ARGB32 in network byte order, as StatusNotifierItem pixmaps carry them.
std::vector<uint8_t> rgba_to_argb32(const RgbaImage& image);

class Tray {
 public:
  virtual ~Tray() = default;
  // True while a panel shows StatusNotifierItem icons: the watcher is on the
  // bus and says that a host is registered with it. Follows the watcher.
  virtual bool host_present() const = 0;
};

// `pixmaps`: the icon in every size offered to the host.
std::unique_ptr<Tray> create_tray(platform::TrayIconSpec spec, std::vector<RgbaImage> pixmaps,
                                  platform::Result& error);

}  // namespace ostrel::linux_backend
