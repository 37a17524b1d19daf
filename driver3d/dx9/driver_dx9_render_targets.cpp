// Render-target binding, target sizes, copies between targets and the back-buffer grab.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "driver3d/dx9/renderable_texture_dx9.h"
#include "platform/gfx/device.h"
#include "platform/gfx/format.h"
#include "platform/gfx/resource.h"
#include "util/image/bitmap.h"
#include "util/math/matrix34.h"
#include "util/base/trace.h"

namespace Driver3D {

namespace {

// Binds colour and depth targets on the device, keeps boundTargets as the record of what is bound,
// and copies pixels between textures, the back buffer and bitmaps. A binding is first checked as a
// whole. Then the colour indices are bound, then the depth surface, then the viewport, and the
// last two steps read the record that the colour step has just written. A colour index that is
// enabled without a texture stands for the back buffer. Surfaces are reference counted: whatever
// is taken for a binding or a copy is released once the device call is done, except where the
// driver's own back buffer is only borrowed.
constexpr int NoFace = CRenderTargets::NoFace;
// Compared with getBufferType() when a depth target is bound: this kind gives its surface through
// level 0 of its texture, other kinds through getSurface().
constexpr int DepthTextureKind = 4;
// A device that keeps answering "still drawing" is given up on after about a second.
constexpr int MaxBackBufferLockTries = 1000;

// A surface taken for a copy or a binding, released when the holder goes (unless borrowed).
class CHeldSurface {
 public:
  CHeldSurface() = default;
  CHeldSurface(gfx::Surface* held, bool owned) : surface(held), ownsReference(owned) {}
  // Two holders of one owned surface would both release the same reference, so a holder cannot be
  // copied.
  CHeldSurface(const CHeldSurface&) = delete;
  CHeldSurface& operator=(const CHeldSurface&) = delete;
  ~CHeldSurface() {
    if (ownsReference && surface) surface->release();
  }
  gfx::Surface* get() const { return surface; }
  // Lets a holder be declared empty and filled later by a helper. The reference held until now is
  // given up first, and a null surface is allowed because each release tests for it.
  void reset(gfx::Surface* held, bool owned) {
    if (ownsReference && surface) surface->release();
    surface = held;
    ownsReference = owned;
  }

 private:
  gfx::Surface* surface = nullptr;
  bool ownsReference = false;
};

// Turns x, y, width, height into left, top, right, bottom: 10, 20, 30, 40 becomes 10, 20, 40, 60.
// The array must hold four values.
gfx::Rect toRect(const int* xywh) {
  return gfx::Rect{xywh[0], xywh[1], xywh[0] + xywh[2], xywh[1] + xywh[3]};
}

// Expands one 16-bit R5G6B5 pixel to the bitmap's blue, green, red, alpha bytes.
void expandR5G6B5(uint16_t pixel, uint8_t* out) {
  // The top bits of each channel are repeated in its low bits so that full intensity reaches 255.
  // Red 31 gives 248 | 7 = 255, where a plain shift would stop at 248. Green has six bits, so 32
  // gives 128 | 2 = 130.
  const uint32_t r = (pixel >> 11) & 0x1F, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
  out[0] = uint8_t((b << 3) | (b >> 2));
  out[1] = uint8_t((g << 2) | (g >> 4));
  out[2] = uint8_t((r << 3) | (r >> 2));
  out[3] = 255;
}

// Copies one back-buffer row of `width` pixels into 4-byte bitmap pixels, by the back buffer's
// own pixel size.
void copyBackBufferRow(const uint8_t* row, gfx::Format format, uint32_t width, uint8_t* out) {
  if (gfx::formatInfo(format).bytesPerPixel == 2) {
    for (uint32_t x = 0; x < width; ++x) {
      uint16_t pixel;
      // The two bytes are copied out rather than read through a uint16_t pointer, so the row needs
      // no particular alignment.
      std::memcpy(&pixel, row + 2 * x, 2);
      expandR5G6B5(pixel, out + 4 * x);
    }
    return;
  }
  // Every format that is not two bytes wide is taken as four bytes per pixel, already in the
  // bitmap's byte order.
  std::memcpy(out, row, size_t(width) * 4);
}

}  // namespace

CRenderTargets CDriverDX9::unboundRenderTargets() {
  CRenderTargets targets;
  for (int& face : targets.face) face = NoFace;
  return targets;
}

// The record is reset even without a device, so later size queries and comparisons start from the
// unbound state.
void CDriverDX9::resetRenderTargetBinding() {
  boundTargets = unboundRenderTargets();
  if (!device) return;
  // While the device is lost the driver holds no back buffer of its own: the device's is bound
  // all the same, so that no render target stays held by the device through the reset.
  gfx::Surface* target = backBuffer;
  // getBackBuffer hands out a reference that must be given back after the binding, while the
  // driver's own backBuffer member keeps its reference.
  bool borrowed = false;
  if (!target)
    borrowed = gfx::succeeded(device->getBackBuffer(0, 0, gfx::BackBufferType::Mono, &target));
  if (target) device->setRenderTarget(0, target);
  if (borrowed) target->release();
  // Index 0 needs a surface, which is why the back buffer is put there, but the higher indices can
  // simply be emptied.
  for (uint32_t i = 1; i < CRenderTargets::MaxColourTargets; ++i)
    device->setRenderTarget(i, nullptr);
  device->setDepthStencilSurface(deviceDepthStencil);
}

// Shorthand for one colour target and a depth target, so the same checks apply. A null colour
// selects the back buffer, and face matters only for a cube texture.
void CDriverDX9::setRenderTarget(CTexture* colour, CTexture* depth, int face) {
  CRenderTargets targets;
  targets.colour[0] = colour;
  targets.face[0] = face;
  targets.depth = depth;
  setRenderTargets(targets);
}

// Reads the driver's record and does not ask the device. The depth target belongs to all indices,
// so it is filled in even when index is out of range. The face and enabled pointers may be null.
void CDriverDX9::getRenderTarget(CTexture*& colour, CTexture*& depth, int* face, bool* enabled,
                                 uint32_t index) {
  depth = boundTargets.depth;
  if (index >= uint32_t(CRenderTargets::MaxColourTargets)) {
    colour = nullptr;
    if (face) *face = NoFace;
    if (enabled) *enabled = false;
    return;
  }
  colour = boundTargets.colour[index];
  if (face) *face = boundTargets.face[index];
  if (enabled) *enabled = boundTargets.enabled[index];
}

void CDriverDX9::getRenderTargets(CRenderTargets& targets) { targets = boundTargets; }

void CDriverDX9::setRenderTargets(const CRenderTargets& targets) {
  // Everything is checked before anything is bound, so that a refused binding leaves the
  // previous one whole.
  if (!targets.enabled[0]) throw std::runtime_error("Render target 0 can't be NULL!");
  // Only the back buffer can be multisampled here; a texture target never counts as such. In a
  // multisampled mode, the back buffer at index 0 with a texture at index 1 is therefore refused,
  // while two textures pass.
  const bool modeMultisampled = displayMode.multiSampleCount != 0;
  bool targetsMultisampled = false;
  bool anyEnabled = false;
  for (int i = 0; i < CRenderTargets::MaxColourTargets; ++i) {
    if (!targets.enabled[i]) continue;
    const bool sampled = !targets.colour[i] && modeMultisampled;
    if (anyEnabled && sampled != targetsMultisampled)
      throw std::runtime_error("All render target must have the same multi sampling type!");
    // A depth texture is not multisampled, so it cannot go with a multisampled back buffer. With a
    // null depth, bindDepthTarget picks a surface itself.
    if (sampled && targets.depth)
      throw std::runtime_error(
          "Can't use multisampled render-target with non multisampled depthstencil surface!");
    targetsMultisampled = sampled;
    anyEnabled = true;
  }
  // Without a device the checks above still throw, but nothing is bound and the record stays as it
  // was.
  if (!device) return;
  const uint32_t count =
      std::min<uint32_t>(caps.numRenderTargets, CRenderTargets::MaxColourTargets);
  // Colour comes first: bindDepthTarget looks at the recorded colour target 0 to choose its
  // fallback, and resetViewportToTarget takes its size from it.
  for (uint32_t i = 0; i < count; ++i) bindColourTarget(i, targets);
  bindDepthTarget(targets, targetsMultisampled);
  resetViewportToTarget();
}

// Binds one index and records it, or returns early when nothing would change. On each path that
// finds a surface, exactly one reference is held until the release at the end.
void CDriverDX9::bindColourTarget(uint32_t i, const CRenderTargets& targets) {
  CTexture* colour = targets.enabled[i] ? targets.colour[i].get() : nullptr;
  // Two disabled indices count as equal whatever colour they carry. The face is compared only for
  // cube textures, so moving from face 0 to face 1 of the same cube binds again.
  const bool unchanged =
      targets.enabled[i] == boundTargets.enabled[i] &&
      (!targets.enabled[i] ||
       (colour == boundTargets.colour[i] &&
        (!colour || colour->getTextureType() != CTexture::TextureRenderableCube ||
         targets.face[i] == boundTargets.face[i])));
  if (unchanged) return;

  gfx::Surface* surface = nullptr;
  int face = NoFace;
  if (colour && colour->getTextureType() == CTexture::TextureRenderable2D) {
    auto* target = static_cast<CTexture2DRenderableDX9*>(colour);
    // The device objects must exist before the texture and surface are asked for.
    target->ensureResource();
    // No texture is sampled while it is rendered to.
    if (target->getTexture()) unbindFromSamplers(*target, target->getTexture());
    surface = target->getSurface();
  } else if (colour && colour->getTextureType() == CTexture::TextureRenderableCube) {
    auto* target = static_cast<CTextureCubicRenderableDX9*>(colour);
    target->ensureResource();
    if (target->getTexture()) unbindFromSamplers(*target, target->getTexture());
    surface = target->getFaceSurface(targets.face[i]);
    face = targets.face[i];
  } else if (!colour && targets.enabled[i]) {
    surface = backBuffer;
    // The texture branches receive a reference of their own from their getters. The back buffer
    // gets one here so that the shared release below does not take the driver's.
    if (surface) surface->addRef();
  }
  // Other kinds of texture cannot be rendered into: the index is left without a target.
  boundTargets.colour[i] = colour;
  boundTargets.face[i] = face;
  boundTargets.enabled[i] = targets.enabled[i];
  device->setRenderTarget(i, surface);
  // The device keeps its own reference to a bound target, so the local one can go at once.
  if (surface) surface->release();
}

void CDriverDX9::bindDepthTarget(const CRenderTargets& targets, bool targetsMultisampled) {
  // The multisampling state is compared as well, because with no depth texture it changes which
  // surface is used. Going from a multisampled back buffer to a texture must pick again although
  // depth stays null.
  if (targets.depth == boundTargets.depth && targetsMultisampled == multisampled) return;
  gfx::Surface* surface = nullptr;
  if (targets.depth) {
    if (targets.depth->getTextureType() == CTexture::TextureRenderable2D) {
      auto* target = static_cast<CTexture2DRenderableDX9*>(targets.depth.get());
      target->ensureResource();
      // A depth texture has its surface taken from its top level, and getSurfaceLevel adds the
      // reference that is released at the end. A depth target that is no renderable 2D texture
      // leaves the surface null, which unbinds depth.
      if (target->getBufferType() == DepthTextureKind && target->getTexture())
        target->getTexture()->getSurfaceLevel(0, &surface);
      else if (target->getBufferType() != DepthTextureKind)
        surface = target->getSurface();
    }
    boundTargets.depth = targets.depth;
  } else {
    // Without a depth texture the choice depends on the colour target recorded just before. In a
    // multisampled mode with a texture as target 0, multisampleDepth is used if there is one;
    // otherwise the device's own depth surface is.
    const bool colourIsTexture = boundTargets.colour[0] != nullptr;
    CTexture* fallback =
        displayMode.multiSampleCount != 0 && colourIsTexture ? multisampleDepth.get() : nullptr;
    if (fallback)
      surface = static_cast<CTexture2DRenderableDX9*>(fallback)->getSurface();
    else if (deviceDepthStencil) {
      surface = deviceDepthStencil;
      // Balances the release below, so that deviceDepthStencil keeps the driver's reference.
      surface->addRef();
    }
    boundTargets.depth = nullptr;
  }
  // Stored together with the recorded depth, since the early return above compares both.
  multisampled = targetsMultisampled;
  device->setDepthStencilSurface(surface);
  if (surface) surface->release();
}

// Makes viewport and scissor cover the whole of colour target 0, with depth from 0 to 1. A caller
// that wants a smaller viewport has to set it after binding its targets.
void CDriverDX9::resetViewportToTarget() {
  uint32_t width = 0, height = 0;
  getRenderTargetSize(width, height);
  const gfx::Viewport whole{0, 0, width, height, 0.0f, 1.0f};
  device->setViewport(&whole);
  const gfx::Rect all{0, 0, int32_t(width), int32_t(height)};
  device->setScissorRect(&all);
  // The transform area's own record of the viewport follows.
  setViewport(CViewport());
  setDepthRange(0.0f, 1.0f);
}

// Clears the texture from the device's stages and from the driver's samplerTextures. Both are
// checked on their own, because either can name the texture without the other.
void CDriverDX9::unbindFromSamplers(CTexture& texture, gfx::BaseTexture* deviceTexture) {
  for (uint32_t stage = 0; stage < MaxSamplers; ++stage) {
    gfx::BaseTexture* bound = nullptr;
    if (gfx::succeeded(device->getTexture(stage, &bound)) && bound) {
      // getTexture added a reference, which has to be given back whether or not the texture
      // matches. The comparison is made first, while the reference is still held.
      const bool same = bound == deviceTexture;
      bound->release();
      if (same) device->setTexture(stage, nullptr);
    }
    if (samplerTextures[stage] == &texture) {
      device->setTexture(stage, nullptr);
      samplerTextures[stage] = nullptr;
    }
  }
}

// Follows colour target 0 of the record. A cube face is square, so one size serves for both sides,
// and without a renderable texture the back buffer's size is given.
void CDriverDX9::getRenderTargetSize(uint32_t& width, uint32_t& height) {
  CTexture* colour = boundTargets.colour[0];
  if (colour && colour->getTextureType() == CTexture::TextureRenderable2D) {
    width = colour->getWidth();
    height = colour->getHeight();
  } else if (colour && colour->getTextureType() == CTexture::TextureRenderableCube) {
    width = height = static_cast<CTextureCubicRenderableDX9*>(colour)->getSize();
  } else {
    width = getBackBufferWidth();
    height = getBackBufferHeight();
  }
}

// Works only between two renderable 2D textures. Null or another kind of texture fails the cast
// and gives false, as do a missing device and a missing surface.
bool CDriverDX9::getRenderTargetData(CTexture* destination, CTexture* source) {
  auto* to = dynamic_cast<CTexture2DRenderableDX9*>(destination);
  auto* from = dynamic_cast<CTexture2DRenderableDX9*>(source);
  if (!device || !to || !from) return false;
  from->ensureResource();
  to->ensureResource();
  // Both getters hand out references, and the holders release them on every way out, including
  // when only one surface was found.
  CHeldSurface destinationSurface(to->getSurface(), true);
  CHeldSurface sourceSurface(from->getSurface(), true);
  if (!destinationSurface.get() || !sourceSurface.get()) return false;
  // The device takes the source first, the reverse of this method's own parameter order.
  return gfx::succeeded(device->getRenderTargetData(sourceSurface.get(), destinationSurface.get()));
}

// Locks the back buffer for reading and copies it row by row. The bitmap is first touched after
// the lock has succeeded, so a failed grab leaves it as it was.
bool CDriverDX9::grabBackBuffer(Util::CBitmap& bitmap) {
  if (!backBuffer) return false;
  gfx::LockedRect locked{};
  gfx::Result result = backBuffer->lockRect(&locked, nullptr, gfx::Lock::ReadOnly);
  // The first lock counts as try 1, so at most 999 waits of a millisecond follow. Any answer other
  // than "still drawing" ends the loop at once.
  for (int tries = 1; result == gfx::Result::WasStillDrawing && tries < MaxBackBufferLockTries;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result = backBuffer->lockRect(&locked, nullptr, gfx::Lock::ReadOnly);
  }
  if (gfx::failed(result)) return false;
  const uint32_t width = backBuffer->width(), height = backBuffer->height();
  // Source rows are stepped by the locked pitch, which can be larger than the pixels of a row,
  // while bitmap rows are packed at width * 4. With a height of 480, bitmap row 0 is read from
  // back-buffer row 479.
  bitmap.init(width, height, Util::CBitmap::FormatRGBA);
  // The bitmap is bottom-up: its first row is the back buffer's last.
  for (uint32_t i = 0; i < height; ++i)
    copyBackBufferRow(
        static_cast<const uint8_t*>(locked.bits) + size_t(height - 1 - i) * size_t(locked.pitch),
        backBuffer->format(), width, bitmap.getPixels(0) + size_t(i) * width * 4);
  backBuffer->unlockRect();
  return true;
}

// The surface a rectangle copy reads or writes: the back buffer for no texture (borrowed), else a
// level of the texture's device object; none for volumes and faces out of range.
static void takeCopySurface(CDriverDX9& driver, gfx::Surface* backBuffer, CTexture* texture,
                            int face, CHeldSurface& holder) {
  if (!texture) {
    holder.reset(backBuffer, false);
    return;
  }
  gfx::Surface* surface = nullptr;
  switch (texture->getTextureType()) {
    case CTexture::Texture2D:
      // The device texture is only looked at here. The reference the holder later releases is the
      // one getSurfaceLevel adds to the surface.
      if (auto* base = static_cast<gfx::Texture*>(driver.prepareSamplerTexture(texture, false)))
        base->getSurfaceLevel(0, &surface);
      break;
    case CTexture::TextureCube:
      if (auto* base = static_cast<gfx::CubeTexture*>(driver.prepareSamplerTexture(texture, false)))
        if (face >= 0 && face < int(NumCubeFaces))
          base->getCubeMapSurface(static_cast<gfx::CubeFace>(face), 0, &surface);
      break;
    case CTexture::TextureRenderable2D: {
      auto* target = static_cast<CTexture2DRenderableDX9*>(texture);
      target->ensureResource();
      surface = target->getSurface();
      break;
    }
    case CTexture::TextureRenderableCube: {
      auto* target = static_cast<CTextureCubicRenderableDX9*>(texture);
      target->ensureResource();
      surface = target->getFaceSurface(face);
      break;
    }
    default:
      break;
  }
  // The surface may be null here; the holder accepts that and copySurfaceRects tests for it.
  holder.reset(surface, true);
}

void CDriverDX9::copyTextureRects(CTexture* source, CTexture* destination, uint32_t count,
                                  const int* sourceRects, const int* destinationRects,
                                  int sourceFace, int destinationFace) {
  copySurfaceRects(source, destination, count, sourceRects, destinationRects, sourceFace,
                   destinationFace, false);
}

void CDriverDX9::stretchTextureRects(CTexture* source, CTexture* destination, uint32_t count,
                                     const int* sourceRects, const int* destinationRects,
                                     int sourceFace, int destinationFace) {
  copySurfaceRects(source, destination, count, sourceRects, destinationRects, sourceFace,
                   destinationFace, true);
}

// Shared body of the plain and the stretching copy. Both rectangle arrays hold count groups of
// four values in x, y, width, height order, and rectangle k of the source goes to rectangle k of
// the destination.
void CDriverDX9::copySurfaceRects(CTexture* source, CTexture* destination, uint32_t count,
                                  const int* sourceRects, const int* destinationRects,
                                  int sourceFace, int destinationFace, bool filtered) {
  if (count == 0 || !device || !sourceRects || !destinationRects) return;
  CHeldSurface sourceHolder, destinationHolder;
  takeCopySurface(*this, backBuffer, source, sourceFace, sourceHolder);
  takeCopySurface(*this, backBuffer, destination, destinationFace, destinationHolder);
  gfx::Surface* from = sourceHolder.get();
  gfx::Surface* to = destinationHolder.get();
  // Nothing is reported when a surface is missing: the copy is skipped, and the holders release
  // whatever was taken.
  if (!from || !to) return;
  for (uint32_t k = 0; k < count; ++k) {
    const gfx::Rect sourceRect = toRect(sourceRects + 4 * k);
    const gfx::Rect destinationRect = toRect(destinationRects + 4 * k);
    // A stretch tries linear filtering first; surfaces that refuse it are copied unfiltered.
    if (filtered && gfx::succeeded(device->stretchRect(from, &sourceRect, to, &destinationRect,
                                                       gfx::TextureFilter::Linear)))
      continue;
    device->stretchRect(from, &sourceRect, to, &destinationRect, gfx::TextureFilter::None);
  }
}

// Draws one unit-square rectangle per level, coloured where the stencil value passes that level's
// test. The model and view matrices, the projection and the vertex shader are replaced and not put
// back here, so callers set their own again afterwards.
void CDriverDX9::drawStencilLevels(int firstRef, const Util::CRGBA* colours, int count,
                                   bool lastOpen, int step) {
  if (count <= 0 || !colours) return;
  setModelMatrix(Util::CMatrix34());
  setViewMatrix(Util::CMatrix34());
  setOrtho2D(1.0f, 1.0f, false);
  setVertexShader(nullptr);
  CStateBlock block;
  for (int i = 0; i < count; ++i) {
    block.setConstantColor(colours[i]);
    // Depth is neither tested nor written, so the stencil test alone decides which pixels get the
    // colour.
    block.setZWrite(false);
    block.setZTest(false);
    block.setStencilEnable(true);
    block.setCullMode(CullNone);
    int function = CompareEqual;
    // The last level may stand for every value beyond it, in the direction of the steps.
    if (lastOpen && i == count - 1) function = step <= 0 ? CompareLessEqual : CompareGreaterEqual;
    block.setStencilFunc(function);
    // The reference moves by step per level: firstRef 1 and step 2 give 1, 3, 5. It is cut to
    // eight bits, so values outside 0 to 255 wrap around.
    block.setStencilRef(uint8_t(firstRef + step * i));
    setupStateBlock(block);
    if (CUtil3D* util = getUtil3D()) util->drawRect(0.0f, 0.0f, 1.0f, 1.0f);
  }
}

}  // namespace Driver3D
