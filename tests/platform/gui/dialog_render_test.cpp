// Dialogs drawn for real on the headless device: pixels read back from the back buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_painter.h"
#include "platform/gui/dialog_resource_manager.h"
#include "tests/platform/gfx/device_checks.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kBackground = 0xFF000000u;  // opaque black

class DialogRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d_ = gfx::createDirect3D();
    ASSERT_NE(d3d_, nullptr) << "no OpenGL 4.5 context (SDL_VIDEODRIVER=offscreen?)";
    params_.backBufferWidth = kWidth;
    params_.backBufferHeight = kHeight;
    ASSERT_EQ(d3d_->createDevice(0, gfx::DeviceType::Hal, nullptr,
                                 gfx::CreateFlags::HardwareVertexProcessing, &params_, &device_),
              gfx::Result::Ok);
    resources_.onDeviceCreated(device_);
    resources_.onDeviceReset();

    dialog_.setLocation(10, 10);
    dialog_.addStatic(0, L"Fps = 60.0", 0, 0, 200, 16);
    dialog_.addButton(1, L"Reset", 0, 30, 80, 24);
    dialog_.addCheckBox(2, L"Show bloom map", 0, 70, 150, 20, true);
    dialog_.addSlider(3, 0, 110, 120, 16, 0, 100, 50);
    auto* combo = dialog_.addComboBox(4, 0, 150, 140, 20);
    combo->addItem(L"User camera");
    combo->addItem(L"Camera01");
  }

  void TearDown() override {
    resources_.onDeviceLost();
    resources_.onDeviceDestroyed();
    gfxtest::expectDeviceGone(device_);
    gfx::safeRelease(d3d_);
  }

  // Clears the back buffer, draws the dialog in a scene, reads the pixels (B, G, R, A words).
  bool drawFrame(std::vector<uint32_t>& pixels) {
    device_->beginScene();
    device_->clear(0, nullptr, gfx::ClearFlags::Target, kBackground, 1.0f, 0);
    const bool drawn = dialog_.render(0.016f);
    device_->endScene();
    pixels = readBackBuffer();
    return drawn;
  }

  std::vector<uint32_t> readBackBuffer() {
    std::vector<uint32_t> pixels;
    gfx::Surface* target = nullptr;
    gfx::Surface* copy = nullptr;
    if (gfx::failed(device_->getRenderTarget(0, &target))) return pixels;
    if (gfx::succeeded(device_->createOffscreenPlainSurface(kWidth, kHeight, gfx::Format::A8R8G8B8,
                                                            gfx::Pool::SystemMem, &copy)) &&
        gfx::succeeded(device_->getRenderTargetData(target, copy))) {
      gfx::LockedRect locked{};
      if (gfx::succeeded(copy->lockRect(&locked, nullptr, gfx::Lock::ReadOnly))) {
        pixels.resize(kWidth * kHeight);
        for (int y = 0; y < kHeight; ++y)
          std::memcpy(&pixels[y * kWidth], static_cast<char*>(locked.bits) + y * locked.pitch,
                      kWidth * 4);
        copy->unlockRect();
      }
    }
    gfx::safeRelease(copy);
    gfx::safeRelease(target);
    return pixels;
  }

  // Pixels in a window rectangle that differ from the background.
  static int changedIn(const std::vector<uint32_t>& pixels, int left, int top, int right,
                       int bottom) {
    int changed = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if ((pixels[y * kWidth + x] & 0x00FFFFFFu) != (kBackground & 0x00FFFFFFu)) ++changed;
    return changed;
  }

  gfxtest::DebugMessageWatch debugMessages_;
  gfx::Direct3D* d3d_ = nullptr;
  gfx::Device* device_ = nullptr;
  gfx::PresentParameters params_;
  gui::DialogResourceManager resources_;
  gui::Dialog dialog_{resources_};
};

TEST_F(DialogRenderTest, ControlsShowWhereTheyArePlaced) {
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(drawFrame(pixels));
  ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));
  struct Area {
    const char* what;
    int left, top, right, bottom;  // window pixels: the control's rectangle moved by (10, 10)
    int atLeast;
  };
  const Area areas[] = {
      {"static text", 10, 10, 210, 26, 20},
      {"button", 10, 40, 90, 64, 80 * 24 / 2},  // filled
      {"check box", 10, 80, 160, 100, 100},
      {"slider", 10, 120, 130, 136, 100},
      {"combo box", 10, 160, 150, 180, 140 * 20 / 2},
  };
  for (const Area& a : areas)
    EXPECT_GE(changedIn(pixels, a.left, a.top, a.right, a.bottom), a.atLeast) << a.what;
  // Nothing outside the controls: right of them and below the combo box's closed list.
  EXPECT_EQ(changedIn(pixels, 220, 0, kWidth, kHeight), 0);
  EXPECT_EQ(changedIn(pixels, 0, 185, kWidth, kHeight), 0);
  EXPECT_EQ(changedIn(pixels, 0, 0, kWidth, 9), 0);
}

TEST_F(DialogRenderTest, HiddenControlsAndTheOpenListFollowTheModel) {
  std::vector<uint32_t> pixels;
  dialog_.getButton(1)->setVisible(false);
  // Opening the combo box shows its list below it (two rows of 20 pixels).
  dialog_.handleMessage(sys::MessageId::LButtonDown, 0, sys::makeLParam(20, 170));
  dialog_.handleMessage(sys::MessageId::LButtonUp, 0, sys::makeLParam(20, 170));
  ASSERT_TRUE(drawFrame(pixels));
  EXPECT_EQ(changedIn(pixels, 10, 40, 90, 64), 0) << "hidden button";
  EXPECT_GE(changedIn(pixels, 10, 180, 150, 220), 140 * 40 / 2) << "open list";
}

TEST_F(DialogRenderTest, DeviceStateIsRestoredAfterDrawing) {
  struct Setting {
    gfx::RenderState state;
    uint32_t value;
  };
  const Setting settings[] = {
      {gfx::RenderState::ZEnable, 1},
      {gfx::RenderState::ZWriteEnable, 1},
      {gfx::RenderState::CullMode, static_cast<uint32_t>(gfx::CullMode::Cw)},
      {gfx::RenderState::AlphaBlendEnable, 0},
      {gfx::RenderState::SrcBlend, static_cast<uint32_t>(gfx::Blend::One)},
      {gfx::RenderState::DestBlend, static_cast<uint32_t>(gfx::Blend::Zero)},
      {gfx::RenderState::FogEnable, 1},
      {gfx::RenderState::Lighting, 1},
  };
  for (const Setting& s : settings) device_->setRenderState(s.state, s.value);
  const uint32_t fvf = gfx::Fvf::Xyz | gfx::Fvf::Diffuse;
  device_->setFVF(fvf);
  device_->setTextureStageState(0, gfx::TextureStageState::ColorOp,
                                static_cast<uint32_t>(gfx::TextureOp::SelectArg1));
  device_->setTextureStageState(0, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Diffuse);
  const gfx::Viewport small{5, 6, 50, 40, 0.0f, 1.0f};
  device_->setViewport(&small);

  std::vector<uint32_t> pixels;
  ASSERT_TRUE(drawFrame(pixels));

  for (const Setting& s : settings) {
    uint32_t value = 0;
    device_->getRenderState(s.state, &value);
    EXPECT_EQ(value, s.value) << "render state " << static_cast<int>(s.state);
  }
  uint32_t value = 0;
  device_->getFVF(&value);
  EXPECT_EQ(value, fvf);
  device_->getTextureStageState(0, gfx::TextureStageState::ColorOp, &value);
  EXPECT_EQ(value, static_cast<uint32_t>(gfx::TextureOp::SelectArg1));
  device_->getTextureStageState(0, gfx::TextureStageState::ColorArg1, &value);
  EXPECT_EQ(value, static_cast<uint32_t>(gfx::TextureArg::Diffuse));
  gfx::BaseTexture* texture = reinterpret_cast<gfx::BaseTexture*>(1);
  device_->getTexture(0, &texture);
  EXPECT_EQ(texture, nullptr);
  gfx::Viewport viewport{};
  device_->getViewport(&viewport);
  EXPECT_EQ(viewport.x, 5u);
  EXPECT_EQ(viewport.width, 50u);

  // A vertex declaration, the other way of naming the vertex layout, comes back as well.
  const gfx::VertexElement elements[] = {
      {0, 0, gfx::DeclType::Float3, gfx::DeclMethod::Default, gfx::DeclUsage::Position, 0},
      gfx::declEnd()};
  gfx::VertexDeclaration* declaration = nullptr;
  ASSERT_EQ(device_->createVertexDeclaration(elements, &declaration), gfx::Result::Ok);
  device_->setVertexDeclaration(declaration);
  ASSERT_TRUE(drawFrame(pixels));
  gfx::VertexDeclaration* current = nullptr;
  device_->getVertexDeclaration(&current);
  EXPECT_EQ(current, declaration);
  device_->getFVF(&value);
  EXPECT_EQ(value, 0u);
  gfx::safeRelease(current);
  device_->setVertexDeclaration(nullptr);
  gfx::safeRelease(declaration);
}

TEST_F(DialogRenderTest, GuiSurvivesDeviceLossAndReset) {
  dialog_.getSlider(3)->setValue(80);
  device_->simulateDeviceLoss();
  EXPECT_EQ(device_->testCooperativeLevel(), gfx::Result::DeviceLost);
  resources_.onDeviceLost();
  std::vector<uint32_t> pixels;
  EXPECT_FALSE(dialog_.render(0.016f));  // nothing is drawn while lost

  // The GUI holds nothing that would make the reset refuse.
  EXPECT_EQ(device_->testCooperativeLevel(), gfx::Result::DeviceNotReset);
  resources_.onDeviceDestroyed();
  ASSERT_EQ(device_->reset(params_), gfx::Result::Ok);
  resources_.onDeviceCreated(device_);
  resources_.onDeviceReset();

  ASSERT_TRUE(drawFrame(pixels));
  EXPECT_GE(changedIn(pixels, 10, 40, 90, 64), 80 * 24 / 2);
  EXPECT_EQ(dialog_.getSlider(3)->value(), 80);
  EXPECT_TRUE(dialog_.getCheckBox(2)->isChecked());
}

// The changed pixels' bounding rectangle in window pixels, or an empty one.
sys::Rect changedBounds(const std::vector<uint32_t>& pixels) {
  sys::Rect r{kWidth, kHeight, 0, 0};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if ((pixels[y * kWidth + x] & 0x00FFFFFFu) != (kBackground & 0x00FFFFFFu)) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
      }
  return r.right > r.left ? r : sys::Rect{};
}

sys::Rect moved(sys::Rect r, const gui::Dialog& dialog) {
  return {r.left + dialog.x(), r.top + dialog.y(), r.right + dialog.x(), r.bottom + dialog.y()};
}

// A backing sits behind everything the dialog draws, a margin wider, and nowhere else: what
// the dialog says it covers is what it draws.
TEST_F(DialogRenderTest, TheBackingLiesBehindWhatTheDialogDraws) {
  constexpr uint32_t backing = 0xFF406080u;
  dialog_.setBackingColour(backing);
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(drawFrame(pixels));
  const sys::Rect covered = moved(dialog_.paintedBounds(), dialog_);
  const sys::Rect drawn = changedBounds(pixels);
  // The backing's edges are smoothed: a pixel either way.
  EXPECT_NEAR(drawn.left, covered.left, 1);
  EXPECT_NEAR(drawn.top, covered.top, 1);
  EXPECT_NEAR(drawn.right, covered.right, 1);
  EXPECT_NEAR(drawn.bottom, covered.bottom, 1);
  // Left of the controls, within the margin: the backing's own colour.
  const int x = covered.left + 2, y = (covered.top + covered.bottom) / 2;
  EXPECT_EQ(pixels[y * kWidth + x] & 0x00FFFFFFu, backing & 0x00FFFFFFu);
  EXPECT_EQ(covered.left, dialog_.x() - gui::BackingMargin);

  // Without a backing it covers only the controls and their texts.
  dialog_.setBackingColour(0);
  ASSERT_TRUE(drawFrame(pixels));
  const sys::Rect bare = moved(dialog_.paintedBounds(), dialog_);
  EXPECT_EQ(bare.left, dialog_.x());
  EXPECT_TRUE(bare.left >= covered.left + gui::BackingMargin &&
              bare.right <= covered.right - gui::BackingMargin);
}

// Texts sit left, centred or right in their rectangle; right-aligned text wider than its
// rectangle runs out on the left and ends at its right edge, where a control beside it starts.
TEST_F(DialogRenderTest, StaticTextsSitAsAligned) {
  gui::DialogResourceManager& resources = dialog_.resources();
  struct CCase {
    gui::TextAlignment alignment;
    const wchar_t* text;
  } cases[] = {
      {gui::TextAlignment::Left, L"Ray count"},
      {gui::TextAlignment::Centre, L"Ray count"},
      {gui::TextAlignment::Right, L"Ray count"},
      {gui::TextAlignment::Right, L"Occlusion distance of the rays"},
  };
  for (const CCase& c : cases) {
    gui::Dialog alone(resources);
    alone.setLocation(100, 50);
    gui::Static* label = alone.addStatic(7, c.text, 0, 0, 100, 16);
    label->setAlignment(c.alignment);
    device_->beginScene();
    device_->clear(0, nullptr, gfx::ClearFlags::Target, kBackground, 1.0f, 0);
    ASSERT_TRUE(alone.render(0.016f));
    device_->endScene();
    const sys::Rect drawn = changedBounds(readBackBuffer());
    const sys::Rect covered = moved(alone.paintedBounds(*label), alone);
    SCOPED_TRACE(gui::narrow(c.text));
    // Glyphs stop short of their advance: what is drawn lies within what is covered.
    EXPECT_GE(drawn.left, covered.left);
    EXPECT_LE(drawn.right, covered.right);
    EXPECT_GE(drawn.top, covered.top);
    EXPECT_LE(drawn.bottom, covered.bottom);
    switch (c.alignment) {
      // What is covered reaches a pixel beyond the text's box for smoothing.
      case gui::TextAlignment::Left:
        EXPECT_EQ(covered.left, 99);
        break;
      case gui::TextAlignment::Centre:
        EXPECT_NEAR((covered.left + covered.right) / 2, 150, 1);
        break;
      case gui::TextAlignment::Right:
        EXPECT_EQ(covered.right, 201);
        EXPECT_LE(drawn.right, 201);
        break;
    }
  }
  EXPECT_EQ(gui::Dialog(resources).paintedBounds(), sys::Rect{});
}

TEST(DialogResourceManager, DrawsNothingWithoutADevice) {
  EXPECT_EQ(&gui::Dialog().resources(), &gui::dialogResourceManager());  // the default one

  gui::DialogResourceManager resources;
  gui::Dialog dialog(resources);
  dialog.addButton(1, L"b", 0, 0, 10, 10);
  EXPECT_FALSE(dialog.render(0.0f));
  resources.onDeviceReset();  // reset before any device: still nothing to draw with
  EXPECT_FALSE(resources.isReady());
  EXPECT_FALSE(dialog.render(0.0f));
}

}  // namespace
