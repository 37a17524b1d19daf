/*
 * Computes the start position and speed of one new particle for six emitter kinds, and looks after
 * the speed source and per-element arrays those laws read. Element creation, removal and resizing
 * go first to the plain emitter, then to the speed maker, then to the kind's own arrays, which
 * keeps one element index usable in all of them. emit combines a drawn or fixed direction with
 * speedFor(index) and hands both results back through its reference parameters. The serial methods
 * nest the same way: emitter, speed, then the values of the kind.
 */
#include "fxlib/ps_emitter_kinds.h"

#include "fxlib/ps_located.h"
#include "util/base/class_registry.h"
#include "util/base/random.h"

namespace FXLIB {

// ---------------------------------------------------------------- modulated speed

void CPSModulatedEmitter::setEmitSpeed(float speed) {
  // speedFor prefers a maker over the constant, so the maker has to go or the new constant would
  // have no effect.
  speedMaker.reset();
  emitSpeed = speed;
}

// Takes ownership of the scheme; null drops the current maker and brings back the constant
// emitSpeed.
void CPSModulatedEmitter::setEmitSpeedScheme(CPSAttribMaker<float>* scheme) {
  speedMaker.reset(scheme);
  CPSLocated* located = getModulatedEmitterOwner();
  // A maker with memory holds values per element, so it is sized at once for the elements that
  // already exist. Without an owner there is nothing to size against yet.
  if (scheme && scheme->hasMemory() && located)
    scheme->resize(located->getMaxSize(), located->getSize());
}

float CPSModulatedEmitter::speedFor(uint32_t index) {
  return speedMaker ? speedMaker->get(getModulatedEmitterOwner(), index) : emitSpeed;
}

void CPSModulatedEmitter::serialModulated(Util::IMStream& stream) {
  // The flag written first tells the reader which of two forms follows: the constant speed or an
  // owned maker. With a maker the constant is not in the record, and reading leaves emitSpeed as
  // it was.
  bool hasMaker = speedMaker != nullptr;
  stream.serial(hasMaker);
  if (!hasMaker) {
    if (stream.isReading()) speedMaker.reset();
    stream.serial(emitSpeed);
    return;
  }
  CPSAttribMaker<float>* maker = speedMaker.get();
  if (stream.isReading()) {
    // The old maker is destroyed before reading, and the raw pointer is cleared with it so that it
    // does not dangle. The pointer filled by the stream is then handed to speedMaker.
    speedMaker.reset();
    maker = nullptr;
  }
  stream.serialOwnedPtr(maker);
  if (stream.isReading()) speedMaker.reset(maker);
}

void CPSModulatedEmitter::newSpeedElement(const CPSEmitterInfo& info) {
  // Makers without memory keep nothing per element, so creation, removal and resizing pass them
  // by.
  if (speedMaker && speedMaker->hasMemory()) speedMaker->newElement(info);
}

void CPSModulatedEmitter::deleteSpeedElement(uint32_t index) {
  if (speedMaker && speedMaker->hasMemory()) speedMaker->deleteElement(index);
}

void CPSModulatedEmitter::resizeSpeed(uint32_t capacity, uint32_t size) {
  if (speedMaker && speedMaker->hasMemory()) speedMaker->resize(capacity, size);
}

void CPSModulatedEmitterBase::onElementCreated(const CPSEmitterInfo& info) {
  CPSEmitter::onElementCreated(info);
  newSpeedElement(info);
  newKindElement();
}

void CPSModulatedEmitterBase::onElementRemoved(uint32_t index, float timeToStepEnd) {
  // The base runs first, while the data of index is still in place: a particle emitted during that
  // call still gets this element's own speed, radius or basis. Removing the data earlier would
  // make it read another element's values.
  CPSEmitter::onElementRemoved(index, timeToStepEnd);
  deleteSpeedElement(index);
  deleteKindElement(index);
}

void CPSModulatedEmitterBase::onElementRemoved(uint32_t index) {
  CPSEmitter::onElementRemoved(index);
  deleteSpeedElement(index);
  deleteKindElement(index);
}

void CPSModulatedEmitterBase::onResize(uint32_t capacity) {
  CPSEmitter::onResize(capacity);
  // Before an owner is set, the maker is sized for zero live elements.
  resizeSpeed(capacity, owner ? owner->getSize() : 0);
  resizeKind(capacity);
}

void CPSModulatedEmitterBase::serialEmitterAndSpeed(Util::IMStream& stream) {
  // The version leads the record and the kind's own values follow after this call. Reading and
  // writing share this path, so changing the order breaks streams already written.
  stream.serialVersion(KindStreamVersion);
  CPSEmitter::serial(stream);
  serialModulated(stream);
}

// ---------------------------------------------------------------- laws

namespace {

// Three draws r1, r2, r3 make the vector (r3, r2, r1).
template <class TDraw>
Util::CVector drawVector(TDraw draw) {
  // Separate initialisers run from left to right, which fixes the order of the draws. Calls placed
  // directly in the constructor's argument list would have no fixed order.
  const float r1 = draw(), r2 = draw(), r3 = draw();
  return Util::CVector(r3, r2, r1);
}

// A draw of 0 gives -1 and a draw of 32767 gives 1, so both ends can occur.
float drawSigned() { return float(Util::rand15()) * 2.0f / 32767.0f - 1.0f; }
// Works in steps of 0.002: remainder 0 gives -1, 500 gives 0 and 999 gives 0.998, so 1 itself does
// not occur.
float drawOmni() { return float(Util::rand15() % 1000 - 500) / 500.0f; }

}  // namespace

void CPSEmitterOmni::serial(Util::IMStream& stream) { serialEmitterAndSpeed(stream); }

void CPSEmitterOmni::emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
                          Util::CVector& speed) {
  // Scaling the vector to unit length first leaves only its direction random; the magnitude comes
  // from speedFor.
  speed = speedFor(index) * drawVector(drawOmni).normed();
  pos = source;
}

void CPSEmitterDirectionnal::serial(Util::IMStream& stream) {
  serialEmitterAndSpeed(stream);
  stream.serial(direction);
}

void CPSEmitterDirectionnal::emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
                                  Util::CVector& speed) {
  // The direction is not normalised here, so its length scales the speed: speed 3 with direction
  // (0, 0, 2) gives (0, 0, 6).
  speed = speedFor(index) * direction;
  pos = source;
}

void CPSRadialEmitter::serial(Util::IMStream& stream) {
  // This version belongs to the outer record; the directional record that follows starts with its
  // own.
  stream.serialVersion(KindStreamVersion);
  CPSEmitterDirectionnal::serial(stream);
}

void CPSRadialEmitter::emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
                            Util::CVector& speed) {
  Util::CVector v = drawVector(drawSigned);
  // Removes the part of v along direction, which leaves a vector in the plane across it. This
  // holds for a unit direction: with (0, 0, 1), v = (0.3, 0.4, 0.7) becomes (0.3, 0.4, 0) and
  // normalises to (0.6, 0.8, 0).
  v -= dotProduct(v, direction) * direction;
  speed = speedFor(index) * v.normed();
  pos = source;
}

void CPSEmitterConic::serial(Util::IMStream& stream) {
  stream.serialVersion(KindStreamVersion);
  CPSEmitterDirectionnal::serial(stream);
  stream.serial(coneRadius);
}

void CPSEmitterConic::emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
                           Util::CVector& speed) {
  // Builds a sideways offset no longer than coneRadius and adds it to direction. For a unit
  // direction coneRadius is thus the tangent of the widest half angle: radius 1, direction (0, 0,
  // 1) and a drawn unit vector (1, 0, 0) give (1, 0, 1), which is 45 degrees off the axis.
  Util::CVector v = coneRadius * drawVector(drawSigned).normed();
  v -= dotProduct(v, direction) * direction;
  v += direction;
  speed = speedFor(index) * v.normed();
  pos = source;
}

void CPSSphericalEmitter::serial(Util::IMStream& stream) {
  serialEmitterAndSpeed(stream);
  serialPerElement(stream, "emitter", radius);
}

void CPSSphericalEmitter::emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
                               Util::CVector& speed) {
  // One unit vector serves both results, so a particle starts on the surface and leaves straight
  // outwards. With radius 2, speed 3 and u = (1, 0, 0) it starts at source + (2, 0, 0) with speed
  // (3, 0, 0).
  const Util::CVector u = drawVector(drawSigned).normed();
  pos = source + radius[index] * u;
  speed = speedFor(index) * u;
}

void CPSSphericalEmitter::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  // Moves the owner's element itself, and so everything else that reads its position. The rotation
  // of the frame is not used, since a sphere has none.
  owner->getPos()[index] = frame.getTrans();
}

Util::CMatrix34 CPSSphericalEmitter::getMatrix(uint32_t index) const {
  Util::CMatrix34 m;
  m.setTrans(owner->getPos()[index]);
  return m;
}

void CPSEmitterRectangle::serial(Util::IMStream& stream) {
  serialEmitterAndSpeed(stream);
  serialPerElement(stream, "emitter", bases, widths, heights);
  stream.serial(direction);
}

void CPSEmitterRectangle::emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
                               Util::CVector& speed) {
  const CPlaneBasis& basis = bases[index];
  // Maps remainders 0, 16000 and 31999 to -1, 0 and 0.9999375. The first draw goes to the height
  // and the second to the width.
  const float a = float(Util::rand15() % 32000) * 0.0000625f - 1.0f;
  const float b = float(Util::rand15() % 32000) * 0.0000625f - 1.0f;
  // Widths and heights are half extents: a width of 2 spreads particles from -2 to just under 2
  // along X.
  pos = source + (widths[index] * b) * basis.X + (heights[index] * a) * basis.Y;
  const Util::CVector n = basis.getNormal();
  // direction is given in the element's own basis, so turning the rectangle turns the emitted
  // speed with it.
  speed = speedFor(index) * (direction.x * basis.X + direction.y * basis.Y + direction.z * n);
}

void CPSEmitterRectangle::setNonUniformScale(uint32_t index, const Util::CVector& scale) {
  widths[index] = scale.x;
  heights[index] = scale.y;
}

void CPSEmitterRectangle::setUniformScale(uint32_t index, float scale) {
  widths[index] = scale;
  heights[index] = scale;
}

Util::CVector CPSEmitterRectangle::getScale(uint32_t index) const {
  // A rectangle has no depth, so the third component is a neutral 1; setNonUniformScale ignores
  // scale.z.
  return Util::CVector(widths[index], heights[index], 1.0f);
}

void CPSEmitterRectangle::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  owner->getPos()[index] = frame.getTrans();
  bases[index] = CPlaneBasis(frame.getI(), frame.getJ());
}

Util::CMatrix34 CPSEmitterRectangle::getMatrix(uint32_t index) const {
  const CPlaneBasis& basis = bases[index];
  Util::CMatrix34 m;
  m.setRot(basis.X, basis.Y, basis.getNormal());
  m.setTrans(owner->getPos()[index]);
  return m;
}

void CPSEmitterRectangle::newKindElement() {
  // A new element starts facing +Z with half extents of 1. The three arrays grow, shrink and
  // resize together, because emit reads them with the same index.
  bases.insert(CPlaneBasis(Util::CVector(0, 0, 1)));
  widths.insert(1.0f);
  heights.insert(1.0f);
}

void CPSEmitterRectangle::deleteKindElement(uint32_t index) {
  bases.remove(index);
  widths.remove(index);
  heights.remove(index);
}

void CPSEmitterRectangle::resizeKind(uint32_t capacity) {
  bases.resize(capacity);
  widths.resize(capacity);
  heights.resize(capacity);
}

void registerEmitterClasses() {
  // Each registered name has to match the string that the class returns from getClassName.
  Util::registerClass("CPSEmitterOmni", &Util::createInstanceOf<CPSEmitterOmni>);
  Util::registerClass("CPSEmitterDirectionnal", &Util::createInstanceOf<CPSEmitterDirectionnal>);
  Util::registerClass("CPSEmitterRectangle", &Util::createInstanceOf<CPSEmitterRectangle>);
  Util::registerClass("CPSEmitterConic", &Util::createInstanceOf<CPSEmitterConic>);
  Util::registerClass("CPSSphericalEmitter", &Util::createInstanceOf<CPSSphericalEmitter>);
  Util::registerClass("CPSRadialEmitter", &Util::createInstanceOf<CPSRadialEmitter>);
}

}  // namespace FXLIB
