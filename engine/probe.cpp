#include "engine/probe.h"

#include "util/stream.h"

namespace Engine {

namespace {

// The probe records are not part of this build's scene format yet: a stream that holds one is
// refused instead of being misread.
[[noreturn]] void refuseProbeRecord(const char* className) {
  throw Util::EStreamFormatException(std::string("unsupported record: ") + className +
                                     " objects cannot be read or written yet");
}

}  // namespace

void CCubicProbe::serial(Util::IMStream&) { refuseProbeRecord("CCubicProbe"); }
CInstance* CCubicProbe::createInstance() { return new CCubicProbeInstance(this); }

void CPlanarProbe::serial(Util::IMStream&) { refuseProbeRecord("CPlanarProbe"); }
CInstance* CPlanarProbe::createInstance() { return new CPlanarProbeInstance(this); }

void CProbeInstanceBase::serial(Util::IMStream&) {
  std::string className;
  getClassName(className);
  refuseProbeRecord(className.c_str());
}

// A probe occupies its position until its own extents are known.
void CCubicProbeInstance::computeAABBox(Util::CAABBox& box) {
  const Util::CVector position = getWorldMatrix().getTrans();
  box.setMinMax(position, position);
}

void CPlanarProbeInstance::computeAABBox(Util::CAABBox& box) {
  const Util::CVector position = getWorldMatrix().getTrans();
  box.setMinMax(position, position);
}

}  // namespace Engine
