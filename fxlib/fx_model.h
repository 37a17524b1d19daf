#pragma once
// The model of an effect: it names an ".fx" file, reads the particle-system shape from it on
// first demand, and makes scene instances that each run their own copy of the system.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/model.h"
#include "util/base/smart_ptr.h"

namespace Driver3D {
class CTexture;
}

namespace FXLIB {
class CParticleSystem;
class CParticleSystemShape;
}  // namespace FXLIB

namespace Engine {

class CFX : public IModel {
 public:
  static constexpr uint32_t StreamVersion = 0;

  CFX(const std::string& path, const std::string& name);
  ~CFX() override;

  void getClassName(std::string& className) const override { className = "CFX"; }
  // A version byte, the path, the name.
  void serial(Util::IMStream& stream) override;
  const std::string& getKey() const override { return name; }

  // A new FX instance owned by the caller, whose system is made when first needed. Without a
  // readable file it runs the built-in system.
  CInstance* createInstance() override;
  // What the system of an instance takes, as the file's reader counts it (0 without a file).
  uint64_t getInstanceMemory();
  // Uploads the system's textures (collected from the system read with the file, or from the
  // built-in system) with the context's driver; a system without textures is asked again on
  // the next call.
  int uploadTextures(CSceneRenderContext& context) override;
  // Null until the file was read; stays null when it could not be.
  FXLIB::CParticleSystemShape* getShape();
  // A new system from the shape; null without a shape.
  Util::CSmartPtr<FXLIB::CParticleSystem> instantiateSystem();
  const std::string& getPath() const { return path; }
  const std::vector<Util::CSmartPtr<Driver3D::CTexture>>& getTextures() const { return textures; }

 private:
  void loadShape();

  Util::CSmartPtr<FXLIB::CParticleSystemShape> shape;
  std::string path;
  std::string name;
  std::vector<Util::CSmartPtr<Driver3D::CTexture>> textures;
  uint64_t instanceMemory = 0;
  // A file that failed is not read again: each attempt would trace the same error.
  bool loadTried = false;
  bool uploaded = false;
};

}  // namespace Engine
