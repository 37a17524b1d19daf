#pragma once
// What scene files store by name in the model bank: a model makes the instances placed in a scene
// and hands its textures to the driver when the scene is prepared.
#include <string>

#include "util/base/class_registry.h"
#include "util/base/rsc.h"
#include "util/base/rsc_manager.h"

namespace Engine {

class CInstance;
class CSceneRenderContext;

class IModel : public Util::IStreamable, public Util::CRsc<std::string> {
 public:
  virtual CInstance* createInstance() = 0;
  // Returns what the model's preparation reports (0 when it has nothing to do).
  virtual int uploadTextures(CSceneRenderContext&) { return 0; }
  // Whether the model's driver data exists; models without any have nothing to wait for.
  virtual bool isUploaded() const { return true; }
};

// The named models of a scene, shared by reference count.
class CModelBank : public Util::CRscManager<IModel> {
 public:
  void prepareModels(CSceneRenderContext& context);
};

}  // namespace Engine
