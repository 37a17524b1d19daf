#pragma once
// The transforms, viewport, clip planes and fog the driver keeps for the next draws, with the
// flags that say what must still be derived or sent.
#include <cstdint>

#include "driver3d/driver.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "util/math/plane.h"

namespace Driver3D {

struct CTransformState {
  enum EProjection { Ortho2D, Frustum, InfiniteFrustum, Explicit };
  static constexpr uint32_t MaxClipPlanes = 6;

  Util::CMatrix34 model;
  Util::CMatrix34 view;
  int projection = Frustum;
  float frustum[4] = {0.1f, 0.1f, 0.1f, 100.0f};  // half width, half height, near, far (or q)
  float orthoWidth = 0.0f;
  float orthoHeight = 0.0f;
  bool orthoFlipY = false;

  // Device forms (row vectors) and the transposed forms shaders take.
  Util::CMatrix4 modelForm, modelFormT, viewForm, projectionForm, projectionFormT;
  Util::CMatrix4 modelViewT, modelViewProjectionT;
  Util::CMatrix4 clipPlaneTransform;  // inverse transpose of view form x projection form

  bool modelStale = true;
  bool viewStale = true;
  bool projectionStale = true;
  bool shaderMatricesStale = true;
  bool worldSent = false;
  bool viewSent = false;
  bool projectionSent = false;
  bool viewOrProjectionSet = false;      // never cleared
  bool viewOrProjectionChanged = false;  // since the clip planes were last sent

  CViewport viewport;
  float minZ = 0.0f;
  float maxZ = 1.0f;

  Util::CPlane planes[MaxClipPlanes];
  bool planeEnabled[MaxClipPlanes] = {};
  bool planeChanged[MaxClipPlanes] = {};
  bool enabledPlanesChanged = false;
  bool planeSetChanged = false;
  bool allPlanesMarked = false;
  bool planesSentForShader = false;

  CFogDesc fog;
  Util::CRGBA fogColourSent;
};

}  // namespace Driver3D
