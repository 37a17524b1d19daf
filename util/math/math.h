#pragma once
// Every math value type of the system.
#include "util/base/random.h"
#include "util/math/aabbox.h"
#include "util/math/matrix3.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "util/math/plane.h"
#include "util/math/quat.h"
#include "util/math/ray.h"
#include "util/math/rect.h"
#include "util/math/rgba.h"
#include "util/math/scalar.h"
#include "util/math/vector.h"
