#pragma once
// The root of every placed object: a local placement with its cached inverse, a name, a cached
// world box, listeners told of placement changes, and an optional animable through which
// animation tracks drive the placement.
#include <memory>
#include <string>
#include <vector>

#include "anim/animable.h"
#include "util/base/class_registry.h"
#include "util/base/lazy_container.h"
#include "util/base/obs_ptr.h"
#include "util/math/aabbox.h"
#include "util/math/matrix34.h"

namespace Util {
class CHeldReader;
class IMStream;
}  // namespace Util

namespace Engine {

class CTransformable;

class ITransformableListener {
 public:
  virtual ~ITransformableListener() = default;
  virtual void onPlacementChanged(CTransformable* transformable) = 0;
  virtual void onDestroyed(CTransformable* transformable) = 0;
};

class CTransformable : public Util::CObsPtrTarget, public Util::IStreamable {
 public:
  // Tracks drive the placement through the values "Pos", "Rot", "Scale" and "ScaleQuat".
  class CAnimTransform : public Anim::CAnimableTransform {
   public:
    explicit CAnimTransform(CTransformable& target);
    void applyValues() override;

   private:
    CTransformable& target;
  };

  // The object whose streamable part is the given one; null for null and for a streamable
  // that is no transformable.
  static CTransformable* fromStreamable(Util::IStreamable* streamable);

  CTransformable();
  CTransformable(const CTransformable&) = delete;
  CTransformable& operator=(const CTransformable&) = delete;
  ~CTransformable() override;

  virtual void setLocalMatrix(const Util::CMatrix34& matrix);
  virtual void setAnimated(bool animated);
  virtual bool isAnimated() const { return animable != nullptr; }
  virtual void setName(const std::string& newName) { name = newName; }
  virtual void computeAABBox(Util::CAABBox& box) = 0;

  const Util::CMatrix34& getMatrix() const { return matrix; }
  const Util::CMatrix34& getInverseMatrix();
  const Util::CAABBox& getAABBox() {
    if (boxDirty) refreshAABBox();
    return worldBox;
  }
  void invalidateAABBox() { boxDirty = true; }
  const std::string& getName() const { return name; }
  Anim::IAnimable* getAnimable() const { return animable.get(); }

  void addListener(ITransformableListener* listener);
  void removeListener(ITransformableListener* listener);

  // The 'xfrm' record: the placement, then the name. Reading tells no listener: objects are
  // read before anything observes them.
  void serial(Util::IMStream& stream) override;

 protected:
  // Reading: the record as serial reads it, from the bytes the reader holds; false when it holds
  // too few, the record then left to serial, which sets anew whatever this took.
  bool readHeld(Util::CHeldReader& in);
  // Subclasses whose tracks drive other values (cameras, spots) make their own animable.
  virtual std::unique_ptr<Anim::IAnimable> createAnimable();

 private:
  void refreshAABBox();

  // The inverse, kept while the placement stays. Views ask for it (a frustum's volume); the
  // objects of a scene do not, and carry a null pointer in place of its 52 bytes.
  struct CInverse {
    Util::CMatrix34 matrix;
    bool dirty = true;
  };
  Util::CMatrix34 matrix = Util::CMatrix34::Identity;
  std::unique_ptr<CInverse> inverse;
  // Few objects are observed.
  Util::CLazyContainer<std::vector<ITransformableListener*>> listeners;
  std::string name;
  std::unique_ptr<Anim::IAnimable> animable;
  // Last, next to the fields of derived classes that spatial queries read with it.
  bool boxDirty = true;
  Util::CAABBox worldBox;
};

}  // namespace Engine
