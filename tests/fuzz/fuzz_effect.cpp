// The effect file reader as an FX model meets it: the file read into a shape, a system
// instantiated from the shape, and both written back (what reads must also write). The system
// then runs a few frames, as an instance of the model would (values read may bound its work).
#include <cstdint>
#include <exception>
#include <vector>

#include "fxlib/fx_file.h"
#include "fxlib/fx_register.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (Engine::registerFXClasses(), true);
  (void)registered;
  Util::CSmartPtr<FXLIB::CParticleSystemShape> shape(new FXLIB::CParticleSystemShape);
  Util::CSmartPtr<FXLIB::CParticleSystem> system;
  try {
    Util::CMemoryStream in(false);
    in.setBuffer(std::vector<uint8_t>(data, data + size));
    FXLIB::readFXFile(in, *shape);
    system = shape->instantiate();
  } catch (const std::exception&) {
    return 0;
  }
  Util::CMemoryStream out(true);
  FXLIB::writeFXFile(out, *shape);
  if (!system) return 0;
  FXLIB::CParticleSystemShape copy;
  copy.buildFromSystem(*system);
  Util::CMemoryStream again(true);
  FXLIB::writeFXFile(again, copy);
  // A first frame that catches up on a late start, then frames of a steady viewer.
  for (const float elapsed : {0.5f, 1.0f / 60, 1.0f / 60, 0.1f})
    system->step(0, elapsed, shape.get());
  return 0;
}
