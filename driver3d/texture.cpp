/*
 * Keeps the sampler settings that the texture kinds share and the tie to the driver's object. The
 * setters touch no device: each stores its value and raises filterDirty or addressDirty. The
 * defaults for lost content and read-back suit a texture that has neither.
 */
#include "driver3d/texture.h"

#include "util/stream/stream.h"

namespace Driver3D {

CTextureDrvInfo::~CTextureDrvInfo() = default;

// Kinds 4 and above end in the default too, so a plain texture's 6 has no name of its own.
const char* CTexture::getBufferTypeName(int type) {
  switch (type) {
    case DepthStencilBuffer:
      return "DepthStencilBuffer";
    case ColorBuffer:
      return "ColorBuffer";
    case ColorBufferFP16:
      return "ColorBufferFP16";
    case PBuffer:
      return "PBuffer";
    default:
      return "unknown CTexture::TBufferType value";
  }
}

bool isColorBufferKind(int type) { return type != 0 && type != 4; }

CTexture::~CTexture() {
  // The driver's object belongs to the texture: it goes first, before the bases forget the
  // texture's observers.
  delete driverInfo.get();
  driverInfo = nullptr;
}

bool CTexture::isContentLost(bool /*clear*/) { return false; }

int CTexture::readTexels(Util::CBitmap& /*out*/, bool /*testOnly*/) { return 0; }

// The call order is the record's layout for reading and writing alike.
void CTexture::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("text"));
  stream.serialVersion(0);
  stream.serial(minFilter);
  stream.serial(magFilter);
  stream.serial(mipFilter);
  stream.serial(addressU);
  stream.serial(addressV);
  stream.serial(addressW);
  stream.serial(projected);
  stream.serial(mipMapOn);
  stream.serial(compressible);
  // Reading fills the fields without passing through the setters, so both flags are raised here.
  if (stream.isReading()) filterDirty = addressDirty = true;
}

void CTexture::setMinFilter(int32_t filter) {
  minFilter = filter;
  filterDirty = true;
}

void CTexture::setMagFilter(int32_t filter) {
  magFilter = filter;
  filterDirty = true;
}

void CTexture::setMipFilter(int32_t filter) {
  mipFilter = filter;
  filterDirty = true;
}

void CTexture::setWrapU(int32_t mode) {
  addressU = mode;
  addressDirty = true;
}

void CTexture::setWrapV(int32_t mode) {
  addressV = mode;
  addressDirty = true;
}

void CTexture::setWrapW(int32_t mode) {
  addressW = mode;
  addressDirty = true;
}

// The wrap modes stay untouched, so addressDirty is not raised.
void CTexture::setNearestSampling() {
  mipMapOn = false;
  minFilter = magFilter = mipFilter = FilterPoint;
  filterDirty = true;
}

}  // namespace Driver3D
