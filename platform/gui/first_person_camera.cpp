#include "platform/gui/first_person_camera.h"

#include <algorithm>
#include <cmath>

#include "platform/system/virtual_key.h"

namespace gui {

namespace {
// Looking straight up or down would make the up vector parallel to the view direction.
constexpr float kMaxPitch = 1.5707963f * 0.99f;
}  // namespace

FirstPersonCamera::FirstPersonCamera() {
  rebuildView();
  setProjParams(fov_, aspect_, near_, far_);
}

void FirstPersonCamera::reset() {
  releaseAll();
  setViewParams(defaultEye_, defaultLookAt_);
}

void FirstPersonCamera::setViewParams(const Vector3& eye, const Vector3& lookAt) {
  defaultEye_ = eye;
  defaultLookAt_ = lookAt;
  eye_ = eye;
  // The angles are read from the direction so that later turns continue from this view.
  const Vector3 ahead = normalize(lookAt - eye);
  if (length(ahead) > 0.0f) {
    yaw_ = std::atan2(ahead.x, ahead.z);
    pitch_ = -std::atan2(ahead.y, std::sqrt(ahead.x * ahead.x + ahead.z * ahead.z));
    if (pitch_ > kMaxPitch) pitch_ = kMaxPitch;
    if (pitch_ < -kMaxPitch) pitch_ = -kMaxPitch;
  } else {
    yaw_ = pitch_ = 0.0f;
  }
  rebuildView();
}

void FirstPersonCamera::setProjParams(float fovY, float aspect, float zNear, float zFar) {
  fov_ = fovY;
  aspect_ = aspect;
  near_ = zNear;
  far_ = zFar;
  proj_ = perspectiveFovLH(fovY, aspect, zNear, zFar);
}

void FirstPersonCamera::setScalers(float rotationScaler, float moveScaler) {
  rotationScaler_ = rotationScaler;
  moveScaler_ = moveScaler;
}

void FirstPersonCamera::setEyeBounds(const Vector3& min, const Vector3& max) {
  bounded_ = true;
  boundsMin_ = min;
  boundsMax_ = max;
}

void FirstPersonCamera::frameMove(float elapsedSeconds) {
  yaw_ += pendingDx_ * rotationScaler_;
  pitch_ += pendingDy_ * rotationScaler_;
  pendingDx_ = pendingDy_ = 0.0f;
  if (pitch_ > kMaxPitch) pitch_ = kMaxPitch;
  if (pitch_ < -kMaxPitch) pitch_ = -kMaxPitch;

  Vector3 local;
  if (keyDown_[Forward]) local.z += 1.0f;
  if (keyDown_[Backward]) local.z -= 1.0f;
  if (keyDown_[Right]) local.x += 1.0f;
  if (keyDown_[Left]) local.x -= 1.0f;
  if (keyDown_[Up]) local.y += 1.0f;
  if (keyDown_[Down]) local.y -= 1.0f;
  // Diagonal moves are as fast as straight ones.
  local = normalize(local) * (moveScaler_ * elapsedSeconds);

  // The camera flies: forward follows the pitch as well as the heading.
  const Matrix4 rotation = rotationYawPitchRoll(yaw_, pitch_, 0.0f);
  eye_ = eye_ + transformDirection(local, rotation);
  if (bounded_) {
    // A box narrower than nothing on an axis holds the eye at its middle there.
    const auto clamp = [](float value, float low, float high) {
      return low <= high ? std::clamp(value, low, high) : 0.5f * (low + high);
    };
    eye_ = {clamp(eye_.x, boundsMin_.x, boundsMax_.x), clamp(eye_.y, boundsMin_.y, boundsMax_.y),
            clamp(eye_.z, boundsMin_.z, boundsMax_.z)};
  }
  rebuildView();
}

bool FirstPersonCamera::isMoving() const {
  for (bool down : keyDown_)
    if (down) return true;
  return dragging_;
}

void FirstPersonCamera::rebuildView() {
  const Matrix4 rotation = rotationYawPitchRoll(yaw_, pitch_, 0.0f);
  const Vector3 up = transformDirection({0.0f, 1.0f, 0.0f}, rotation);
  const Vector3 ahead = transformDirection({0.0f, 0.0f, 1.0f}, rotation);
  lookAt_ = eye_ + ahead;
  view_ = lookAtLH(eye_, lookAt_, up);
}

int FirstPersonCamera::motionOfKey(sys::WParam virtualKey) {
  switch (virtualKey) {
    case 'W':
    case sys::VkUp:
      return Forward;
    case 'S':
    case sys::VkDown:
      return Backward;
    case 'A':
    case sys::VkLeft:
      return Left;
    case 'D':
    case sys::VkRight:
      return Right;
    case 'E':
    case sys::VkPrior:
      return Up;
    case 'Q':
    case sys::VkNext:
      return Down;
    default:
      return -1;
  }
}

void FirstPersonCamera::releaseAll() {
  for (bool& down : keyDown_) down = false;
  dragging_ = false;
  pendingDx_ = pendingDy_ = 0.0f;
}

bool FirstPersonCamera::handleMessage(sys::MessageId message, sys::WParam wParam,
                                      sys::LParam lParam) {
  using sys::MessageId;
  switch (message) {
    case MessageId::KeyDown:
    case MessageId::KeyUp: {
      const int motion = motionOfKey(wParam);
      if (motion < 0) return false;
      keyDown_[motion] = message == MessageId::KeyDown;
      return true;
    }
    case MessageId::LButtonDown:
      dragging_ = true;
      lastMouseX_ = sys::xFromLParam(lParam);
      lastMouseY_ = sys::yFromLParam(lParam);
      return true;
    case MessageId::LButtonUp:
      if (!dragging_) return false;
      dragging_ = false;
      return true;
    case MessageId::MouseMove: {
      // Without the left button the drag is over, even if its release went to another window.
      if (dragging_ && !(wParam & sys::MouseKeyLButton)) dragging_ = false;
      if (!dragging_) return false;
      const int x = sys::xFromLParam(lParam), y = sys::yFromLParam(lParam);
      pendingDx_ += static_cast<float>(x - lastMouseX_);
      pendingDy_ += static_cast<float>(y - lastMouseY_);
      lastMouseX_ = x;
      lastMouseY_ = y;
      return true;
    }
    case MessageId::Activate:
      // Once the window is in the background its key-up and button-up messages go elsewhere:
      // without this the camera would keep flying.
      if (sys::loWord(wParam) == sys::ActivateInactive) releaseAll();
      return false;
    default:
      return false;
  }
}

}  // namespace gui
