#pragma once
// One record per (instance, light) pair that touch, linked into a list on each side: lights read
// their lit instances and the per-pair data from it when they draw.
#include <cstdint>
#include <vector>

#include "engine/mesh_silhouette.h"
#include "util/base/binary_relation.h"
#include "util/math/vector.h"

namespace Driver3D {
class CVertexData;
}
namespace SL {
class CShader;
class CShadingContext;
}  // namespace SL

namespace Engine {

class CInstance;
class CLight;
class CLightMap;
class CMaterialBase;
class CSceneRenderContext;

class CLightInfo : public Util::CBinaryRelation<CInstance, CLight, CLightInfo> {
 public:
  // Unlinks and destroys the records of a list until it is empty.
  static void deleteAll(CLightInfo*& head);

  CInstance* getInstance() const { return getFirst(); }
  CLight* getLight() const { return getSecond(); }
  CLightInfo* getNextOfInstance() const { return getNextOfFirst(); }
  CLightInfo* getNextOfLight() const { return getNextOfSecond(); }

  void clearFlags() { flags[0] = flags[1] = 0; }
  uint8_t getFlag(int index) const { return flags[index]; }
  void setFlag(int index, uint8_t value) { flags[index] = value; }

  // Looks the pair's precomputed light map up in the light's list; false when there is none.
  bool findLightMap();
  CLightMap* getLightMap() const { return lightMap; }

  // The geometry a light draws for the pair.
  Driver3D::CVertexData* getVertexData() const;
  uint32_t getNumParts() const;
  CMaterialBase* getPart(uint32_t index) const;
  void drawPart(CSceneRenderContext& context, uint32_t part, SL::CShader* pass) const;

  bool hasIndirectLight() const { return indirectLight != 0; }
  void setIndirectLight(const Util::CVector (&colours)[6], const Util::CVector& factor);
  void clearIndirectLight() { indirectLight = 0; }
  const Util::CVector& getIndirectColour(int direction) const { return indirectColours[direction]; }
  const Util::CVector& getIndirectFactor() const { return indirectFactor; }
  void setupIndirectLighting(SL::CShadingContext& shading) const;

  std::vector<float>& getPassData() { return passData; }

  // The light's position in the instance's space, kept while the local-light byte is set.
  const Util::CVector& getLocalLight() const { return localLight; }
  void setLocalLight(const Util::CVector& position) { localLight = position; }

  // The shadow-volume data of the pair: the instance's silhouette edges and light-facing
  // triangles for the light, kept while the silhouette flag is set.
  enum : int { SilhouetteValidFlag = 0, LocalLightValidFlag = 1 };
  std::vector<CSilhouetteSegment>& getSilhouetteEdges() { return silhouetteEdges; }
  std::vector<uint16_t>& getCapIndices() { return capIndices; }

 private:
  uint8_t flags[2] = {0, 0};
  std::vector<float> passData;
  std::vector<CSilhouetteSegment> silhouetteEdges;
  std::vector<uint16_t> capIndices;
  uint8_t indirectLight = 0;
  Util::CVector indirectColours[6];
  Util::CVector indirectFactor;
  CLightMap* lightMap = nullptr;
  Util::CVector localLight;
};

}  // namespace Engine
