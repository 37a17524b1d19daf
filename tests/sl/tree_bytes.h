/*
 * Writes shade trees and single parameters to stream bytes and reads them back. For comparisons,
 * treeIds and addParamIds gather the ids of the objects that can be reached, and canonicalIds
 * exchanges them in the bytes. The raw variants leave the ids as written.
 */
#pragma once
// Stream bytes of shade trees and parameters with their pointer ids made comparable.
#include <set>
#include <vector>

#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/sl_stream.h"
#include "sl_test_util.h"

namespace SLTest {

// A null pointer or an id already in the set ends the walk, so a shared parameter is gone through
// once. Only the two product classes are entered: another class that holds parameters needs a
// branch here, or its children's ids stay out of the set.
inline void addParamIds(const SL::CShaderParam* p, std::set<uint64_t>& ids) {
  if (!p || !ids.insert(idOf(p)).second) return;
  if (auto* product = dynamic_cast<const SL::CShaderParamMultiply*>(p)) {
    addParamIds(product->a, ids);
    addParamIds(product->b, ids);
  }
  if (auto* matrix = dynamic_cast<const SL::CShaderParamMatrixMultiply*>(p))
    for (const auto& row : matrix->rows) addParamIds(row, ids);
}

inline void addGeneratorIds(const SL::CTexCoordGen* g, std::set<uint64_t>& ids) {
  if (!g) return;
  ids.insert(idOf(g));
  for (const auto& p : g->params) addParamIds(p, ids);
  addParamIds(g->matrix, ids);
}

inline std::set<uint64_t> treeIds(SL::CNode* root) {
  std::set<uint64_t> ids;
  std::vector<SL::CNode*> nodes;
  std::set<SL::CNode*> visited;
  // A null root leaves the list empty, and so the set of ids too.
  if (root) root->collectNodes(nodes, visited);
  for (SL::CNode* node : nodes) {
    ids.insert(idOf(node));
    for (const auto& p : node->params) addParamIds(p, ids);
    if (node->texture) ids.insert(idOf(node->texture.get()));
    addGeneratorIds(node->generator, ids);
  }
  return ids;
}

// The pointer is taken by value because serialNodePtr works on a reference to it, the same kind
// that reading fills.
inline std::vector<uint8_t> treeBytes(Util::CSmartPtr<SL::CNode> root) {
  return canonicalIds(writeBytes([&](Util::IMStream& s) { SL::serialNodePtr(s, root); }),
                      treeIds(root));
}

inline std::vector<uint8_t> rawTreeBytes(Util::CSmartPtr<SL::CNode> root) {
  return writeBytes([&](Util::IMStream& s) { SL::serialNodePtr(s, root); });
}

inline Util::CSmartPtr<SL::CNode> readTree(
    const std::vector<uint8_t>& bytes,
    Util::IMStream::EPointerFormat form = Util::IMStream::EPointerFormat::Compact) {
  Util::CSmartPtr<SL::CNode> root;
  readBytes(
      bytes, [&](Util::IMStream& s) { SL::serialNodePtr(s, root); }, form);
  return root;
}

inline std::vector<uint8_t> paramBytes(Util::CSmartPtr<SL::CShaderParam> param) {
  std::set<uint64_t> ids;
  addParamIds(param, ids);
  return canonicalIds(writeBytes([&](Util::IMStream& s) { SL::serialParamPtr(s, param); }), ids);
}

inline std::vector<uint8_t> rawParamBytes(Util::CSmartPtr<SL::CShaderParam> param) {
  return writeBytes([&](Util::IMStream& s) { SL::serialParamPtr(s, param); });
}

inline Util::CSmartPtr<SL::CShaderParam> readParam(
    const std::vector<uint8_t>& bytes,
    Util::IMStream::EPointerFormat form = Util::IMStream::EPointerFormat::Compact) {
  Util::CSmartPtr<SL::CShaderParam> param;
  readBytes(
      bytes, [&](Util::IMStream& s) { SL::serialParamPtr(s, param); }, form);
  return param;
}

}  // namespace SLTest
