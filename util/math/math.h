#pragma once
// Every math value type of the system.
#include "util/aabbox.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/plane.h"
#include "util/quat.h"
#include "util/random.h"
#include "util/ray.h"
#include "util/rect.h"
#include "util/rgba.h"
#include "util/scalar.h"
#include "util/vector.h"
