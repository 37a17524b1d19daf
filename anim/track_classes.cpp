/*
 * Enters the sampled, linear, Bezier and constant tracks in the class registry, each for float,
 * vector and quaternion, so that a stream can create a track from its class name. This must happen
 * before any track set is read.
 */
#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"
#include "util/base/class_registry.h"

namespace Anim {

void registerTrackClasses() {
  using Util::CQuat;
  using Util::createInstanceOf;
  using Util::CVector;
  Util::registerClass("CTrackSampledFloat", &createInstanceOf<CTrackSampled<float>>);
  Util::registerClass("CTrackSampledVector", &createInstanceOf<CTrackSampled<CVector>>);
  Util::registerClass("CTrackSampledQuat", &createInstanceOf<CTrackSampled<CQuat>>);
  Util::registerClass("CTrackLinearFloat", &createInstanceOf<CTrackLinear<float>>);
  Util::registerClass("CTrackLinearVector", &createInstanceOf<CTrackLinear<CVector>>);
  Util::registerClass("CTrackLinearQuat", &createInstanceOf<CTrackLinear<CQuat>>);
  Util::registerClass("CTrackBezierFloat", &createInstanceOf<CTrackBezier<float>>);
  Util::registerClass("CTrackBezierVector", &createInstanceOf<CTrackBezier<CVector>>);
  Util::registerClass("CTrackBezierQuat", &createInstanceOf<CTrackBezier<CQuat>>);
  // The constant tracks register their named subclasses, the same ones the animables use for rest
  // values; getClassName comes from the template below them.
  Util::registerClass("CTrackConstFloat", &createInstanceOf<CTrackConstFloat>);
  Util::registerClass("CTrackConstQuat", &createInstanceOf<CTrackConstQuat>);
  Util::registerClass("CTrackConstVector", &createInstanceOf<CTrackConstVector>);
}

}  // namespace Anim
