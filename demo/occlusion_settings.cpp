/*
 * Turns the panel's integer control values into the passes' factors, and packs the mode switches
 * into block indices whose bits occlusionMacros and blurMacros unpack.
 */
#include "demo/occlusion_settings.h"

namespace Demo {

COcclusionSettings COcclusionSettings::fromControls(const COcclusionControls& controls) {
  COcclusionSettings settings;
  settings.viewMode = controls.viewMode;
  settings.normalMapped = controls.normalMapped;
  settings.diffuseBleeding = controls.diffuseBleeding;
  settings.useZDelta = controls.depthMode == 0;
  settings.rayCount = 2u * static_cast<uint32_t>(controls.rayCount);
  settings.bumpiness = static_cast<float>(controls.bumpiness) * 0.001f;
  // Thousandths of 40 world units: 3500 gives 3.5 * 40 = 140.
  settings.aoExtent = static_cast<float>(controls.occlusionDistance) * 0.001f * 40.0f;
  settings.blurScale = static_cast<float>(controls.blurScale) * 0.001f;
  settings.darkening = static_cast<float>(controls.darkening) * 0.001f;
  return settings;
}

// Normal mapping with delta Z gives 16 + 1 = 17.
int COcclusionSettings::getOcclusionVariant() const {
  return (useZDelta ? 16 : 0) + (normalMapped ? 1 : 0) + (diffuseBleeding ? 2 : 0);
}

// Normal mapping alone gives 5 for the first pass, 1 for the second.
int COcclusionSettings::getBlurVariant(bool firstPass) const {
  return (normalMapped ? 1 : 0) + (diffuseBleeding ? 2 : 0) + (firstPass ? 4 : 0);
}

}  // namespace Demo
