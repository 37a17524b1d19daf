#include "fxlib/fx_file.h"

#include <cstdint>
#include <stdexcept>

#include "fxlib/particle_system_shape.h"
#include "util/stream/file_stream.h"
#include "util/stream/stream.h"

namespace FXLIB {

namespace {

const char* const ShapeClassName = "CParticleSystemShape";

// Readers check neither the tag nor the two words. Tags are stored with their letters
// reversed: this one puts the bytes "SHAP" in the file.
void serialHeader(Util::IMStream& stream, std::string& className) {
  stream.serialTag(Util::makeTag("PAHS"));
  uint32_t words[2] = {0, 0};
  stream.serial(words[0]);
  stream.serial(words[1]);
  stream.serial(className);
}

}  // namespace

void readFXFile(Util::IMStream& stream, CParticleSystemShape& shape) {
  std::string className;
  serialHeader(stream, className);
  if (className != ShapeClassName) throw Util::EStreamFormatException("Bad fx format");
  shape.serial(stream);
}

void writeFXFile(Util::IMStream& stream, CParticleSystemShape& shape) {
  std::string className = ShapeClassName;
  serialHeader(stream, className);
  shape.serial(stream);
}

void writeFXFile(const std::string& path, CParticleSystem& system) {
  CParticleSystemShape shape;
  shape.buildFromSystem(system);
  Util::CFileStream file;
  file.open(path, true);
  writeFXFile(file, shape);
}

}  // namespace FXLIB
