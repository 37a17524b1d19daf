#pragma once
// The per-particle visual properties a drawing kind inherits next to CPSParticle. Each holds a
// constant and an owned attribute maker; the maker wins when it is set.
#include <cstdint>
#include <memory>
#include <vector>

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_util.h"
#include "util/base/smart_ptr.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace Driver3D {
class CTexture;
class IDriver;
}  // namespace Driver3D

namespace FXLIB {

class CPSLocated;
class CPSMaterial;
class CTextureGrouped;

// The constant-or-maker pattern shared by the mixins.
template <class T>
class CPSValueSource {
 public:
  explicit CPSValueSource(const T& initial) : value(initial) {}

  void setValue(const T& v) {
    maker.reset();
    value = v;
  }
  // Ownership of the maker passes here; its per-element memory is sized to the owner.
  void setMaker(CPSAttribMaker<T>* newMaker, CPSLocated* owner);
  const T& getValue() const { return value; }
  CPSAttribMaker<T>* getMaker() const { return maker.get(); }
  // Flag byte, then the maker or the value.
  void serial(Util::IMStream& stream);

  void onElementCreated(const CPSEmitterInfo& info) {
    if (maker && maker->hasMemory()) maker->newElement(info);
  }
  void onElementRemoved(uint32_t index) {
    if (maker && maker->hasMemory()) maker->deleteElement(index);
  }
  void onResize(uint32_t capacity, uint32_t size) {
    if (maker && maker->hasMemory()) maker->resize(capacity, size);
  }

 private:
  T value;
  std::unique_ptr<CPSAttribMaker<T>> maker;
};

class CPSColoredParticle {
 public:
  static constexpr uint32_t StreamVersion = 1;
  virtual ~CPSColoredParticle() = default;
  virtual CPSLocated* getColorOwner() const = 0;
  virtual void onColorChanged() {}

  void setColor(Util::CRGBA colour);
  void setColorMaker(CPSAttribMaker<Util::CRGBA>* maker);
  Util::CRGBA getColor() const { return color.getValue(); }
  CPSAttribMaker<Util::CRGBA>* getColorMaker() const { return color.getMaker(); }
  void serialColor(Util::IMStream& stream);

 protected:
  CPSValueSource<Util::CRGBA> color{Util::CRGBA::White};
};

class CPSSizedParticle {
 public:
  static constexpr uint32_t StreamVersion = 1;
  virtual ~CPSSizedParticle() = default;
  virtual CPSLocated* getSizeOwner() const = 0;

  void setSize(float value) { size.setValue(value); }
  void setSizeMaker(CPSAttribMaker<float>* maker) { size.setMaker(maker, getSizeOwner()); }
  float getSize() const { return size.getValue(); }
  CPSAttribMaker<float>* getSizeMaker() const { return size.getMaker(); }
  float getConstantSize() const { return size.getValue(); }
  CPSAttribMaker<float>* getSizeScheme() const { return size.getMaker(); }
  void serialSize(Util::IMStream& stream);
  // The largest size any element can have, for bounding boxes.
  float getMaxAbsSize() const;

 protected:
  CPSValueSource<float> size{0.3f};
};

class CPSRotated2DParticle {
 public:
  static constexpr uint32_t StreamVersion = 1;
  // 256 entries (-c - s, c - s, c - s, c + s): the corners (-1, 1) and (1, 1) turned by
  // entry / 256 of a full turn.
  static const float* getRotationTable();
  // Fills the rotated-corner table, and the cosine and sine tables with it; safe to call more
  // than once.
  static void initRotationTable();
  static bool isRotationTableFilled();

  virtual ~CPSRotated2DParticle() = default;
  virtual CPSLocated* getAngle2DOwner() const = 0;

  void setAngle2D(float value) { angle.setValue(value); }
  void setAngle2DMaker(CPSAttribMaker<float>* maker) { angle.setMaker(maker, getAngle2DOwner()); }
  float getAngle2D() const { return angle.getValue(); }
  CPSAttribMaker<float>* getAngle2DMaker() const { return angle.getMaker(); }
  void serialAngle2D(Util::IMStream& stream);

 protected:
  CPSValueSource<float> angle{0.0f};
};

// cos and sin of entry / 256 of a full turn, single precision; indexed by an angle's low
// byte. Valid once initCosSinTables has run (the class registration runs it).
extern float cosTable[256];
extern float sinTable[256];
// Fills both tables; later calls do nothing.
void initCosSinTables();

class CPSTexturedParticle {
 public:
  static constexpr uint32_t StreamVersion = 1;
  virtual void setTextureGroup(CTextureGrouped* group);
  virtual void setTexture(Driver3D::CTexture* texture);
  virtual ~CPSTexturedParticle();
  virtual CPSLocated* getTextureOwner() const = 0;
  virtual void onTextureChanged() {}

  void setTextureIndex(int32_t index);
  void setTextureIndexMaker(CPSAttribMaker<int32_t>* maker);
  int32_t getTextureIndex() const { return textureIndex; }
  CPSAttribMaker<int32_t>* getTextureIndexMaker() const { return textureIndexMaker.get(); }
  Driver3D::CTexture* getTexture() const;
  CTextureGrouped* getTextureGroup() const;
  void serialTexture(Util::IMStream& stream);

 protected:
  Util::CSmartPtr<Driver3D::CTexture> texture;
  Util::CSmartPtr<CTextureGrouped> textureGroup;
  std::unique_ptr<CPSAttribMaker<int32_t>> textureIndexMaker;
  int32_t textureIndex = 0;
};

class CPSRotated3DPlaneParticle {
 public:
  static constexpr uint32_t StreamVersion = 1;
  virtual ~CPSRotated3DPlaneParticle() = default;
  virtual CPSLocated* getPlaneBasisOwner() const = 0;

  void setPlaneBasis(const CPlaneBasis& basis) { planeBasis.setValue(basis); }
  void setPlaneBasisMaker(CPSAttribMaker<CPlaneBasis>* maker) {
    planeBasis.setMaker(maker, getPlaneBasisOwner());
  }
  const CPlaneBasis& getPlaneBasis() const { return planeBasis.getValue(); }
  CPSAttribMaker<CPlaneBasis>* getPlaneBasisMaker() const { return planeBasis.getMaker(); }
  void serialPlaneBasis(Util::IMStream& stream);

 protected:
  CPSValueSource<CPlaneBasis> planeBasis{
      CPlaneBasis(Util::CVector(1, 0, 0), Util::CVector(0, 1, 0))};
};

// A second texture stage on top of the textured mixin.
class CPSMultiTexturedParticle {
 public:
  static constexpr uint32_t StreamVersion = 1;
  enum TOperation : int32_t { OpAdd = 0, OpModulate = 1, OpDecal = 2, OpBumpEnvMap = 3 };
  enum : uint8_t {
    FlagChanged = 0x01,
    FlagEnabled = 0x02,
    FlagAlternateEnabled = 0x04,
    FlagStageBit3 = 0x08,
    FlagBumpInUse = 0x10,
    FlagStageBit5 = 0x20,
    FlagScrollByAge = 0x40,
    FlagAlternateScrollByAge = 0x80,
  };

  virtual ~CPSMultiTexturedParticle();
  virtual void setupWrapModes(Driver3D::IDriver* driver, Driver3D::CTexture* primary);

  void setMultiTexturing(bool on);
  bool isMultiTexturingEnabled() const { return (flags & FlagEnabled) != 0; }
  void setAlternateMultiTexturing(bool on);
  bool isAlternateMultiTexturingEnabled() const { return (flags & FlagAlternateEnabled) != 0; }
  void setMainOperation(int32_t op);
  int32_t getMainOperation() const { return mainOperation; }
  void setAlternateOperation(int32_t op);
  int32_t getAlternateOperation() const { return alternateOperation; }
  virtual void setSecondTexture(Driver3D::CTexture* tex);
  virtual void setAlternateSecondTexture(Driver3D::CTexture* tex);
  Driver3D::CTexture* getSecondTexture() const;
  Driver3D::CTexture* getAlternateSecondTexture() const;
  void setScrollByAge(bool on) { setFlag(FlagScrollByAge, on); }
  bool getScrollByAge() const { return (flags & FlagScrollByAge) != 0; }
  void setAlternateScrollByAge(bool on) { setFlag(FlagAlternateScrollByAge, on); }
  const Util::CVector2f& getScrollSpeed(uint32_t stage) const { return scrollSpeed[stage & 1]; }
  float getBumpScale() const { return bumpScale; }
  uint8_t getFlags() const { return flags; }

  // Binds the stages for the current configuration (only after a change, except the bump
  // matrix, which is set on every call).
  void setupStages(Driver3D::CTexture* primary, Driver3D::IDriver* driver, CPSMaterial& material);
  void collectTextures(std::vector<Driver3D::CTexture*>& textures);
  void serialMultiTex(Util::IMStream& stream);

 protected:
  void setFlag(uint8_t flag, bool on) {
    flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag);
  }
  void markChanged() { flags |= FlagChanged; }

  int32_t mainOperation = OpModulate;
  int32_t alternateOperation = OpModulate;
  Util::CSmartPtr<Driver3D::CTexture> secondTexture;
  Util::CSmartPtr<Driver3D::CTexture> alternateSecondTexture;
  Util::CVector2f scrollSpeed[2];
  Util::CVector2f alternateScrollSpeed[2];
  uint8_t flags = FlagChanged;
  float bumpScale = 1.0f;

 private:
  void setupStageEnvironment(int32_t op, Driver3D::CTexture* first, Driver3D::CTexture* second,
                             CPSMaterial& material);
};

}  // namespace FXLIB
