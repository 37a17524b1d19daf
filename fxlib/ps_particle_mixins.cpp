/*
 * Stores and streams the visual properties of particles, and turns the multitexture settings into
 * material state. Multitexture changes are marked in a flag that setupStages clears once it has
 * rebound the material. The serial methods use the same statements for reading and writing, so the
 * order of their calls is the stream layout. The rotation, cosine and sine tables are shared by
 * all particles and filled once.
 */
#include "fxlib/ps_particle_mixins.h"

#include <algorithm>
#include <cmath>

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_material.h"
#include "fxlib/ps_texture_grouped.h"
#include "util/stream/stream.h"

namespace FXLIB {

// ---- value sources ----

template <class T>
void CPSValueSource<T>::setMaker(CPSAttribMaker<T>* newMaker, CPSLocated* owner) {
  // The constant is left in place, so passing null drops the maker and brings back the last value
  // set. Without an owner the maker's memory keeps the size it came with.
  maker.reset(newMaker);
  if (maker && owner && maker->hasMemory()) maker->resize(owner->getMaxSize(), owner->getSize());
}

template <class T>
void CPSValueSource<T>::serial(Util::IMStream& stream) {
  stream.serialVersion(1);
  bool hasMaker = maker != nullptr;
  stream.serial(hasMaker);
  // Dropping the old maker first makes the pointer handed to serialOwnedPtr null on reading, and
  // makes the constant take over when the stream holds no maker.
  if (stream.isReading()) maker.reset();
  if (hasMaker) {
    CPSAttribMaker<T>* read = maker.get();
    stream.serialOwnedPtr(read);
    if (stream.isReading()) maker.reset(read);
  } else {
    CPSValueTraits<T>::serial(stream, value);
  }
}

// setMaker and serial are defined in this file and not in the header, so a type used with
// CPSValueSource elsewhere needs its instantiation here or the program will not link.
template class CPSValueSource<Util::CRGBA>;
template class CPSValueSource<float>;
template class CPSValueSource<int32_t>;
template class CPSValueSource<CPlaneBasis>;

// ---- colour ----

void CPSColoredParticle::setColor(Util::CRGBA colour) {
  color.setValue(colour);
  onColorChanged();
}

void CPSColoredParticle::setColorMaker(CPSAttribMaker<Util::CRGBA>* maker) {
  // The maker is sized to the owner before the hook runs, so onColorChanged already sees the final
  // state.
  color.setMaker(maker, getColorOwner());
  onColorChanged();
}

void CPSColoredParticle::serialColor(Util::IMStream& stream) { color.serial(stream); }

// ---- size ----

void CPSSizedParticle::serialSize(Util::IMStream& stream) { size.serial(stream); }

float CPSSizedParticle::getMaxAbsSize() const {
  // Both ends of the maker's range count because sizes may be negative: a range of -3 to 2 gives
  // 3.
  if (const CPSAttribMaker<float>* maker = size.getMaker())
    return std::max(std::fabs(maker->getMinValue()), std::fabs(maker->getMaxValue()));
  return size.getValue();
}

// ---- 2D angle and the rotation tables ----

namespace {

struct CRotationTable {
  // Four floats per entry, two corners of x and y. The other two corners of a centred square are
  // the negatives of these, so they need no storage.
  float corners[256 * 4];
  bool filled = false;
};

// A function-local static is built on first use, so the table can be reached from other static
// initialisers whatever their order.
CRotationTable& rotationTable() {
  static CRotationTable table;
  return table;
}

bool cosSinTablesFilled = false;

}  // namespace

float cosTable[256];
float sinTable[256];

void initCosSinTables() {
  if (cosSinTablesFilled) return;
  for (int i = 0; i < 256; ++i) {
    // The angle itself is rounded to a float before its cosine and sine are taken.
    const float angle = (float(i) / 256.0f * 2.0f) * float(M_PI);
    cosTable[i] = std::cos(angle);
    sinTable[i] = std::sin(angle);
  }
  cosSinTablesFilled = true;
}

void CPSRotated2DParticle::initRotationTable() {
  // Runs before the filled check, so the cosine and sine tables are ready after every call, even
  // when the corner table was filled earlier.
  initCosSinTables();
  CRotationTable& t = rotationTable();
  if (t.filled) return;
  for (int i = 0; i < 256; ++i) {
    // The angle stays in double here, unlike in initCosSinTables, so these corners may differ in
    // the last bits from sums of cosTable and sinTable entries.
    const double a = double(i) / 256.0 * 2.0 * M_PI;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    // Entry 64, a quarter turn, has c = 0 and s = 1 and gives (-1, -1) and (-1, 1), which are the
    // corners (-1, 1) and (1, 1) turned counter-clockwise.
    t.corners[4 * i + 0] = -c - s;
    t.corners[4 * i + 1] = c - s;
    t.corners[4 * i + 2] = c - s;
    t.corners[4 * i + 3] = c + s;
  }
  t.filled = true;
}

bool CPSRotated2DParticle::isRotationTableFilled() { return rotationTable().filled; }

const float* CPSRotated2DParticle::getRotationTable() {
  // Fills the table on demand, so callers need no earlier registration. isRotationTableFilled only
  // reports the state and never triggers the filling.
  initRotationTable();
  return rotationTable().corners;
}

void CPSRotated2DParticle::serialAngle2D(Util::IMStream& stream) { angle.serial(stream); }

// ---- texture ----

CPSTexturedParticle::~CPSTexturedParticle() = default;

Driver3D::CTexture* CPSTexturedParticle::getTexture() const { return texture.get(); }
CTextureGrouped* CPSTexturedParticle::getTextureGroup() const { return textureGroup.get(); }

void CPSTexturedParticle::setTexture(Driver3D::CTexture* tex) {
  // An index maker picks among the textures of a group, so it goes when a single texture is set.
  // The constant index is kept.
  textureIndexMaker.reset();
  texture = tex;
  textureGroup = nullptr;
  onTextureChanged();
}

void CPSTexturedParticle::setTextureGroup(CTextureGrouped* group) {
  // The single texture and the group exclude each other. Unlike setTexture, this keeps the index
  // maker, so the maker and the group can be set in either order.
  texture = nullptr;
  textureGroup = group;
  onTextureChanged();
}

void CPSTexturedParticle::setTextureIndex(int32_t index) {
  textureIndexMaker.reset();
  textureIndex = index;
}

void CPSTexturedParticle::setTextureIndexMaker(CPSAttribMaker<int32_t>* maker) {
  // A null maker returns control to textureIndex. The sizing repeats what CPSValueSource::setMaker
  // does, because this property holds its maker directly.
  textureIndexMaker.reset(maker);
  CPSLocated* owner = getTextureOwner();
  if (maker && owner && maker->hasMemory()) maker->resize(owner->getMaxSize(), owner->getSize());
  onTextureChanged();
}

void CPSTexturedParticle::serialTexture(Util::IMStream& stream) {
  stream.serialVersion(StreamVersion);
  const bool reading = stream.isReading();
  if (reading) {
    // This test has to come before the reset below, which would make it false every time.
    if (textureIndexMaker) {
      texture = nullptr;
      textureGroup = nullptr;
    }
    textureIndexMaker.reset();
  }
  bool hasGroup = textureGroup != nullptr;
  stream.serial(hasGroup);
  if (!hasGroup) {
    if (reading) {
      texture = readParticleTexture(stream);
      textureGroup = nullptr;
    } else {
      writeParticleTexture(stream, texture.get());
    }
    // A single texture has no index data in the stream, so the record ends here.
    return;
  }
  if (reading) {
    // The local smart pointer holds the texture until textureGroup takes its own reference. A null
    // texture also fails the cast and throws, since a record flagged as a group must contain one.
    Util::CSmartPtr<Driver3D::CTexture> read = readParticleTexture(stream);
    auto* group = dynamic_cast<CTextureGrouped*>(read.get());
    if (!group)
      throw Util::EStreamFormatException("a particle texture group is not a grouped texture");
    textureGroup = group;
    texture = nullptr;
  } else {
    writeParticleTexture(stream, textureGroup.get());
  }
  bool hasIndexMaker = textureIndexMaker != nullptr;
  stream.serial(hasIndexMaker);
  if (hasIndexMaker) {
    CPSAttribMaker<int32_t>* maker = textureIndexMaker.get();
    stream.serialOwnedPtr(maker);
    if (reading) {
      textureIndexMaker.reset(maker);
      // The constant is not in the stream when a maker is, so it gets a fixed value and does not
      // keep one from before the read.
      textureIndex = 0;
    }
  } else {
    stream.serial(textureIndex);
  }
}

// ---- plane basis ----

void CPSRotated3DPlaneParticle::serialPlaneBasis(Util::IMStream& stream) {
  stream.serialVersion(StreamVersion);
  CPSAttribMaker<CPlaneBasis>* maker = planeBasis.getMaker();
  // There is no flag byte as in CPSValueSource::serial: the pointer itself is streamed, and a null
  // one means that the constant's X and Y follow.
  stream.serialOwnedPtr(maker);
  // The null owner skips the resize, so a maker with memory keeps the elements it was read with.
  if (stream.isReading()) planeBasis.setMaker(maker, nullptr);
  if (!maker) {
    CPlaneBasis basis = planeBasis.getValue();
    stream.serial(basis.X);
    stream.serial(basis.Y);
    if (stream.isReading()) planeBasis.setValue(basis);
  }
}

// ---- second texture stage ----

CPSMultiTexturedParticle::~CPSMultiTexturedParticle() = default;

Driver3D::CTexture* CPSMultiTexturedParticle::getSecondTexture() const {
  return secondTexture.get();
}
Driver3D::CTexture* CPSMultiTexturedParticle::getAlternateSecondTexture() const {
  return alternateSecondTexture.get();
}

void CPSMultiTexturedParticle::setMultiTexturing(bool on) {
  if (on == isMultiTexturingEnabled()) return;
  if (on) {
    mainOperation = OpModulate;
    scrollSpeed[0] = scrollSpeed[1] = Util::CVector2f(0, 0);
    // Assigning and not or-ing clears the other bits too, so enabling starts with alternate
    // texturing and both scroll-by-age options off.
    flags = FlagEnabled;
  } else {
    secondTexture = nullptr;
    alternateSecondTexture = nullptr;
    flags = 0;
  }
  // Must follow the assignments to flags above, which would otherwise wipe the changed bit and
  // leave the old stages bound.
  markChanged();
}

void CPSMultiTexturedParticle::setAlternateMultiTexturing(bool on) {
  if (on == isAlternateMultiTexturingEnabled()) return;
  if (on) {
    alternateScrollSpeed[0] = alternateScrollSpeed[1] = Util::CVector2f(0, 0);
    alternateOperation = OpModulate;
  } else {
    alternateSecondTexture = nullptr;
  }
  setFlag(FlagAlternateEnabled, on);
  markChanged();
}

void CPSMultiTexturedParticle::setMainOperation(int32_t op) {
  mainOperation = op;
  markChanged();
}

void CPSMultiTexturedParticle::setAlternateOperation(int32_t op) {
  alternateOperation = op;
  markChanged();
}

void CPSMultiTexturedParticle::setSecondTexture(Driver3D::CTexture* tex) {
  secondTexture = tex;
  markChanged();
}

void CPSMultiTexturedParticle::setAlternateSecondTexture(Driver3D::CTexture* tex) {
  alternateSecondTexture = tex;
  markChanged();
}

void CPSMultiTexturedParticle::setupStageEnvironment(int32_t op, Driver3D::CTexture* first,
                                                     Driver3D::CTexture* second,
                                                     CPSMaterial& material) {
  Driver3D::CStateBlock& block = material.getStateBlock();
  switch (op) {
    case OpAdd:
    case OpModulate:
      // Stage 1 combines its own texture with the result of stage 0, and the two operations differ
      // only in how they combine.
      block.setColorArg1(1, Driver3D::TextureArgTexture);
      block.setColorArg2(1, Driver3D::TextureArgCurrent);
      block.setAlphaArg1(1, Driver3D::TextureArgTexture);
      block.setAlphaArg2(1, Driver3D::TextureArgCurrent);
      block.setTexture(0, first);
      block.setTexture(1, second);
      block.setColorOp(0, Driver3D::TextureOpModulate);
      block.setColorOp(1, op == OpAdd ? Driver3D::TextureOpAdd : Driver3D::TextureOpModulate);
      block.setAlphaOp(1, op == OpAdd ? Driver3D::TextureOpAdd : Driver3D::TextureOpModulate);
      break;
    case OpDecal:
      block.setTexture(0, first);
      // Stage 0 passes its first argument through and stage 1 is off, so the second texture is not
      // bound.
      block.setColorOp(0, Driver3D::TextureOpSelectArg1);
      block.setColorOp(1, Driver3D::TextureOpDisable);
      block.setAlphaOp(1, Driver3D::TextureOpDisable);
      break;
    case OpBumpEnvMap:
      // The textures swap stages: the bump map has to sit in stage 0 because it perturbs the
      // coordinates of the stage after it. The operations for this case are set in setupStages.
      block.setTexture(0, second);
      block.setTexture(1, first);
      break;
    default:
      break;
  }
}

void CPSMultiTexturedParticle::setupStages(Driver3D::CTexture* primary, Driver3D::IDriver* driver,
                                           CPSMaterial& material) {
  Driver3D::CStateBlock& block = material.getStateBlock();
  const bool enabled = isMultiTexturingEnabled();
  if (enabled && mainOperation == OpBumpEnvMap) {
    block.setColorOp(0, Driver3D::TextureOpBumpEnvMap);
    block.setAlphaOp(0, Driver3D::TextureOpBumpEnvMap);
    block.setColorArg1(0, Driver3D::TextureArgTexture);
    block.setAlphaArg1(0, Driver3D::TextureArgTexture);
    block.setColorStage(1, Driver3D::TextureArgTexture, Driver3D::TextureArgDiffuse,
                        Driver3D::TextureOpModulate);
    block.setAlphaArg1(1, Driver3D::TextureArgTexture);
    block.setAlphaArg2(1, Driver3D::TextureArgDiffuse);
    block.setAlphaOp(1, Driver3D::TextureOpModulate);
    // A uniform scale: bumpScale 0.5 gives the matrix 0.5, 0, 0, 0.5. It goes to the driver and
    // not into the material's block, so it has to be set before the early return below.
    const float matrix[4] = {bumpScale, 0.0f, 0.0f, bumpScale};
    if (driver) driver->setBumpEnvMatrix(0, matrix);
  }
  // Textures are bound only past this point, so a kind that switches its primary texture must mark
  // a change for the new one to be picked up.
  if (!(flags & FlagChanged) && !(flags & FlagStageBit5)) return;
  flags &= uint8_t(~FlagStageBit5);
  if (enabled && mainOperation != OpBumpEnvMap) {
    setupStageEnvironment(mainOperation, primary, secondTexture.get(), material);
    flags &= uint8_t(~(FlagStageBit3 | FlagBumpInUse));
  } else if (enabled) {
    setupStageEnvironment(OpBumpEnvMap, primary, secondTexture.get(), material);
    flags &= uint8_t(~FlagStageBit3);
    flags |= FlagBumpInUse;
  } else {
    block.setTexture(0, primary);
    block.setColorOp(0, Driver3D::TextureOpModulate);
    block.setColorOp(1, Driver3D::TextureOpDisable);
    // Unbinding stage 1 keeps the material from holding on to a second texture that is no longer
    // used.
    block.setTexture(1, nullptr);
  }
  setupWrapModes(driver, primary);
  flags &= uint8_t(~FlagChanged);
}

void CPSMultiTexturedParticle::setupWrapModes(Driver3D::IDriver* driver,
                                              Driver3D::CTexture* primary) {
  (void)driver;
  auto wrap = [](Driver3D::CTexture* tex, const Util::CVector2f& speed) {
    // An axis that scrolls gets mode 1 and a still one 0, so a speed of (0.5, 0) sets U to 1 and V
    // to 0. The modes are set on the texture object, so particles sharing a texture share them.
    tex->setWrapU(speed.x != 0.0f ? 1 : 0);
    tex->setWrapV(speed.y != 0.0f ? 1 : 0);
  };
  if (isMultiTexturingEnabled()) {
    // Speeds go with the primary and second texture, not with the stage number, so they stay
    // matched when bump mapping swaps the stages.
    if (primary) wrap(primary, scrollSpeed[0]);
    if (secondTexture) wrap(secondTexture.get(), scrollSpeed[1]);
  } else if (primary) {
    wrap(primary, Util::CVector2f(0, 0));
  }
}

void CPSMultiTexturedParticle::collectTextures(std::vector<Driver3D::CTexture*>& textures) {
  if (secondTexture) textures.push_back(secondTexture.get());
}

void CPSMultiTexturedParticle::serialMultiTex(Util::IMStream& stream) {
  stream.serialVersion(StreamVersion);
  const bool reading = stream.isReading();
  // The flags come first because they decide which of the fields below are present.
  stream.serial(flags);
  auto serialSecond = [&](Util::CSmartPtr<Driver3D::CTexture>& tex) {
    if (reading)
      tex = readParticleTexture(stream);
    else
      writeParticleTexture(stream, tex.get());
  };
  if (flags & FlagEnabled) {
    stream.serial(mainOperation);
    // On reading, this tests the operation just loaded. For other operations bumpScale keeps its
    // current value.
    if (mainOperation == OpBumpEnvMap) stream.serial(bumpScale);
    serialSecond(secondTexture);
    stream.serialPair(scrollSpeed[0]);
    stream.serialPair(scrollSpeed[1]);
    if (flags & FlagAlternateEnabled) {
      stream.serial(alternateOperation);
      serialSecond(alternateSecondTexture);
      stream.serialPair(alternateScrollSpeed[0]);
      stream.serialPair(alternateScrollSpeed[1]);
    } else if (reading) {
      alternateSecondTexture = nullptr;
    }
  } else if (reading) {
    secondTexture = nullptr;
    alternateSecondTexture = nullptr;
  }
  // The loaded flags replaced the changed bit, so it is set again to make setupStages bind the
  // textures just read.
  if (reading) markChanged();
}

}  // namespace FXLIB
