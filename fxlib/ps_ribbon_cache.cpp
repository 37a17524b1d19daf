/*
 * Builds and keeps the vertex and index buffers that ribbons of equal configuration share. A
 * lookup picks a map from the four flags, then an entry by slice count and vertices per slice, and
 * builds the entry on a miss. Building writes the indices for a whole batch of ribbons, plus the
 * texture coordinates and grey fade that depend on the configuration alone; positions are not
 * written here. The entries belong to one driver at a time: a request with another driver empties
 * the cache, which ends the life of pointers returned earlier.
 */
#include "fxlib/ps_ribbon_cache.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_data.h"
#include "util/base/obs_ptr.h"
#include "util/base/trace.h"
#include "util/math/rgba.h"

namespace FXLIB {

namespace {

// Owns both buffers, while view holds plain pointers to them for callers. Erasing the map node
// destroys the buffers, so a view must not be kept past that.
struct COwnedEntry {
  std::unique_ptr<Driver3D::CVertexData> vertices = std::make_unique<Driver3D::CVertexData>();
  std::unique_ptr<Driver3D::CIndexData> indices = std::make_unique<Driver3D::CIndexData>();
  CRibbonCacheEntry view{};
};

struct CRibbonCache {
  std::map<uint32_t, COwnedEntry> maps[16];
  Util::CObsPtr<Driver3D::IDriver> driver;
};

CRibbonCache& ribbonCache() {
  static CRibbonCache cache;
  return cache;
}

// Set 0 carries the fade gradient when colour scheme and fade are both on, which moves the user
// texture to set 1; otherwise the texture takes set 0. buildEntry picks its offsets by the same
// rule, so the two must change together.
uint32_t ribbonFormat(const CRibbonConfig& c) {
  uint32_t format = Driver3D::VertexPosition;
  if (c.colorScheme || c.fadeAlongTail) format |= Driver3D::VertexDiffuse;
  const bool first = c.textured || (c.colorScheme && c.fadeAlongTail);
  const bool second = c.textured && c.colorScheme && c.fadeAlongTail;
  if (first) format |= Driver3D::texCoordFormat(0, 2);
  if (second) format |= Driver3D::texCoordFormat(1, 2);
  return format | Driver3D::texCoordSetCount(second ? 2 : first ? 1 : 0);
}

// Writes the indices of one ribbon whose first vertex is base.
uint16_t* writeRibbonIndices(uint16_t* out, const CRibbonConfig& c, uint32_t base) {
  const uint32_t p = getRibbonVertsPerSlice(c);
  for (uint32_t m = 0; m < c.lodSegmentCount; ++m) {
    const uint32_t sliceStart = base + m * p;
    uint32_t t = sliceStart;
    // Joins edge a-b of this slice to the same edge one slice on: with p = 4, quad(0, 1) writes 0,
    // 4, 5 and 0, 5, 1.
    auto quad = [&](uint32_t a, uint32_t b) {
      const uint16_t tri[6] = {uint16_t(a), uint16_t(a + p), uint16_t(b + p),
                               uint16_t(a), uint16_t(b + p), uint16_t(b)};
      std::memcpy(out, tri, sizeof(tri));
      out += 6;
    };
    if (c.bandMode) {
      for (uint32_t k = 0; k < c.sectionCount / 2; ++k, t += 2) quad(t, t + 1);
      continue;
    }
    for (uint32_t k = 0; k + 1 < c.sectionCount; ++k, ++t) quad(t, t + 1);
    // Closes the tube. Untextured slices reuse their first vertex, while textured ones end in a
    // duplicate of it, so that around can run from 1 down to 0 without a jump: with four sections
    // the last quad joins 3 to 0, or 3 to 4.
    const uint32_t w = p == c.sectionCount ? sliceStart : t + 1;
    quad(t, w);
  }
  return out;
}

struct CStaticWriter {
  uint8_t* base;
  uint32_t vertexSize;
  int colourOffset, gradientOffset, textureOffset;

  void write(uint32_t h, float along, float around, const CRibbonConfig& c) const {
    uint8_t* v = base + size_t(h) * vertexSize;
    if (c.textured) {
      const float uv[2] = {along, around};
      std::memcpy(v + textureOffset, uv, 8);
    }
    if (!c.fadeAlongTail) return;
    if (c.colorScheme) {
      const float uv[2] = {0.5f - 0.5f * along, 0.0f};
      std::memcpy(v + gradientOffset, uv, 8);
    } else {
      const auto g = uint8_t((1.0f - along) * 255.0f);
      const Util::CRGBA grey(g, g, g, g);
      std::memcpy(v + colourOffset, &grey, 4);
    }
  }
};

void buildEntry(COwnedEntry& entry, const CRibbonConfig& c) {
  const uint32_t p = getRibbonVertsPerSlice(c), batch = getRibbonBatchSize(c);
  const uint32_t slices = c.lodSegmentCount + 1;
  const uint32_t numVertices = slices * batch * p;
  const uint32_t numIndices = c.lodSegmentCount * 6 * batch * getRibbonQuadsPerSegment(c);
  entry.vertices->init(ribbonFormat(c), Driver3D::BufferUsageDynamic, numVertices, true);
  entry.indices->init(Driver3D::BufferUsageStatic, numIndices, false);
  const bool userInSecond = c.colorScheme && c.fadeAlongTail;
  CStaticWriter writer{
      static_cast<uint8_t*>(entry.vertices->lock(numVertices)), entry.vertices->getVertexSize(),
      entry.vertices->getComponentOffset(Driver3D::ComponentDiffuse),
      entry.vertices->getComponentOffset(Driver3D::ComponentTexCoord0),
      entry.vertices->getComponentOffset(Driver3D::ComponentTexCoord0 + (userInSecond ? 1 : 0))};
  uint16_t* indices = entry.indices->lock(Driver3D::LockNormal);
  uint32_t h = 0;
  const float segments = float(c.lodSegmentCount);
  for (uint32_t r = 0; r < batch; ++r) {
    indices = writeRibbonIndices(indices, c, r * slices * p);
    for (uint32_t m = 0; m < slices; ++m) {
      const float along = float(m) / segments;
      for (uint32_t o = 0; o < p; ++o, ++h) {
        const float around = c.bandMode ? float(o & 1) : 1.0f - float(o) / float(c.sectionCount);
        writer.write(h, along, around, c);
      }
    }
  }
  entry.vertices->unlock();
  entry.indices->unlock();
  entry.view = CRibbonCacheEntry{entry.vertices.get(), entry.indices.get()};
}

}  // namespace

uint32_t getRibbonVertsPerSlice(const CRibbonConfig& c) {
  if (c.bandMode) return c.sectionCount;
  return c.textured ? c.sectionCount + 1 : c.sectionCount;
}

// Gives at least one ribbon, even if it alone exceeds the budget. Eight segments of 4 vertices per
// slice take 36 vertices, so 512 / 36 gives 14 ribbons.
uint32_t getRibbonBatchSize(const CRibbonConfig& c) {
  const uint32_t perRibbon = (c.lodSegmentCount + 1) * getRibbonVertsPerSlice(c);
  return perRibbon == 0 ? 1 : std::max(1u, RibbonVertexBudget / perRibbon);
}

uint32_t getRibbonQuadsPerSegment(const CRibbonConfig& c) {
  return c.bandMode ? c.sectionCount / 2 : c.sectionCount;
}

uint32_t getRibbonMapIndex(const CRibbonConfig& c) {
  return 8 * c.bandMode + 4 * c.textured + 2 * c.colorScheme + c.fadeAlongTail;
}

// sectionCount need not be in the key: within one map the flags are fixed, so the slice size
// determines it. Eight segments and 4 vertices give 0x00090004.
uint32_t getRibbonKey(const CRibbonConfig& c) {
  return ((c.lodSegmentCount + 1) << 16) | getRibbonVertsPerSlice(c);
}

const CRibbonCacheEntry* getRibbonVertexBuffer(const CRibbonConfig& c, Driver3D::IDriver* driver) {
  CRibbonCache& cache = ribbonCache();
  if (cache.driver.get() == nullptr || cache.driver.get() != driver) {
    for (auto& map : cache.maps) map.clear();
    cache.driver = driver;
  }
  auto& map = cache.maps[getRibbonMapIndex(c)];
  const uint32_t key = getRibbonKey(c);
  auto found = map.find(key);
  if (found != map.end()) return &found->second.view;
  const uint64_t vertices =
      uint64_t(c.lodSegmentCount + 1) * getRibbonBatchSize(c) * getRibbonVertsPerSlice(c);
  // Tested before map[key] creates a node, since a refused entry left there would be found by the
  // next lookup. Batching stays within the budget, so only a single oversized ribbon can pass the
  // limit.
  if (vertices > 65535 || getRibbonQuadsPerSegment(c) == 0) {
    Util::debugLog(Util::formatString("ribbon: %llu vertices exceed 16-bit indices",
                                      static_cast<unsigned long long>(vertices)));
    return nullptr;
  }
  COwnedEntry& entry = map[key];
  buildEntry(entry, c);
  return &entry.view;
}

void releaseRibbonVertexBuffers() {
  CRibbonCache& cache = ribbonCache();
  for (auto& map : cache.maps) map.clear();
  cache.driver = nullptr;
}

}  // namespace FXLIB
