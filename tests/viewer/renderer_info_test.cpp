// What the viewer says draws its frames: the renderer's short name, whether it draws in software,
// and the start-up line of the log.
#include <gtest/gtest.h>

#include <string>

#include "viewer/renderer_info.h"

namespace {

TEST(RendererInfo, ShortNamesAndSoftwareRenderers) {
  struct CCase {
    const char* renderer;
    const char* shortName;
    bool software;
  };
  const CCase cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe", true},
      {"softpipe", "softpipe", true},
      {"NVIDIA GeForce RTX 3080/PCIe/SSE2", "NVIDIA GeForce RTX 3080", false},
      {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0)", "AMD Radeon RX 6800 XT",
       false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "Mesa Intel(R) UHD Graphics 620", false},
      {" (no name)", " (no name)", false},
      {"A Graphics Card Maker's Very Long Model Name With Words",
       "A Graphics Card Maker's Very Long Mod...", false},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.renderer);
    const Viewer::CRendererInfo info{c.renderer, "4.5 (Core Profile) Mesa 22.3.6"};
    EXPECT_TRUE(info.isKnown());
    EXPECT_EQ(info.shortName(), c.shortName);
    EXPECT_LE(info.shortName().size(), 40u);
    EXPECT_EQ(info.isSoftware(), c.software);
  }
}

// One line names the renderer and the OpenGL version, and says why a software renderer draws
// only a few frames a second.
TEST(RendererInfo, TheLogLineNamesTheRendererAndTheVersion) {
  const Viewer::CRendererInfo software{"llvmpipe (LLVM 15.0.6, 256 bits)",
                                       "4.5 (Core Profile) Mesa 22.3.6"};
  EXPECT_EQ(software.logLine().rfind(
                "Drawing with llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5 (Core Profile) Mesa "
                "22.3.6: Mesa's software renderer",
                0),
            0u)
      << software.logLine();
  EXPECT_NE(software.logLine().find("a few frames a second"), std::string::npos);
  const Viewer::CRendererInfo card{"NVIDIA GeForce RTX 3080/PCIe/SSE2", "4.6.0 NVIDIA 525.147.05"};
  EXPECT_EQ(card.logLine(),
            "Drawing with NVIDIA GeForce RTX 3080/PCIe/SSE2, OpenGL 4.6.0 NVIDIA "
            "525.147.05");
  EXPECT_FALSE(Viewer::CRendererInfo{}.isKnown());
  EXPECT_FALSE(Viewer::readRendererInfo(nullptr).isKnown());
}

}  // namespace
