#pragma once
// What systems instantiated from one effect file share: the stored bytes of one particle
// system, from which each instance is read anew, and the order in which their processes are
// integrated, computed by the first step of any of them.
#include <cstdint>
#include <vector>

#include "util/base/smart_ptr.h"
#include "util/math/aabbox.h"
#include "util/stream/memory_stream.h"

namespace FXLIB {

class CParticleSystem;

class CParticleSystemShape : public Util::CRefCounter {
 public:
  static constexpr uint32_t StreamVersion = 7;
  // The first version whose system bytes store their pointers in the compact form; older ones
  // store them wide.
  static constexpr uint32_t CompactPointersVersion = 7;

  CParticleSystemShape();

  void serial(Util::IMStream& stream);
  // A new system read from the stored bytes; null when they hold no system.
  Util::CSmartPtr<CParticleSystem> instantiate();
  // Stores the bytes of a system (a fixed-type pointer to it, then its record).
  void buildFromSystem(CParticleSystem& system);

  bool getHasBBox() const { return hasBBox; }
  const Util::CAABBox& getBBox() const { return bbox; }
  float getShapeFloatSetting() const { return shapeFloatSetting; }
  const std::vector<uint8_t>& getSystemBytes() const { return systemStream.getBuffer(); }

  // Indices into a system's process list, emitters before what they emit into.
  std::vector<uint32_t> processOrder;
  // Length of the process list the order was computed for.
  uint32_t processOrderCount = 0;

 private:
  bool hasBBox = false;
  Util::CAABBox bbox;
  Util::CMemoryStream systemStream;
  float shapeFloatSetting = 1000.0f;
};

}  // namespace FXLIB
