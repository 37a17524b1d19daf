/*
 * Stores collision zones as parallel arrays, so one zone object carries many instances, each
 * addressed by an index into its shape's arrays. CPSZoneShape takes the streaming, creation,
 * removal and resize calls and declares four hooks that let a concrete shape apply them to its own
 * arrays. Collision work enters through computeCollisions with the positions before and after a
 * move, while the matrix, normal and scale accessors edit single instances. A shape's arrays have
 * to change together, since one index reads all of them.
 */
#pragma once
// The five zone shapes: plane, sphere, disc, rectangle and elliptic cylinder.
#include <cstdint>
#include <string>

#include "fxlib/ps_attrib.h"
#include "fxlib/ps_mover.h"
#include "fxlib/ps_util.h"
#include "fxlib/ps_zone.h"

namespace FXLIB {

// The size of one round instance. Nothing here derives one field from the other, so code that
// changes the radius has to write both, for example 3 and 9. The defaults agree, as 1 squared is
// 1.
struct CPSZoneRadius {
  float radius = 1.0f;
  float squaredRadius = 1.0f;
  // The order is the stream layout: the radius, then its square, which is taken from the stream as
  // it stands and not recomputed.
  void serial(Util::IMStream& stream) {
    stream.serial(radius);
    stream.serial(squaredRadius);
  }
};

// This specialisation has to be declared before the template is first instantiated for
// CPSZoneRadius, so it stands ahead of the shapes that hold such arrays.
template <>
struct CPSAttribElementIO<CPSZoneRadius> {
  // Two floats of four bytes each; the figure has to follow any change to what serial streams.
  static constexpr uint64_t MinStreamSize = 8;
  static void serial(Util::IMStream& stream, CPSZoneRadius& value) { value.serial(stream); }
};

// Shared by the shapes: the shape's own version, then the zone part, then its arrays.
class CPSZoneShape : public CPSZone, public IPSMover {
 public:
  static constexpr uint32_t ShapeStreamVersion = 1;
  void serial(Util::IMStream& stream) override;
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;

 protected:
  virtual void serialArrays(Util::IMStream& stream) = 0;
  virtual void newInstance() = 0;
  // The index has to be removed from every array of the shape; leaving one out would pair later
  // elements with another instance's data.
  virtual void deleteInstance(uint32_t index) = 0;
  virtual void resizeInstances(uint32_t capacity) = 0;
  // Owner basis to target basis (identity without a system).
  Util::CMatrix34 conversionTo(const CPSLocated& target) const;
  Util::CVector ownerPosition(uint32_t i) const;
  void setOwnerPosition(uint32_t i, const Util::CVector& p);
  // Impacts on the plane through centre with normal n; accept(impact, pushed-off position)
  // filters them.
  template <class TAccept>
  void collidePlane(CPSLocated& target, uint32_t first, const Util::CVector* before,
                    const Util::CVector* after, const Util::CVector& centre, const Util::CVector& n,
                    TAccept accept);
};

// A plane has no extent, so a normal is the only array it adds and it overrides none of the scale
// methods.
class CPSZonePlane : public CPSZoneShape {
 public:
  void getClassName(std::string& className) const override { className = "CPSZonePlane"; }
  void computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                         const Util::CVector* after) override;
  bool isNormalBased() const override { return true; }
  Util::CVector getNormal(uint32_t index) const override { return normals[index]; }
  // The vector is stored as passed, without normalising, and getNormal hands back the same value.
  void setNormal(uint32_t index, Util::CVector normal) override { normals[index] = normal; }
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;

 protected:
  void serialArrays(Util::IMStream& stream) override { serialPerElement(stream, "zone", normals); }
  void newInstance() override { normals.insert(Util::CVector(0, 0, 1)); }
  void deleteInstance(uint32_t index) override { normals.remove(index); }
  void resizeInstances(uint32_t capacity) override { normals.resize(capacity); }

  CPSAttrib<Util::CVector> normals;
};

// One radius serves all directions, so scaling is uniform only and no normal is kept.
class CPSZoneSphere : public CPSZoneShape {
 public:
  void getClassName(std::string& className) const override { className = "CPSZoneSphere"; }
  void computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                         const Util::CVector* after) override;
  bool canScaleUniformly() const override { return true; }
  void setUniformScale(uint32_t index, float scale) override;
  Util::CVector getScale(uint32_t index) const override;
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;

 protected:
  void serialArrays(Util::IMStream& stream) override { serialPerElement(stream, "zone", radii); }
  void newInstance() override { radii.insert(CPSZoneRadius()); }
  void deleteInstance(uint32_t index) override { radii.remove(index); }
  void resizeInstances(uint32_t capacity) override { radii.resize(capacity); }

  CPSAttrib<CPSZoneRadius> radii;
};

// A disc looks the same at every turn about its normal, so a normal and a radius suffice: instance
// i is normals[i] with radii[i].
class CPSZoneDisc : public CPSZoneShape {
 public:
  void getClassName(std::string& className) const override { className = "CPSZoneDisc"; }
  void computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                         const Util::CVector* after) override;
  bool canScaleUniformly() const override { return true; }
  void setUniformScale(uint32_t index, float scale) override;
  Util::CVector getScale(uint32_t index) const override;
  bool isNormalBased() const override { return true; }
  Util::CVector getNormal(uint32_t index) const override { return normals[index]; }
  void setNormal(uint32_t index, Util::CVector normal) override { normals[index] = normal; }
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;

 protected:
  void serialArrays(Util::IMStream& stream) override;
  void newInstance() override;
  void deleteInstance(uint32_t index) override;
  void resizeInstances(uint32_t capacity) override;

  CPSAttrib<Util::CVector> normals;
  CPSAttrib<CPSZoneRadius> radii;
};

// A normal alone would leave open how the sides are turned about it, so each instance keeps a
// CPlaneBasis beside its width and height, all three under one index.
class CPSZoneRectangle : public CPSZoneShape {
 public:
  void getClassName(std::string& className) const override { className = "CPSZoneRectangle"; }
  void computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                         const Util::CVector* after) override;
  bool canScaleUniformly() const override { return true; }
  bool canScaleNonUniformly() const override { return true; }
  void setUniformScale(uint32_t index, float scale) override;
  void setNonUniformScale(uint32_t index, const Util::CVector& scale) override;
  Util::CVector getScale(uint32_t index) const override;
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;

 protected:
  void serialArrays(Util::IMStream& stream) override;
  void newInstance() override;
  void deleteInstance(uint32_t index) override;
  void resizeInstances(uint32_t capacity) override;

  CPSAttrib<CPlaneBasis> bases;
  CPSAttrib<float> widths;
  CPSAttrib<float> heights;
};

class CPSZoneCylinder : public CPSZoneShape {
 public:
  void getClassName(std::string& className) const override { className = "CPSZoneCylinder"; }
  void computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                         const Util::CVector* after) override;
  bool canScaleUniformly() const override { return true; }
  bool canScaleNonUniformly() const override { return true; }
  void setUniformScale(uint32_t index, float scale) override;
  void setNonUniformScale(uint32_t index, const Util::CVector& scale) override;
  // The element already has the form of a scale vector and is returned unconverted, so both scale
  // setters have to store it in that form.
  Util::CVector getScale(uint32_t index) const override { return dimensions[index]; }
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;

 protected:
  void serialArrays(Util::IMStream& stream) override;
  void newInstance() override;
  void deleteInstance(uint32_t index) override;
  void resizeInstances(uint32_t capacity) override;

  CPSAttrib<CPlaneBasis> bases;
  CPSAttrib<Util::CVector> dimensions;
};

// Has to run before a zone can be created by its class name; registerClasses calls it.
void registerZoneClasses();

}  // namespace FXLIB
