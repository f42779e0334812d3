// Which drawing path the web engine gets from the machine's renderer.
#include <gtest/gtest.h>

#include "platform/drawing_path.h"

namespace {

using ostrel::platform::choose_drawing_path;
using ostrel::platform::DrawingPath;

// With no setting, any renderer name holding a software rasterizer, in any case or inside another
// name, and also no OpenGL or an empty name, give the CPU path; all other renderers give the GPU.
TEST(DrawingPath, SoftwareOrNoOpenGlDrawsOnTheCpu) {
  struct Case {
    std::optional<std::string_view> renderer;
    DrawingPath expected;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", DrawingPath::Cpu},
      {"softpipe", DrawingPath::Cpu},
      {"swrast", DrawingPath::Cpu},
      {"kms_swrast", DrawingPath::Cpu},
      {"Software Rasterizer", DrawingPath::Cpu},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", DrawingPath::Cpu},
      {"LLVMPIPE", DrawingPath::Cpu},
      {std::nullopt, DrawingPath::Cpu},
      {"", DrawingPath::Cpu},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", DrawingPath::Gpu},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", DrawingPath::Gpu},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", DrawingPath::Gpu},
      {"virgl (Intel(R) UHD Graphics 620)", DrawingPath::Gpu},
      {"iris", DrawingPath::Gpu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_drawing_path("", c.renderer), c.expected) << (c.renderer ? *c.renderer : "(no OpenGL)");
  }
}

TEST(DrawingPath, TheSettingOverridesTheDetection) {
  // The setting wins over the detection, in either case, even with no OpenGL at all.
  EXPECT_EQ(choose_drawing_path("gpu", "llvmpipe (LLVM 15.0.6, 256 bits)"), DrawingPath::Gpu);
  EXPECT_EQ(choose_drawing_path("GPU", std::nullopt), DrawingPath::Gpu);
  EXPECT_EQ(choose_drawing_path("cpu", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), DrawingPath::Cpu);
  // Anything else leaves the choice to the detection.
  EXPECT_EQ(choose_drawing_path("auto", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), DrawingPath::Gpu);
  // yes is no recognized setting, so llvmpipe still means the CPU; the blank in " cpu" keeps it
  // from matching, so iris gives the GPU.
  EXPECT_EQ(choose_drawing_path("yes", "llvmpipe"), DrawingPath::Cpu);
  EXPECT_EQ(choose_drawing_path(" cpu", "iris"), DrawingPath::Gpu);
}

}  // namespace
