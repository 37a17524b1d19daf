#pragma once
// The per-draw blackboard between the renderer and the shading library: the renderer writes what
// a shader constant or sampler of the drawn object may need, parameters and shader textures read
// it when a shader is set up. Matrices derived from the model matrix are computed on first use.
#include <cstdint>
#include <vector>

#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "util/math/vector.h"

namespace Driver3D {
class CTexture;
class IDriver;
}  // namespace Driver3D

namespace SL {

class CShadingContext : public Util::CObsPtrTarget {
 public:
  static constexpr int NumSpecularCubeMaps = 16;
  // What a skinned draw may hand to the shader (the bone array it declares).
  static constexpr std::size_t MaxBoneMatrices = 40;

  CShadingContext();
  ~CShadingContext() override;

  uint32_t BackBufferWidth = 0;
  uint32_t BackBufferHeight = 0;
  double Time = 0.0;
  double LocalTime = 0.0;  // 0 to 1 over the running demo event or track range
  double DeltaTime = 0.0;
  Util::CVector LocalViewer;  // camera position in the drawn object's space
  Util::CVector4 MVPRows[4];
  Util::CVector4 ModelViewRows[4];
  Util::CVector4 FogVector;
  Util::CVector LocalLight;  // light position in the drawn object's space
  float LightRadius = 0.0f;
  Util::CVector4 LightColor;
  float Specularity = 0.0f;  // expected in [0, 1]
  Util::CMatrix34 ModelMatrix;
  Util::CMatrix34 InvertedModelMatrix;
  Util::CMatrix34 SpotMatrix;  // world to the spot light's projection space
  Util::CMatrix34 ViewMatrix;
  Util::CMatrix34 CameraMatrix;
  Util::CMatrix34 LightMatrix;
  Util::CVector4 ScreenProjectionScale;
  std::vector<Util::CVector4> IndexedValues;
  // A cache filled while shader textures read the context.
  mutable Util::CSmartPtr<Driver3D::CTexture> SpecularCubeMaps[NumSpecularCubeMaps];
  Util::CObsPtr<Driver3D::CTexture> ReflectionTexture;
  Util::CObsPtr<Driver3D::CTexture> RefractionTexture;
  Util::CObsPtr<Driver3D::CTexture> SpotTexture;
  Util::CVector4 ShadowTextureMatrix[4];  // light space to hardware shadow-map texture space
  Util::CObsPtr<Driver3D::CTexture> ShadowMap;
  Util::CVector4 SpotDepthRow;  // view-space depth row of the colour-packed shadow map
  float InvSpotFarPlaneDist = 0.0f;
  Util::CObsPtr<Driver3D::CTexture> VBuffer;
  std::vector<Util::CMatrix34> BoneMatrices;  // at most MaxBoneMatrices
  Util::CVector4 VolumeFogGradient{0.0f, 0.0f, 0.0f, 0.0f};
  Util::CVector4 IndirectLight[6];  // from +X, -X, +Y, -Y, +Z, -Z
  Util::CVector4 IndirectLightFactor;
  Util::CVector4 ModelRows[4];  // the driver's model matrix as constant rows

  void setDriver(Driver3D::IDriver* newDriver);
  Driver3D::IDriver* getDriver() const;

  // Call after every model-matrix change in the driver: copies it into ModelRows and marks the
  // derived matrices stale.
  void refreshModelMatrix();
  // The same for a draw: MVPRows, ModelViewRows and ModelRows loaded from the driver in one read
  // (the model-view-projection kept for getMVP too). Without a driver nothing is loaded.
  void loadDriverMatrices();

  // Model-view-projection from the driver, fetched once per model-matrix change. Without a
  // driver the last fetched value (identity at first) is returned.
  const Util::CMatrix4& getMVP() const;

  // Rows 0 to 3 of the object-space and view-space normal matrices (inverse transpose of the
  // model matrix's 3x3 part, the latter followed by the view rotation); row 3 is (0, 0, 0, 1).
  // Throws std::out_of_range for any other row.
  const Util::CVector4& getNormalModelRow(int row) const;
  const Util::CVector4& getNormalModelViewRow(int row) const;

 private:
  void updateNormalRows() const;
  void updateNormalModelViewRows() const;

  Util::CObsPtr<Driver3D::IDriver> driver;
  mutable bool mvpStale = true;
  mutable bool normalRowsStale = true;
  mutable bool normalModelViewRowsStale = true;
  mutable Util::CMatrix4 mvp;
  mutable Util::CVector4 normalRows[4];
  mutable Util::CVector4 normalModelViewRows[4];
};

// Throws std::out_of_range naming what was asked when row is not 0 to 3.
void checkMatrixRow(int row, const char* what);

}  // namespace SL
