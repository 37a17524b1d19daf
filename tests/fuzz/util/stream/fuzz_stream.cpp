// The versioned stream reader with every registered class, a small class whose records form
// any graph of counted objects, a group of children whose destructor walks them and an
// observer holder whose watchers unregister from their target: the input is a shared-object
// record (id, class name, record) as a file holds it, read through a link, and a scene that keeps
// its nodes where the stream cannot see them, and trees of uncounted nodes owned through plain
// pointers. What reads must also write; a read fails only with
// a format error; a failed read leaves no object of the graph, group, observer, scene or cache
// holder classes alive and frees none that is still held, a group's destructor always finds its
// children alive, a watcher's its target and a node's its scene. Holders of resources that a
// manager caches, whose records may skip failed parts and trim the cache part way, name what
// died since in the same read or the next. Each input is read with the pointers of both forms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/util/stream/cache.h"
#include "tests/fuzz/util/stream/classes.h"
#include "tests/fuzz/util/stream/group.h"
#include "tests/fuzz/util/stream/link_node.h"
#include "tests/fuzz/util/stream/observer.h"
#include "tests/fuzz/util/stream/scene.h"
#include "tests/fuzz/util/stream/tree.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

namespace {

// Counted objects are freed by their count, the others by their reader. A complete read may
// form cycles of graph objects that counting alone never frees: they are unlinked first.
void dispose(Util::IStreamable* object) {
  {
    const Util::CSmartPtr<Util::CRefCounter> last(dynamic_cast<Util::CRefCounter*>(object));
    CLinkNode::unlinkAlive();
    CStreamGroup::unlinkAlive();
    CCacheHolder::unlinkAlive();
    const std::vector<Util::CSmartPtr<CStreamTreeHolder>> holders(
        CStreamTreeHolder::alive().begin(), CStreamTreeHolder::alive().end());
    for (CStreamTreeHolder* holder : holders) holder->next = nullptr;
    const std::vector<Util::CSmartPtr<CStreamLevel>> levels(CStreamLevel::alive().begin(),
                                                            CStreamLevel::alive().end());
    for (CStreamLevel* level : levels) level->holder = nullptr;
    if (!last) delete object;
  }
  // The object read goes before what nothing owns, which it may name (a node its scene).
  // A group first named by a child's owner pointer is no one's: owner pointers do not own. Nor
  // is a target only watchers' links named.
  std::vector<Util::CSmartPtr<Util::CRefCounter>> unowned;
  for (const CStreamGroup* group : CStreamGroup::alive())
    if (group->getRefCount() == 0) unowned.emplace_back(const_cast<CStreamGroup*>(group));
  for (const CObserverBase* target : CObserverBase::alive())
    if (target->getRefCount() == 0) unowned.emplace_back(const_cast<CObserverBase*>(target));
  // Nor is a scene only its nodes' links named.
  for (const CStreamScene* scene : CStreamScene::alive())
    if (scene->getRefCount() == 0) unowned.emplace_back(const_cast<CStreamScene*>(scene));
  // Nor is a holder only links named.
  for (CCacheHolder* holder : CCacheHolder::alive())
    if (holder->getRefCount() == 0) unowned.emplace_back(holder);
  // Nor is a resource only links named that its manager keeps out.
  for (CCachedRsc* resource : CCachedRsc::alive())
    if (resource->isOwnedByNothing()) unowned.emplace_back(resource);
  // Nor are counted holders of trees only links named.
  for (CStreamTreeHolder* holder : CStreamTreeHolder::alive())
    if (holder->getRefCount() == 0) unowned.emplace_back(holder);
  for (CStreamLevel* level : CStreamLevel::alive())
    if (level->getRefCount() == 0) unowned.emplace_back(level);
  unowned.clear();
  CCacheHolder::unlinkAlive();
  // Nor are nodes only links named, nor what they own.
  CStreamTreeNode::freeUnowned();
}

size_t aliveAfterRead() {
  return CLinkNode::alive().size() + CStreamGroup::alive().size() + CStreamChild::alive().size() +
         CObserverBase::alive().size() + CStreamScene::aliveCount() + CCacheHolder::alive().size() +
         CStreamTreeNode::alive().size() + CStreamTreeHolder::alive().size() +
         CStreamLevel::alive().size();
}

// A null child may be the input's own (an id 0 in the vector); a freed one never is.
void stopOnGroupFaults() {
  for (const std::string& fault : CStreamGroup::faults()) {
    if (fault != CStreamGroup::FreedChild) continue;
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  CStreamGroup::faults().clear();
  for (const std::string& fault : CObserverBase::faults()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  for (const std::string& fault : CSceneNode::faults()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
}

}  // namespace

namespace {

void readInput(const uint8_t* data, size_t size, Util::IMStream::EPointerFormat format) {
  Util::IStreamable* object = nullptr;
  // What an input before this one left in the cache is no part of this one.
  CCachedRsc::trim();
  Util::CMemoryStream in(false);
  in.setPointerFormat(format);
  try {
    in.setBuffer(std::vector<uint8_t>(data, data + size));
    // Any class, counted or not: a link, which leaves the object read owned by nothing.
    in.serialLinkPtr(object);
  } catch (const Util::EStreamFormatException&) {
    stopOnGroupFaults();
    const size_t left = aliveAfterRead();
    if (left) {
      std::fprintf(stderr,
                   "a failed read left %zu graph, group, observer, scene or cache holder objects "
                   "alive\n",
                   left);
      std::abort();
    }
    return;
  } catch (const std::exception& other) {
    // A caller that catches the stream's exception for a damaged file would miss this one.
    std::fprintf(stderr, "a damaged read threw something else than a format error: %s\n",
                 other.what());
    std::abort();
  }
  if (object) {
    Util::CMemoryStream out(true);
    out.serialLinkPtr(object);
  }
  // What is left is read as one more section of the stream, as a file of sections has: its ids
  // may name what died since the first read.
  if (in.getBytesLeft() > 0) {
    // The caller holds the first object meanwhile, as a count would.
    Util::CRefCounter* const first = dynamic_cast<Util::CRefCounter*>(object);
    if (first) first->addRef();
    CCachedRsc::trim();
    try {
      Util::CSmartPtr<CCacheHolder> section;
      in.serialPtr(section);
    } catch (const Util::EStreamFormatException&) {
    } catch (const std::exception& other) {
      std::fprintf(stderr, "a damaged section threw something else than a format error: %s\n",
                   other.what());
      std::abort();
    }
    if (first) first->releaseWithoutDelete();
  }
  dispose(object);
  CCacheHolder::unlinkAlive();
  stopOnGroupFaults();
}

}  // namespace

// Each input is read in both forms of pointers: the compact one streams are written in, and the
// wide one of streams written before it, in which the seeds kept from earlier findings are.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered =
      (registerEveryStreamClass(), CLinkNode::registerClass(), CStreamGroup::registerClasses(),
       CObserverHolder::registerClasses(), CStreamScene::registerClasses(),
       CCacheHolder::registerClasses(), CStreamTreeHolder::registerClasses(), true);
  (void)registered;
  readInput(data, size, Util::IMStream::EPointerFormat::Compact);
  readInput(data, size, Util::IMStream::EPointerFormat::Wide);
  return 0;
}
