#include "engine/transformable.h"

#include <algorithm>
#include <string_view>

#include "util/stream/held_reader.h"
#include "util/stream/stream.h"

namespace Engine {

CTransformable::CAnimTransform::CAnimTransform(CTransformable& transformable)
    : target(transformable) {
  Scale.Value = Util::CVector(1.0f, 1.0f, 1.0f);
  Pos.Value = transformable.getMatrix().getTrans();
}

void CTransformable::CAnimTransform::applyValues() {
  const Util::CMatrix3 rotation(Rot.Value);
  const Util::CMatrix3 scaleAxes(ScaleQuat.Value);
  Util::CMatrix3 scale;
  scale.setScale(Scale.Value);
  // Scale stretches along the axes of ScaleQuat; the result is then turned by Rot.
  const Util::CMatrix3 rotScale = rotation * scaleAxes * scale * scaleAxes.inverted();
  target.setLocalMatrix(Util::CMatrix34(rotScale, Pos.Value));
}

CTransformable::CTransformable() = default;

CTransformable::~CTransformable() {
  if (listeners.empty()) return;
  for (ITransformableListener* listener : std::vector<ITransformableListener*>(listeners.get()))
    listener->onDestroyed(this);
}

CTransformable* CTransformable::fromStreamable(Util::IStreamable* streamable) {
  return dynamic_cast<CTransformable*>(streamable);
}

void CTransformable::setLocalMatrix(const Util::CMatrix34& newMatrix) {
  matrix = newMatrix;
  if (inverse) inverse->dirty = true;
  if (listeners.empty()) return;
  // A listener may add or remove listeners while it is told.
  const std::vector<ITransformableListener*> told(listeners.get());
  for (ITransformableListener* listener : told) listener->onPlacementChanged(this);
}

void CTransformable::setAnimated(bool animated) {
  if (animated && !animable)
    animable = createAnimable();
  else if (!animated && animable)
    animable.reset();
}

std::unique_ptr<Anim::IAnimable> CTransformable::createAnimable() {
  return std::make_unique<CAnimTransform>(*this);
}

const Util::CMatrix34& CTransformable::getInverseMatrix() {
  if (!inverse) inverse = std::make_unique<CInverse>();
  if (inverse->dirty) {
    inverse->matrix = matrix.inverted();
    inverse->dirty = false;
  }
  return inverse->matrix;
}

void CTransformable::refreshAABBox() {
  boxDirty = false;
  computeAABBox(worldBox);
}

void CTransformable::addListener(ITransformableListener* listener) {
  listeners.make().push_back(listener);
}

void CTransformable::removeListener(ITransformableListener* listener) {
  if (listeners.empty()) return;
  std::vector<ITransformableListener*>& list = listeners.make();
  auto found = std::find(list.begin(), list.end(), listener);
  if (found != list.end()) list.erase(found);
}

void CTransformable::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("xfrm"));
  stream.serial(matrix);
  if (stream.isReading() && inverse) inverse->dirty = true;
  stream.serial(name);
}

// The matrix is read in place: one read aside and copied would be read back before its stores
// are done.
bool CTransformable::readHeld(Util::CHeldReader& in) {
  // The tag and the matrix at once, then the name.
  const uint8_t* head = nullptr;
  std::string_view storedName;
  if (!in.view<sizeof(uint32_t) + Util::StoredMatrixBytes>(head) || !in.readText(storedName))
    return false;
  Util::storedMatrix(head + sizeof(uint32_t), matrix);
  if (inverse) inverse->dirty = true;
  // Appended to the emptied text: a fresh instance's name is empty, and an append into room
  // the text has costs less than a general assign.
  name.clear();
  name.append(storedName);
  return true;
}

}  // namespace Engine
