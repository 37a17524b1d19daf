/*
 * Lends render targets from lists kept per format and kind, making a new one through the driver
 * only when no suitable entry is free. The alloc methods mark an entry as in use and return a
 * plain pointer, while the pool's smart pointer keeps the texture; freeRT finds the entry again
 * from the texture's own format, type and size. setDriver has to come before setScreenSize,
 * because changing the driver clears the pool and forgets the size. CRenderTargetLease wraps one
 * such loan and returns it through an observed pool link.
 */
#include "driver3d/render_target_pool.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "driver3d/texture.h"
#include "util/base/trace.h"
#include "util/base/trace_detail.h"

namespace Driver3D {

namespace {

bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

void checkFormat(int format) {
  if (format < 0 || format >= NumRenderableFormats)
    throw std::invalid_argument("Render target format out of range (0 to 27): " +
                                std::to_string(format));
}

// The list index of a power-of-two size.
uint32_t sizeIndex(uint32_t size) {
  // Checked before the bit count, which has no defined result for 0. A size of 256 gives index 8,
  // and the largest, 1024, gives index 10, the last list.
  if (!isPowerOfTwo(size) || size > CRenderTargetPool::MaxPow2Size)
    throw std::invalid_argument("Render target size must be a power of two from 1 to 1024: " +
                                std::to_string(size));
  return uint32_t(__builtin_ctz(size));
}

uint32_t shiftedDown(uint32_t value, uint32_t level) {
  // Shifting a 32-bit value by 32 or more is undefined, hence the level test. The result never
  // falls below 1: 1280 at level 2 is 320, and at level 11 it is 1.
  return std::max<uint32_t>(level >= 32 ? 0 : value >> level, 1);
}

// The largest power of two below a side; 1 for sides up to 2.
uint32_t powerOfTwoBelow(uint32_t side) {
  // Strictly below: 1280 gives 1024, but 1024 itself gives 512.
  uint32_t power = 1;
  while (power * 2 < side) power *= 2;
  return power;
}

bool isPixelShader14(const CDriverCaps& caps) {
  return caps.pixelShaderMajor == 1 && caps.pixelShaderMinor == 4;
}

}  // namespace

// ---- CRenderTargetPool ----

CRenderTargetPool::~CRenderTargetPool() {
  clear();
  driver = nullptr;
}

void CRenderTargetPool::setDriver(IDriver* newDriver) {
  clear();
  driver = newDriver;
}

void CRenderTargetPool::screenSizedDimensions(uint32_t level, bool swapSides, uint32_t& width,
                                              uint32_t& height) const {
  // Clamped because an unset screen size is -1, which would turn into a huge unsigned side.
  const uint32_t screenW = uint32_t(std::max(screenWidth, 1));
  const uint32_t screenH = uint32_t(std::max(screenHeight, 1));
  if (driver && isPixelShader14(driver->getCaps())) {
    // Shader model 1.4 samples power-of-two textures only.
    const uint32_t side = std::max(powerOfTwoBelow(screenW), powerOfTwoBelow(screenH));
    // Both sides get the larger power, so a 1280 by 720 screen gives 1024 by 1024 at level 0 and
    // 512 by 512 at level 1.
    width = height = shiftedDown(side, level);
  } else {
    width = shiftedDown(screenW, level);
    height = shiftedDown(screenH, level);
  }
  // On the other path 1280 by 720 at level 1 is 640 by 360, and 360 by 640 once swapped. Square
  // targets do not change.
  if (swapSides) std::swap(width, height);
}

// Existing targets are resized in place, leased ones included, so the pointers held by callers
// stay the same while the dimensions change.
void CRenderTargetPool::setScreenSize(uint32_t width, uint32_t height) {
  screenWidth = int32_t(width);
  screenHeight = int32_t(height);
  for (TList& list : screenSized)
    for (CEntry& entry : list) {
      uint32_t w = 0, h = 0;
      screenSizedDimensions(uint32_t(entry.level), entry.swapSides, w, h);
      if (auto* target = dynamic_cast<CTexture2DRenderable*>(entry.texture.get()))
        target->resize(w, h);
    }
}

// Hands out the first free entry. Power-of-two lists hold a single size each and ignore the level;
// a screen-sized list mixes levels, so there it has to match.
CTexture* CRenderTargetPool::takeFree(TList& list, int32_t level, bool matchLevel) {
  for (CEntry& entry : list) {
    if (entry.inUse || (matchLevel && entry.level != level)) continue;
    entry.inUse = true;
    return entry.texture;
  }
  return nullptr;
}

CTexture* CRenderTargetPool::append(TList& list, CTexture* target, int32_t level) {
  if (!target) return nullptr;
  // Room for the whole list at once, so that later leases never allocate.
  if (list.capacity() < MaxEntriesPerList) list.reserve(MaxEntriesPerList);
  CEntry entry;
  entry.texture = target;
  entry.inUse = true;
  entry.level = level;
  list.push_back(entry);
  return target;
}

CTexture* CRenderTargetPool::allocPow2RT2D(int format, uint32_t size) {
  checkFormat(format);
  TList& list = pow2Targets2D[format][sizeIndex(size)];
  if (CTexture* target = takeFree(list, 0, false)) return target;
  // The limit counts leased entries and is reached only when none is free: with 16 targets out,
  // the 17th request gets null, which callers must expect.
  if (list.size() >= MaxEntriesPerList || !driver) return nullptr;
  return append(list, driver->createRenderableTexture2D(format, size, size, "", false), 0);
}

CTexture* CRenderTargetPool::allocPow2RTCubic(int format, uint32_t size) {
  checkFormat(format);
  TList& list = pow2TargetsCubic[format][sizeIndex(size)];
  if (CTexture* target = takeFree(list, 0, false)) return target;
  if (list.size() >= MaxEntriesPerList || !driver) return nullptr;
  CTexture* target = driver->createRenderableCubeTexture(format, size, "");
  if (target) {
    // Set once when the cube is made, on all three axes, so that lookups near a face border do not
    // wrap around to its opposite side.
    target->setWrapU(CTexture::AddressClamp);
    target->setWrapV(CTexture::AddressClamp);
    target->setWrapW(CTexture::AddressClamp);
  }
  return append(list, target, 0);
}

CTexture* CRenderTargetPool::allocScreenSizedRT(int format, uint32_t level, bool swapSides) {
  checkFormat(format);
  TList& list = screenSized[format];
  if (CTexture* target = takeFree(list, int32_t(level), true)) return target;
  // Before the screen size is known there is no size to make a target of.
  if (list.size() >= MaxEntriesPerList || !driver || screenWidth < 0 || screenHeight < 0)
    return nullptr;
  uint32_t width = 0, height = 0;
  screenSizedDimensions(level, swapSides, width, height);
  return append(list, driver->createRenderableTexture2D(format, width, height, "", false),
                int32_t(level));
}

void CRenderTargetPool::reservePow2RT2D(int format, uint32_t size, uint32_t count) {
  // All targets are taken before any is given back; freeing each one at once would make the next
  // call return the same texture. Targets leased elsewhere are not counted, and null results are
  // ignored by freeRT.
  std::vector<CTexture*> taken;
  for (uint32_t i = 0; i < std::min(count, MaxEntriesPerList); ++i)
    taken.push_back(allocPow2RT2D(format, size));
  for (CTexture* target : taken) freeRT(target);
}

void CRenderTargetPool::reservePow2RTCubic(int format, uint32_t size, uint32_t count) {
  std::vector<CTexture*> taken;
  for (uint32_t i = 0; i < std::min(count, MaxEntriesPerList); ++i)
    taken.push_back(allocPow2RTCubic(format, size));
  for (CTexture* target : taken) freeRT(target);
}

void CRenderTargetPool::reserveScreenSizedRT(int format, uint32_t count, uint32_t level,
                                             bool swapSides) {
  std::vector<CTexture*> taken;
  for (uint32_t i = 0; i < std::min(count, MaxEntriesPerList); ++i)
    taken.push_back(allocScreenSizedRT(format, level, swapSides));
  for (CTexture* target : taken) freeRT(target);
}

// Picks the list a target would belong to. Apart from the 2D power-of-two case it does not check
// that the target is in it, so freeRT still has to search.
CRenderTargetPool::TList* CRenderTargetPool::listHolding(CTexture* target) {
  const int format = target->getBufferType();
  if (format < 0 || format >= NumRenderableFormats) return nullptr;
  auto holds = [target](const TList& list) {
    return std::any_of(list.begin(), list.end(),
                       [target](const CEntry& entry) { return entry.texture == target; });
  };
  if (target->getTextureType() == CTexture::TextureRenderable2D) {
    const uint32_t width = target->getWidth();
    if (width == target->getHeight() && isPowerOfTwo(width) && width <= MaxPow2Size) {
      TList& list = pow2Targets2D[format][__builtin_ctz(width)];
      // A screen-sized target can be a power-of-two square too, such as 1024 by 1024 under shader
      // model 1.4. Size alone does not settle the family, so the list must really contain the
      // target.
      if (holds(list)) return &list;
    }
    return &screenSized[format];
  }
  if (target->getTextureType() == CTexture::TextureRenderableCube) {
    const uint32_t size = static_cast<CTextureCubicRenderable*>(target)->getSize();
    if (isPowerOfTwo(size) && size <= MaxPow2Size)
      return &pow2TargetsCubic[format][__builtin_ctz(size)];
  }
  return nullptr;
}

bool CRenderTargetPool::freeRT(CTexture* target) {
  if (!target) return false;
  TList* list = listHolding(target);
  if (!list) return false;
  for (CEntry& entry : *list) {
    if (entry.texture != target) continue;
    if (!entry.inUse) {
      Util::debugLog("Tried to free a render target twice !!");
      return false;
    }
    entry.inUse = false;
    // These settings are put back on return, so the next borrower does not inherit the wrapping
    // and filters of the last one.
    target->setWrapU(CTexture::AddressClamp);
    target->setWrapV(CTexture::AddressClamp);
    target->setMinFilter(CTexture::FilterLinear);
    target->setMagFilter(CTexture::FilterLinear);
    target->setMipFilter(CTexture::FilterLinear);
    return true;
  }
  return false;
}

// Replaces the contents of targets. For each format the screen-sized ones come first, then 2D and
// cube targets alternate by rising size. The pointers carry no ownership.
void CRenderTargetPool::getAllRenderTargets(std::vector<CTexture*>& targets) const {
  targets.clear();
  auto appendList = [&targets](const TList& list) {
    for (const CEntry& entry : list) targets.push_back(entry.texture);
  };
  for (int format = 0; format < NumRenderableFormats; ++format) {
    appendList(screenSized[format]);
    for (uint32_t size = 0; size < NumPow2Sizes; ++size) {
      appendList(pow2Targets2D[format][size]);
      appendList(pow2TargetsCubic[format][size]);
    }
  }
}

void CRenderTargetPool::clear() {
  // Targets of a driver that is gone are dropped too, unreported: handing them out again would
  // give targets without a device.
  const bool report = !driver.isNull();
  for (int format = 0; format < NumRenderableFormats; ++format) {
    const char* name = CTexture::getBufferTypeName(format);
    TList& screenList = screenSized[format];
    if (!screenList.empty() && report)
      Util::debugDetail("%d screen sized rt allocated for format : %s", int(screenList.size()),
                        name);
    screenList.clear();
    for (uint32_t index = 0; index < NumPow2Sizes; ++index) {
      // Reverses sizeIndex for the report: index 8 stands for size 256.
      const int size = 1 << index;
      TList& list2D = pow2Targets2D[format][index];
      if (!list2D.empty() && report)
        Util::debugDetail("%d pow2 rt2D of size %d allocated for format : %s", int(list2D.size()),
                          size, name);
      list2D.clear();
      TList& listCubic = pow2TargetsCubic[format][index];
      if (!listCubic.empty() && report)
        Util::debugDetail("%d pow2 rt cubic of size %d allocated for format : %s",
                          int(listCubic.size()), size, name);
      listCubic.clear();
    }
  }
  driver = nullptr;
  // With -1 in both, allocScreenSizedRT makes no new target until setScreenSize is called again.
  screenWidth = screenHeight = -1;
}

// ---- CRenderTargetLease ----

CRenderTargetLease::CRenderTargetLease(CRenderTargetPool* owner, CTexture* target)
    : texture(target), pool(owner) {}

CRenderTargetLease::~CRenderTargetLease() {
  release();
  pool = nullptr;
}

void CRenderTargetLease::release() {
  // The pool link is observed, so it reads null once the pool is destroyed and nothing is
  // returned. Clearing texture afterwards makes a second release do nothing.
  if (texture && !pool.isNull()) pool->freeRT(texture);
  texture = nullptr;
}

// The pool link does not change, so the new target has to be leased from the same pool to be given
// back later.
void CRenderTargetLease::reset(CTexture* target) {
  release();
  texture = target;
}

}  // namespace Driver3D
