#pragma once
// Precomputed bounced light for objects that move through a static scene: a regular grid of
// samples over the light's box, each holding the light arriving from the six axis directions of
// the light's frame. Moving and skinned instances get the grid interpolated at their position,
// turned into their own axes; static instances are lit by light maps instead.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/light.h"
#include "util/math/matrix3.h"
#include "util/math/rgba.h"

namespace Engine {

class CIndirectStaticLight : public CLight {
 public:
  using TSample = std::array<Util::CRGBA, 6>;  // from +X, -X, +Y, -Y, +Z, -Z
  using TColours = std::array<Util::CVector, 6>;

  // Grids finer than this are refused: their sample count would not fit a stream.
  static constexpr int32_t MaxGridResolution = 1024;

  CIndirectStaticLight();

  void getClassName(std::string& className) const override { className = "CIndirectStaticLight"; }
  // Version 0, the light base, the samples, the resolution, the colour scale and the box.
  // Reading refuses a resolution below 1, a sample count other than N³ × 6 and an empty box.
  void serial(Util::IMStream& stream) override;

  void computeAABBox(Util::CAABBox& out) override { getLightBox(out); }
  void updateWorldMatrix() override;
  void getLightBox(Util::CAABBox& out) override;
  void onInstanceAdded(CLightInfo* relation) override;
  void onInstanceRemoved(CLightInfo* relation) override;
  void onInstanceStillLit(CLightInfo* relation) override;

  // The six colours of the grid point, each index clamped into the grid.
  TSample getSample(int i, int j, int k) const;
  // The light arriving along the direction, from the six axis colours.
  static Util::CVector evaluate(const Util::CVector& direction, const TColours& colours);

  // Throws std::invalid_argument for the cases the stream refuses.
  void setGrid(int32_t resolution, const std::vector<Util::CRGBA>& colours);
  void setBox(const Util::CAABBox& sampledBox);
  void setColorScale(const Util::CVector& scale) { colorScale = scale; }
  int32_t getGridResolution() const { return gridResolution; }
  const Util::CAABBox& getBox() const { return box; }
  const Util::CMatrix34& getWorldToGrid() const { return worldToGrid; }
  const Util::CMatrix34& getGridToWorld() const { return gridToWorld; }

 private:
  static bool isDynamic(const CInstance& instance);
  static void checkGrid(int32_t resolution, uint64_t count);
  static void checkBox(const Util::CAABBox& sampledBox);
  void updateGridMatrices();
  TColours interpolate(const Util::CVector& gridPosition) const;

  std::vector<Util::CRGBA> samples;
  int32_t gridResolution = 1;
  Util::CVector colorScale{1.0f, 1.0f, 1.0f};
  Util::CMatrix3 worldToLightRotation = Util::CMatrix3::Identity;
  Util::CMatrix34 worldToGrid = Util::CMatrix34::Identity;
  Util::CMatrix34 gridToWorld = Util::CMatrix34::Identity;
  Util::CAABBox box{Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1)};
};

}  // namespace Engine
