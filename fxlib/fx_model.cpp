#include "fxlib/fx_model.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "engine/scene_render_context.h"
#include "fxlib/fx_builtin_system.h"
#include "fxlib/fx_file.h"
#include "fxlib/fx_instance.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/stream/file_stream.h"
#include "util/stream/stream.h"

namespace Engine {

CFX::CFX(const std::string& filePath, const std::string& modelName)
    : path(filePath), name(modelName) {}

CFX::~CFX() = default;

void CFX::serial(Util::IMStream& stream) {
  stream.serialVersion(StreamVersion);
  stream.serial(path);
  stream.serial(name);
}

void CFX::loadShape() {
  loadTried = true;
  Util::CSmartPtr<FXLIB::CParticleSystemShape> read(new FXLIB::CParticleSystemShape);
  try {
    // A scene names the path: a pipe or a device there would hold the load up forever.
    if (Util::isSpecialFile(path)) throw std::runtime_error("not a regular file: " + path);
    Util::CFileStream file;
    file.open(path, false);
    FXLIB::readFXFile(file, *read);
    // The system's own record is read only when an instance is made: read it once now, so
    // that a broken one is found here and not in the middle of a frame, and keep what an
    // instance's system takes and the textures it draws with.
    Util::CSmartPtr<FXLIB::CParticleSystem> system = read->instantiate();
    if (!system) throw std::runtime_error("the file holds no particle system");
    instanceMemory = system->getElementMemoryRead();
    std::vector<Driver3D::CTexture*> found;
    system->collectTextures(found, nullptr);
    textures.assign(found.begin(), found.end());
    shape = read;
  } catch (const std::exception& e) {
    Util::debugLog("FX file %s not loaded, its instances run the built-in system: %s", path.c_str(),
                   e.what());
  }
}

FXLIB::CParticleSystemShape* CFX::getShape() {
  if (!shape && !loadTried) loadShape();
  return shape.get();
}

Util::CSmartPtr<FXLIB::CParticleSystem> CFX::instantiateSystem() {
  FXLIB::CParticleSystemShape* source = getShape();
  if (!source) return nullptr;
  try {
    return source->instantiate();
  } catch (const std::exception& e) {
    Util::debugLog("FX file %s: %s", path.c_str(), e.what());
    return nullptr;
  }
}

CInstance* CFX::createInstance() {
  // The file is read now, so that a broken one is said here; the instance's own system waits.
  getShape();
  return new CFXInstance(this, CFXInstance::SystemFromModel);
}

uint64_t CFX::getInstanceMemory() {
  getShape();
  return instanceMemory;
}

int CFX::uploadTextures(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  if (uploaded || !driver) return 0;
  if (!getShape() && textures.empty()) {
    const Util::CSmartPtr<FXLIB::CParticleSystem> builtIn = FXLIB::buildBuiltInSystem();
    std::vector<Driver3D::CTexture*> found;
    builtIn->collectTextures(found, driver);
    textures.assign(found.begin(), found.end());
  }
  for (const Util::CSmartPtr<Driver3D::CTexture>& texture : textures)
    driver->uploadTexture(texture.get());
  uploaded = !textures.empty();
  return 0;
}

}  // namespace Engine
