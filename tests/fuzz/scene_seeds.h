#pragma once
// The seeds of the scene and effect fuzz targets, made with the project's own writers: the
// demo's scene and single objects of its room (the demo data's builders), a small rig of every
// kind of link a scene stream carries, and effect files of the built-in system and of a system
// that uses most particle kinds. The engine's and the effect library's classes must be
// registered first.
#include <cstdint>
#include <string>

#include "util/base/smart_ptr.h"
#include <utility>
#include <vector>

namespace FXLIB {
class CParticleSystem;
}

namespace SceneSeeds {

// Name and bytes of each seed.
using CSeeds = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The path the rig's effect model names in the seed files: the mixed effect, stored beside.
constexpr const char* RigEffectPath = "sparks.fx";

// Scene streams, each followed by its track set; the rig's effect model reads effectPath.
CSeeds makeSceneSeeds(const std::string& effectPath = RigEffectPath);
// Effect files: "built_in.fx", "mixed.fx", and one ribbon whose history comes just under what a
// system may take.
CSeeds makeEffectSeeds();

// One ribbon on a located whose history of about that many samples is made only when the
// system is read: a small file whose instances each take that much of a scene's effects.
Util::CSmartPtr<FXLIB::CParticleSystem> buildLongRibbonSystem(uint64_t historySamples);

}  // namespace SceneSeeds
