#pragma once
// Chooses the web engine's drawing path for this machine (see
// platform/drawing_path.h) and tells the engine. Call on the main thread
// before GTK and the web engine start and before any other thread exists:
// it sets an environment variable that the engine's processes read.
namespace ostrel::linux_backend {

void apply_drawing_path();

}  // namespace ostrel::linux_backend
