/*
 * Finds a shader's constants and samplers by name in the table of its compiled program and writes
 * the values to the driver's registers. A setter goes through setConstantRows, which takes the
 * table from the virtual getConstantTable, checks the row count and picks the pixel or vertex
 * register call. The table is reached through driver info attached to the shader object, so
 * setting a constant before that info exists throws. Between beginSetupCheck and endSetupCheck the
 * names set are collected and then compared with the table. Compiled programs can also be
 * streamed, and descriptions turned into cache keys.
 */
#include "driver3d/shader.h"

#include <stdexcept>

#include "util/base/trace.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace Driver3D {

namespace {

constexpr uint32_t EntryTag = Util::makeTag("csha");

// name, version byte, first register, register count
constexpr uint64_t MinStoredConstantSize = 4 + 1 + 4 + 4;

// The size test must come first: for a text shorter than the suffix the unsigned subtraction would
// wrap around.
bool endsWith(const std::string& text, const char* suffix) {
  const std::string end(suffix);
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The title goes in even if no name turns out to be missing, so the caller compares sizes first.
void appendUnset(std::string& message, const char* title, const std::vector<std::string>& names,
                 const std::set<std::string>& set) {
  message += title;
  message += "==============================================\n";
  for (const std::string& name : names)
    if (!set.count(name)) message += name + "\n";
}

}  // namespace

// --- Compiled shaders ---

void CCompiledShader::buildSamplerIndex() {
  // Empty names are skipped so that a lookup of "" cannot hit an unused register. If a name stands
  // at two positions, the later one wins.
  samplerIndex.clear();
  for (size_t i = 0; i < samplers.size(); ++i)
    if (!samplers[i].empty()) samplerIndex[samplers[i]] = static_cast<int32_t>(i);
}

int32_t CCompiledShader::findSampler(const std::string& name) const {
  const auto found = samplerIndex.find(name);
  return found == samplerIndex.end() ? -1 : found->second;
}

// One routine serves both directions, so the order of the fields here is the stored format: tag,
// version, code, samplers, count, then the constants. Changing a step for one direction only would
// make existing streams unreadable.
void CCompiledShader::serial(Util::IMStream& stream) {
  stream.serialTag(EntryTag);
  stream.serialVersion(0);
  stream.serial(code);
  stream.serialVector(samplers);
  uint32_t count = static_cast<uint32_t>(constants.size());
  stream.serial(count);
  if (stream.isReading()) {
    // The count comes from the stream, so it is checked against the least size of an entry, 4 + 1
    // + 4 + 4 = 13 bytes, before the loop relies on it.
    stream.checkCount(count, MinStoredConstantSize);
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      stream.serial(name);
      stream.serialVersion(0);
      CShaderConstantInfo& info = constants[name];
      stream.serial(info.firstRegister, info.registerCount);
    }
    // The index is not stored; without it no sampler could be bound by name.
    buildSamplerIndex();
    return;
  }
  for (auto& [name, info] : constants) {
    // Map keys are const, while serial takes a string it may also fill when reading, so a copy is
    // handed over.
    std::string stored = name;
    stream.serial(stored);
    stream.serialVersion(0);
    stream.serial(info.firstRegister, info.registerCount);
  }
}

// --- Descriptions ---

std::string shaderMacroText(const TShaderMacros& macros) {
  // The map gives the text one order whatever order the macros came in, and a repeated name
  // overwrites its earlier value: B=1, A=2, B=3 gives "A@2@B@3". No macros give an empty text.
  std::map<std::string, std::string> sorted;
  for (const auto& [name, value] : macros) {
    if (name.find('@') != std::string::npos || value.find('@') != std::string::npos)
      throw std::invalid_argument("A shader macro name or value may not contain '@': " + name);
    sorted[name] = value;
  }
  std::string text;
  for (const auto& [name, value] : sorted) {
    if (!text.empty()) text += "@";
    text += name + "@" + value;
  }
  return text;
}

bool CShaderDesc::isPrecompiledFile() const {
  return isFile && (endsWith(source, ".pso") || endsWith(source, ".vso"));
}

// Macros and profile count only where HLSL is compiled, so they are left out for assembly and
// precompiled files. HLSL text "S" with macro A=1, profile "ps_2_0" and flags 16 gives
// "S%%IsText%%HLSL%%A@1@%@%ps_2_0@co@10"; the flags are in hexadecimal and absent when zero.
std::string CShaderDesc::getCacheKey() const {
  std::string key =
      source + "%%" + (isFile ? "IsFile" : "IsText") + "%%" + (isHLSL() ? "HLSL" : "ASM") + "%%";
  if (isHLSL() && !isPrecompiledFile()) key += macroText + "@%@%" + profile;
  if (isHLSL() && compileFlags != 0) key += Util::formatString("@co@%x", compileFlags);
  return key;
}

// --- Shader objects ---

const CCompiledShader* CShaderBase::getConstantTable() const { return nullptr; }

void CShaderBase::releaseDrvInfo() { desc = CShaderDesc(); }

void CShaderBase::setMacros(const TShaderMacros& macros) {
  // The text is built first because it can throw; the description then keeps its old text and
  // macros, still in step.
  desc.macroText = shaderMacroText(macros);
  desc.macros = macros;
}

int32_t CShaderBase::findSampler(const std::string& sampler) const {
  const CCompiledShader* table = getConstantTable();
  return table ? table->findSampler(sampler) : -1;
}

void CShaderBase::setConstantRows(IDriver& driver, const std::string& name, const float* data,
                                  uint32_t rows) {
  const CCompiledShader* table = getConstantTable();
  if (!table)
    throw CShaderSetupException(Util::formatString("Constant %s not found", name.c_str()));
  const auto found = table->constants.find(name);
  // A name the program does not use is not recorded for the setup check either, so constantsSet
  // holds only names found in the table.
  if (found == table->constants.end()) return;
  const CShaderConstantInfo& info = found->second;
  if (info.registerCount != rows)
    throw CShaderSetupException(Util::formatString(
        "Tried to set constant %s in a shader with %u rows, but %u rows where expected",
        name.c_str(), rows, info.registerCount));
  // Each register takes four consecutive floats, so data must hold 4 * rows of them. With
  // firstRegister 4 and 3 rows, data[0..3] goes to register 4, data[4..7] to 5 and data[8..11] to
  // 6.
  for (uint32_t i = 0; i < rows; ++i) {
    const float* row = data + 4 * i;
    if (isPixelShader())
      driver.setPixelShaderConstant4f(info.firstRegister + i, row[0], row[1], row[2], row[3]);
    else
      driver.setVertexShaderConstant(info.firstRegister + i, row);
  }
  if (checking) constantsSet.insert(name);
}

void CShaderBase::setConstant(IDriver& driver, const std::string& name, float value) {
  setConstant(driver, name, value, 0.0f, 0.0f, 0.0f);
}

void CShaderBase::setConstant(IDriver& driver, const std::string& name, float x, float y) {
  setConstant(driver, name, x, y, 0.0f, 0.0f);
}

void CShaderBase::setConstant(IDriver& driver, const std::string& name, float x, float y, float z,
                              float w) {
  // The scalar and vector overloads end here with one row, so a constant that spans several
  // registers throws.
  const float row[4] = {x, y, z, w};
  setConstantRows(driver, name, row, 1);
}

void CShaderBase::setConstant(IDriver& driver, const std::string& name,
                              const Util::CVector2f& value) {
  setConstant(driver, name, value.x, value.y, 0.0f, 0.0f);
}

void CShaderBase::setConstant(IDriver& driver, const std::string& name,
                              const Util::CVector& value) {
  setConstant(driver, name, value.x, value.y, value.z, 0.0f);
}

void CShaderBase::setConstant(IDriver& driver, const std::string& name,
                              const Util::CVector4& value) {
  setConstant(driver, name, value.x, value.y, value.z, value.w);
}

void CShaderBase::setConstant(IDriver& driver, const std::string& name,
                              const Util::CMatrix34& value) {
  Util::CVector4 rows[3];
  value.getRows(rows);
  const float data[12] = {rows[0].x, rows[0].y, rows[0].z, rows[0].w, rows[1].x, rows[1].y,
                          rows[1].z, rows[1].w, rows[2].x, rows[2].y, rows[2].z, rows[2].w};
  setConstantRows(driver, name, data, 3);
}

void CShaderBase::setModelViewProjConstant(IDriver& driver, const std::string& name) {
  Util::CMatrix4 matrix;
  driver.getModelViewProjMatrix(matrix);
  // The program must use all four registers of the matrix; a constant that takes only three
  // throws.
  setConstantRows(driver, name, matrix.m, 4);
}

void CShaderBase::setModelViewConstant(IDriver& driver, const std::string& name) {
  Util::CMatrix4 matrix;
  driver.getModelViewMatrix4(matrix);
  setConstantRows(driver, name, matrix.m, 4);
}

void CShaderBase::beginSetupCheck() { checking = true; }

// Without a table there is nothing to compare, and the check passes.
void CShaderBase::endSetupCheck() {
  checking = false;
  std::string message;
  if (const CCompiledShader* table = getConstantTable()) {
    // The recorded names are a subset of the table's, so a smaller set means that at least one
    // constant was missed.
    if (constantsSet.size() < table->constants.size()) {
      std::vector<std::string> names;
      for (const auto& entry : table->constants) names.push_back(entry.first);
      appendUnset(message, "The following shader constant were not set :\n", names, constantsSet);
    }
    // Registers without a sampler hold empty names: they are not samplers to set.
    std::vector<std::string> samplerNames;
    for (const std::string& name : table->samplers)
      if (!name.empty()) samplerNames.push_back(name);
    if (samplersSet.size() < samplerNames.size())
      appendUnset(message, "The following shader samplers were not set :\n", samplerNames,
                  samplersSet);
  }
  // Cleared before the throw, so that a failed check leaves no names behind to hide omissions in
  // the next one.
  constantsSet.clear();
  samplersSet.clear();
  if (!message.empty()) throw CShaderSetupException(message);
}

CVertexShader::CVertexShader(const char* source, bool isFile) {
  // Building a std::string from a null pointer is undefined, hence the test.
  if (source) desc.source = source;
  desc.isFile = isFile;
}

// Driver info still attached here is owned by the vertex shader. The observing pointer yields null
// if the info has already died, which avoids a second delete.
CVertexShader::~CVertexShader() {
  if (IShaderDrvInfo* info = drvInfo.get()) delete info;
  drvInfo = nullptr;
}

const CCompiledShader* CVertexShader::getConstantTable() const {
  const IShaderDrvInfo* info = drvInfo.get();
  return info ? info->getConstantTable() : nullptr;
}

// Detaches the info without deleting it, so the destructor will not delete it afterwards. The
// source and the other settings are lost too and must be set again before reuse.
void CVertexShader::releaseDrvInfo() {
  drvInfo = nullptr;
  CShaderBase::releaseDrvInfo();
}

CPixelShader::CPixelShader(const char* source, bool isFile) {
  if (source) desc.source = source;
  desc.isFile = isFile;
}

// Unlike the vertex shader's destructor, this one only lets go of the info and must not delete it,
// since it stays with the driver.
CPixelShader::~CPixelShader() { drvInfo = nullptr; }

const CCompiledShader* CPixelShader::getConstantTable() const {
  const IShaderDrvInfo* info = drvInfo.get();
  return info ? info->getConstantTable() : nullptr;
}

void CPixelShader::releaseDrvInfo() {
  drvInfo = nullptr;
  CShaderBase::releaseDrvInfo();
}

}  // namespace Driver3D
