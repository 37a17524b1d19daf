// The bloom post-process: bright parts of the frame blurred in a small square target and laid
// back over the frame.
#include <algorithm>

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "driver3d/util3d.h"
#include "engine/scene_render_context.h"

namespace Engine {

namespace {

constexpr int BloomFormat = Driver3D::CTexture::ColorBuffer;
constexpr int ScratchFormat = Driver3D::CTexture::DepthStencilBuffer;
constexpr int WholeTarget = Driver3D::CRenderTargets::NoFace;

float clampUnit(float value) { return std::min(1.0f, std::max(0.0f, value)); }

// The three square targets of the bloom pass, leased from the pool for the life of the object.
struct CBloomTargets {
  // The checks run once all three leases are members, so if one throws, the leases already taken
  // are destroyed with them.
  CBloomTargets(Driver3D::CRenderTargetPool& pool, uint32_t size)
      : a(&pool, pool.allocPow2RT2D(BloomFormat, size)),
        b(&pool, pool.allocPow2RT2D(BloomFormat, size)),
        c(&pool, pool.allocPow2RT2D(ScratchFormat, size)) {
    checkRenderTarget(a.get());
    checkRenderTarget(b.get());
    checkRenderTarget(c.get());
  }
  Driver3D::CRenderTargetLease a, b, c;
};

}  // namespace

// The leases end on return, but holding all three at once makes the pool provide both colour
// targets and the scratch target together, as renderBloom will need them.
void CSceneRenderContext::allocateBloomTargets(uint32_t size) {
  CBloomTargets reserved(renderTargetPool, size);
}

void CSceneRenderContext::renderBloom(uint32_t size, float preThreshold, float preScale,
                                      float postThreshold, float postScale, float modulateFactor,
                                      bool showBloomMap) {
  // 1.
  preThreshold = clampUnit(preThreshold);
  postThreshold = clampUnit(postThreshold);
  // Returning before any lease leaves the frame as it was, so with either scale at zero
  // modulateFactor has no effect either.
  if (preScale == 0.0f || postScale == 0.0f || !driver) return;

  // 2.
  CBloomTargets targets(renderTargetPool, size);
  Driver3D::CTexture* a = targets.a.get();
  Driver3D::CTexture* b = targets.b.get();
  Driver3D::CTexture* c = targets.c.get();

  // 3.
  Driver3D::CRenderTargets saved;
  driver->getRenderTargets(saved);
  // A null colour target stands for the back buffer, whose size then comes from the driver.
  Driver3D::CTexture* source = saved.colour[0].get();
  int sourceRect[4] = {0, 0, 0, 0};
  if (source) {
    sourceRect[2] = int(source->getWidth());
    sourceRect[3] = int(source->getHeight());
  } else {
    sourceRect[2] = int(driver->getBackBufferWidth());
    sourceRect[3] = int(driver->getBackBufferHeight());
  }

  // 4.
  const int squareRect[4] = {0, 0, int(size), int(size)};
  driver->stretchTextureRect(source, a, sourceRect, squareRect, WholeTarget, WholeTarget);

  // 5. The filter tests depth against its scratch target, whose contents start undefined: a
  // stale depth there would reject the blur.
  driver->setRenderTarget(b, c, 0);
  driver->clear(Driver3D::IDriver::ClearDepth, Util::CRGBA(0, 0, 0, 0), 1.0f, 0);
  Driver3D::CUtil3D* util = driver->getUtil3D();
  const int spread[Driver3D::CUtil3D::FilterTaps] = {-2, -1, 0, 1, 2};
  const int still[Driver3D::CUtil3D::FilterTaps] = {0, 0, 0, 0, 0};
  // The blur is split by axis: five taps one way, then five the other. Scale and threshold go into
  // the first pass only; the second gets 1 and 0 so that they are not applied twice. The result
  // ends in a, which the combine step samples.
  util->filterTexture(a, b, size, c, spread, still, preScale, -preThreshold);
  util->filterTexture(b, a, size, c, still, spread, 1.0f, 0.0f);

  // 6.
  driver->setRenderTargets(saved);
  driver->beginScene();

  // 7.
  a->setMinFilter(Driver3D::CTexture::FilterLinear);
  a->setMagFilter(Driver3D::CTexture::FilterLinear);
  a->setMipFilter(Driver3D::CTexture::FilterLinear);
  bloomCombineBlock.setTexture(0, a);
  // Showing the map turns blending off, so the bloom replaces the frame instead of being added to
  // it.
  bloomCombineBlock.setBlend(!showBloomMap);
  driver->setupStateBlock(bloomCombineBlock);

  // 8.
  driver->setPixelShaderConstant4f(0, 0.25f * postScale, -0.25f * postThreshold * postScale,
                                   modulateFactor, 0.0f);
  // Keeps a vertex shader left by an earlier draw from transforming the rectangle.
  driver->setVertexShader(nullptr);
  util->drawTexturedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);

  // 9.
  driver->endScene();
  // The lease on a ends with this function, while the block lives on in the context; it must not
  // go on referring to a pooled target.
  bloomCombineBlock.setTexture(0, nullptr);
}

}  // namespace Engine
