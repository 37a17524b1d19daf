#pragma once
// The system an FX instance runs when it is given none: an immortal omni emitter at the origin
// throwing up to 50 textured balls ("ball.tga") that live one second and fall under gravity.
#include "util/base/smart_ptr.h"

namespace FXLIB {

class CParticleSystem;

Util::CSmartPtr<CParticleSystem> buildBuiltInSystem();

}  // namespace FXLIB
