#pragma once
// What a light projects: a shade tree multiplied into its lighting and whether the light's
// colour and distance attenuation apply. Held directly or produced by a Lua expression.
#include <cstdint>
#include <string>

#include "sl/node.h"
#include "util/base/class_registry.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

namespace Util {
class CLuaSandbox;
class CLuaState;
}  // namespace Util

namespace Engine {

class CSceneRenderContext;

class CLightMaterialBase : public Util::CRefCounter, public Util::IStreamable {
 public:
  CLightMaterialBase() = default;
  CLightMaterialBase(bool color, bool attenuation) : colorOn(color), attenuationOn(attenuation) {}
  ~CLightMaterialBase() override = default;

  virtual SL::CNode* getShadeNode(CSceneRenderContext& context) = 0;
  // How the log names the light material.
  virtual std::string describe() const;
  // The shade node a light puts into its lit programs: getShadeNode's, or null when that tree
  // is past what a program may hold (said once, naming the light material and the light, which
  // goes on without it rather than failing every program it builds).
  SL::CNode* getProgramNode(CSceneRenderContext& context, const std::string& lightName);
  virtual bool equals(const CLightMaterialBase& other) const {
    return colorOn == other.colorOn && attenuationOn == other.attenuationOn;
  }
  virtual Util::CClassId getClassId() const = 0;

  bool colorOn = true;
  bool attenuationOn = true;

 protected:
  // Tag and the two switches, attenuation first.
  void serialSwitches(Util::IMStream& stream);

 private:
  Util::CSmartPtr<SL::CNode> checkedNode;  // the last tree getProgramNode measured
  bool checkedNodeRefused = false;
};

class CLightMaterial : public CLightMaterialBase {
 public:
  static constexpr Util::CClassId ClassId{407264829u, 1101141958u};

  CLightMaterial(SL::CNode* shadeNode, bool color, bool attenuation)
      : CLightMaterialBase(color, attenuation), node(shadeNode) {}

  SL::CNode* getShadeNode(CSceneRenderContext&) override { return node.get(); }
  // Held trees are never compared: two such materials stay apart.
  bool equals(const CLightMaterialBase&) const override { return false; }
  Util::CClassId getClassId() const override { return ClassId; }
  void getClassName(std::string& name) const override { name = "CLightMaterial"; }
  void serial(Util::IMStream& stream) override;

  Util::CSmartPtr<SL::CNode> node;
};

class CLightMaterialLua : public CLightMaterialBase {
 public:
  static constexpr Util::CClassId ClassId{1170891910u, 1557687363u};

  CLightMaterialLua(const std::string& file, const std::string& expr)
      : fileName(file), expression(expr) {}

  // Evaluates once, at the first call. A script that fails (an error, a bound, a table it cannot
  // read) fails this light material alone: its message is logged, naming the light material,
  // and the light goes on without a node. Without the scene's box on the context's state
  // nothing runs: that throws, and the next call tries again.
  SL::CNode* getShadeNode(CSceneRenderContext& context) override;
  bool equals(const CLightMaterialBase& other) const override;
  Util::CClassId getClassId() const override { return ClassId; }
  void getClassName(std::string& name) const override { name = "CLightMaterialLua"; }
  std::string describe() const override;
  void serial(Util::IMStream& stream) override;

  bool isEvaluated() const { return evaluated; }

  Util::CObsPtr<Util::CLuaState> luaState;
  bool bound = false;
  std::string fileName;
  std::string expression;
  Util::CSmartPtr<SL::CNode> node;

 private:
  // Throws the failure's message, naming the light material.
  void evaluateWithinLimits(Util::CLuaSandbox& box);
  void evaluate(Util::CLuaSandbox& box);

  bool evaluated = false;
  bool failed = false;  // the last evaluation failed
};

void registerLightMaterialClasses();

}  // namespace Engine
