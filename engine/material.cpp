/*
 * Implements the material description's queries and the parts of a material that are stored,
 * copied and compared, along with the fixed and the null material. The base fields pass through
 * serial(), copyBaseFields() and equalsBase(), so a field added to one usually belongs in the
 * others. Cached passes and the probe lookup stay out of all three, and a clone therefore builds
 * its own.
 */
#include "engine/material.h"

#include "driver3d/texture.h"
#include "engine/probe.h"
#include "sl/error_shade_tree.h"

namespace Engine {

// ---- description ----

CMaterialDesc::CMaterialDesc() = default;
CMaterialDesc::CMaterialDesc(const CMaterialDesc& other) = default;
CMaterialDesc& CMaterialDesc::operator=(const CMaterialDesc& other) = default;
CMaterialDesc::~CMaterialDesc() = default;

uint32_t CMaterialDesc::getProvidedTerms() const {
  uint32_t terms = 0;
  // Diffuse alpha is offered only under alpha test, and only by a tree of four components or a
  // scalar.
  if (alpha_test && diffuse && (diffuse->type == SL::TypeFloat4 || diffuse->type == SL::TypeScalar))
    terms |= ProvidesDiffuseAlpha;
  // The low three bits are red, green and blue. With alpha test, a four-component diffuse, a
  // normal and a mask of 8, the result is 1 + 8 = 9: diffuse alpha and normal, without diffuse.
  if (diffuse && (colorWriteMask & 7) != 0) terms |= ProvidesDiffuse;
  if (ambient) terms |= ProvidesAmbient;
  if (normal) terms |= ProvidesNormal;
  return terms;
}

float CMaterialDesc::getMaxDistortion(bool withReflection, bool withRefraction) const {
  // Starting at 0 means a negative distortion never counts, and 0 is the answer when neither block
  // is on.
  float result = 0.0f;
  if (withReflection && reflection.on && reflection.distortion > result)
    result = reflection.distortion;
  if (withRefraction && refraction.on && refraction.distortion > result)
    result = refraction.distortion;
  return result;
}

// ---- base ----

CMaterialBase::CMaterialBase() : probeInstance(new Util::CObsPtr<CProbeInstanceBase>) {}

CMaterialBase::~CMaterialBase() = default;

void CMaterialBase::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("matb"));
  const uint32_t version = stream.serialVersion(1);
  stream.serial(probeName);
  stream.serialPtr(lightMaskMap);
  stream.serial(lightMaskTexCoordSet);
  // Version 0 records end before the light map fields, so these keep the values they had.
  if (version >= 1) {
    stream.serial(lightMapTexCoordSet);
    // No count is stored, so NumLightMaps is part of the record's format.
    for (auto& map : lightMaps) stream.serialPtr(map);
  }
}

void CMaterialBase::copyBaseFields(CMaterialBase& target) const {
  target.probeName = probeName;
  target.lightMaskMap = lightMaskMap;
  target.lightMaskTexCoordSet = lightMaskTexCoordSet;
  target.lightMapTexCoordSet = lightMapTexCoordSet;
  for (uint32_t i = 0; i < NumLightMaps; ++i) target.lightMaps[i] = lightMaps[i];
}

bool CMaterialBase::equalsBase(const CMaterialBase& other) const {
  if (probeName != other.probeName || lightMaskMap != other.lightMaskMap ||
      lightMaskTexCoordSet != other.lightMaskTexCoordSet ||
      lightMapTexCoordSet != other.lightMapTexCoordSet)
    return false;
  for (uint32_t i = 0; i < NumLightMaps; ++i)
    if (lightMaps[i] != other.lightMaps[i]) return false;
  return true;
}

// ---- fixed material ----

CMaterialBase* CMaterial::clone() const {
  auto* copy = new CMaterial(desc);
  copyBaseFields(*copy);
  return copy;
}

bool CMaterial::equals(const CMaterialBase& other) const {
  (void)equalsBase(other);
  return false;
}

void CMaterial::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("matl"));
  CMaterialBase::serial(stream);
}

CMaterial& CMaterial::getDefault() {
  // Created on first use and kept referenced by the static pointer, so users letting go of it
  // cannot destroy it. It is one shared object: a change to it shows on each part that uses it.
  static Util::CSmartPtr<CMaterial> material(new CMaterial);
  return *material;
}

// ---- null material ----

CNullMaterial::CNullMaterial() { desc.diffuse = SL::buildNullShadeTree(); }

// The class id keeps a null material from equalling another kind with the same base fields; the
// description is not compared.
bool CNullMaterial::equals(const CMaterialBase& other) const {
  return equalsBase(other) && other.getClassId() == getClassId();
}

void CNullMaterial::serial(Util::IMStream& stream) { CMaterialBase::serial(stream); }

// The names match what getClassName() gives for each class.
void registerMaterialClasses() {
  Util::registerClass("CMaterial", &Util::createInstanceOf<CMaterial>);
  Util::registerClass("CNullMaterial", &Util::createInstanceOf<CNullMaterial>);
}

}  // namespace Engine
