/*
 * Draws elements as quads through a pool of vertex buffers shared by all quad particles.
 * getQuadCode condenses the colour and texture settings into a pool code, selectVertexBuffer
 * returns the matching entry, and fillVertexAttributes writes the colours and the coordinates that
 * vary per quad. Constant coordinates are written only by initPoolEntries, so the pool has to be
 * initialised for the driver before anything is filled or drawn. setupColorAndStages and
 * setupVertexShader then prepare the constant colour and the shader, and drawBatch issues the
 * quads.
 */
#include "fxlib/ps_quad.h"

#include <cstring>

#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_fpu.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_texture_grouped.h"
#include "fxlib/static_shaders.h"
#include "util/base/obs_ptr.h"
#include "util/stream/stream.h"

namespace FXLIB {

namespace {

// The vertex data itself lives for the whole process (static_shaders.h); the pool remembers
// whether it is initialised, and for which driver.
struct CQuadPool {
  Util::CObsPtr<Driver3D::IDriver> driver;
  // Cleared on release, so that the next initialisation rebuilds the entries even for the same
  // driver.
  bool initialised = false;
};

CQuadPool& quadPool() {
  static CQuadPool pool;
  return pool;
}

// The per-particle bits do not change the layout, only who writes the coordinates: codes 3 and 7
// both give position, diffuse and one set of two floats. Code 11 gives position, diffuse and two
// sets.
uint32_t poolFormat(uint32_t code) {
  uint32_t format = Driver3D::VertexPosition;
  if (code & CPSQuad::CodeColor) format |= Driver3D::VertexDiffuse;
  uint32_t sets = 0;
  if (code & (CPSQuad::CodeTex0 | CPSQuad::CodeTex0PerParticle)) {
    format |= Driver3D::texCoordFormat(sets, 2);
    ++sets;
  }
  if (code & (CPSQuad::CodeTex1 | CPSQuad::CodeTex1PerParticle)) {
    format |= Driver3D::texCoordFormat(sets, 2);
    ++sets;
  }
  return format | Driver3D::texCoordSetCount(sets);
}

// The corners of a quad when its coordinates do not change per particle.
void writeConstantCoords(Driver3D::CVertexData& data, uint32_t set) {
  // Vertex v takes corner v & 3, so vertex 5, the second of quad 1, gets (1, 1).
  static const float corners[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  const int offset = data.getComponentOffset(Driver3D::ComponentTexCoord0 + set);
  const uint32_t vertexSize = data.getVertexSize();
  auto* base = static_cast<uint8_t*>(data.lock(CPSQuad::BatchSize * 4)) + offset;
  for (uint32_t v = 0; v < CPSQuad::BatchSize * 4; ++v)
    std::memcpy(base + size_t(v) * vertexSize, corners[v & 3], 8);
  data.unlock();
}

void initPoolEntries() {
  for (uint32_t code = 0; code < CPSQuad::NumPoolEntries; ++code) {
    Driver3D::CVertexData* data = getQuadVertexData(code);
    if (!data) continue;
    data->reset();
    // The CPU copy keeps the constant coordinates between the per-frame writes.
    data->init(poolFormat(code), Driver3D::BufferUsageDynamic, CPSQuad::BatchSize * 4, true);
    // Per-particle sets are left unwritten here because fillVertexAttributes writes them for every
    // batch.
    if ((code & CPSQuad::CodeTex0) && !(code & CPSQuad::CodeTex0PerParticle))
      writeConstantCoords(*data, 0);
    if ((code & CPSQuad::CodeTex1) && !(code & CPSQuad::CodeTex1PerParticle))
      writeConstantCoords(*data, 1);
  }
}

}  // namespace

// ---- construction and records ----

CPSQuad::CPSQuad(Driver3D::CTexture* tex) {
  // The texture has to be in place before initStates, which puts it into stage 0 through
  // onTextureChanged.
  CPSQuad::setTexture(tex);
  CPSQuad::initStates();
}

CPSQuad::~CPSQuad() = default;

void CPSQuad::initStates() {
  stateBlock.setCullMode(Driver3D::CullNone);
  onColorChanged();
  onTextureChanged();
}

void CPSQuad::serial(Util::IMStream& stream) {
  // The order of the sections is the record format. Version 1 records end before the multi-texture
  // section, whose settings then stay as they are.
  const uint32_t version = stream.serialVersion(QuadStreamVersion);
  CPSParticle::serial(stream);
  serialSize(stream);
  serialColor(stream);
  serialTexture(stream);
  serialMaterial(stream);
  if (version >= 2) serialMultiTex(stream);
}

uint32_t CPSQuad::ownerSize() const { return owner ? owner->getSize() : 0; }

uint32_t CPSQuad::getMaxNumFaces() const { return owner ? owner->getMaxSize() : 0; }

bool CPSQuad::extendBBox(Util::CAABBox& box) {
  // The box grows by the largest size on every axis, whatever way a quad faces: an extent of 0 to
  // 10 with size 2 becomes -2 to 12.
  const float s = getMaxAbsSize();
  const Util::CVector grow(s, s, s);
  box.setMinMax(box.getMin() - grow, box.getMax() + grow);
  return true;
}

void CPSQuad::collectTextures(std::vector<Driver3D::CTexture*>& textures, Driver3D::IDriver*) {
  if (texture) textures.push_back(texture.get());
  if (textureGroup) textures.push_back(textureGroup.get());
  CPSMultiTexturedParticle::collectTextures(textures);
}

void CPSQuad::onElementCreated(const CPSEmitterInfo& info) {
  color.onElementCreated(info);
  size.onElementCreated(info);
  // Only a maker with memory holds a value per element. It must see each creation, removal and
  // resize, or its values no longer line up with the elements.
  if (textureIndexMaker && textureIndexMaker->hasMemory()) textureIndexMaker->newElement(info);
}

void CPSQuad::onElementRemoved(uint32_t index) {
  color.onElementRemoved(index);
  size.onElementRemoved(index);
  if (textureIndexMaker && textureIndexMaker->hasMemory()) textureIndexMaker->deleteElement(index);
}

void CPSQuad::onResize(uint32_t capacity) {
  const uint32_t n = ownerSize();
  size.onResize(capacity, n);
  color.onResize(capacity, n);
  if (textureIndexMaker && textureIndexMaker->hasMemory()) textureIndexMaker->resize(capacity, n);
}

void CPSQuad::setSecondTexture(Driver3D::CTexture* tex) {
  CPSMultiTexturedParticle::setSecondTexture(tex);
}

void CPSQuad::setAlternateSecondTexture(Driver3D::CTexture* tex) {
  CPSMultiTexturedParticle::setAlternateSecondTexture(tex);
}

void CPSQuad::setTexture(Driver3D::CTexture* tex) {
  CPSTexturedParticle::setTexture(tex);
  markChanged();
}

void CPSQuad::setTextureGroup(CTextureGrouped* group) {
  CPSTexturedParticle::setTextureGroup(group);
  markChanged();
}

void CPSQuad::onTextureChanged() {
  if (isMultiTexturingEnabled()) {
    markChanged();
    return;
  }
  // A texture group takes precedence over a single texture, as it does in getQuadCode and
  // setupColorAndStages.
  stateBlock.setTexture(0, textureGroup ? textureGroup.get() : texture.get());
}

// ---- pool and shaders ----

void CPSQuad::initVertexBufferPool(Driver3D::IDriver* driver) {
  CQuadPool& pool = quadPool();
  // Only the latest driver is remembered: calls for A, B and A again build the entries three
  // times.
  if (pool.initialised && pool.driver.get() == driver) return;
  pool.driver = driver;
  pool.initialised = true;
  initPoolEntries();
}

void CPSQuad::releaseVertexBufferPool() {
  CQuadPool& pool = quadPool();
  // Emptied, device buffers and all: the next draw initialises them again, for whichever
  // driver it is given.
  for (uint32_t code = 0; code < NumPoolEntries; ++code)
    if (Driver3D::CVertexData* data = getQuadVertexData(code)) data->reset();
  pool.initialised = false;
}

Driver3D::CVertexData* CPSQuad::getPoolEntry(uint32_t code) { return getQuadVertexData(code); }

void CPSQuad::createStaticShaders(Driver3D::IDriver* driver) {
  if (!driver) return;
  for (Driver3D::CVertexShader* group :
       {g_constantColourVertexShaders, g_vertexColourVertexShaders})
    for (uint32_t index = 0; index < 4; ++index)
      if (!group[index].hasDrvInfo()) driver->createVertexShaderDrvInfo(group[index]);
}

Driver3D::CVertexShader* CPSQuad::getStaticShader(uint32_t group, uint32_t index) {
  if (group > 1 || index > 3) return nullptr;
  return group == 0 ? &g_constantColourVertexShaders[index] : &g_vertexColourVertexShaders[index];
}

// A colour maker with a plain texture gives 1 + 2 = 3; a texture group without a maker gives 2 + 4
// = 6. With multi-texturing, a colour maker, a scrolling first texture and a still second one give
// 1 + 2 + 4 + 8 = 15. A second texture counts only when there is a first.
uint32_t CPSQuad::getQuadCode() const {
  uint32_t code = color.getMaker() ? uint32_t(CodeColor) : 0u;
  if (textureGroup)
    code |= CodeTex0 | CodeTex0PerParticle;
  else if (texture)
    code |= CodeTex0;
  if ((code & CodeTex0) && isMultiTexturingEnabled()) {
    const Util::CVector2f& speed0 = scrollSpeed[0];
    if (speed0.x != 0.0f || speed0.y != 0.0f) code |= CodeTex0PerParticle;
    if (secondTexture) {
      const Util::CVector2f& speed1 = scrollSpeed[1];
      // In decal mode the second set stays constant even if a scroll speed is set for it.
      if (mainOperation == OpDecal || (speed1.x == 0.0f && speed1.y == 0.0f))
        code |= CodeTex1;
      else
        code |= CodeTex1 | CodeTex1PerParticle;
    }
  }
  return code;
}

Driver3D::CVertexData* CPSQuad::selectVertexBuffer(Driver3D::IDriver* driver) const {
  (void)driver;
  // The code is worked out afresh on each call, so the properties must not change between choosing
  // the buffer and filling it.
  return getPoolEntry(getQuadCode());
}

// ---- per-batch attributes ----

void CPSQuad::fillTextureGroupCoords(uint8_t* vertices, uint32_t vertexSize, int offset,
                                     uint32_t first, uint32_t count, uint32_t srcStride) {
  // Room for one batch, so count must not exceed BatchSize. The maker may hand back its own
  // storage instead of filling this, so only the returned pointer is read.
  int32_t indexScratch[BatchSize];
  const int32_t* indices = nullptr;
  uint32_t indexStride = 0;
  if (textureIndexMaker) {
    indices = static_cast<const int32_t*>(
        textureIndexMaker->make(owner, first, indexScratch, 4, count, true, srcStride, false));
    indexStride = 1;
  } else {
    // With a stride of 0 every quad reads this same index.
    indices = &textureIndex;
  }
  uint8_t* cursor = vertices + offset;
  for (uint32_t k = 0; k < count; ++k, indices += indexStride) {
    const CTextureGrouped::CUVQuad& quad = textureGroup->getUVQuad(uint32_t(*indices));
    const Util::CVector2f* corners[4] = {&quad.uv0, &quad.uv1, &quad.uv2, &quad.uv3};
    for (const Util::CVector2f* corner : corners) {
      std::memcpy(cursor, &corner->x, 4);
      std::memcpy(cursor + 4, &corner->y, 4);
      cursor += vertexSize;
    }
  }
}

void CPSQuad::fillScrolledCoords(uint8_t* vertices, uint32_t vertexSize, int offset,
                                 const Util::CVector2f& speed, uint32_t first, uint32_t count,
                                 uint32_t srcStride) {
  // At zero speed getQuadCode picks an entry with constant coordinates, which must stay as they
  // are.
  if (speed.x == 0.0f && speed.y == 0.0f) return;
  const CParticleSystem* system = getOwnerSystem();
  const float date = system ? system->getSystemDate() : 0.0f;
  const bool byAge = getScrollByAge();
  CPSAdvanceIterator ages(owner->getTime().data(), first, srcStride);
  uint8_t* cursor = vertices + offset;
  for (uint32_t k = 0; k < count; ++k, ages.advance()) {
    // By age each quad scrolls on its own; by system date all shift together. At t = 2 and speed
    // (0.25, 0), u runs from 0.5 to 1.5 and v from 0 to 1.
    const float t = byAge ? *ages.getFloatPtr() : date;
    const float su = t * speed.x, sv = t * speed.y;
    const float corners[4][2] = {{su, sv}, {su + 1, sv}, {su + 1, sv + 1}, {su, sv + 1}};
    for (const auto& corner : corners) {
      std::memcpy(cursor, corner, 8);
      cursor += vertexSize;
    }
  }
}

void CPSQuad::fillVertexAttributes(Driver3D::CVertexData& vertices, uint32_t first, uint32_t count,
                                   uint32_t srcStride, Driver3D::IDriver* driver) {
  (void)driver;
  if (count == 0) return;
  auto* base = static_cast<uint8_t*>(vertices.lock(4 * count));
  const uint32_t vertexSize = vertices.getVertexSize();
  // The diffuse offset is used unchecked: the buffer must be the one selected for the current
  // properties, which has colours whenever a maker is set.
  if (CPSAttribMaker<Util::CRGBA>* maker = color.getMaker())
    maker->make4(owner, first, base + vertices.getComponentOffset(Driver3D::ComponentDiffuse),
                 vertexSize, count, srcStride);
  // A negative offset means that the format lacks the set, hence the tests before each fill.
  const int set0 = vertices.getComponentOffset(Driver3D::ComponentTexCoord0);
  const int set1 = vertices.getComponentOffset(Driver3D::ComponentTexCoord0 + 1);
  if (textureGroup && set0 >= 0)
    fillTextureGroupCoords(base, vertexSize, set0, first, count, srcStride);
  if (isMultiTexturingEnabled() && (texture || textureGroup)) {
    if (!textureGroup && texture && set0 >= 0)
      fillScrolledCoords(base, vertexSize, set0, scrollSpeed[0], first, count, srcStride);
    if (secondTexture && set1 >= 0 && (getQuadCode() & CodeTex1PerParticle))
      fillScrolledCoords(base, vertexSize, set1, scrollSpeed[1], first, count, srcStride);
  }
  vertices.unlock();
}

bool CPSQuad::systemColorActive() const {
  const CParticleSystem* system = getOwnerSystem();
  return system &&
         (system->hasColorAttenuationScheme() || system->getUserColor() != Util::CRGBA::White);
}

void CPSQuad::setupColorAndStages(Driver3D::IDriver* driver, Driver3D::CVertexData& vertices) {
  (void)vertices;
  const CParticleSystem* system = getOwnerSystem();
  const bool lit = system && (system->getForceGlobalColorLighting() || usesLitSystemColor);
  const Util::CRGBA systemColor =
      !system ? Util::CRGBA::White
              : (lit ? system->getGlobalColorLighted() : system->getGlobalColor());
  // With multi-texturing the constant is the system colour alone. With a colour maker and an
  // active system colour it is a tint over the colours in the vertices. Without a maker it has to
  // carry the particle's own colour, modulated by the system's where that is active.
  Util::CRGBA constant;
  if (isMultiTexturingEnabled()) {
    setupStages(textureGroup ? textureGroup.get() : texture.get(), driver, *this);
    constant = systemColor;
  } else if (color.getMaker() && (lit || systemColorActive())) {
    constant = systemColor;
  } else {
    setConstantColorModulation(false, Util::CRGBA::White);
    if (lit || systemColorActive())
      constant = modulateBySystemColor(systemColor, color.getValue());
    else
      constant = color.getValue();
  }
  lastConstantColor = constant;
  // The per-vertex colour shaders read c4 as zyxw: red and blue go up exchanged so that
  // the tint arrives unchanged.
  const bool exchanged = color.getMaker() != nullptr;
  // With a maker, (255, 128, 0, 255) goes up as about (0, 0.5, 1, 1).
  const float r = (exchanged ? constant.b : constant.r) / 255.0f;
  const float b = (exchanged ? constant.r : constant.b) / 255.0f;
  if (driver) driver->setVertexShaderConstant4f(4, r, constant.g / 255.0f, b, constant.a / 255.0f);
}

void CPSQuad::setupVertexShader(Driver3D::IDriver* driver, const Driver3D::CVertexData& vertices) {
  createStaticShaders(driver);
  const uint32_t group = color.getMaker() ? 1 : 0;
  uint32_t index = Driver3D::getNumTexCoordSets(vertices.getFormat());
  // A bump draw cannot be told from other two-texture draws by its vertex format, so the operation
  // decides.
  if (isMultiTexturingEnabled() && mainOperation == OpBumpEnvMap) index = 3;
  driver->setVertexShader(getStaticShader(group, index));
  driver->setVertexShaderConstantMVP(0);
}

void CPSQuad::drawBatch(Driver3D::IDriver* driver, Driver3D::CVertexData& vertices,
                        uint32_t count) {
  // Nothing is unlocked here: the buffer must already be unlocked, as fillVertexAttributes leaves
  // it. count is in quads, so vertices 0 to 4 * count - 1 are drawn.
  vertices.activate(driver);
  driver->setupStateBlock(stateBlock);
  driver->drawQuads(0, count);
}

}  // namespace FXLIB
