#pragma once
// Environment probes: the cube-map and planar (mirror) probe models, and the instances through
// which the render traversal collects and renders them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver3d/texture.h"
#include "engine/instance.h"
#include "engine/model.h"

namespace Engine {

class CCubicProbe : public IModel {
 public:
  static constexpr int32_t DefaultFaceSize = 128;

  explicit CCubicProbe(const std::string& probeName = "") : name(probeName) {}
  void getClassName(std::string& className) const override { className = "CCubicProbe"; }
  void serial(Util::IMStream& stream) override;
  CInstance* createInstance() override;
  const std::string& getKey() const override { return name; }

  bool isPooled() const { return pooled; }
  int32_t getFaceSize() const { return faceSize; }
  int32_t getBlurPasses() const { return blurPasses; }

 private:
  bool pooled = false;
  int32_t faceSize = DefaultFaceSize;
  int32_t blurPasses = 0;
  std::string name;
};

class CPlanarProbe : public IModel {
 public:
  explicit CPlanarProbe(const std::string& probeName = "") : name(probeName) {}
  void getClassName(std::string& className) const override { className = "CPlanarProbe"; }
  void serial(Util::IMStream& stream) override;
  CInstance* createInstance() override;
  const std::string& getKey() const override { return name; }

  float getWidth() const { return width; }
  float getHeight() const { return height; }

 private:
  float width = 0.0f;
  float height = 0.0f;
  std::string name;
};

class CProbeInstanceBase : public CInstance {
 public:
  enum EKind : int32_t { KindPlanar = 0, KindCubic = 1 };
  using TUser = std::pair<CInstance*, uint32_t>;  // holder instance, probe index

  CProbeInstanceBase(IModel* probeModel, int32_t probeKind)
      : CInstance(probeModel), kind(probeKind) {}
  bool isRenderable() const override { return false; }
  void serial(Util::IMStream& stream) override;

  virtual void renderProbe(CSceneRenderContext&) {}

  CProbeInstanceBase* getNextInChain() const { return nextInChain; }
  void setNextInChain(CProbeInstanceBase* next) { nextInChain = next; }
  std::vector<TUser>& getUsers() { return users; }
  int32_t getKind() const { return kind; }
  bool isDistorted() const { return distorted; }

 private:
  CProbeInstanceBase* nextInChain = nullptr;
  std::vector<TUser> users;
  int32_t kind;
  bool distorted = false;
};

class CCubicProbeInstance : public CProbeInstanceBase {
 public:
  explicit CCubicProbeInstance(IModel* probeModel = nullptr)
      : CProbeInstanceBase(probeModel, KindCubic) {}
  void getClassName(std::string& className) const override { className = "CCubicProbeInstance"; }
  void computeAABBox(Util::CAABBox& box) override;

 private:
  Util::CSmartPtr<Driver3D::CTexture> cubeTarget;
  Util::CSmartPtr<Driver3D::CTexture> blurTarget;
};

class CPlanarProbeInstance : public CProbeInstanceBase {
 public:
  explicit CPlanarProbeInstance(IModel* probeModel = nullptr)
      : CProbeInstanceBase(probeModel, KindPlanar) {}
  void getClassName(std::string& className) const override { className = "CPlanarProbeInstance"; }
  void computeAABBox(Util::CAABBox& box) override;

 private:
  std::string viewName;
};

}  // namespace Engine
