#pragma once
// Shader objects: the device-independent description of a vertex or pixel shader, and the
// binding of its constants and samplers by name through the constant table the driver made
// when it built the device shader.
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver3d/driver.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"

namespace Util {
class CVector2f;
}

namespace Driver3D {

struct CShaderConstantInfo {
  uint32_t firstRegister = 0;
  uint32_t registerCount = 0;
};

// One entry of the driver's compile cache, and the constant table of a device shader.
class CCompiledShader {
 public:
  // The code text of the compiled program, as the disassembler prints it.
  std::string code;
  // Every top-level float constant the program really uses.
  std::map<std::string, CShaderConstantInfo> constants;
  // Sampler names at the position of their sampler register; "" where there is none.
  std::vector<std::string> samplers;
  // Sampler name -> position in `samplers`. Not stored in streams: rebuilt after a read.
  std::map<std::string, int32_t> samplerIndex;

  void buildSamplerIndex();
  // Index of a sampler, -1 when the program has none of that name.
  int32_t findSampler(const std::string& name) const;
  void serial(Util::IMStream& stream);
};

// Sorted by name, one value per name (the last given), as name@value pairs joined by "@".
// Throws std::invalid_argument for a name or value holding "@", which would make the text
// ambiguous.
std::string shaderMacroText(const TShaderMacros& macros);

enum EShaderLanguage : int32_t { ShaderAssembly = 0, ShaderHLSL = 1 };

struct CShaderDesc {
  std::string source;  // the text, or the file name when isFile is set
  bool isFile = false;
  uint32_t compileFlags = 0;
  int32_t language = ShaderAssembly;  // 1 HLSL, anything else assembly
  std::string profile;
  std::string macroText;  // kept in step with macros
  TShaderMacros macros;

  bool isHLSL() const { return language == ShaderHLSL; }
  // A file of device code that needs no compiler (".vso" or ".pso").
  bool isPrecompiledFile() const;
  // Equal descriptions share one device shader through this key.
  std::string getCacheKey() const;
};

class CShaderSetupException : public std::exception {
 public:
  explicit CShaderSetupException(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }

 private:
  std::string message;
};

// What the driver attaches to a shader object once the device shader exists.
class IShaderDrvInfo : public Util::CObsPtrTarget {
 public:
  // Null when the device shader came from assembly and so has no table.
  virtual const CCompiledShader* getConstantTable() const = 0;
};

class CShaderBase : public Util::CObsPtrTarget {
 public:
  CShaderBase() = default;
  ~CShaderBase() override = default;

  // Null while no driver info is attached, or when the device shader has no table.
  virtual const CCompiledShader* getConstantTable() const;
  // Forgets the driver info and returns the description to its defaults.
  virtual void releaseDrvInfo();
  virtual bool isPixelShader() const = 0;
  virtual bool hasDrvInfo() const = 0;

  const CShaderDesc& getDesc() const { return desc; }
  void setSource(const std::string& source) { desc.source = source; }
  void setIsFile(bool isFile) { desc.isFile = isFile; }
  void setLanguage(int language) { desc.language = language; }
  void setCompileFlags(uint32_t flags) { desc.compileFlags = flags; }
  void setProfile(const std::string& profile) { desc.profile = profile; }
  void setMacros(const TShaderMacros& macros);

  // Sets `rows` four-float registers of a constant by name. A name the program does not use is
  // ignored; a row count that differs from the program's throws CShaderSetupException.
  void setConstantRows(IDriver& driver, const std::string& name, const float* data, uint32_t rows);
  void setConstant(IDriver& driver, const std::string& name, float value);
  void setConstant(IDriver& driver, const std::string& name, float x, float y);
  void setConstant(IDriver& driver, const std::string& name, float x, float y, float z, float w);
  void setConstant(IDriver& driver, const std::string& name, const Util::CVector2f& value);
  void setConstant(IDriver& driver, const std::string& name, const Util::CVector& value);
  void setConstant(IDriver& driver, const std::string& name, const Util::CVector4& value);
  void setConstant(IDriver& driver, const std::string& name, const Util::CMatrix34& value);
  void setModelViewProjConstant(IDriver& driver, const std::string& name);
  void setModelViewConstant(IDriver& driver, const std::string& name);

  // Puts the texture in the block's texture slot of the named sampler; nothing for a sampler
  // the program does not have. TBlock is the render-state block (setTexture(index, texture)).
  template <class TBlock>
  void setTexture(const std::string& sampler, CTexture* texture, TBlock& block) {
    const int32_t index = findSampler(sampler);
    if (index < 0) return;
    block.setTexture(static_cast<uint32_t>(index), texture);
    if (checking) samplersSet.insert(sampler);
  }
  // Sampler register of a name, -1 when unknown (or no table).
  int32_t findSampler(const std::string& sampler) const;

  // Records which constants and samplers are set until endSetupCheck, which throws
  // CShaderSetupException listing those of the program that were not.
  void beginSetupCheck();
  void endSetupCheck();
  bool isCheckingSetup() const { return checking; }

 protected:
  CShaderDesc desc;

 private:
  bool checking = false;
  std::set<std::string> constantsSet;
  std::set<std::string> samplersSet;
};

class CVertexShader : public CShaderBase {
 public:
  // A null source leaves the source empty.
  explicit CVertexShader(const char* source = "", bool isFile = false);
  // Deletes the attached driver info.
  ~CVertexShader() override;
  CVertexShader(const CVertexShader&) = delete;
  CVertexShader& operator=(const CVertexShader&) = delete;

  const CCompiledShader* getConstantTable() const override;
  void releaseDrvInfo() override;
  bool isPixelShader() const override { return false; }
  bool hasDrvInfo() const override { return !drvInfo.isNull(); }

  // Set by the driver only.
  Util::CObsPtr<IShaderDrvInfo> drvInfo;
};

// Shared by reference count (render-state blocks hold them). Its driver info stays with the
// driver when it dies.
class CPixelShader : public CShaderBase, public Util::CRefCounter {
 public:
  explicit CPixelShader(const char* source = "", bool isFile = false);
  ~CPixelShader() override;
  CPixelShader(const CPixelShader&) = delete;
  CPixelShader& operator=(const CPixelShader&) = delete;

  const CCompiledShader* getConstantTable() const override;
  void releaseDrvInfo() override;
  bool isPixelShader() const override { return true; }
  bool hasDrvInfo() const override { return !drvInfo.isNull(); }

  Util::CObsPtr<IShaderDrvInfo> drvInfo;
};

}  // namespace Driver3D
