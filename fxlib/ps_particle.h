#pragma once
// The particle-kind base as the located and the system query it; the kinds draw.
#include <cstdint>

#include "fxlib/ps_located_bindable.h"

namespace Driver3D {
class CTexture;
class IDriver;
}  // namespace Driver3D

namespace FXLIB {

class CPSParticle : public CPSLocatedBindable {
 public:
  static constexpr uint32_t ParticleStreamVersion = 3;
  // The 16.16 step that visits every element.
  static constexpr uint32_t FullStride = 0x10000;

  // Version 3: the bindable record, the lit-colour byte, the automatic-LOD byte.
  void serial(Util::IMStream& stream) override;
  uint32_t getType() const override { return PSParticle; }
  uint32_t getPriority() const override { return PSParticlePriority; }
  // Pass 1 draws opaque kinds, pass 2 transparent ones, pass 3 animates.
  void step(uint32_t pass) override;
  bool hasParticles() const override;

  // Most elements the kind can draw in one pass.
  virtual uint32_t getMaxNumFaces() const = 0;
  virtual bool hasOpaqueFaces() const { return isOpaque(); }
  virtual bool hasTransparentFaces() const { return isTransparent(); }
  virtual bool hasLightableFaces() const { return false; }

  virtual bool isTransparent() const { return false; }
  virtual bool isOpaque() const { return false; }
  // The kind always draws with the system's lit colour.
  virtual bool needsLitSystemColor() const { return false; }
  // True for kinds drawn as one quad per element.
  virtual bool drawsQuads() const { return false; }
  virtual void draw(bool opaque) { (void)opaque; }
  virtual void animate() {}
  virtual float getDepthBias() const { return 0.0f; }
  // Appends every texture the kind draws with.
  virtual void collectTextures(std::vector<Driver3D::CTexture*>& textures,
                               Driver3D::IDriver* driver) {
    (void)textures;
    (void)driver;
  }

  void setAutoLODDisabled(bool on) { autoLODDisabled = on; }
  bool isAutoLODDisabled() const { return autoLODDisabled; }
  void setUsesLitSystemColor(bool on) { usesLitSystemColor = on; }
  bool getUsesLitSystemColor() const { return usesLitSystemColor; }

  // How many elements to draw and the 16.16 step through the element arrays, thinned by the
  // system's automatic level of detail when it applies to drawing.
  void computeDrawCountAndStride(uint32_t& count, uint32_t& stride) const;

 protected:
  bool autoLODDisabled = false;
  bool usesLitSystemColor = false;
};

// Each channel of the system colour a scales the particle colour b: ((a + 1) * b) >> 8.
Util::CRGBA modulateBySystemColor(Util::CRGBA system, Util::CRGBA particle);

}  // namespace FXLIB
