#pragma once
// Particles drawn as tubes or bands trailing behind them: a small cross-section swept along the
// recent path that the ribbon history keeps, shrinking to nothing at the tail.
#include <cstdint>
#include <vector>

#include "fxlib/ps_material.h"
#include "fxlib/ps_particle_mixins.h"
#include "fxlib/ps_ribbon_base.h"
#include "fxlib/ps_ribbon_cache.h"
#include "util/base/smart_ptr.h"

namespace FXLIB {

// A particle with one texture and no per-particle texture choice.
class CPSTexturedParticleNoAnim {
 public:
  virtual void setTexture(Driver3D::CTexture* tex) = 0;
  virtual Driver3D::CTexture* getTexture() const = 0;
  virtual ~CPSTexturedParticleNoAnim() = default;
};

class CPSRibbon : public CPSRibbonBase,
                  public CPSColoredParticle,
                  public CPSSizedParticle,
                  public CPSTexturedParticleNoAnim,
                  public CPSMaterial {
 public:
  static constexpr uint32_t RibbonStreamVersion = 3;
  enum : uint8_t {
    FlagBandMode = 1,
    FlagFadeAlongTail = 2,
    FlagGlobalColorNeeded = 4,
    FlagParticleLighting = 8,
    FlagSystemLighting = 16,
    FlagMaterialDirty = 32,
  };
  enum TAlignment : int32_t { AlignFollowPath = 0, AlignXYPlane = 1, AlignNone = 2 };

  CPSRibbon();
  ~CPSRibbon() override;

  void getClassName(std::string& className) const override { className = "CPSRibbon"; }
  void serial(Util::IMStream& stream) override;
  void step(uint32_t pass) override;
  void collectTextures(std::vector<Driver3D::CTexture*>& textures,
                       Driver3D::IDriver* driver) override;
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;
  bool isTransparent() const override { return getBlendMode() != BlendAlphaTest; }
  bool isOpaque() const override { return !isTransparent(); }
  uint32_t getMaxNumFaces() const override;
  void draw(bool opaque) override;

  void setFadeAlongTail(bool on) override;
  bool isFadeAlongTail() const override { return (ribbonFlags & FlagFadeAlongTail) != 0; }
  void setTexture(Driver3D::CTexture* tex) override;
  Driver3D::CTexture* getTexture() const override { return texture.get(); }
  void onColorChanged() override { ribbonFlags |= FlagMaterialDirty; }
  CPSLocated* getColorOwner() const override { return owner; }
  CPSLocated* getSizeOwner() const override { return owner; }

  void setCrossSection(const Util::CVector* vertices, uint32_t count, bool bands);
  void getCrossSection(Util::CVector* dest) const;
  uint32_t getCrossSectionCount() const { return uint32_t(crossSection.size()); }
  bool getBandMode() const { return (ribbonFlags & FlagBandMode) != 0; }
  void setSectionAlignment(int32_t alignment) { sectionAlignment = alignment; }
  int32_t getSectionAlignment() const { return sectionAlignment; }
  uint8_t getRibbonFlags() const { return ribbonFlags; }
  float getTexScaleU() const { return texScaleU; }
  float getTexScaleV() const { return texScaleV; }

  // The configuration the vertex-buffer cache keys the ribbon's buffers by.
  CRibbonConfig getConfig() const;
  // Draws count ribbons from the first particle on, step (16.16) apart.
  void drawRibbons(uint32_t count, uint32_t step);

 private:
  void serialLegacy(Util::IMStream& stream);
  void refreshColorBits();
  void setupMaterial();
  void uploadColorConstant(Driver3D::IDriver* driver, bool exchanged);
  // Writes one ribbon's slices from the curve points; false for an unknown alignment.
  bool writeSlices(uint8_t* out, uint32_t vertexSize, float size, float tailFraction, bool seam);
  void writeTextureU(uint8_t* out, uint32_t vertexSize, int offset, float tailFraction) const;

  Util::CSmartPtr<Driver3D::CTexture> texture;
  std::vector<Util::CVector> crossSection;
  float texScaleU = 1.0f;
  float texScaleV = 1.0f;
  int32_t sectionAlignment = AlignFollowPath;
  uint8_t ribbonFlags = FlagFadeAlongTail | FlagMaterialDirty;
};

// A new 16 x 1 grey ramp, black to white, named "*GradBW*".
Driver3D::CTexture* CreateGradientTexture();

}  // namespace FXLIB
