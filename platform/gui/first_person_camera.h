#pragma once
// Stand-in for the sample framework's first-person camera: a free-flying camera steered by
// keys and mouse drags, giving Direct3D view and projection matrices (left-handed, row vectors).
//
// Keys (virtual-key codes from key messages): W / Up forward, S / Down back, A / Left and
// D / Right sideways, E / Page Up up, Q / Page Down down. Dragging with the left mouse button
// looks around. None of them is one of the viewer's own keys (Escape, F2, P, R, T, C, U, Space,
// F3, F5, F6).
#include "platform/gui/camera_math.h"
#include "platform/system/message.h"

namespace gui {

class FirstPersonCamera {
 public:
  FirstPersonCamera();

  // Back to the last view parameters given (or the origin looking along +Z), motion stopped.
  void reset();
  void setViewParams(const Vector3& eye, const Vector3& lookAt);
  void setProjParams(float fovY, float aspect, float zNear, float zFar);
  // Rotation: radians per pixel of mouse drag. Move: units per second while a key is held.
  void setScalers(float rotationScaler, float moveScaler);

  // From now on the keys move the eye no further than this box (a room the camera must not
  // leave through its walls, floor or ceiling); an eye outside it is brought in by the next
  // move.
  void setEyeBounds(const Vector3& min, const Vector3& max);

  // Applies the keys held and the mouse drag gathered since the last call.
  void frameMove(float elapsedSeconds);

  // Window messages (key down/up, mouse button down/up, mouse move). Returns true when the
  // camera used the message; the callers ignore the result as the framework's callers do.
  bool handleMessage(sys::MessageId message, sys::WParam wParam, sys::LParam lParam);
  bool handleMessage(const sys::Message& message) {
    return handleMessage(message.id, message.wparam, message.lparam);
  }

  // A move key is held or a drag is on: the view may change from frame to frame.
  bool isMoving() const;

  const Matrix4& viewMatrix() const { return view_; }
  const Matrix4& projMatrix() const { return proj_; }
  const Vector3& eyePt() const { return eye_; }
  const Vector3& lookAtPt() const { return lookAt_; }
  float yaw() const { return yaw_; }
  float pitch() const { return pitch_; }
  float fov() const { return fov_; }
  float aspect() const { return aspect_; }
  float nearPlane() const { return near_; }
  float farPlane() const { return far_; }

 private:
  enum Motion { Forward, Backward, Left, Right, Up, Down, MotionCount };

  static int motionOfKey(sys::WParam virtualKey);
  void releaseAll();
  void rebuildView();

  Vector3 defaultEye_, defaultLookAt_{0.0f, 0.0f, 1.0f};
  Vector3 eye_, lookAt_{0.0f, 0.0f, 1.0f};
  float yaw_ = 0.0f, pitch_ = 0.0f;
  float fov_ = 0.785398163f, aspect_ = 1.0f, near_ = 1.0f, far_ = 1000.0f;
  float rotationScaler_ = 0.01f, moveScaler_ = 5.0f;
  bool keyDown_[MotionCount] = {};
  bool dragging_ = false;
  bool bounded_ = false;
  Vector3 boundsMin_, boundsMax_;
  int lastMouseX_ = 0, lastMouseY_ = 0;
  float pendingDx_ = 0.0f, pendingDy_ = 0.0f;
  Matrix4 view_, proj_;
};

}  // namespace gui
