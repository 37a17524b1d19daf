#pragma once
// Helpers shared by the shading-library tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <typeinfo>
#include <string>
#include <vector>

#include "sl/hlsl_context.h"
#include "sl/node.h"
#include "sl/sl_stream.h"
#include "util/math/vector.h"
#include "util/stream/memory_stream.h"

namespace SLTest {

// Numbers every parameter, texture and generator of a tree in pre-order, as a program build
// does before any text is written.
inline SL::CHlslContext numbered(SL::CNode* root, int ps20 = 1) {
  SL::CHlslContext ctx;
  ctx.ps20 = ps20;
  std::vector<SL::CNode*> nodes;
  std::set<SL::CNode*> visited;
  root->collectNodes(nodes, visited);
  for (SL::CNode* node : nodes) {
    for (const auto& p : node->params)
      ctx.psParamIndex.emplace(p.get(), int(ctx.psParamIndex.size()));
    if (node->texture) ctx.samplerIndex.emplace(node->texture.get(), int(ctx.samplerIndex.size()));
    if (node->generator)
      ctx.texCoordIndex.emplace(node->generator.get(), int(ctx.texCoordIndex.size()));
  }
  return ctx;
}

inline void expectNear(const Util::CVector4& actual, const Util::CVector4& expected,
                       const std::string& what, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what << " x";
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what << " y";
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what << " z";
  EXPECT_NEAR(actual.w, expected.w, tolerance) << what << " w";
}

// The bytes a serial operation writes into a fresh stream (pointers in the form given).
template <class F>
std::vector<uint8_t> writeBytes(
    F write, Util::IMStream::EPointerFormat form = Util::IMStream::EPointerFormat::Compact) {
  Util::CMemoryStream stream(true);
  stream.setPointerFormat(form);
  write(stream);
  return stream.getBuffer();
}

// Reads bytes back with a fresh stream through read, checking that nothing is left over.
template <class F>
void readBytes(const std::vector<uint8_t>& bytes, F read,
               Util::IMStream::EPointerFormat form = Util::IMStream::EPointerFormat::Compact) {
  Util::CMemoryStream stream(false);
  stream.setPointerFormat(form);
  stream.setBuffer(bytes);
  read(stream);
  EXPECT_EQ(stream.getBytesLeft(), 0u);
}

inline std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Pointer ids are object addresses: two streams of equal content differ in them. This replaces
// each id of a known object by its rank of first appearance, so that records compare exactly.
inline std::vector<uint8_t> canonicalIds(std::vector<uint8_t> bytes,
                                         const std::set<uint64_t>& ids) {
  std::map<uint64_t, uint64_t> ranks;
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    uint64_t value;
    std::memcpy(&value, &bytes[i], 8);
    if (!ids.count(value)) continue;
    auto rank = ranks.emplace(value, ranks.size() + 1).first->second;
    std::memcpy(&bytes[i], &rank, 8);
    i += 7;
  }
  return bytes;
}

// The id a stream gives an object.
template <class T>
uint64_t idOf(const T* object) {
  const void* address = object;
  if constexpr (std::is_polymorphic_v<T>) address = dynamic_cast<const void*>(object);
  return uint64_t(int64_t(intptr_t(address)));
}

// Registers the library's classes once for the whole test program.
inline void registerSLClasses() {
  static bool done = false;
  if (!done) SL::registerClasses();
  done = true;
}

}  // namespace SLTest
