/*
 * Moves shader node graphs to and from a binary stream, with the same functions serving both
 * directions: each serial call transfers a field, and isReading() guards the steps that belong to
 * loading alone. A node record starts with a word that packs kind and version, followed by its
 * fields, operands, texture, params and generator, in an order that is itself the format. The
 * version stays in file-level state while the node is processed, so nested objects can ask for it
 * through currentNodeRecordVersion. A separate step registers the concrete param, texture and
 * generator classes by name.
 */
#include "sl/sl_stream.h"

#include <string>

#include "sl/node.h"
#include "sl/light_shader_params.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/tex_coord_gen.h"

namespace SL {

namespace {

// Version of the node record being processed, 0 outside any node. CNodeRecordScope sets and
// restores it, so nothing else here assigns it.
uint32_t recordVersion = 0;

// Operand: swizzle code (4 bytes) and node id.
constexpr uint64_t SwizzleBytes = 4;

// The node's kind word: the kind below, the record version in the top byte.
constexpr uint32_t VersionShift = 24;
// The low 24 bits. Version 1 with kind 5 packs to 0x01000005, and a word whose top byte is zero
// reads as version 0.
constexpr uint32_t KindMask = (1u << VersionShift) - 1;

[[noreturn]] void throwCorrupt(const std::string& what) {
  throw Util::EStreamFormatException("corrupt stream: " + what);
}

// Both ends are allowed values. Loaded codes pass through here before they reach a node or
// operand.
void checkRange(int32_t value, int32_t low, int32_t high, const char* what) {
  if (value < low || value > high)
    throwCorrupt(std::string(what) + " " + std::to_string(value) + " out of range");
}

template <class T>
void registerClass() {
  std::string name;
  // The name comes from a live instance, so T needs a default constructor, and the name registered
  // is the one its objects report.
  T probe;
  probe.getClassName(name);
  Util::registerClass(name, &Util::createInstanceOf<T>);
}

}  // namespace

uint32_t currentNodeRecordVersion() { return recordVersion; }

// Remembers the outer version, because a node nested among the inputs may carry a different one.
CNodeRecordScope::CNodeRecordScope(uint32_t version) : previous(recordVersion) {
  recordVersion = version;
}

// Runs on exceptions too, so a corrupt nested record does not leave its version behind.
CNodeRecordScope::~CNodeRecordScope() { recordVersion = previous; }

// Nodes take the fixed-pointer call. CNode is not among the classes registerClasses lists, unlike
// the concrete classes behind the three pointer functions below.
void serialNodePtr(Util::IMStream& stream, Util::CSmartPtr<CNode>& node) {
  stream.serialAcyclicFixedPtr(node);
}

void serialParamPtr(Util::IMStream& stream, Util::CSmartPtr<CShaderParam>& param) {
  stream.serialAcyclicPtr(param);
}

void serialTexturePtr(Util::IMStream& stream, Util::CSmartPtr<CShaderTexture>& texture) {
  stream.serialAcyclicPtr(texture);
}

void serialGeneratorPtr(Util::IMStream& stream, Util::CSmartPtr<CTexCoordGen>& generator) {
  stream.serialAcyclicPtr(generator);
}

void serialParamVector(Util::IMStream& stream, TParamList& params) {
  uint32_t count = uint32_t(params.size());
  stream.serial(count);
  if (stream.isReading()) {
    // The count comes from the stream, so it is checked against the smallest size of an entry
    // before assign allocates that many.
    stream.checkCount(count, stream.getSmallestPointerSize());
    // Drops any earlier contents and gives each stored pointer an empty slot to load into.
    params.assign(count, nullptr);
  }
  for (auto& param : params) serialParamPtr(stream, param);
}

void serialOperands(Util::IMStream& stream, std::vector<CNodeOperand>& operands) {
  uint32_t count = uint32_t(operands.size());
  stream.serial(count);
  if (stream.isReading()) {
    // An operand takes at least its 4 swizzle bytes plus the smallest pointer.
    stream.checkCount(count, SwizzleBytes + stream.getSmallestPointerSize());
    operands.assign(count, CNodeOperand(nullptr, SwizzleXYZ));
  }
  for (CNodeOperand& operand : operands) {
    // A local copy, so a loaded code is checked before the operand changes.
    int32_t swizzle = operand.swizzle;
    stream.serial(swizzle);
    if (stream.isReading()) {
      checkRange(swizzle, SwizzleXYZW, SwizzleW, "swizzle code");
      operand.swizzle = swizzle;
    }
    serialNodePtr(stream, operand.node);
  }
}

void CNode::serial(Util::IMStream& stream) {
  // When writing, this is the word that goes out; when reading, the serial call replaces it with
  // the stored one, and the version below is then the record's own.
  uint32_t kindWord = uint32_t(kind) | (NodeRecordVersion << VersionShift);
  stream.serial(kindWord);
  uint32_t version = kindWord >> VersionShift;
  // A newer record may have a layout unknown here, so it is refused before another field is read.
  if (version > NodeRecordVersion) throw Util::EVersionException();
  // Has to be in place before the operands and the generator are serialized, as they may ask for
  // the version.
  CNodeRecordScope scope(version);
  int32_t storedKind = int32_t(kindWord & KindMask);
  // The 32-bit locals fix the stored width and hold loaded values back until the range checks have
  // passed.
  int32_t storedType = type;
  int32_t storedOperation = operation;
  stream.serial(storedType);
  stream.serial(storedOperation);
  if (stream.isReading()) {
    checkRange(storedKind, KindParam, KindUnset, "node kind");
    checkRange(storedType, TypeFloat4, TypeScalar, "node type");
    kind = storedKind;
    type = storedType;
    operation = storedOperation;
  }
  stream.serial(saturate);
  serialOperands(stream, inputs);
  serialTexturePtr(stream, texture);
  stream.serial(biasX2);
  serialParamVector(stream, params);
  serialGeneratorPtr(stream, generator);
  // Version 0 records end here; scale, negate and complement keep the values the node already had.
  if (version < 1) return;
  int32_t storedScale = scale;
  stream.serial(storedScale);
  if (stream.isReading()) {
    checkRange(storedScale, ScaleNone, ScaleEighth, "node scale");
    scale = storedScale;
  }
  stream.serial(negate);
  stream.serial(complement);
}

// A new concrete param, texture or generator class needs its own line here to have its name
// registered.
void registerClasses() {
  registerClass<CTexCoordGenStd>();
  registerClass<CShaderParamConstant>();
  registerClass<CShaderParamColorBlender>();
  registerClass<CShaderParamColorBlenderInOut>();
  registerClass<CShaderParamLocalViewer>();
  registerClass<CShaderParamMVPRow>();
  registerClass<CShaderParamByIndex>();
  registerClass<CShaderParamLightPos>();
  registerClass<CShaderParamLightAtten>();
  registerClass<CShaderParamNormalModelRow>();
  registerClass<CShaderParamNormalModelViewRow>();
  registerClass<CShaderParamModelView3x4>();
  registerClass<CShaderParamMatrixMultiply>();
  registerClass<CShaderParamMultiply>();
  registerClass<CShaderParamTexPanner>();
  registerClass<CShaderParamTexPannerScaled>();
  registerClass<CShaderParamTexScaler>();
  registerClass<CShaderParamLocalLightMatrix>();
  registerClass<CShaderParamLightSpinnerY>();
  registerClass<CShaderParamSinusLightColor>();
  registerClass<CShaderParamPulseLightColor>();
  registerClass<CShaderParamPulseColor>();
  registerClass<CShaderParamLocalToSpotShadowMapRGB>();
  registerClass<CShaderParamLocalToSpotShadowMapHW>();
  registerClass<CShaderParamLocalToSpotCubeMap>();
  registerClass<CShadowMapOffset>();
  registerClass<CShaderParamBoneArray>();
  registerClass<CShaderParamBiasedProjection>();
  registerClass<CShaderParamLocalVolumeFogGradient>();
  registerClass<CShaderParamInvSpotFarPlaneDist>();
  registerClass<CShaderParamScreenProjectionScale>();
  registerClass<CShaderParamIndirectLightXPos>();
  registerClass<CShaderParamIndirectLightXNeg>();
  registerClass<CShaderParamIndirectLightYPos>();
  registerClass<CShaderParamIndirectLightYNeg>();
  registerClass<CShaderParamIndirectLightZPos>();
  registerClass<CShaderParamIndirectLightZNeg>();
  registerClass<CShaderParamIndirectLightFactor>();
  registerClass<CShaderParamModelViewRow0>();
  registerClass<CShaderParamModelViewRow1>();
  registerClass<CShaderParamModelViewRow2>();
  registerClass<CShadowMapViewSpaceGradient>();
  registerClass<CShaderParamSpecularity>();
  registerClass<CShaderParamLocalLight>();
  registerClass<CShaderParamLightColor>();
  registerClass<CShaderTextureFromPtr>();
  registerClass<CShaderTextureReflect>();
  registerClass<CShaderTextureRefract>();
  registerClass<CShaderTextureSpot>();
  registerClass<CShaderTextureShadowMap>();
  registerClass<CShaderTextureSpecularCubeMap>();
}

}  // namespace SL
