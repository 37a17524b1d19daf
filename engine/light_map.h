#pragma once
// A light's precomputed light map for one instance: the mesh that carries the light-mapped
// geometry and the instance it belongs to.
#include "util/class_registry.h"
#include "util/smart_ptr.h"

namespace Engine {

class CInstance;
class CMesh;

class CLightMap : public Util::CRefCounter, public Util::IStreamable {
 public:
  CMesh* getMesh() const { return mesh; }
  void setMesh(CMesh* lightMappedMesh) { mesh = lightMappedMesh; }
  CInstance* getInstance() const { return instance; }
  void setInstance(CInstance* owner) { instance = owner; }

 private:
  CMesh* mesh = nullptr;
  CInstance* instance = nullptr;
};

}  // namespace Engine
