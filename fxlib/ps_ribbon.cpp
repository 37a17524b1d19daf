/*
 * Draws each element as a cross-section swept along its recent path, shrinking to a point at the
 * tail. Pass 0 of step records the history; draw works out how many elements to show and hands
 * them to drawRibbons, which picks a cached buffer for the current configuration and fills it
 * batch by batch with writeSlices and writeTextureU. Settings that affect the texture stages raise
 * a dirty flag in ribbonFlags, and the next draw rebuilds the material from it. The scratch
 * vectors and gradient textures are static and shared by all ribbons, so draws must not overlap.
 * Records are read in the current layout or, for version 1, by serialLegacy.
 */
#include "fxlib/ps_ribbon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_drawn_count.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_quad.h"
#include "fxlib/ps_texture_grouped.h"
#include "fxlib/ps_util.h"
#include "util/stream/stream.h"

namespace FXLIB {

using Util::CVector;

namespace {

class CGradientTexFn : public Driver3D::I2DTexFn {
 public:
  Util::CRGBA getTexel(float u, float) override {
    // Alpha follows the grey as well: u = 0.5 gives 127 in all four channels. u has to stay within
    // 0 to 1, since converting a float beyond the range of uint8_t is undefined.
    const auto g = uint8_t(u * 255.0f);
    return Util::CRGBA(g, g, g, g);
  }
};

Driver3D::CTexture* sharedGradient(bool textured) {
  // One gradient for ribbons without a texture and one for those with, each created at first use.
  // The static pointers keep them alive, so callers must not delete the result.
  static Util::CSmartPtr<Driver3D::CTexture> gradients[2];
  Util::CSmartPtr<Driver3D::CTexture>& gradient = gradients[textured ? 1 : 0];
  if (!gradient) gradient = CreateGradientTexture();
  return gradient.get();
}

// Scratch shared by every draw: the curve points of one ribbon and the sizes of one batch.
std::vector<CVector>& curvePoints() {
  static std::vector<CVector> points;
  return points;
}

std::vector<float>& batchSizes() {
  static std::vector<float> sizes;
  return sizes;
}

// An obsolete section of old records, read and dropped.
class CDummy2DAngle : public CPSRotated2DParticle {
 public:
  CPSLocated* getAngle2DOwner() const override { return nullptr; }
};

// A triangle in the section's own XY plane; writeSlices scales it by the width at each slice.
const CVector DefaultSection[3] = {CVector(0, 1, 0), CVector(1, -1, 0), CVector(-1, -1, 0)};

}  // namespace

Driver3D::CTexture* CreateGradientTexture() {
  return new Driver3D::CTexture2DProc(new CGradientTexFn, 16, 1, "*GradBW*");
}

CPSRibbon::CPSRibbon() : crossSection(DefaultSection, DefaultSection + 3) {
  curveMode = CurveLinear;
  sampleInterval = 0.06f;
  setName("Ribbon");
  stateBlock.setCullMode(Driver3D::CullNone);
}

CPSRibbon::~CPSRibbon() = default;

// ---- settings ----

void CPSRibbon::setFadeAlongTail(bool on) {
  // Fading changes the texture stages as well as the buffer configuration, hence the dirty flag.
  // The configuration needs no flag because getConfig is read at every draw.
  ribbonFlags =
      on ? uint8_t(ribbonFlags | FlagFadeAlongTail) : uint8_t(ribbonFlags & ~FlagFadeAlongTail);
  ribbonFlags |= FlagMaterialDirty;
}

void CPSRibbon::setTexture(Driver3D::CTexture* tex) {
  texture = tex;
  ribbonFlags |= FlagMaterialDirty;
}

void CPSRibbon::setCrossSection(const CVector* vertices, uint32_t count, bool bands) {
  // The points are copied and must not come from crossSection itself, since assign may not read
  // from its own vector. An empty section is accepted, and drawRibbons then draws nothing.
  crossSection.assign(vertices, vertices + count);
  // Band mode affects the vertex layout but not the stages, so the material stays valid.
  ribbonFlags = bands ? uint8_t(ribbonFlags | FlagBandMode) : uint8_t(ribbonFlags & ~FlagBandMode);
}

void CPSRibbon::getCrossSection(CVector* dest) const {
  // dest must have room for the whole section.
  std::copy(crossSection.begin(), crossSection.end(), dest);
}

// This is the key by which getRibbonVertexBuffer finds a buffer, so a setting that alters the
// vertex layout has to be part of it.
CRibbonConfig CPSRibbon::getConfig() const {
  CRibbonConfig config;
  config.bandMode = getBandMode();
  config.textured = texture != nullptr;
  config.colorScheme = color.getMaker() != nullptr;
  config.fadeAlongTail = isFadeAlongTail();
  config.lodSegmentCount = lodSegmentCount;
  config.sectionCount = uint32_t(crossSection.size());
  return config;
}

// Based on the full segmentCount, not on the lodSegmentCount in use for drawing.
uint32_t CPSRibbon::getMaxNumFaces() const { return owner ? owner->getSize() * segmentCount : 0; }

void CPSRibbon::collectTextures(std::vector<Driver3D::CTexture*>& textures, Driver3D::IDriver*) {
  if (texture) textures.push_back(texture.get());
}

// ---- per-element hooks ----

void CPSRibbon::onElementCreated(const CPSEmitterInfo& info) {
  // The base, the colours and the sizes all work per element index, so each must get the same
  // creations, removals and resizes.
  CPSRibbonBase::onElementCreated(info);
  color.onElementCreated(info);
  size.onElementCreated(info);
}

void CPSRibbon::onElementRemoved(uint32_t index) {
  CPSRibbonBase::onElementRemoved(index);
  color.onElementRemoved(index);
  size.onElementRemoved(index);
}

void CPSRibbon::onResize(uint32_t capacity) {
  CPSRibbonBase::onResize(capacity);
  const uint32_t n = owner ? owner->getSize() : 0;
  color.onResize(capacity, n);
  size.onResize(capacity, n);
}

// ---- stepping and drawing ----

void CPSRibbon::step(uint32_t pass) {
  if (pass == 0) {
    if (!keepsNoHistory()) updateHistory();
    return;
  }
  // Passes above 2 do nothing.
  if (pass == 1 || pass == 2) CPSParticle::step(pass);
}

void CPSRibbon::draw(bool opaque) {
  (void)opaque;
  if (!owner || owner->getSize() == 0) return;
  uint32_t count = 0, stride = FullStride;
  computeDrawCountAndStride(count, stride);
  drawRibbons(count, stride);
}

void CPSRibbon::refreshColorBits() {
  const CParticleSystem* system = getOwnerSystem();
  uint8_t bits = 0;
  if (system &&
      (system->hasColorAttenuationScheme() || system->getUserColor() != Util::CRGBA::White))
    bits |= FlagGlobalColorNeeded;
  if (usesLitSystemColor) bits |= FlagParticleLighting;
  if (system && system->getForceGlobalColorLighting()) bits |= FlagSystemLighting;
  const uint8_t mask = FlagGlobalColorNeeded | FlagParticleLighting | FlagSystemLighting;
  // The system's colour settings can change without the ribbon being told, so the bits are
  // compared at each draw. The material is marked dirty only on a difference, and the flags
  // outside the mask are kept.
  if ((ribbonFlags & mask) != bits)
    ribbonFlags = uint8_t((ribbonFlags & ~mask) | bits | FlagMaterialDirty);
}

void CPSRibbon::setupMaterial() {
  const bool globalColor =
      (ribbonFlags & (FlagGlobalColorNeeded | FlagParticleLighting | FlagSystemLighting)) != 0;
  const bool scheme = color.getMaker() != nullptr;
  const bool fade = isFadeAlongTail();
  auto useGradient = [&](bool textured) {
    Driver3D::CTexture* gradient = sharedGradient(textured);
    gradient->setWrapU(0);
    gradient->setWrapV(0);
    stateBlock.setTexture(0, gradient);
  };
  if (!texture) {
    // With neither texture nor colour maker the stages stay as they are.
    if (!scheme) return;
    if (globalColor && fade) {
      stateBlock.setTexture(0, sharedGradient(false));
    } else if (!globalColor && fade) {
      // The gradient along the tail is multiplied by the vertex colour, in colour and in alpha
      // alike.
      useGradient(false);
      forceTexturedMaterialStages(1);
      stateBlock.setColorStage(0, Driver3D::TextureArgTexture, Driver3D::TextureArgDiffuse,
                               Driver3D::TextureOpModulate);
      stateBlock.setAlphaArg1(0, Driver3D::TextureArgTexture);
      stateBlock.setAlphaArg2(0, Driver3D::TextureArgDiffuse);
      stateBlock.setAlphaOp(0, Driver3D::TextureOpModulate);
    } else if (!globalColor) {
      forceTexturedMaterialStages(0);
    }
    return;
  }
  // The gradient needs stage 0 here, so the ribbon's own texture moves to stage 1. drawRibbons
  // accordingly writes its u into the second coordinate set.
  if (scheme && globalColor && fade) {
    useGradient(true);
    stateBlock.setTexture(1, texture.get());
    return;
  }
  stateBlock.setTexture(0, texture.get());
  if (!scheme && fade) forceTexturedMaterialStages(2);
}

void CPSRibbon::uploadColorConstant(Driver3D::IDriver* driver, bool exchanged) {
  const CParticleSystem* system = getOwnerSystem();
  const bool lit = (ribbonFlags & (FlagSystemLighting | FlagParticleLighting)) != 0;
  // With a colour maker the vertices hold the element colours and the constant is the system
  // colour alone. Otherwise it is the ribbon's own colour, modulated by the system's only when
  // lighting or a global colour calls for it.
  Util::CRGBA constant = color.getValue();
  if (system) {
    const Util::CRGBA systemColor =
        lit ? system->getGlobalColorLighted() : system->getGlobalColor();
    if (color.getMaker())
      constant = systemColor;
    else if (lit || (ribbonFlags & FlagGlobalColorNeeded))
      constant = modulateBySystemColor(systemColor, color.getValue());
  }
  // The per-vertex colour shaders read c4 as zyxw: red and blue go up exchanged.
  const float r = (exchanged ? constant.b : constant.r) / 255.0f;
  const float b = (exchanged ? constant.r : constant.b) / 255.0f;
  driver->setVertexShaderConstant4f(4, r, constant.g / 255.0f, b, constant.a / 255.0f);
}

// Writes lodSegmentCount full slices and a last one collapsed onto the end of the curve, which
// together fill one ribbon's share of the buffer. curvePoints must already hold lodSegmentCount +
// 1 points, and lodSegmentCount must be at least 2 because of the division by L - 1. With seam,
// each slice ends with a repeat of its first point.
bool CPSRibbon::writeSlices(uint8_t* out, uint32_t vertexSize, float ribbonSize, float tailFraction,
                            bool seam) {
  const std::vector<CVector>& points = curvePoints();
  const uint32_t L = lodSegmentCount;
  const float sizeStep = ribbonSize / float(L - 1);
  CVector axisI, axisJ, axisK;  // the section's rotation, kept over degenerate segments
  float s = ribbonSize;
  auto put = [&](const CVector& p) {
    std::memcpy(out, &p, sizeof(CVector));
    out += vertexSize;
  };
  for (uint32_t k = 0; k < L; ++k) {
    const CVector& current = points[k];
    const CVector d = current - points[k + 1];
    // A tail fraction above 1 can take the last width below zero, which would turn the section
    // inside out; closed sections are held at zero.
    const float sk = seam ? std::max(0.0f, s) : s;
    switch (sectionAlignment) {
      case AlignFollowPath:
        if (std::fabs(d.x) > 1e-4f || std::fabs(d.y) > 1e-4f || std::fabs(d.z) > 1e-4f) {
          Util::CMatrix34 r;
          makeMatrixFromNormal(d, r);
          axisI = r.getI();
          axisJ = r.getJ();
          axisK = r.getK();
        }
        break;
      case AlignXYPlane:
        // The path's height is ignored, so the section stays upright. For d = (3, 4, 9) the
        // direction is (0.6, 0.8, 0) and axisI is (-0.8, 0.6, 0).
        if (std::fabs(d.x) > 1e-4f || std::fabs(d.y) > 1e-4f) {
          const float length = std::sqrt(d.x * d.x + d.y * d.y);
          const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
          const CVector dir(d.x * inverse, d.y * inverse, 0.0f);
          axisI = CVector(-dir.y, dir.x, 0);
          axisJ = CVector(0, 0, 1);
          axisK = dir;
        }
        break;
      case AlignNone:
        axisI = CVector(1, 0, 0);
        axisJ = CVector(0, 1, 0);
        axisK = CVector(0, 0, 1);
        break;
      default:
        // An unknown alignment, which a record could hold, makes drawRibbons give up the draw.
        return false;
    }
    for (const CVector& v : crossSection) {
      const CVector scaled = sk * v;
      put(scaled.x * axisI + scaled.y * axisJ + scaled.z * axisK + current);
    }
    if (seam) {
      const CVector scaled = sk * crossSection[0];
      put(scaled.x * axisI + scaled.y * axisJ + scaled.z * axisK + current);
    }
    // The first step is shortened by the tail fraction so that the taper moves smoothly between
    // history samples. With 4 segments, size 3 and fraction 0.5, the widths are 3, 2.5, 1.5 and
    // 0.5, followed by the end point.
    s = k == 0 ? ribbonSize - tailFraction * sizeStep : s - sizeStep;
  }
  const uint32_t tailVertices = uint32_t(crossSection.size()) + (seam ? 1 : 0);
  for (uint32_t v = 0; v < tailVertices; ++v) put(points[L]);
  return true;
}

// u follows the same steps as the widths in writeSlices: 4 segments and fraction 0.5 give 1, 0.83,
// 0.5, 0.17 and 0. Only the first float of the set is written.
void CPSRibbon::writeTextureU(uint8_t* out, uint32_t vertexSize, int offset,
                              float tailFraction) const {
  const uint32_t L = lodSegmentCount;
  const uint32_t perSlice = getRibbonVertsPerSlice(getConfig());
  const float u = 1.0f / float(L - 1);
  float value = 1.0f;
  for (uint32_t m = 0; m <= L; ++m) {
    const float sliceU = m == L ? 0.0f : value;
    for (uint32_t v = 0; v < perSlice; ++v) {
      std::memcpy(out + offset, &sliceU, 4);
      out += vertexSize;
    }
    value = m == 0 ? 1.0f - tailFraction * u : value - u;
  }
}

void CPSRibbon::drawRibbons(uint32_t count, uint32_t step) {
  if (count == 0) return;
  // Has to come before everything that depends on lodSegmentCount: the configuration, the slice
  // counts and the scratch sizes.
  refreshDetailLevel();
  if (lodSegmentCount < 2 || keepsNoHistory()) return;
  CParticleSystem* system = getOwnerSystem();
  Driver3D::IDriver* driver = system ? system->getDriver() : nullptr;
  if (!driver || crossSection.empty()) return;
  const CRibbonConfig config = getConfig();
  const CRibbonCacheEntry* entry = getRibbonVertexBuffer(config, driver);
  if (!entry) return;
  Driver3D::CVertexData& vertices = *entry->vertices;

  // The curve points are in the coordinates the history was recorded in, which may differ from the
  // element's own, so the model matrix has to be the one for the history.
  const uint32_t ownMode = owner->getMatrixMode();
  const uint32_t historyMode =
      historyMatrixMode == OwnMatrixMode ? ownMode : uint32_t(historyMatrixMode);
  driver->setModelMatrix(toEngineModelMatrix(system->getConversionMatrix(1, historyMode)));
  CPSQuad::createStaticShaders(driver);
  // Grey fades live in the vertex colours too: any entry with colours takes the shaders that
  // read them.
  const bool vertexColours = (vertices.getFormat() & Driver3D::VertexDiffuse) != 0;
  driver->setVertexShader(CPSQuad::getStaticShader(
      vertexColours ? 1 : 0, Driver3D::getNumTexCoordSets(vertices.getFormat())));
  driver->setVertexShaderConstantMVP(0);
  addDrawnParticleCount(count);

  // The order matters: this may raise the dirty flag tested next, and uploadColorConstant reads
  // the bits it sets.
  refreshColorBits();
  if (ribbonFlags & FlagMaterialDirty) {
    setupMaterial();
    ribbonFlags &= uint8_t(~FlagMaterialDirty);
  }
  uploadColorConstant(driver, vertexColours);

  const uint32_t vertexSize = vertices.getVertexSize();
  const int colourOffset = vertices.getComponentOffset(Driver3D::ComponentDiffuse);
  // When a colour maker and the fade are both on, the first coordinate set belongs to the
  // gradient.
  const bool userInSecond = config.colorScheme && config.fadeAlongTail;
  const int texOffset =
      vertices.getComponentOffset(Driver3D::ComponentTexCoord0 + (userInSecond ? 1 : 0));
  const uint32_t perSlice = getRibbonVertsPerSlice(config);
  // The extra slice is the collapsed tail: 4 segments with 4 vertices per slice take 5 * 4 = 20
  // vertices.
  const uint32_t perRibbon = (lodSegmentCount + 1) * perSlice;
  const uint32_t batchSize = getRibbonBatchSize(config);
  const bool seam = perSlice == config.sectionCount + 1;
  // Sized before the loop because buildCurvePoints writes through the raw pointer.
  curvePoints().resize(lodSegmentCount + 1);
  batchSizes().resize(batchSize, 0.0f);
  const uint32_t triangles = getRibbonQuadsPerSegment(config) * 2 * lodSegmentCount;

  // The element position in 16.16 fixed point, carried on from batch to batch. A step of 0x18000,
  // or 1.5, picks elements 0, 1, 3 and 4. In 32 bits it would wrap at element 65536.
  uint64_t source = 0;
  for (uint32_t first = 0; first < count;) {
    // 250 ribbons with a batch size of 100 go out as 100, 100 and 50.
    const uint32_t n = std::min(count - first, batchSize);
    auto* base = static_cast<uint8_t*>(vertices.lock(perRibbon * n));
    const float constantSize = size.getValue();
    const float* sizes = &constantSize;
    uint32_t sizeStride = 0;
    if (CPSAttribMaker<float>* maker = size.getMaker()) {
      sizes = static_cast<const float*>(
          maker->make(owner, first, batchSizes().data(), 4, n, true, step, false));
      sizeStride = 1;
    }
    // Each colour is repeated over all the vertices of its ribbon.
    if (CPSAttribMaker<Util::CRGBA>* maker = color.getMaker())
      maker->makeN(owner, first, base + colourOffset, vertexSize, n, perRibbon, step);
    bool written = true;
    for (uint32_t r = 0; r < n && written; ++r, source += step) {
      const auto index = uint32_t(source >> 16);
      uint8_t* ribbon = base + size_t(r) * perRibbon * vertexSize;
      // A failure only leaves the loop, so that the buffer is still unlocked below.
      if (!buildCurvePoints(index, curvePoints().data(), sizeof(CVector))) {
        written = false;
        break;
      }
      // One fraction serves both the texture and the widths, so the two slide along the tail
      // together.
      const float phi = getTailFraction(index);
      if (config.textured && ageSampling) writeTextureU(ribbon, vertexSize, texOffset, phi);
      written = writeSlices(ribbon, vertexSize, sizes[r * sizeStride], phi, seam);
    }
    vertices.unlock();
    // A ribbon that could not be written leaves stale vertices: nothing is drawn.
    if (!written) return;
    vertices.activate(driver);
    driver->setupStateBlock(stateBlock);
    driver->drawIndexedTriangles(entry->indices->getDriverIndexBuffer(driver), 0, triangles * n, 0);
    first += n;
  }
}

// ---- records ----

void CPSRibbon::serial(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(RibbonStreamVersion);
  const bool reading = stream.isReading();
  if (version == 1) {
    if (!reading) return;
    serialLegacy(stream);
  } else {
    CPSRibbonBase::serial(stream);
    serialColor(stream);
    serialSize(stream);
    serialMaterial(stream);
    if (texture) texture->setMipMapOn(false);
    stream.serialVector(crossSection);
    bool fade = isFadeAlongTail();
    stream.serial(fade);
    uint32_t storedSegments = segmentCount;
    stream.serial(storedSegments);
    if (reading) {
      setFadeAlongTail(fade);
      setTailSegments(segmentCount);
      texture = readParticleTexture(stream);
    } else {
      writeParticleTexture(stream, texture.get());
    }
    // The scales are stored only along with a texture, so the texture has to be read or written
    // before this test.
    if (texture) {
      stream.serial(texScaleU);
      stream.serial(texScaleV);
    }
  }
  // Version 2 records end here and leave the band mode and the alignment as they were.
  if (version >= 3) {
    bool bands = getBandMode();
    stream.serial(bands);
    if (reading)
      ribbonFlags =
          bands ? uint8_t(ribbonFlags | FlagBandMode) : uint8_t(ribbonFlags & ~FlagBandMode);
    stream.serial(sectionAlignment);
  }
  // Reading sets the texture and the colour without going through the setters that mark the
  // material.
  if (reading) ribbonFlags |= FlagMaterialDirty;
}

void CPSRibbon::serialLegacy(Util::IMStream& stream) {
  const uint32_t particleVersion = stream.serialVersion(2);
  const uint32_t bindableVersion = stream.serialVersion(4);
  // The link is read into a local and handed over at the end, so a record that fails midway leaves
  // the current owner in place.
  CPSLocated* storedOwner = owner;
  stream.serialLinkPtr(storedOwner);
  if (bindableVersion > 1) {
    int32_t field = 0;
    stream.serial(field);
  }
  if (bindableVersion > 2) {
    std::string storedName;
    stream.serial(storedName);
    setName(storedName);
  }
  if (bindableVersion > 3) {
    uint32_t id = 0;
    stream.serial(id);
    setExternId(id);
  }
  if (particleVersion >= 2) stream.serial(autoLODDisabled);
  serialColor(stream);
  serialSize(stream);
  CDummy2DAngle dropped;
  dropped.serialAngle2D(stream);
  // These bytes are not kept but must be read to hold the position in the stream.
  uint8_t ignored = 0;
  stream.serial(ignored);
  stream.serial(ignored);
  serialMaterial(stream);
  stream.serial(ignored);
  uint32_t w = 0;
  stream.serial(w);
  stream.serialPtr(texture);
  if (texture) {
    stream.serial(texScaleU);
    stream.serial(texScaleV);
  }
  stream.serialVector(crossSection);
  // Checked before segmentCount is changed and the histories are resized from it. A stored 40
  // gives 20 segments, while 0 or 1 falls back to 2.
  if (w / 2 > MaxSegments)
    throw Util::EStreamFormatException("corrupt stream: " + std::to_string(w / 2) +
                                       " ribbon segments");
  segmentCount = w / 2 == 0 ? 2u : w / 2;
  curveMode = CurveLinear;
  // The histories are resized for the new segment count before their dates and contents are set up
  // again.
  if (owner) onResize(owner->getMaxSize());
  resetRingDates();
  initAllHistories();
  // Handed over like any bindable's: a ribbon reached first through another record's link
  // and named by no located would otherwise be left to nothing when that record fails.
  takeOwnerRead(storedOwner, stream);
}

}  // namespace FXLIB
