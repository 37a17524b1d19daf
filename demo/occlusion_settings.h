#pragma once
// What drives the occlusion frame: the panel's control values as its sliders, boxes and combo
// boxes hold them, and the values the passes derive from them.
#include <cstdint>

namespace Demo {

enum EViewMode : int { SceneAndOcclusion = 0, OcclusionOnly = 1, SceneOnly = 2 };

// Raw control values; the initial values are the panel's.
struct COcclusionControls {
  int darkening = 1000;          // 0 to 4000
  int occlusionDistance = 3500;  // 10 to 4000
  int rayCount = 8;              // 1 to 64
  int blurScale = 1000;          // 0 to 1000
  int bumpiness = 2000;          // 0 to 4000
  bool normalMapped = true;
  bool diffuseBleeding = false;
  int depthMode = 0;             // 0 "Use Delta Z", 1 "Use real distance"
  int viewMode = OcclusionOnly;  // an EViewMode
};

struct COcclusionSettings {
  int viewMode = OcclusionOnly;
  bool normalMapped = true;
  bool diffuseBleeding = false;
  bool useZDelta = true;
  uint32_t rayCount = 16;
  float bumpiness = 2.0f;
  float aoExtent = 140.0f;  // world units
  float blurScale = 1.0f;
  float darkening = 1.0f;

  static COcclusionSettings fromControls(const COcclusionControls& controls);

  // Normal mapping with diffuse bleeding keeps three occlusion terms, everything else one.
  uint32_t getTargetCount() const { return normalMapped && diffuseBleeding ? 3 : 1; }
  // Index of the occlusion state block (the sample-action bits stay 0).
  int getOcclusionVariant() const;
  // Index of the blur state block of the horizontal (first) or vertical pass.
  int getBlurVariant(bool firstPass) const;
  // The base frame need not draw the scene when only the occlusion is shown and no scene
  // colour bleeds into it.
  bool skipsScene() const { return viewMode == OcclusionOnly && !diffuseBleeding; }
};

}  // namespace Demo
