#pragma once
// How shading-library objects travel in versioned streams.
//
// Shade trees are stored through node pointers. The node record carries its own version in the
// top byte of its kind word (0 in the original form). From version 1 on, a node also keeps its
// scale, negate and complement flags, and the parameters, generators and shader textures first
// written inside such a record store the data that the original form dropped (generator mode and
// index, blender, panner and colour settings, wrapped textures). Objects streamed on their own,
// outside a node record, keep the original form, so that every older stream still reads.
#include <cstdint>
#include <vector>

#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

namespace SL {

class CNode;
struct CNodeOperand;
class CShaderParam;
class CShaderTexture;
class CTexCoordGen;

// The node record version this library writes.
constexpr uint32_t NodeRecordVersion = 1;

// The version of the node record being written or read; 0 outside any node record.
uint32_t currentNodeRecordVersion();

// Marks the node record version for the records nested inside its lifetime.
class CNodeRecordScope {
 public:
  explicit CNodeRecordScope(uint32_t version);
  ~CNodeRecordScope();
  CNodeRecordScope(const CNodeRecordScope&) = delete;
  CNodeRecordScope& operator=(const CNodeRecordScope&) = delete;

 private:
  uint32_t previous;
};

// True when the object being streamed stores the data the original form dropped.
inline bool storesFullRecord() { return currentNodeRecordVersion() >= 1; }

// Pointer forms: a node travels without a class name (a reader makes a plain node); parameters,
// textures and generators travel with their class name.
void serialNodePtr(Util::IMStream& stream, Util::CSmartPtr<CNode>& node);
void serialParamPtr(Util::IMStream& stream, Util::CSmartPtr<CShaderParam>& param);
void serialTexturePtr(Util::IMStream& stream, Util::CSmartPtr<CShaderTexture>& texture);
void serialGeneratorPtr(Util::IMStream& stream, Util::CSmartPtr<CTexCoordGen>& generator);

// 32-bit count, then each parameter pointer; reading resizes with null entries first.
void serialParamVector(Util::IMStream& stream, std::vector<Util::CSmartPtr<CShaderParam>>& params);
// 32-bit count, then per operand its swizzle code and its node pointer; reading resizes with
// operands (null, xyz) first.
void serialOperands(Util::IMStream& stream, std::vector<CNodeOperand>& operands);

// Enters the factories of every streamable shading-library class in the class registry, under
// the names their getClassName gives. Streams holding them can be read afterwards.
void registerClasses();

}  // namespace SL
