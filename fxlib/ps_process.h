#pragma once
// Anything a particle system holds in its process list and steps every frame. The located
// particle set is the only concrete kind.
#include <cstdint>
#include <string>
#include <vector>

#include "util/base/class_registry.h"
#include "util/math/aabbox.h"
#include "util/stream/stream.h"

namespace Driver3D {
class CTexture;
class IDriver;
}  // namespace Driver3D

namespace FXLIB {

class CParticleSystem;

// Coordinates of a process: relative to the system matrix, to the world, or to the system's
// user matrix.
enum TPSMatrixMode : uint32_t { PSSystemMatrix = 0, PSWorldMatrix = 1, PSUserMatrix = 2 };

class CParticleSystemProcess : public Util::IStreamable {
 public:
  static constexpr uint32_t StreamVersion = 2;

  CParticleSystemProcess() = default;
  CParticleSystemProcess(const CParticleSystemProcess&) = delete;
  CParticleSystemProcess& operator=(const CParticleSystemProcess&) = delete;
  ~CParticleSystemProcess() override;

  void serial(Util::IMStream& stream) override;

  virtual void step(uint32_t pass) = 0;
  virtual bool computeBBox(Util::CAABBox& box) = 0;
  // Drops every reference this process holds to another process of the system.
  virtual void releaseRefTo(const CParticleSystemProcess* process) = 0;
  virtual void releaseAllRef() = 0;
  virtual void setMatrixMode(uint32_t mode);
  virtual bool hasParticles() const { return false; }
  virtual bool hasEmitters() const { return false; }
  virtual uint32_t getMaxNumParticles() const = 0;
  virtual bool isParametricMotion() const { return false; }
  virtual void performParametricMotion(float date) { (void)date; }
  virtual void onSystemDateChanged() {}
  virtual bool isLocated() const { return false; }
  virtual uint32_t getUserMatrixUsageCount() const { return usesUserMatrix() ? 1 : 0; }
  // Appends every texture the process draws with.
  virtual void collectTextures(std::vector<Driver3D::CTexture*>& textures,
                               Driver3D::IDriver* driver) {
    (void)textures;
    (void)driver;
  }
  // A setting the system hands to every process alike (a depth bias for the drawing kinds).
  virtual void setFloatSetting(float value) = 0;

  // Moves this process's user-matrix uses from the old owner to the new one; a process
  // leaving its system first drops every reference it holds.
  void setOwner(CParticleSystem* system);
  CParticleSystem* getOwner() const { return owner; }
  uint32_t getMatrixMode() const { return matrixMode; }
  bool usesUserMatrix() const { return matrixMode == PSUserMatrix; }
  uint32_t getIndex() const { return index; }
  void setIndex(uint32_t newIndex) { index = newIndex; }
  // Opaque pointers of the owner, forwarded for extensions; null in this system.
  void* getAuxPointerA() const;
  void* getAuxPointerB() const;

 protected:
  CParticleSystem* owner = nullptr;
  uint32_t matrixMode = PSSystemMatrix;
  uint32_t index = 0;
};

}  // namespace FXLIB
