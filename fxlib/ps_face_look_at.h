#pragma once
// Particles drawn as quads that face the camera, optionally turned in the screen plane,
// stretched along their screen-space motion, aligned with their motion or kept upright.
#include <cstdint>

#include "fxlib/ps_fpu.h"
#include "fxlib/ps_quad.h"

namespace FXLIB {

class CPSFaceLookAt : public CPSQuad, public CPSRotated2DParticle {
 public:
  static constexpr uint32_t LookAtStreamVersion = 4;

  // The height of the quad when the sizes are independent.
  class CSecondSize : public CPSSizedParticle {
   public:
    explicit CSecondSize(CPSFaceLookAt* face) : lookAt(face) {}
    CPSLocated* getSizeOwner() const override { return lookAt->getOwner(); }
    void serialSecondSize(Util::IMStream& stream) { serialSize(stream); }
    void onElementCreated(const CPSEmitterInfo& info) { size.onElementCreated(info); }
    void onElementRemoved(uint32_t index) { size.onElementRemoved(index); }
    void onResize(uint32_t capacity, uint32_t count) { size.onResize(capacity, count); }

   private:
    CPSFaceLookAt* lookAt;
  };

  explicit CPSFaceLookAt(Driver3D::CTexture* tex = nullptr);
  ~CPSFaceLookAt() override;

  void getClassName(std::string& className) const override { className = "CPSFaceLookAt"; }
  void serial(Util::IMStream& stream) override;
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;
  bool needsLitSystemColor() const override { return false; }
  void draw(bool opaque) override;
  CPSLocated* getAngle2DOwner() const override { return owner; }

  void setMotionBlurCoeff(float coeff) { motionBlurCoeff = coeff; }
  float getMotionBlurCoeff() const { return motionBlurCoeff; }
  void setMotionBlurThreshold(float threshold) { motionBlurThreshold = threshold; }
  float getMotionBlurThreshold() const { return motionBlurThreshold; }
  void setIndependentSizes(bool on) { independentSizes = on; }
  bool hasIndependentSizes() const { return independentSizes; }
  void setAlignOnMotion(bool on) { alignOnMotion = on; }
  bool getAlignOnMotion() const { return alignOnMotion; }
  void setAlignOnZ(bool on) { alignOnZ = on; }
  bool getAlignOnZ() const { return alignOnZ; }
  CSecondSize& getSecondSize() { return secondSize; }
  const CSecondSize& getSecondSize() const { return secondSize; }

  // Draws count quads from the located's first element on, step (16.16) apart; positions and
  // speeds are plain pointers (step 0x10000) or stepping iterators.
  template <class TIter>
  void expandFaceLookAtQuads(TIter positions, TIter speeds, uint32_t count, uint32_t step);
  template <class TIter>
  void expandMotionAlignedFaceQuads(TIter positions, TIter speeds, uint32_t count, uint32_t step);

 protected:
  float motionBlurCoeff = 0.0f;
  float motionBlurThreshold = 0.5f;
  CSecondSize secondSize{this};
  bool independentSizes = false;
  bool alignOnMotion = false;
  bool alignOnZ = false;

 private:
  template <class TIter>
  void expandQuads(TIter positions, TIter speeds, uint32_t count, uint32_t step,
                   bool motionAligned);
};

// Per speed v, the axis pair (v.I I + v.K K, v.I K - v.K I): the speed in the view plane and
// the same turned a quarter turn. Not normalised.
void computeMotionAxes(const Util::CVector* speeds, const Util::CVector& I, const Util::CVector& K,
                       Util::CVector* axes, uint32_t count);
void computeMotionAxes(CPSAdvanceIterator speeds, const Util::CVector& I, const Util::CVector& K,
                       Util::CVector* axes, uint32_t count);

}  // namespace FXLIB
