/*
 * Declares six emitters that differ in how they pick the start position and direction of a
 * particle, on top of a common source for its speed. CPSModulatedEmitterBase joins the emitter to
 * that speed source and forwards element creation, removal and resizing to both, then to hooks
 * that a kind overrides when it keeps arrays of its own. Kinds with a size or orientation per
 * element also implement IPSMover, so each element can be placed and scaled by index. Per-element
 * data has to follow the owner's elements, since emit indexes it directly.
 */
#pragma once
// The six emitter kinds: their shape laws, per-element extents and records.
#include <cstdint>
#include <memory>
#include <string>

#include "fxlib/ps_attrib.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_mover.h"
#include "fxlib/ps_util.h"

namespace FXLIB {

// The speed magnitude of emitted particles: a constant or a float maker per element.
class CPSModulatedEmitter {
 public:
  virtual ~CPSModulatedEmitter() = default;
  // This class does not derive from a bindable, so it asks the derived class for the located whose
  // elements the maker is evaluated on. The result can be null while no owner is set.
  virtual CPSLocated* getModulatedEmitterOwner() = 0;

  void setEmitSpeed(float speed);
  float getEmitSpeed() const { return emitSpeed; }
  void setEmitSpeedScheme(CPSAttribMaker<float>* scheme);
  CPSAttribMaker<float>* getEmitSpeedScheme() const { return speedMaker.get(); }

 protected:
  // Returns the maker's value for the element if a maker is set, otherwise the constant.
  float speedFor(uint32_t index);
  void serialModulated(Util::IMStream& stream);
  // These three keep a maker with memory in step with the owner's elements and do nothing for
  // other makers.
  void newSpeedElement(const CPSEmitterInfo& info);
  void deleteSpeedElement(uint32_t index);
  void resizeSpeed(uint32_t capacity, uint32_t size);

  // Kept while a maker is set, and used again once the maker is removed with a null scheme.
  float emitSpeed = 1.0f;
  std::unique_ptr<CPSAttribMaker<float>> speedMaker;
};

// Shared by the kinds: the emitter record, then the modulated record, in the kind's record.
class CPSModulatedEmitterBase : public CPSEmitter, public CPSModulatedEmitter {
 public:
  CPSLocated* getModulatedEmitterOwner() override { return owner; }
  // Overrides that keep the emitter, the speed maker and the kind's arrays aligned. A kind should
  // put its own data in the hooks below instead of overriding these, so that the order is kept.
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index, float timeToStepEnd) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;

 protected:
  // One number shared by the kinds' records; raising it changes what each of them writes.
  static constexpr uint32_t KindStreamVersion = 1;
  // The kind's own per-element data.
  virtual void newKindElement() {}
  // The hooks default to nothing, for kinds without arrays. A kind that overrides one needs all
  // three, or its arrays lose their match with the element indices.
  virtual void deleteKindElement(uint32_t index) { (void)index; }
  virtual void resizeKind(uint32_t capacity) { (void)capacity; }
  void serialEmitterAndSpeed(Util::IMStream& stream);
};

// Emits from the source point in a random direction; it adds no state of its own.
class CPSEmitterOmni : public CPSModulatedEmitterBase {
 public:
  void getClassName(std::string& className) const override { className = "CPSEmitterOmni"; }
  void serial(Util::IMStream& stream) override;
  void emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
            Util::CVector& speed) override;
};

// Emits from the source point along one direction shared by all elements of the emitter.
class CPSEmitterDirectionnal : public CPSModulatedEmitterBase, public CPSDirection {
 public:
  void getClassName(std::string& className) const override { className = "CPSEmitterDirectionnal"; }
  void serial(Util::IMStream& stream) override;
  void emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
            Util::CVector& speed) override;
  // Stored as given, without normalising. The plain directional law scales speed by its length,
  // while the radial and conic laws need unit length for their projection.
  void setDir(const Util::CVector& dir) override { direction = dir; }
  Util::CVector getDir() const override { return direction; }

 protected:
  Util::CVector direction = Util::CVector(0, 0, 1);
};

// Emits at random within the plane across direction, so the inherited direction acts as the axis
// and not as the heading.
class CPSRadialEmitter : public CPSEmitterDirectionnal {
 public:
  void getClassName(std::string& className) const override { className = "CPSRadialEmitter"; }
  void serial(Util::IMStream& stream) override;
  void emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
            Util::CVector& speed) override;
};

// Emits around direction, with a random sideways offset limited by the radius.
class CPSEmitterConic : public CPSEmitterDirectionnal {
 public:
  void getClassName(std::string& className) const override { className = "CPSEmitterConic"; }
  void serial(Util::IMStream& stream) override;
  void emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
            Util::CVector& speed) override;
  void setRadius(float r) { coneRadius = r; }
  float getRadius() const { return coneRadius; }

 private:
  // Measured at distance 1 along a unit direction: 0 gives a straight beam, and 1 opens the cone
  // to 45 degrees on each side.
  float coneRadius = 1.0f;
};

// Emits from random points of a rectangle centred on each element, which has its own orientation
// and half extents.
class CPSEmitterRectangle : public CPSModulatedEmitterBase, public IPSMover, public CPSDirection {
 public:
  void getClassName(std::string& className) const override { className = "CPSEmitterRectangle"; }
  void serial(Util::IMStream& stream) override;
  void emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
            Util::CVector& speed) override;
  void setDir(const Util::CVector& dir) override { direction = dir; }
  Util::CVector getDir() const override { return direction; }

  bool canScaleUniformly() const override { return true; }
  // The two sides scale separately; a uniform scale sets both to the same value.
  bool canScaleNonUniformly() const override { return true; }
  void setNonUniformScale(uint32_t index, const Util::CVector& scale) override;
  void setUniformScale(uint32_t index, float scale) override;
  Util::CVector getScale(uint32_t index) const override;
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;

 protected:
  void newKindElement() override;
  void deleteKindElement(uint32_t index) override;
  void resizeKind(uint32_t capacity) override;

 private:
  // Parallel arrays with one entry per element, changed together by the three hooks above.
  CPSAttrib<CPlaneBasis> bases;
  CPSAttrib<float> widths;
  CPSAttrib<float> heights;
  // Components along the element's X, Y and normal, not world axes. The default therefore emits
  // against the normal.
  Util::CVector direction = Util::CVector(0, 0, -1);
};

// Emits outwards from the surface of a sphere around each element.
class CPSSphericalEmitter : public CPSModulatedEmitterBase, public IPSMover {
 public:
  void getClassName(std::string& className) const override { className = "CPSSphericalEmitter"; }
  void serial(Util::IMStream& stream) override;
  void emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
            Util::CVector& speed) override;

  bool canScaleUniformly() const override { return true; }
  // The scale is the radius itself and replaces the old one; it is not multiplied in. getScale
  // reports it three times, once per axis.
  void setUniformScale(uint32_t index, float scale) override { radius[index] = scale; }
  Util::CVector getScale(uint32_t index) const override {
    return Util::CVector(radius[index], radius[index], radius[index]);
  }
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;

 protected:
  void newKindElement() override { radius.insert(1.0f); }
  void deleteKindElement(uint32_t index) override { radius.remove(index); }
  void resizeKind(uint32_t capacity) override { radius.resize(capacity); }

 private:
  CPSAttrib<float> radius;
};

// Makes the six concrete kinds creatable by name. The shared base is left out, as it is abstract.
void registerEmitterClasses();

}  // namespace FXLIB
