#pragma once
// Every class the libraries register for streams, for the stream fuzz target and its seeds.
#include "anim/track.h"
#include "driver3d/driver_textures.h"
#include "fxlib/register.h"
#include "sl/sl_stream.h"

inline void registerEveryStreamClass() {
  Anim::registerTrackClasses();
  Driver3D::registerTextureClasses();
  SL::registerClasses();
  FXLIB::registerLibraryClasses();
}
