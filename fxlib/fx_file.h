#pragma once
// Effect files (".fx"): the tag "SHAP", two words that readers skip, the class name
// "CParticleSystemShape", then the shape record, which holds the particle system's own record.
#include <string>

namespace Util {
class IMStream;
}

namespace FXLIB {

class CParticleSystem;
class CParticleSystemShape;

// Reads the header and the shape record into shape. Throws std::runtime_error "Bad fx format"
// when the class name is not "CParticleSystemShape", and whatever the stream and the shape's
// record throw.
void readFXFile(Util::IMStream& stream, CParticleSystemShape& shape);
// Writes the header, then the shape record.
void writeFXFile(Util::IMStream& stream, CParticleSystemShape& shape);
// Stores the system in a shape and writes that as the file at path; throws what the file
// stream throws.
void writeFXFile(const std::string& path, CParticleSystem& system);

}  // namespace FXLIB
