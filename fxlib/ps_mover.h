#pragma once
// Placement of the elements of bindables with an extent (zones, some emitters): scale,
// normal and frame per element.
#include <cstdint>
#include <string>

#include "util/math/matrix34.h"
#include "util/math/vector.h"

namespace FXLIB {

class IPSMover {
 public:
  virtual ~IPSMover() = default;
  virtual bool canScaleUniformly() const { return false; }
  virtual bool canScaleNonUniformly() const { return false; }
  virtual void setNonUniformScale(uint32_t index, const Util::CVector& scale) {
    (void)index;
    (void)scale;
  }
  virtual void setUniformScale(uint32_t index, float scale) {
    (void)index;
    (void)scale;
  }
  virtual Util::CVector getScale(uint32_t index) const {
    (void)index;
    return Util::CVector(1, 1, 1);
  }
  virtual bool isNormalBased() const { return false; }
  virtual Util::CVector getNormal(uint32_t index) const {
    (void)index;
    return Util::CVector();
  }
  virtual void setNormal(uint32_t index, Util::CVector normal) {
    (void)index;
    (void)normal;
  }
  virtual void setMatrix(uint32_t index, const Util::CMatrix34& frame) = 0;
  virtual Util::CMatrix34 getMatrix(uint32_t index) const = 0;
};

// A direction held by an emitter or a force; forces may bind it to a named global vector.
class CPSDirection {
 public:
  virtual ~CPSDirection() = default;
  virtual void setDir(const Util::CVector& dir) = 0;
  virtual Util::CVector getDir() const = 0;
  virtual bool acceptsGlobalVectorValue() const { return false; }
  virtual void bindGlobalVectorValue(const std::string& name) { (void)name; }
  virtual std::string getGlobalVectorValueName() const { return std::string(); }
};

}  // namespace FXLIB
