#pragma once
// A material whose description is the table a Lua expression returns, evaluated at first use
// and again after a reload of the material scripts or on another Lua state.
#include <cstdint>
#include <string>

#include "engine/material.h"
#include "util/base/obs_ptr.h"

namespace Util {
class CLuaSandbox;
class CLuaState;
}  // namespace Util

namespace Engine {

class CLuaMaterial : public CMaterialBase {
 public:
  static constexpr Util::CClassId ClassId{2025980516u, 897648591u};

  CLuaMaterial(const std::string& file, const std::string& expr)
      : fileName(file), expression(expr) {}

  // An unbound, unevaluated copy with the same script and base part.
  CMaterialBase* clone() const override;
  // Evaluation failures never escape: they are traced and the diffuse term turns into the
  // error tree, so a broken script shows on screen instead of stopping the render.
  const CMaterialDesc& getMaterialDesc(CSceneRenderContext& context) override;
  bool equals(const CMaterialBase& other) const override;
  Util::CClassId getClassId() const override { return ClassId; }
  void getClassName(std::string& name) const override { name = "CLuaMaterial"; }
  std::string describe() const override;
  // 'luma', the base record, file name and expression.
  void serial(Util::IMStream& stream) override;

  // Makes every Lua material evaluate again and every material file run again on the state.
  static void reloadAll(Util::CLuaState& state);
  static uint64_t getGlobalDate();

  bool isEvaluated() const { return evaluated; }

  Util::CObsPtr<Util::CLuaState> luaState;
  CMaterialDesc desc;
  std::string fileName;
  std::string expression;

 private:
  void reset();
  void evaluateWithinLimits(Util::CLuaSandbox& box);
  void evaluate(Util::CLuaSandbox& box);
  void readTable(Util::CLuaState& state);

  bool bound = false;
  bool evaluated = false;
  uint64_t date = 0;
};

}  // namespace Engine
