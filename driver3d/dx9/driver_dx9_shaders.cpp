// Shader compilation, the compile caches and their stream, device shader records and the
// driver infos of shader objects.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "driver3d/dx9/driver_dx9.h"
#include "platform/gfx/device.h"
#include "platform/shader/profile_limits.h"
#include "platform/shader/shader_compiler.h"
#include "util/base/trace.h"
#include "util/base/trace_detail.h"
#include "util/stream/stream.h"

namespace Driver3D {

namespace {

// Turns shader descriptions into device shaders and keeps the results at two levels: compiled HLSL
// in per-profile caches, and device shaders in records found by the description's cache key. A
// shader object asks for a driver info, which leads to a record, which on a miss builds the code
// and creates the device shader. The caches of in-memory sources can be saved to a stream and
// loaded again, and their entries can be turned into records ahead of use. On release the driver
// infos go before the records they point to.
constexpr uint32_t CacheTag = Util::makeTag("shca");
constexpr uint32_t ModelCacheTag = Util::makeTag("shcm");
// Both name tables are indexed by the shader model, so their order has to match the enum and each
// other.
constexpr const char* ModelNames[CDriverDX9::NumShaderModels] = {"VS_1_1", "VS_2_0", "VS_3_0",
                                                                 "PS_1_4", "PS_2_0", "PS_3_0"};
// Kept in lower case, because modelOfProfile lowers the requested name before comparing.
constexpr const char* ProfileNames[CDriverDX9::NumShaderModels] = {"vs_1_1", "vs_2_0", "vs_3_0",
                                                                   "ps_1_4", "ps_2_0", "ps_3_0"};
// Registers of the device's two constant files, and its sampler units.
constexpr uint32_t VertexRegisters = 256;
constexpr uint32_t PixelRegisters = 224;
constexpr size_t MaxSamplers = 16;
// Longest part of a source the trace shows: shaders can be far longer than a trace line.
constexpr size_t TracedSourceLength = 2048;

// Relies on the enum listing all vertex models before PS_1_4 and all pixel models from there on.
bool isPixelModel(int model) { return model >= CDriverDX9::PS_1_4; }

std::string lowerCase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so a plain char has to pass
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Upper and lower case are treated alike: "VS_2_0" gives index 1. An unknown profile gives -1,
// which callers must test before using it as an index.
int modelOfProfile(const std::string& profile) {
  const std::string name = lowerCase(profile);
  for (int model = 0; model < CDriverDX9::NumShaderModels; ++model)
    if (name == ProfileNames[model]) return model;
  return -1;
}

// Maps the driver's flag bits one by one to the compiler's; the debug flag is always added. A
// value of 9, which is 8 + 1, asks for partial precision and for avoiding flow control.
uint32_t translateCompileFlags(uint32_t flags) {
  uint32_t result = shadercc::kCompileDebug;
  if (flags & 1) result |= shadercc::kCompileAvoidFlowControl;
  if (flags & 2) result |= shadercc::kCompilePackMatrixColumnMajor;
  if (flags & 4) result |= shadercc::kCompilePackMatrixRowMajor;
  if (flags & 8) result |= shadercc::kCompilePartialPrecision;
  if (flags & 16) result |= shadercc::kCompilePreferFlowControl;
  return result;
}

std::vector<shadercc::Macro> toCompilerMacros(const TShaderMacros& macros) {
  std::vector<shadercc::Macro> result;
  for (const auto& [name, value] : macros) result.push_back({name, value});
  return result;
}

void fillTable(CCompiledShader& entry, const shadercc::ConstantTable& table) {
  // The entry may be one that is being refreshed, so constants of the earlier compile must not
  // stay behind.
  entry.constants.clear();
  for (const shadercc::ConstantRange& range : table.constants())
    entry.constants[range.name] = {static_cast<uint32_t>(range.firstRegister),
                                   static_cast<uint32_t>(range.registerCount)};
  entry.samplers = table.samplerNamesByRegister();
  // Comes after the samplers are assigned, since the index is built from them.
  entry.buildSamplerIndex();
}

std::string commentOutLineDirectives(std::string text) {
  // The replacement is seven characters long and still contains "#line", so the search has to
  // resume behind it. A directive found at 10 moves to 12 and the search goes on at 17; resuming
  // any earlier than 13 would find it again without end.
  for (size_t at = text.find("#line"); at != std::string::npos; at = text.find("#line", at + 7))
    text.replace(at, 5, "//#line");
  return text;
}

std::string tracedSource(const std::string& source) {
  if (source.size() <= TracedSourceLength) return source;
  // A source of 5000 characters is traced as its first 2048, followed by its full length.
  return source.substr(0, TracedSourceLength) + "... (" + std::to_string(source.size()) +
         " characters)";
}

// Logs the message and the shortened source, then throws with the message alone. As it never
// returns, callers need no return statement after it.
[[noreturn]] void throwCompileError(const std::string& message, const std::string& source) {
  Util::debugLog("Can't compile shader : %s", message.c_str());
  Util::debugLog("Shader code = %s", tracedSource(source).c_str());
  throw std::runtime_error("Can't compile shader : " + message);
}

// A cached entry is outside input that becomes a device program: its code text must be a
// program of the layer's own version for the cache's stage and profile, and its table must fit
// the device's register files.
bool isUsableEntry(const CCompiledShader& entry, int model, std::string& reason) {
  shadercc::ProgramText program;
  if (!shadercc::parseProgramText(entry.code, program, reason)) return false;
  const bool pixel = isPixelModel(model);
  // Stage and profile are both compared, since the entry will be handed out for exactly this
  // cache's profile.
  if ((program.stage == shadercc::Stage::Pixel) != pixel ||
      program.profile != ProfileNames[model]) {
    reason = "the code is for " + program.profile + ", not " + ProfileNames[model];
    return false;
  }
  const uint32_t registers = pixel ? PixelRegisters : VertexRegisters;
  for (const auto& [name, info] : entry.constants) {
    // Written as a subtraction because the sum of first register and count could wrap around. With
    // 256 registers, a range starting at 250 may have 6 registers, and 10 is refused. The test of
    // firstRegister comes first and keeps the subtraction from going below zero.
    if (info.registerCount == 0 || info.firstRegister >= registers ||
        info.registerCount > registers - info.firstRegister) {
      reason = "constant " + name + " lies outside the register file";
      return false;
    }
  }
  if (entry.samplers.size() > MaxSamplers) {
    reason = "more samplers than the device has";
    return false;
  }
  return true;
}

// The device code of assembly text, or of a compile cache entry's code text.
std::string assembleCode(const std::string& text) {
  shadercc::ProgramText program;
  std::string errors;
  // Only the assembler sees the text with its line directives commented out; an error is reported
  // with the text as it was given.
  const std::string source = commentOutLineDirectives(text);
  if (!shadercc::assembleShader(source, program, errors))
    throwCompileError(errors.empty() ? "?? no errors ??" : errors, text);
  return shadercc::writeProgramText(program);
}

}  // namespace

// --- Records and driver infos ---

CDX9ShaderRecord::CDX9ShaderRecord(bool isPixel, gfx::Shader* deviceShader,
                                   const CCompiledShader* constantTable)
    : pixel(isPixel), shader(deviceShader), hasTable(constantTable != nullptr) {
  // The table is copied, so the record does not depend on the cache entry, which may be refreshed
  // later. The reference to the device shader is taken over as it is, without adding one.
  if (constantTable) table = *constantTable;
  changeLiveObjectCount(pixel ? ELiveObject::PixelShaderRecord : ELiveObject::VertexShaderRecord,
                        +1);
}

// Gives back the single shader reference the record took over. Where several records share a
// device shader, each holds a reference of its own.
CDX9ShaderRecord::~CDX9ShaderRecord() {
  gfx::safeRelease(shader);
  changeLiveObjectCount(pixel ? ELiveObject::PixelShaderRecord : ELiveObject::VertexShaderRecord,
                        -1);
}

CDX9ShaderDrvInfo::CDX9ShaderDrvInfo(CDriverDX9& owner, CDX9ShaderRecord* shaderRecord,
                                     bool isPixel)
    : driver(&owner), record(shaderRecord), pixel(isPixel) {}

// Takes the info out of the driver's list by the position stored when it was attached. If the
// driver pointer yields null, there is no list to leave.
CDX9ShaderDrvInfo::~CDX9ShaderDrvInfo() {
  if (IDriver* owner = driver.get())
    static_cast<CDriverDX9*>(owner)->unlinkShaderDrvInfo(pixel, listPosition);
}

// Null when there is no record; shaders written in assembly are recorded without a table.
const CCompiledShader* CDX9ShaderDrvInfo::getConstantTable() const {
  return record ? record->getTable() : nullptr;
}

// --- Compilation ---

CDriverDX9::TCompileCache* CDriverDX9::findCompileCache(const std::string& profile, bool isFile,
                                                        bool& pixel) {
  // The pixel output is written only for a known profile, so callers must look at the returned
  // pointer first.
  const int model = modelOfProfile(profile);
  if (model < 0) return nullptr;
  pixel = isPixelModel(model);
  // Files are cached per profile too: one file can be compiled for several profiles.
  return isFile ? &fileCaches[model] : &compileCaches[model];
}

// Returns the cache entry for a source and its macros, compiling on a miss or when refresh is set.
// On failure it returns null with the reason in errors. The compiledCode string is filled only
// when a compile really took place, and buildShaderCode uses that to tell a fresh result from a
// cached one.
CCompiledShader* CDriverDX9::compileHLSL(const std::string& source, bool isFile,
                                         const TShaderMacros& macros, const std::string& profile,
                                         uint32_t compileFlags, std::string& errors,
                                         std::string* compiledCode, bool refresh) {
  bool pixel = false;
  TCompileCache* cache = findCompileCache(profile, isFile, pixel);
  if (!cache) {
    errors = Util::formatString("Unknown / unhandled shader model : %s", profile.c_str());
    return nullptr;
  }
  // The macros are part of the key, since the same source compiles to different code with other
  // definitions. For files the source is the file name, not the contents.
  const std::pair<std::string, std::string> key(source, shaderMacroText(macros));
  const auto found = cache->find(key);
  if (found != cache->end() && !refresh) return &found->second;

  shadercc::CompiledShader compiled;
  const std::vector<shadercc::Macro> compilerMacros = toCompilerMacros(macros);
  const bool ok =
      isFile
          ? shadercc::compileShaderFromFile(source, compilerMacros, "main", profile,
                                            translateCompileFlags(compileFlags), compiled, errors)
          : shadercc::compileShader(source, compilerMacros, "main", profile, 0, compiled, errors);
  // Returning before the cache is touched means that a failed compile adds no empty entry and a
  // failed refresh keeps the old one.
  if (!ok) return nullptr;
  notify(pixel ? &IDrvEventListener::onPixelShaderCompiled
               : &IDrvEventListener::onVertexShaderCompiled);
  // Refreshed in place: callers may hold the entry.
  CCompiledShader& entry = (*cache)[key];
  // The entry keeps disassembled text, which can be saved and assembled again later, while the
  // caller gets the program text the device takes directly.
  entry.code = shadercc::disassembleShader(compiled.program);
  fillTable(entry, compiled.table);
  if (compiledCode) *compiledCode = shadercc::writeProgramText(compiled.program);
  return &entry;
}

// An unknown profile is no error: the limits come back with their default values.
CShaderModelLimits CDriverDX9::getShaderModelLimits(const std::string& profile) {
  shadercc::ProfileLimits known;
  CShaderModelLimits limits;
  if (!shadercc::profileLimits(profile, known)) return limits;
  limits.constantRegisters = uint32_t(known.constantRegisters);
  limits.samplers = uint32_t(known.samplers);
  limits.interpolators = uint32_t(known.texCoordOutputs);
  limits.temporaries = uint32_t(known.temporaries);
  limits.instructionSlots = uint32_t(known.instructionSlots);
  return limits;
}

// Public way in without a refresh. The caller gets the cache entry itself, not a copy, and a null
// source is treated as empty text.
CCompiledShader* CDriverDX9::compileShader(const char* source, bool isFile,
                                           const TShaderMacros& macros, const std::string& profile,
                                           uint32_t compileFlags, std::string& errors) {
  return compileHLSL(source ? source : "", isFile, macros, profile, compileFlags, errors);
}

// Gives the device code for a description. Assembly is assembled each time and leaves table null;
// HLSL goes through the compile cache and points table at the cache entry. Every failure is
// thrown.
std::string CDriverDX9::buildShaderCode(const CShaderDesc& desc, const CCompiledShader*& table,
                                        bool* fromCache, bool refresh) {
  table = nullptr;
  // Set before anything can throw, because makeShaderRecord reads the flag in its exception
  // handler.
  if (fromCache) *fromCache = false;
  if (desc.isPrecompiledFile())
    // Precompiled files hold another platform's device code, which this device cannot run.
    throw std::runtime_error("Couldn't read shader object file " + desc.source +
                             " (precompiled device code is not supported here)");
  if (!desc.isHLSL()) {
    if (!desc.isFile) return assembleCode(desc.source);
    shadercc::ProgramText program;
    std::string errors;
    if (!shadercc::assembleShaderFromFile(desc.source, program, errors))
      throwCompileError(errors.empty() ? "?? no errors ??" : errors, desc.source);
    return shadercc::writeProgramText(program);
  }
  std::string errors, code;
  CCompiledShader* entry = compileHLSL(desc.source, desc.isFile, desc.macros, desc.profile,
                                       desc.compileFlags, errors, &code, refresh);
  if (!entry) {
    Util::debugLog("Can't compile shader : %s", errors.c_str());
    throw std::runtime_error("Can't compile shader : " + errors);
  }
  table = entry;
  // Code is present only after a real compile. An empty string means the entry was found in the
  // cache and its text has still to be assembled.
  if (!code.empty()) return code;
  // Must come before the assembly: if the cached text does not assemble, the flag tells
  // makeShaderRecord that a compile from source is worth trying.
  if (fromCache) *fromCache = true;
  return assembleCode(entry->code);
}

// --- Device shader records ---

gfx::Shader* CDriverDX9::findCachedDeviceShader(const CCompiledShader& entry, bool pixel) const {
  // createCachedShaders files the device shaders of the cache under the assembly key of their
  // code: an HLSL description that compiles to the same code uses that device shader.
  CShaderDesc assembly;
  // Only the source is set, exactly as in createCachedShaderRecords. Setting another field in just
  // one of the two places could make the keys differ, and the lookup would stop matching.
  assembly.source = entry.code;
  const auto& records = pixel ? pixelShaderRecords : vertexShaderRecords;
  const auto found = records.find(assembly.getCacheKey());
  // The pointer is lent by the record, so a caller that keeps it has to add a reference.
  return found == records.end() ? nullptr : found->second->getDeviceShader();
}

// Returns a device shader with one reference for the caller, either shared with an existing record
// or newly created. It throws rather than return null.
gfx::Shader* CDriverDX9::buildDeviceShader(const CShaderDesc& desc, bool pixel,
                                           const CCompiledShader*& table, bool& shared,
                                           bool& fromCache, bool refresh) {
  const std::string code = buildShaderCode(desc, table, &fromCache, refresh);
  // Has to follow buildShaderCode, which sets the table. Assembly has no table and so is never
  // looked up here.
  gfx::Shader* shader = table ? findCachedDeviceShader(*table, pixel) : nullptr;
  shared = shader != nullptr;
  if (shared) {
    // The record that lends the shader keeps its reference, and this one goes to the record about
    // to be made.
    shader->addRef();
    return shader;
  }
  gfx::Result result;
  if (pixel) {
    gfx::PixelShader* created = nullptr;
    result = device->createPixelShader(code, &created);
    shader = created;
  } else {
    gfx::VertexShader* created = nullptr;
    result = device->createVertexShader(code, &created);
    shader = created;
  }
  if (gfx::succeeded(result) && shader) return shader;
  Util::debugLog("%s", gfx::resultName(result));
  Util::debugLog("%s", tracedSource(desc.source).c_str());
  // A pixel shader that cannot be made must not turn into a silent fixed-function draw.
  throw std::runtime_error(pixel ? "FATAL : Unable to create pixel shader"
                                 : "FATAL : Unable to create vertex shader");
}

// Finds or makes the one record for a description in its stage. Records already made are returned
// even without a device; only making a new one needs it. The driver owns the record, and the
// returned pointer holds until releaseShaderRecords clears the map.
CDX9ShaderRecord* CDriverDX9::makeShaderRecord(const CShaderDesc& desc, bool pixel) {
  auto& records = pixel ? pixelShaderRecords : vertexShaderRecords;
  const std::string key = desc.getCacheKey();
  const auto found = records.find(key);
  if (found != records.end()) return found->second.get();
  if (!device) throw std::runtime_error("Can't compile shader : no device");

  const CCompiledShader* table = nullptr;
  bool shared = false, fromCache = false;
  gfx::Shader* shader = nullptr;
  try {
    shader = buildDeviceShader(desc, pixel, table, shared, fromCache, false);
  } catch (const std::exception& error) {
    // A cache entry that does not build is stale or corrupt: its source is at hand.
    if (!fromCache) throw;
    Util::debugLog("Refused a cached shader, compiled again from its source: %s", error.what());
    // The refresh skips the cache lookup and overwrites the bad entry. An exception from this
    // second attempt goes on to the caller.
    shader = buildDeviceShader(desc, pixel, table, shared, fromCache, true);
  }
  // A shared device shader was announced when it was first created, so listeners hear of each one
  // once.
  if (!shared)
    notify(pixel ? &IDrvEventListener::onPixelShaderCreated
                 : &IDrvEventListener::onVertexShaderCreated);
  // The map is touched only after the build has succeeded. An empty record left by a failed build
  // would later be found and followed as a null pointer.
  auto& record = records[key];
  record = std::make_unique<CDX9ShaderRecord>(pixel, shader, table);
  return record.get();
}

CDX9ShaderRecord* CDriverDX9::getVertexShaderRecord(const CShaderDesc& desc) {
  return makeShaderRecord(desc, false);
}

CDX9ShaderRecord* CDriverDX9::getPixelShaderRecord(const CShaderDesc& desc) {
  return makeShaderRecord(desc, true);
}

size_t CDriverDX9::getNumShaderRecords(bool pixel) const {
  return pixel ? pixelShaderRecords.size() : vertexShaderRecords.size();
}

size_t CDriverDX9::getNumShaderDrvInfos(bool pixel) const {
  return pixel ? pixelShaderDrvInfos.size() : vertexShaderDrvInfos.size();
}

template <class TDrvInfo, class TShader>
void CDriverDX9::attachShaderDrvInfo(TShader& shader, bool pixel) {
  // A shader keeps the info it has, so attaching twice does no harm.
  if (shader.hasDrvInfo()) return;
  // Can throw, and therefore runs before the info is allocated and listed; the shader is then left
  // without an info.
  CDX9ShaderRecord* record = makeShaderRecord(shader.getDesc(), pixel);
  auto* info = new TDrvInfo(*this, record);
  std::list<IShaderDrvInfo*>& infos = pixel ? pixelShaderDrvInfos : vertexShaderDrvInfos;
  // Inserting into a std::list or erasing others does not disturb this position, so the info can
  // use it much later to remove itself.
  info->setListPosition(infos.insert(infos.end(), info));
  shader.drvInfo = info;
}

void CDriverDX9::createVertexShaderDrvInfo(CVertexShader& shader) {
  attachShaderDrvInfo<CDX9VertexShaderDrvInfo>(shader, false);
}

void CDriverDX9::createPixelShaderDrvInfo(CPixelShader& shader) {
  attachShaderDrvInfo<CDX9PixelShaderDrvInfo>(shader, true);
}

void CDriverDX9::unlinkShaderDrvInfo(bool pixel, std::list<IShaderDrvInfo*>::iterator position) {
  (pixel ? pixelShaderDrvInfos : vertexShaderDrvInfos).erase(position);
}

// Deletes the infos first, because they point to records, then takes the current shader off the
// device, and then drops the records with their shader references.
void CDriverDX9::releaseShaderRecords(bool pixel) {
  std::list<IShaderDrvInfo*>& infos = pixel ? pixelShaderDrvInfos : vertexShaderDrvInfos;
  // Each driver info unlinks itself as it dies.
  while (!infos.empty()) delete infos.front();
  if (device) {
    if (pixel)
      device->setPixelShader(nullptr);
    else
      device->setVertexShader(nullptr);
  }
  (pixel ? pixelShaderRecords : vertexShaderRecords).clear();
}

void CDriverDX9::releaseShaderObjects() {
  // Nothing may compare with the records' device shaders once they are gone.
  forgetDeviceShaders();
  releaseShaderRecords(false);
  releaseShaderRecords(true);
}

// --- The cache stream ---

void CDriverDX9::serialShaderCache(Util::IMStream& stream) {
  // The models follow one another in enum order with no index in the stream, so their order is
  // part of the format. Only the caches of in-memory sources are saved, not those of files.
  stream.serialTag(CacheTag);
  stream.serialVersion(0);
  for (int model = 0; model < NumShaderModels; ++model)
    serialShaderModelCache(stream, compileCaches[model], ModelNames[model]);
}

// Handles both directions for one model. Loading adds to what is in the cache: a key that is
// already present keeps its current entry.
void CDriverDX9::serialShaderModelCache(Util::IMStream& stream, TCompileCache& cache,
                                        const char* name) {
  stream.serialTag(ModelCacheTag);
  if (!stream.isReading()) {
    stream.serialVersion(1);
    uint32_t count = static_cast<uint32_t>(cache.size());
    stream.serial(count);
    for (auto& [key, entry] : cache) {
      // The keys of the map are const, while the stream serialises through references it may write
      // to, so copies are passed.
      std::string source = key.first, macroText = key.second;
      stream.serial(source);
      stream.serial(macroText);
      entry.serial(stream);
    }
    Util::debugDetail("Saved %d shaders into cache %s", static_cast<int>(count), name);
    return;
  }
  // A block of version 0 is accepted, and nothing more is read from it.
  if (stream.serialVersion(1) == 0) return;
  // A name that is not in the table gives NumShaderModels, and the check of the entries is then
  // left out.
  const int model = static_cast<int>(
      std::find_if(ModelNames, ModelNames + NumShaderModels,
                   [name](const char* known) { return std::string(known) == name; }) -
      ModelNames);
  uint32_t count = 0;
  // The count comes from the stream, so it is checked before the loop against the smallest size of
  // an entry, which adds up to 25 bytes.
  stream.serial(count);
  // source, macro text, entry tag, version, code, sampler and constant counts
  stream.checkCount(count, 4 + 4 + 4 + 1 + 4 + 4 + 4);
  // Entries gather here first, so an exception halfway through the stream leaves the cache as it
  // was.
  TCompileCache loaded;
  for (uint32_t i = 0; i < count; ++i) {
    std::pair<std::string, std::string> key;
    stream.serial(key.first);
    stream.serial(key.second);
    CCompiledShader entry;
    entry.serial(stream);
    std::string reason;
    // Checked after the entry has been read in full, so that refusing it leaves the stream at the
    // start of the next one.
    if (model < NumShaderModels && !isUsableEntry(entry, model, reason)) {
      // Left out: the source compiles it again when it is asked for.
      Util::debugLog("Refused a cached shader of %s: %s", name, reason.c_str());
      continue;
    }
    // If a key occurs twice in the stream, the later entry wins.
    loaded[key] = std::move(entry);
  }
  Util::debugDetail("Loaded %d shaders from cache %s", static_cast<int>(loaded.size()), name);
  for (auto& [key, entry] : loaded) cache.emplace(key, std::move(entry));
}

// Makes a record from the code text of each cached entry, so that a later HLSL request with the
// same code finds its device shader ready. Entries with equal code end up in one record. A failure
// is logged and the loop goes on to the next entry.
void CDriverDX9::createCachedShaderRecords(EShaderModel model, bool pixel) {
  for (const auto& [key, entry] : compileCaches[model]) {
    CShaderDesc desc;
    desc.source = entry.code;
    try {
      makeShaderRecord(desc, pixel);
    } catch (const std::exception& error) {
      Util::debugLog("A cached shader of %s was not created: %s", ModelNames[model], error.what());
    }
  }
}

void CDriverDX9::createCachedShaders() {
  // Only the models the device runs.
  const CDriverCaps& deviceCaps = getCaps();
  createCachedShaderRecords(VS_1_1, false);
  if (deviceCaps.vertexShaderMajor > 1) createCachedShaderRecords(VS_2_0, false);
  if (deviceCaps.vertexShaderMajor > 2) createCachedShaderRecords(VS_3_0, false);
  createCachedShaderRecords(PS_1_4, true);
  if (deviceCaps.pixelShaderMajor > 1) createCachedShaderRecords(PS_2_0, true);
  if (deviceCaps.pixelShaderMajor >= 3) createCachedShaderRecords(PS_3_0, true);
}

}  // namespace Driver3D
