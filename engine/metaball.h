#pragma once
// Blobby surfaces: balls of influence add up into a field sampled on a grid inside the system's
// box, and the field's iso-surface is polygonised once per driver frame with a marching-cubes
// scheme that reduces the 256 corner configurations by symmetry to a few base cases.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver3d/vertex_data.h"
#include "engine/single_material_instance.h"
#include "util/base/obs_ptr.h"
#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "util/math/vector.h"

namespace Driver3D {
class IDriver;
}

namespace Engine {

class CMetaball : public CInstance {
 public:
  CMetaball() = default;
  void getClassName(std::string& className) const override { className = "CMetaball"; }
  bool isRenderable() const override { return false; }
  void computeAABBox(Util::CAABBox& box) override;
  // The 'inst' record, then the radius.
  void serial(Util::IMStream& stream) override;

  float getRadius() const { return radius; }
  void setRadius(float newRadius) { radius = newRadius; }

 private:
  float radius = 1.0f;
};

class CMetaballSystem : public CSingleMaterialInstance {
 public:
  // Grids are refused beyond this many samples, so that a record cannot size a huge field.
  static constexpr uint64_t MaxFieldSamples = uint64_t(1) << 24;

  struct CCubeCase {
    int32_t baseCase = 0;
    std::array<int32_t, 8> corners{};  // the cube corner playing each base-case corner
    bool flipped = false;              // mirrored an odd number of times: winding reversed
  };
  using TVertex = std::pair<Util::CVector, Util::CVector>;  // position, normal

  CMetaballSystem();
  void getClassName(std::string& className) const override { className = "CMetaballSystem"; }
  void computeAABBox(Util::CAABBox& out) override;
  bool isRenderable() const override { return true; }
  bool isLightable() const override { return true; }
  void render(CSceneRenderContext& context) override;
  uint32_t getVertexFormat() const override { return vertexData.getFormat(); }
  // The single-material record, the box (minimum, maximum) and the grid resolution.
  void serial(Util::IMStream& stream) override;

  // Rebuilds the surface at most once per driver frame.
  virtual void update(Driver3D::IDriver& driver);

  // N samples per axis: a zeroed field and the case table. Throws std::invalid_argument for a
  // negative N or a field above MaxFieldSamples.
  void setResolution(int32_t resolution);
  int32_t getResolution() const { return gridResolution; }
  // Throws std::invalid_argument for a box with a zero or negative extent.
  void setBox(const Util::CAABBox& newBox);
  const Util::CAABBox& getBox() const { return box; }
  float getThreshold() const { return threshold; }
  void setThreshold(float value) { threshold = value; }
  const std::vector<float>& getField() const { return field; }
  const std::vector<TVertex>& getVertices() const { return vertices; }
  const CCubeCase& getCubeCase(uint32_t mask) const { return caseTable[mask & 255]; }

  // The classification of all 256 corner masks by the symmetry search.
  static void buildCaseTable(std::array<CCubeCase, 256>& table);
  // The triangles of a base case as corner pairs (a0, a1, b0, b1, c0, c1), one array per
  // triangle.
  static const std::vector<std::array<int8_t, 6>>& getBaseTriangles(int32_t baseCase);

 private:
  void computeGridMapping();
  void addBall(CMetaball& ball);
  void polygonise();
  void polygoniseCell(int32_t x, int32_t y, int32_t z);
  float sample(int32_t x, int32_t y, int32_t z) const {
    return field[size_t(x) + size_t(gridResolution) * (size_t(y) + size_t(gridResolution) * z)];
  }

  int64_t lastUpdateFrame = -1;
  Driver3D::CVertexData vertexData;
  int32_t gridResolution = 0;
  Util::CAABBox box{Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1)};
  std::vector<float> field;
  std::vector<TVertex> vertices;
  float threshold = 0.5f;
  Util::CMatrix34 worldToGrid = Util::CMatrix34::Identity;
  Util::CVector cellSize;
  Util::CVector gridOffset;
  std::array<CCubeCase, 256> caseTable{};
};

// A system that makes its own balls from a seed and moves them on cosine paths.
class CMetaballSystemAuto : public CMetaballSystem {
 public:
  struct CParams {
    int32_t count = 0;
    int32_t seed = 0;
    float radiusMin = 0.0f, radiusMax = 0.0f;
    float frequencyMin = 0.0f, frequencyMax = 0.0f;
    float amplitudeMin = 0.0f, amplitudeMax = 0.0f;
  };
  struct CAutoBall {
    Util::CObsPtr<CMetaball> ball;
    Util::CVector frequency, phase, amplitude;
  };

  void getClassName(std::string& className) const override { className = "CMetaballSystemAuto"; }
  // The system record, version 1, then the parameters with their own version 0.
  void serial(Util::IMStream& stream) override;
  // Remakes the balls when their number differs from count, moves them to the render context's
  // time, then rebuilds the surface.
  void update(Driver3D::IDriver& driver) override;

  CParams params;
  const std::vector<CAutoBall>& getBalls() const { return balls; }

 private:
  void remakeBalls();

  std::vector<CAutoBall> balls;
};

}  // namespace Engine
