#pragma once
// Particles drawn as flat quads with an orientation of their own in 3D: a plane basis per
// particle, or one of a small shared table of spinning bases assigned at random.
#include <cstdint>
#include <vector>

#include "fxlib/ps_quad.h"

namespace FXLIB {

// Particles that can share a few spinning orientations instead of one basis each.
class CPSHintParticleRotateTheSame {
 public:
  virtual void setSharedRotations(uint32_t count, float minSpeed, float maxSpeed) = 0;
  virtual void clearSharedRotations() = 0;
  // Returns the number of shared rotations (0: none).
  virtual uint32_t getSharedRotations(float& minSpeed, float& maxSpeed) const = 0;
  virtual ~CPSHintParticleRotateTheSame() = default;
};

class CPSFace : public CPSQuad,
                public CPSRotated3DPlaneParticle,
                public CPSHintParticleRotateTheSame {
 public:
  static constexpr uint32_t FaceStreamVersion = 1;
  // Shared rotations a record may ask for; each costs a basis, an axis and a speed.
  static constexpr uint32_t MaxSharedRotations = 65536;

  struct CRotation {
    CPlaneBasis basis;
    Util::CVector axis;
    float angularSpeed = 0.0f;  // radians per second
  };

  explicit CPSFace(Driver3D::CTexture* tex = nullptr);
  ~CPSFace() override;

  void getClassName(std::string& className) const override { className = "CPSFace"; }
  void serial(Util::IMStream& stream) override;
  void step(uint32_t pass) override;
  void draw(bool opaque) override;
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;
  CPSLocated* getPlaneBasisOwner() const override { return owner; }

  void setSharedRotations(uint32_t count, float minSpeed, float maxSpeed) override;
  void clearSharedRotations() override;
  uint32_t getSharedRotations(float& minSpeed, float& maxSpeed) const override;
  const std::vector<CRotation>& getRotations() const { return sharedRotations; }
  const std::vector<uint32_t>& getRotationIndex() const { return rotationIndex; }

  // Draws count faces from the first element on, step (16.16) apart.
  template <class TPosIter, class TIndexIter>
  void drawFaces(TPosIter positions, TIndexIter indices, uint32_t count, uint32_t step);

 private:
  void spinSharedRotations();

  float minRotSpeed = 0.0f;
  float maxRotSpeed = 0.0f;
  std::vector<CRotation> sharedRotations;
  std::vector<uint32_t> rotationIndex;
};

}  // namespace FXLIB
