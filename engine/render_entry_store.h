#pragma once
// The scene's store of render entries grouped by pass kind: entries that static geometry files
// once and every render draws without collecting them again.
#include <array>
#include <vector>

namespace Engine {

class CLight;
class CMaterialBase;
class CSceneRenderContext;
struct CRenderEntry;

class CRenderEntryLists {
 public:
  static constexpr int NumPassKinds = 5;
  std::array<std::vector<CRenderEntry*>, NumPassKinds> lists;
};

class CRenderEntryStore {
 public:
  static constexpr int NumPassKinds = CRenderEntryLists::NumPassKinds;

  CRenderEntryStore() = default;
  CRenderEntryStore(const CRenderEntryStore&) = delete;
  CRenderEntryStore& operator=(const CRenderEntryStore&) = delete;
  virtual ~CRenderEntryStore() = default;

  virtual void prepare(CSceneRenderContext&) {}
  // Sizes a render's five entry lists to the store's groups of each pass kind.
  virtual void sizeEntryLists(CRenderEntryLists&) {}
  // Draws the entries listed for the pass kind in this render; with an override material each
  // group draws with the override's unlit pass built for the group's own material.
  virtual void drawEntries(CSceneRenderContext&, int /*passKind*/, CRenderEntryLists&,
                           CLight* /*light*/, int /*lightIndex*/, bool /*flag*/,
                           CMaterialBase* /*overrideMaterial*/) {}
  virtual void clear() {
    for (auto& list : entries.lists) list.clear();
  }
  const std::vector<CRenderEntry*>& getEntries(int passKind) const {
    return entries.lists.at(passKind);
  }

 protected:
  CRenderEntryLists entries;
};

}  // namespace Engine
