#pragma once
// Render targets handed out by format and size, so that passes needing a temporary target for a
// part of a frame reuse a few textures instead of making their own. Three families per format:
// targets of the screen size divided by a power of two, square power-of-two 2D targets and
// power-of-two cube targets. A lease gives its target back when it is released or destroyed.
#include <cstdint>
#include <vector>

#include "driver3d/driver.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"

namespace Driver3D {

class CTexture;

class CRenderTargetPool : public Util::CObsPtrTarget {
 public:
  static constexpr uint32_t MaxEntriesPerList = 16;
  // Power-of-two sizes 1, 2, 4 ... 1024.
  static constexpr uint32_t NumPow2Sizes = 11;
  static constexpr uint32_t MaxPow2Size = 1u << (NumPow2Sizes - 1);

  CRenderTargetPool() { selfLink = this; }
  CRenderTargetPool(const CRenderTargetPool&) = delete;
  CRenderTargetPool& operator=(const CRenderTargetPool&) = delete;
  ~CRenderTargetPool() override;

  // Drops every target of the previous driver first.
  void setDriver(IDriver* driver);
  // Screen-sized targets follow the new size.
  void setScreenSize(uint32_t width, uint32_t height);

  // A free target of the kind, or a new one; null when the driver cannot make one or the list
  // holds its limit. Formats outside 0..27 and sizes that are not a power of two from 1 to
  // 1024 throw std::invalid_argument. Screen-sized targets need the screen size set first.
  CTexture* allocPow2RT2D(int format, uint32_t size);
  CTexture* allocPow2RTCubic(int format, uint32_t size);
  CTexture* allocScreenSizedRT(int format, uint32_t level, bool swapSides);

  // Makes sure `count` targets of the kind exist, up to the list limit.
  void reservePow2RT2D(int format, uint32_t size, uint32_t count);
  void reservePow2RTCubic(int format, uint32_t size, uint32_t count);
  void reserveScreenSizedRT(int format, uint32_t count, uint32_t level, bool swapSides);

  // Gives a leased target back; false when the pool does not hold it leased.
  bool freeRT(CTexture* target);
  // Every target held, leased or free.
  void getAllRenderTargets(std::vector<CTexture*>& targets) const;
  // Reports and drops every target, and forgets the driver and the screen size.
  void clear();

  int32_t getScreenWidth() const { return screenWidth; }
  int32_t getScreenHeight() const { return screenHeight; }

 private:
  struct CEntry {
    Util::CSmartPtr<CTexture> texture;
    bool inUse = false;
    int32_t level = 0;
    bool swapSides = false;
  };
  using TList = std::vector<CEntry>;

  void screenSizedDimensions(uint32_t level, bool swapSides, uint32_t& width,
                             uint32_t& height) const;
  CTexture* takeFree(TList& list, int32_t level, bool matchLevel);
  CTexture* append(TList& list, CTexture* target, int32_t level);
  TList* listHolding(CTexture* target);

  int32_t screenWidth = -1;
  int32_t screenHeight = -1;
  Util::CObsPtr<IDriver> driver;
  TList screenSized[NumRenderableFormats];
  TList pow2Targets2D[NumRenderableFormats][NumPow2Sizes];
  TList pow2TargetsCubic[NumRenderableFormats][NumPow2Sizes];
  // Keeps the pool's observer proxy alive between leases, so that a lease taken and given back
  // every frame allocates nothing.
  Util::CObsPtr<CRenderTargetPool> selfLink;
};

// Holds one leased target and gives it back to its pool, if the pool still exists.
class CRenderTargetLease {
 public:
  CRenderTargetLease() = default;
  CRenderTargetLease(CRenderTargetPool* pool, CTexture* target);
  CRenderTargetLease(const CRenderTargetLease&) = delete;
  CRenderTargetLease& operator=(const CRenderTargetLease&) = delete;
  ~CRenderTargetLease();

  // Gives the target back and holds nothing; the pool link stays.
  void release();
  // Gives the current target back, then holds the new one.
  void reset(CTexture* target);
  CTexture* get() const { return texture; }

 private:
  CTexture* texture = nullptr;
  Util::CObsPtr<CRenderTargetPool> pool;
};

}  // namespace Driver3D
