#include "platform/gui/first_person_camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/system/virtual_key.h"

namespace {

using gui::FirstPersonCamera;
using gui::Vector3;
using sys::MessageId;

void expectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

bool key(FirstPersonCamera& camera, sys::WParam vk, bool down) {
  return camera.handleMessage(down ? MessageId::KeyDown : MessageId::KeyUp, vk, 0);
}

bool mouse(FirstPersonCamera& camera, MessageId id, int x, int y) {
  return camera.handleMessage(id, 0, sys::makeLParam(x, y));
}

// A move with the left button held, as the pump reports it during a drag.
bool drag(FirstPersonCamera& camera, int x, int y) {
  return camera.handleMessage(MessageId::MouseMove, sys::MouseKeyLButton, sys::makeLParam(x, y));
}

// The viewer's set-up: eye at (0, 0, -10) looking at the origin, 1 unit per second.
FirstPersonCamera viewerCamera() {
  FirstPersonCamera camera;
  camera.reset();
  camera.setViewParams({0, 0, -10}, {0, 0, 0});
  camera.setProjParams(1.5707963f, 4.0f / 3.0f, 1.0f, 1000.0f);
  camera.setScalers(0.01f, 1.0f);
  return camera;
}

TEST(FirstPersonCamera, ViewMatrixIsLeftHandedRowVector) {
  FirstPersonCamera camera = viewerCamera();
  // The look-at point lies straight ahead: +Z in view space, translation in row 3.
  expectNear(gui::transformPoint({0, 0, 0}, camera.viewMatrix()), {0, 0, 10});
  expectNear(gui::transformPoint({0, 0, -10}, camera.viewMatrix()), {0, 0, 0});
  expectNear(gui::transformPoint({1, 2, -10}, camera.viewMatrix()), {1, 2, 0});
  EXPECT_FLOAT_EQ(camera.viewMatrix().m[3][2], 10.0f);
  // The inverse (the viewer's user-frustum matrix) puts the camera back in the world.
  expectNear(gui::transformPoint({0, 0, 0}, gui::inverseAffine(camera.viewMatrix())), {0, 0, -10});
}

TEST(FirstPersonCamera, ViewParamsSetTheAnglesFromTheDirection) {
  FirstPersonCamera camera;
  camera.setViewParams({0, 0, 0}, {1, 0, 0});  // looking along +X: a quarter turn right
  EXPECT_NEAR(camera.yaw(), 1.5707963f, 1e-5f);
  EXPECT_NEAR(camera.pitch(), 0.0f, 1e-6f);
  expectNear(gui::transformPoint({5, 0, 0}, camera.viewMatrix()), {0, 0, 5});

  camera.setViewParams({0, 0, 0}, {0, -1, 1});  // looking down at 45 degrees
  EXPECT_NEAR(camera.pitch(), 0.7853982f, 1e-5f);
  expectNear(gui::transformPoint({0, -1, 1}, camera.viewMatrix()), {0, 0, std::sqrt(2.0f)});
}

TEST(FirstPersonCamera, ProjectionMapsNearAndFarToDirect3DDepth) {
  FirstPersonCamera camera = viewerCamera();
  const gui::Matrix4& p = camera.projMatrix();
  const float cases[][2] = {{1.0f, 0.0f}, {1000.0f, 1.0f}};
  for (const auto& c : cases) {
    const float z = c[0];
    const float clipZ = z * p.m[2][2] + p.m[3][2];
    const float clipW = z * p.m[2][3] + p.m[3][3];
    EXPECT_NEAR(clipZ / clipW, c[1], 1e-5f) << "view z " << z;
  }
  // 90 degrees vertically: y = z is the top edge; x scale divides by the aspect.
  EXPECT_NEAR(p.m[1][1], 1.0f, 1e-5f);
  EXPECT_NEAR(p.m[0][0], 0.75f, 1e-5f);
  EXPECT_FLOAT_EQ(camera.fov(), 1.5707963f);
  EXPECT_FLOAT_EQ(camera.farPlane(), 1000.0f);
}

TEST(FirstPersonCamera, MovementKeysMoveAtTheMoveScaler) {
  struct Case {
    sys::WParam key;
    Vector3 moved;  // after two seconds at 1 unit per second, from (0, 0, -10) looking at +Z
  };
  const Case cases[] = {
      {'W', {0, 0, -8}},           {sys::VkUp, {0, 0, -8}},     {'S', {0, 0, -12}},
      {sys::VkDown, {0, 0, -12}},  {'A', {-2, 0, -10}},         {sys::VkLeft, {-2, 0, -10}},
      {'D', {2, 0, -10}},          {sys::VkRight, {2, 0, -10}}, {'E', {0, 2, -10}},
      {sys::VkPrior, {0, 2, -10}}, {'Q', {0, -2, -10}},         {sys::VkNext, {0, -2, -10}},
  };
  for (const Case& c : cases) {
    FirstPersonCamera camera = viewerCamera();
    EXPECT_TRUE(key(camera, c.key, true)) << c.key;
    camera.frameMove(2.0f);
    EXPECT_TRUE(key(camera, c.key, false));
    camera.frameMove(2.0f);  // released: no further motion
    expectNear(camera.eyePt(), c.moved);
    expectNear(gui::transformPoint(c.moved, camera.viewMatrix()), {0, 0, 0});
  }
}

// Bounds hold the eye inside a room: a move stops at the box's face on the axis that leaves it
// and keeps going along the others; the view turns as before.
TEST(FirstPersonCamera, EyeBoundsKeepTheEyeInsideTheBox) {
  struct Case {
    sys::WParam key;
    Vector3 moved;  // after 10 s at 1 unit per second from (0, 0, -10), in -4..4, -1..3, -12..0
  };
  const Case cases[] = {
      {'E', {0, 3, -10}}, {'Q', {0, -1, -10}}, {'W', {0, 0, 0}},
      {'S', {0, 0, -12}}, {'A', {-4, 0, -10}}, {'D', {4, 0, -10}},
  };
  for (const Case& c : cases) {
    FirstPersonCamera camera = viewerCamera();
    camera.setEyeBounds({-4, -1, -12}, {4, 3, 0});
    key(camera, c.key, true);
    camera.frameMove(10.0f);
    expectNear(camera.eyePt(), c.moved);
    expectNear(gui::transformPoint(c.moved, camera.viewMatrix()), {0, 0, 0});
  }
  // A diagonal move into the ceiling slides along it.
  FirstPersonCamera camera = viewerCamera();
  camera.setEyeBounds({-4, -1, -12}, {4, 3, 0});
  key(camera, 'W', true);
  key(camera, 'E', true);
  camera.frameMove(std::sqrt(2.0f) * 5.0f);
  expectNear(camera.eyePt(), {0, 3, -5});
  // A box thinner than nothing holds the eye at its middle on that axis.
  camera.setEyeBounds({-4, 2, -12}, {4, 0, 0});
  key(camera, 'W', false);
  key(camera, 'E', false);
  camera.frameMove(1.0f);
  expectNear(camera.eyePt(), {0, 1, -5});
}

TEST(FirstPersonCamera, DiagonalMoveIsNotFaster) {
  FirstPersonCamera camera = viewerCamera();
  key(camera, 'W', true);
  key(camera, 'D', true);
  camera.frameMove(1.0f);
  EXPECT_NEAR(gui::length(camera.eyePt() - Vector3{0, 0, -10}), 1.0f, 1e-5f);
}

TEST(FirstPersonCamera, ViewerKeysAreLeftAlone) {
  // Escape, F2, P, R, T belong to the viewer; C, U, Space, F3, F5, F6 too.
  const sys::WParam viewerKeys[] = {sys::VkEscape, sys::VkF1 + 1, 'P',          'R',
                                    'T',           'C',           'U',          sys::VkSpace,
                                    sys::VkF1 + 2, sys::VkF1 + 4, sys::VkF1 + 5};
  FirstPersonCamera camera = viewerCamera();
  for (sys::WParam k : viewerKeys) {
    EXPECT_FALSE(key(camera, k, true)) << k;
    camera.frameMove(1.0f);
    EXPECT_FALSE(key(camera, k, false)) << k;
  }
  expectNear(camera.eyePt(), {0, 0, -10});
}

TEST(FirstPersonCamera, DraggingLooksAroundAndPlainMovesDoNot) {
  FirstPersonCamera camera = viewerCamera();
  EXPECT_FALSE(mouse(camera, MessageId::MouseMove, 300, 300));  // no button: nothing
  EXPECT_TRUE(mouse(camera, MessageId::LButtonDown, 100, 100));
  EXPECT_TRUE(drag(camera, 150, 100));
  EXPECT_TRUE(drag(camera, 200, 100));  // 100 pixels right in two steps
  EXPECT_TRUE(mouse(camera, MessageId::LButtonUp, 200, 100));
  EXPECT_FALSE(mouse(camera, MessageId::MouseMove, 400, 400));
  camera.frameMove(0.016f);
  // 100 pixels at 0.01 rad each: one radian to the right, whatever the frame time.
  EXPECT_NEAR(camera.yaw(), 1.0f, 1e-5f);
  EXPECT_NEAR(camera.pitch(), 0.0f, 1e-6f);
  const Vector3 ahead{std::sin(1.0f), 0.0f, std::cos(1.0f)};
  expectNear(gui::transformPoint(Vector3{0, 0, -10} + ahead * 3.0f, camera.viewMatrix()),
             {0, 0, 3});

  // Dragging down looks down, and then W flies along the new direction.
  mouse(camera, MessageId::LButtonDown, 0, 0);
  drag(camera, 0, 50);
  mouse(camera, MessageId::LButtonUp, 0, 50);
  key(camera, 'W', true);
  camera.frameMove(1.0f);
  EXPECT_NEAR(camera.pitch(), 0.5f, 1e-5f);
  expectNear(camera.eyePt(),
             Vector3{0, 0, -10} + Vector3{std::cos(0.5f) * std::sin(1.0f), -std::sin(0.5f),
                                          std::cos(0.5f) * std::cos(1.0f)});
}

TEST(FirstPersonCamera, PitchStopsShortOfStraightUpOrDown) {
  FirstPersonCamera camera = viewerCamera();
  mouse(camera, MessageId::LButtonDown, 0, 0);
  drag(camera, 0, 5000);
  camera.frameMove(0.0f);
  EXPECT_LT(camera.pitch(), 1.5707963f);
  EXPECT_GT(camera.pitch(), 1.5f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(camera.viewMatrix().m[r][c]));
}

TEST(FirstPersonCamera, LostReleasesStopTheMotion) {
  FirstPersonCamera camera = viewerCamera();
  key(camera, 'W', true);
  mouse(camera, MessageId::LButtonDown, 0, 0);
  camera.handleMessage(MessageId::Activate, sys::ActivateInactive, 0);
  drag(camera, 80, 0);     // the button-up went to another window
  camera.frameMove(1.0f);  // and so did the key-up
  expectNear(camera.eyePt(), {0, 0, -10});
  EXPECT_EQ(camera.yaw(), 0.0f);

  // A move with the button up ends a drag whose release was missed.
  mouse(camera, MessageId::LButtonDown, 0, 0);
  EXPECT_FALSE(mouse(camera, MessageId::MouseMove, 80, 0));
  drag(camera, 160, 0);
  camera.frameMove(0.0f);
  EXPECT_EQ(camera.yaw(), 0.0f);
}

TEST(FirstPersonCamera, ResetReturnsToTheLastViewAndStops) {
  FirstPersonCamera camera = viewerCamera();
  key(camera, 'D', true);
  camera.frameMove(3.0f);
  camera.reset();
  camera.frameMove(3.0f);
  expectNear(camera.eyePt(), {0, 0, -10});
  expectNear(camera.lookAtPt(), {0, 0, -9});
}

}  // namespace

namespace {

// Moving while a move key is held or a drag is on; still once they are let go, or lost.
TEST(FirstPersonCamera, SaysWhetherItMoves) {
  FirstPersonCamera camera = viewerCamera();
  EXPECT_FALSE(camera.isMoving());
  key(camera, 'Q', true);
  EXPECT_TRUE(camera.isMoving());
  key(camera, 'Q', false);
  EXPECT_FALSE(camera.isMoving());
  mouse(camera, MessageId::LButtonDown, 10, 10);
  EXPECT_TRUE(camera.isMoving());
  mouse(camera, MessageId::LButtonUp, 10, 10);
  EXPECT_FALSE(camera.isMoving());
  key(camera, sys::VkLeft, true);
  camera.handleMessage(MessageId::Activate, sys::ActivateInactive, 0);
  EXPECT_FALSE(camera.isMoving());
}

}  // namespace
