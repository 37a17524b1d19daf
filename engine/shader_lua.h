#pragma once
// A shader made of a vertex and a pixel program written in HLSL files, whose constants and
// samplers a Lua table's "setup" method binds before every draw (through "set_vs_constant",
// "set_ps_constant", "set_vs_constant_mvp" and "set_sampler").
#include <map>
#include <string>
#include <vector>

#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "sl/shader.h"
#include "util/lua/object.h"
#include "util/math/vector.h"

namespace Driver3D {
class CTexture;
}

namespace Engine {

class CShaderLua : public SL::CShader {
 public:
  enum TStage : int { VertexStage = 0, PixelStage = 1 };

  CShaderLua();
  ~CShaderLua() override;

  // Compiles when needed, then runs the table's "setup" with the context, checks that every
  // constant and sampler was bound, and installs the programs and the state block.
  void setup(Driver3D::IDriver& driver, SL::CShadingContext& context) override;
  // The first call compiles the HLSL files; every call (re)creates the driver's shaders.
  void compile(Driver3D::IDriver& driver) override;
  Driver3D::CStateBlock& getStateBlock(bool unfogged) override {
    return unfogged ? noFogStateBlock : fogStateBlock;
  }

  void setDescription(const std::string& shaderName, const std::string& vertexFileName,
                      const std::string& vertexModelName, const std::string& pixelFileName,
                      const std::string& pixelModelName, const Util::CLuaObject& luaTable);

  // Bind to the shader being set up; false with the reason in error otherwise.
  static bool setSampler(const std::string& samplerName, Driver3D::CTexture* texture,
                         std::string& error);
  static bool setConstant(TStage stage, const std::string& constantName, const Util::CVector4* rows,
                          int rowCount, std::string& error);

  // The shading context of the set-up in progress, null outside a set-up.
  static SL::CShadingContext* getCurrentShadingContext();

  const std::string& getName() const { return name; }

 private:
  struct CConstantEntry {
    int firstRegister = 0;
    int rowCount = 0;
    bool set = false;
  };
  struct CSamplerEntry {
    std::vector<int> stages;
    bool set = false;
  };
  using TConstants = std::map<std::string, CConstantEntry>;

  bool bindSampler(const std::string& samplerName, Driver3D::CTexture* texture, std::string& error);
  bool bindConstant(Driver3D::IDriver& driver, TStage stage, const std::string& constantName,
                    const Util::CVector4* rows, int rowCount, std::string& error);
  void compilePrograms(Driver3D::IDriver& driver);
  Driver3D::CCompiledShader compileFile(Driver3D::IDriver& driver, const std::string& file,
                                        const std::string& model,
                                        const Driver3D::TShaderMacros& macros,
                                        const char* stage) const;
  void clearSetFlags();
  void checkEverythingSet() const;
  std::string getLuaCallStack() const;

  std::string pixelModel = "ps_1_4";
  std::string vertexModel = "vs_1_1";
  std::string vertexFile;
  std::string pixelFile;
  Driver3D::CVertexShader vertexShader;
  Driver3D::CStateBlock fogStateBlock;
  Driver3D::CStateBlock noFogStateBlock;
  Util::CLuaObject table;
  TConstants vertexConstants;
  TConstants pixelConstants;
  std::map<std::string, CSamplerEntry> samplers;
  std::string name = "<unamed shader>";
};

}  // namespace Engine
