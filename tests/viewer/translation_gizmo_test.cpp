// The translation gizmo's picking, dragging and constant screen size, without a device.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gui/camera_math.h"
#include "platform/system/message.h"
#include "viewer/translation_gizmo.h"

namespace {

using Viewer::CTranslationGizmo;
using TMatrix = CTranslationGizmo::TMatrix;

const unsigned WindowSize = 200;

TMatrix fromGui(const gui::Matrix4& matrix) {
  TMatrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = matrix.m[r][c];
  return out;
}

TMatrix placedAt(float x, float y, float z) {
  gui::Matrix4 world;
  world.m[3][0] = x;
  world.m[3][1] = y;
  world.m[3][2] = z;
  return fromGui(world);
}

std::intptr_t mouseAt(float ndcX, float ndcY) {
  const int x = static_cast<int>(std::lround((ndcX + 1.0f) * 0.5f * WindowSize));
  const int y = static_cast<int>(std::lround((1.0f - ndcY) * 0.5f * WindowSize));
  return (static_cast<std::intptr_t>(y & 0xFFFF) << 16) | (x & 0xFFFF);
}

// A gizmo five units in front of a camera at the origin looking along +z, one unit large in
// gizmo space (scale 0.2 x depth 5), on a square window with a 90 degree field of view: a
// gizmo-space point (x, y, 0) lies at device coordinates (x / 5, y / 5).
class TranslationGizmoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gizmo.setProjection(1.5707964f, 1.0f, fromGui(gui::Matrix4()));
    gizmo.setViewMatrix(fromGui(gui::Matrix4()));
    gizmo.setWorldMatrix(placedAt(0, 0, 5));
    gizmo.setScreenScale(0.2f);
    gizmo.setWindowSize(WindowSize, WindowSize);
    gizmo.updateScaledWorld();
  }
  bool send(sys::MessageId message, float x, float y) {
    return gizmo.msgProc(nullptr, message, 0, mouseAt(x, y));
  }
  float translation(int axis) const { return gizmo.getWorldMatrix().m[3][axis]; }

  CTranslationGizmo gizmo;
};

TEST_F(TranslationGizmoTest, PicksTheHandleUnderThePoint) {
  struct Case {
    float x, y;
    int handle;
  } cases[] = {
      {0.19f, 0.0f, CTranslationGizmo::HandleX},     // the X arrow's tip
      {0.0f, 0.1f, CTranslationGizmo::HandleY},      // half way up the Y arrow
      {0.23f, 0.0f, CTranslationGizmo::HandleNone},  // beyond x = 1.1
      {0.1f, 0.1f, CTranslationGizmo::HandleNone},   // between the arrows
      {-0.05f, 0.0f, CTranslationGizmo::HandleNone},
  };
  for (const Case& c : cases) EXPECT_EQ(gizmo.pick(c.x, c.y), c.handle) << c.x << ", " << c.y;
}

TEST_F(TranslationGizmoTest, APressOnAHandleStartsADragAndAPressBesideIsNotUsed) {
  EXPECT_FALSE(send(sys::MessageId::LButtonDown, 0.5f, 0.5f));
  EXPECT_FALSE(gizmo.isDragging());
  EXPECT_TRUE(send(sys::MessageId::LButtonDown, 0.15f, 0.0f));
  EXPECT_TRUE(gizmo.isDragging());
  EXPECT_EQ(gizmo.getActiveHandle(), CTranslationGizmo::HandleX);
  EXPECT_TRUE(send(sys::MessageId::LButtonUp, 0.15f, 0.0f));
  EXPECT_FALSE(gizmo.isDragging());
}

TEST_F(TranslationGizmoTest, HoveringHighlightsWithoutUsingTheMessage) {
  EXPECT_FALSE(send(sys::MessageId::MouseMove, 0.0f, 0.15f));
  EXPECT_EQ(gizmo.getActiveHandle(), CTranslationGizmo::HandleY);
  EXPECT_FALSE(send(sys::MessageId::MouseMove, 0.6f, 0.6f));
  EXPECT_EQ(gizmo.getActiveHandle(), CTranslationGizmo::HandleNone);
}

TEST_F(TranslationGizmoTest, DraggingAnAxisMovesAlongThatAxisOnly) {
  ASSERT_TRUE(send(sys::MessageId::LButtonDown, 0.1f, 0.0f));
  // The mouse wanders off the axis: only its share along X counts.
  EXPECT_TRUE(send(sys::MessageId::MouseMove, 0.3f, 0.12f));
  EXPECT_NEAR(translation(0), 1.0f, 1e-3f);
  EXPECT_FLOAT_EQ(translation(1), 0.0f);
  EXPECT_FLOAT_EQ(translation(2), 5.0f);
  send(sys::MessageId::LButtonUp, 0.3f, 0.12f);
  EXPECT_FALSE(send(sys::MessageId::MouseMove, 0.5f, 0.5f));
  EXPECT_NEAR(translation(0), 1.0f, 1e-3f);
}

TEST_F(TranslationGizmoTest, DraggingThePlaneBoxMovesInXAndZOnly) {
  // Seen from above at an angle, so that the XZ plane faces the camera.
  const gui::Matrix4 view = gui::lookAtLH({0, 10, -10}, {0, 0, 0}, {0, 1, 0});
  gizmo.setViewMatrix(fromGui(view));
  gizmo.setWorldMatrix(placedAt(0, 0, 0));
  gizmo.setScreenScale(1.0f / std::sqrt(200.0f));
  gizmo.updateScaledWorld();
  // Where the XZ box's centre (1, 0, 1) appears on screen.
  const gui::Vector3 centre = gui::transformPoint({1, 0, 1}, view);
  const float x = centre.x / centre.z, y = centre.y / centre.z;
  ASSERT_EQ(gizmo.pick(x, y), CTranslationGizmo::HandleXZ);
  ASSERT_TRUE(send(sys::MessageId::LButtonDown, x, y));
  EXPECT_TRUE(send(sys::MessageId::MouseMove, x + 0.1f, y + 0.05f));
  EXPECT_NE(translation(0), 0.0f);
  EXPECT_NE(translation(2), 0.0f);
  EXPECT_FLOAT_EQ(translation(1), 0.0f);
}

TEST_F(TranslationGizmoTest, KeepsItsScreenSizeAndVanishesBehindTheCamera) {
  struct Case {
    float z, scale;
  } cases[] = {{5, 1}, {10, 2}, {50, 10}, {-5, 0}};
  for (const Case& c : cases) {
    gizmo.setWorldMatrix(placedAt(0, 0, c.z));
    gizmo.updateScaledWorld();
    EXPECT_NEAR(gizmo.getScaledWorldMatrix().m[0][0], c.scale, 1e-5f) << c.z;
    if (c.z > 0) {
      EXPECT_EQ(gizmo.pick(0.19f, 0.0f), CTranslationGizmo::HandleX) << c.z;
    }
  }
  // Nothing is picked through a gizmo of no size.
  EXPECT_EQ(gizmo.pick(0.0f, 0.0f), CTranslationGizmo::HandleNone);
}

TEST_F(TranslationGizmoTest, AWindowOfNoWidthMapsEveryPointToTheLeftEdge) {
  gizmo.setWindowSize(0, WindowSize);
  // A gizmo placed at the left edge of the view is picked from any x.
  gizmo.setWorldMatrix(placedAt(-5, 0, 5));
  EXPECT_FALSE(gizmo.msgProc(nullptr, sys::MessageId::MouseMove, 0, mouseAt(0.9f, 0.0f)));
  EXPECT_EQ(gizmo.getActiveHandle(), CTranslationGizmo::HandleX);
}

TEST_F(TranslationGizmoTest, AFailedMeshCreationLeavesNoMeshAndDrawsNothing) {
  EXPECT_NE(gizmo.createDeviceObjects(nullptr), gfx::Result::Ok);
  EXPECT_FALSE(gizmo.hasDeviceObjects());
  EXPECT_EQ(gizmo.render(nullptr), gfx::Result::Ok);
  EXPECT_EQ(gizmo.releaseDeviceObjects(), gfx::Result::Ok);
}

}  // namespace
