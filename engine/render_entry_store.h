#pragma once
// The scene's store of render entries is its static batch set.
#include "engine/static_batch_set.h"
