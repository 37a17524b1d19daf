#pragma once
// The base of the particle kinds drawn as one textured, coloured quad per element. It picks the
// shared vertex buffer whose format fits the particle's properties, fills colours and texture
// coordinates, and sets up stages and the constant colour; the kinds write the corners.
#include <cstdint>
#include <vector>

#include "fxlib/ps_material.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_particle_mixins.h"

namespace Driver3D {
class CVertexData;
class CVertexShader;
}  // namespace Driver3D

namespace FXLIB {

class CPSQuad : public CPSParticle,
                public CPSColoredParticle,
                public CPSTexturedParticle,
                public CPSMultiTexturedParticle,
                public CPSSizedParticle,
                public CPSMaterial {
 public:
  static constexpr uint32_t QuadStreamVersion = 2;
  // Most quads written into one pool entry before it is drawn.
  static constexpr uint32_t BatchSize = 800;
  static constexpr uint32_t NumPoolEntries = 32;
  // Bits of the pool code.
  enum : uint32_t {
    CodeColor = 1,
    CodeTex0 = 2,
    CodeTex0PerParticle = 4,
    CodeTex1 = 8,
    CodeTex1PerParticle = 16,
  };

  explicit CPSQuad(Driver3D::CTexture* tex = nullptr);
  ~CPSQuad() override;

  void serial(Util::IMStream& stream) override;
  bool extendBBox(Util::CAABBox& box) override;
  void collectTextures(std::vector<Driver3D::CTexture*>& textures,
                       Driver3D::IDriver* driver) override;
  void setDepthBias(float bias) override { (void)bias; }
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;
  bool isTransparent() const override { return getBlendMode() != BlendAlphaTest; }
  bool isOpaque() const override { return !isTransparent(); }
  bool drawsQuads() const override { return true; }
  uint32_t getMaxNumFaces() const override;
  uint32_t getMaxTriangleCount() const { return 2 * (owner ? ownerSize() : 0); }
  float getDepthBias() const override { return 0.0f; }
  virtual void initStates();
  void setSecondTexture(Driver3D::CTexture* tex) override;
  void setAlternateSecondTexture(Driver3D::CTexture* tex) override;

  void setTexture(Driver3D::CTexture* tex) override;
  void setTextureGroup(CTextureGrouped* group) override;
  void onTextureChanged() override;
  CPSLocated* getColorOwner() const override { return owner; }
  CPSLocated* getTextureOwner() const override { return owner; }
  CPSLocated* getSizeOwner() const override { return owner; }

  // ---- the shared pool of vertex buffers and the static shaders ----
  // Initialises the pool's process-wide vertex data for the driver (once per driver).
  static void initVertexBufferPool(Driver3D::IDriver* driver);
  // Empties the pool's vertex data, deleting their device buffers; run before the driver goes.
  static void releaseVertexBufferPool();
  // The pool entry of a code; null for codes without one.
  static Driver3D::CVertexData* getPoolEntry(uint32_t code);
  // Creates the device shaders of the eight static shaders that have none yet.
  static void createStaticShaders(Driver3D::IDriver* driver);
  // Group 0 without per-vertex colour, 1 with; index = texture-coordinate sets, 3 for bump.
  static Driver3D::CVertexShader* getStaticShader(uint32_t group, uint32_t index);

  // The pool code of the current properties.
  uint32_t getQuadCode() const;
  Driver3D::CVertexData* selectVertexBuffer(Driver3D::IDriver* driver) const;
  void fillVertexAttributes(Driver3D::CVertexData& vertices, uint32_t first, uint32_t count,
                            uint32_t srcStride, Driver3D::IDriver* driver);
  void setupColorAndStages(Driver3D::IDriver* driver, Driver3D::CVertexData& vertices);
  // The shader the draw uses with the selected buffer, set with the transform in c0..c3.
  void setupVertexShader(Driver3D::IDriver* driver, const Driver3D::CVertexData& vertices);
  // The colour uploaded to c4 before the red-blue exchange of the per-vertex colour shaders.
  Util::CRGBA getLastConstantColor() const { return lastConstantColor; }

 protected:
  uint32_t ownerSize() const;
  // Unlocks, activates, applies the material and draws count quads.
  void drawBatch(Driver3D::IDriver* driver, Driver3D::CVertexData& vertices, uint32_t count);

 private:
  void fillTextureGroupCoords(uint8_t* vertices, uint32_t vertexSize, int offset, uint32_t first,
                              uint32_t count, uint32_t srcStride);
  void fillScrolledCoords(uint8_t* vertices, uint32_t vertexSize, int offset,
                          const Util::CVector2f& speed, uint32_t first, uint32_t count,
                          uint32_t srcStride);
  bool systemColorActive() const;

  Util::CRGBA lastConstantColor = Util::CRGBA::White;
};

}  // namespace FXLIB
