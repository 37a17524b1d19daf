#include "fxlib/particle_system_shape.h"

#include <utility>

#include "fxlib/particle_system.h"

namespace FXLIB {

CParticleSystemShape::CParticleSystemShape() : systemStream(false) {}

void CParticleSystemShape::serial(Util::IMStream& stream) {
  // System bytes read from an older file keep their wide pointers: written again, they say so.
  const bool wide = systemStream.getPointerFormat() == Util::IMStream::EPointerFormat::Wide;
  const uint32_t version = stream.serialVersion(
      !stream.isReading() && wide ? CompactPointersVersion - 1 : StreamVersion);
  const bool reading = stream.isReading();
  // The system bytes: their count, then the bytes, so that a written shape reads back whole.
  std::vector<uint8_t> bytes = systemStream.getBuffer();
  uint32_t size = uint32_t(bytes.size());
  stream.serial(size);
  stream.checkCount(size, 1);
  if (reading) bytes.resize(size);
  if (size) stream.serialBuffer(bytes.data(), size);
  if (reading) {
    systemStream.reset(false);
    systemStream.setPointerFormat(version < CompactPointersVersion
                                      ? Util::IMStream::EPointerFormat::Wide
                                      : Util::IMStream::EPointerFormat::Compact);
    systemStream.setBuffer(std::move(bytes));
  }
  if (version > 1) {
    for (int k = 0; k < 4; ++k) {
      bool flag = false;
      float value = 0.0f;
      stream.serial(flag);
      stream.serial(value);
    }
  }
  if (version > 2) {
    for (int k = 0; k < 3; ++k) {
      bool flag = false;
      Util::CVector v;
      stream.serial(flag);
      stream.serial(v);
    }
    uint32_t word = 0;
    stream.serial(word);
  }
  if (version > 3) {
    stream.serial(shapeFloatSetting);
    bool a = false, b = false;
    stream.serial(a);
    stream.serial(b);
  }
  if (version > 4) {
    stream.serial(hasBBox);
    if (hasBBox) {
      Util::CVector lo = bbox.getMin(), hi = bbox.getMax();
      stream.serial(lo, hi);
      if (reading) bbox.setMinMax(lo, hi);
    }
  }
  if (version > 5) {
    bool flag = false;
    stream.serial(flag);
  }
}

Util::CSmartPtr<CParticleSystem> CParticleSystemShape::instantiate() {
  systemStream.setPosition(0);
  systemStream.clearPointerTable();
  // Held while it is read, so that a failed read frees it.
  Util::CSmartPtr<CParticleSystem> system;
  systemStream.serialFixedPtr(system);
  return system;
}

void CParticleSystemShape::buildFromSystem(CParticleSystem& system) {
  Util::CMemoryStream out(true);
  // Written as a link: the system is the caller's, which holds it however it does. The bytes
  // are those of the counted pointer instantiate reads it through.
  CParticleSystem* pointer = &system;
  out.serialFixedLinkPtr(pointer);
  systemStream.reset(false);
  systemStream.setPointerFormat(out.getPointerFormat());
  systemStream.setBuffer(out.getBuffer());
  processOrder.clear();
  processOrderCount = 0;
}

}  // namespace FXLIB
