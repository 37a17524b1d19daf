/*
 * Computes occlusion from the view's normals and depth and multiplies it into the image already in
 * the back buffer. render() leases pooled targets, has the caller draw the prepasses, then runs
 * the full-screen passes in a fixed order: occlusion terms, edges, horizontal blur into a second
 * set of targets, vertical blur into the back buffer. The passes read the settings, frustum, size
 * and half texels that render() stores in members, so they work only within it. Each full-screen
 * pass fills a state block, hands it to the driver, draws and then unbinds the block's textures.
 */
#include "demo/occlusion_passes.h"

#include "demo/occlusion_shaders.h"
#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/util3d.h"
#include "util/base/trace.h"

namespace Demo {

using Driver3D::CRenderTargetLease;
using Driver3D::CTexture;

namespace {

// Indexed by term up to MaxTerms in setBlurInputs(), so a higher MaxTerms needs more names here.
const char* const TermSamplers[3] = {"Occlusion0", "Occlusion1", "Occlusion2"};

// Screen-sized inputs are read texel for texel. Pooled targets keep whatever addressing their
// last user set, and wrapping would pull texels from the opposite border into the blur.
void readTexelForTexel(CTexture* target) {
  // A target the current settings do not use comes in as null, which lets callers pass optional
  // inputs unchecked.
  if (!target) return;
  target->setWrapU(CTexture::AddressClamp);
  target->setWrapV(CTexture::AddressClamp);
  target->setNearestSampling();
}

// The driver's part of the shader is made on first use and kept for later frames. The block must
// already hold a pixel shader, which is dereferenced here.
Driver3D::CPixelShader& ensurePixelShader(Driver3D::IDriver& driver, Driver3D::CStateBlock& block) {
  Driver3D::CPixelShader& shader = *block.pixelShader;
  if (!shader.hasDrvInfo()) driver.createPixelShaderDrvInfo(shader);
  return shader;
}

void ensureVertexShader(Driver3D::IDriver& driver, Driver3D::CVertexShader& shader) {
  if (!shader.hasDrvInfo()) driver.createVertexShaderDrvInfo(shader);
}

// The blocks live as long as the program: they keep no pooled target between frames.
void dropTextures(Driver3D::CStateBlock& block) {
  // Clears all samplers rather than those a pass has set, so it serves any block and variant.
  for (uint32_t i = 0; i < Driver3D::CStateBlock::NumSamplers; ++i) block.setTexture(i, nullptr);
}

}  // namespace

// Gives a shader the frustum's extents and the inverse near distance. The occlusion vertex and
// pixel shaders both get them from here, so the two cannot disagree. The near distance must not be
// zero; 0.5 gives an invNear of 2.
void setViewRayConstants(Driver3D::IDriver& driver, Driver3D::CShaderBase& shader,
                         const Engine::CFrustum::CParams& frustum) {
  shader.setConstant(driver, "invNear", 1.0f / frustum.nearDist);
  shader.setConstant(driver, "fruLeft", frustum.left);
  shader.setConstant(driver, "fruRight", frustum.right);
  shader.setConstant(driver, "fruTop", frustum.top);
  shader.setConstant(driver, "fruBottom", frustum.bottom);
}

// The rectangle starts at the top left (-1, 1) and runs 2 to the right and 2 down, covering the
// whole target.
void drawFullScreenRect(Driver3D::IDriver& driver) {
  // Half a back-buffer texel: at 800 x 600, 0.5 / 800 = 0.000625 and 0.5 / 600 = about 0.00083.
  // Where pixel centres lie on whole coordinates, pixel i then reads at (i + 0.5) / width, the
  // middle of texel i, and not on the border between two.
  const float hu = 0.5f / static_cast<float>(driver.getBackBufferWidth());
  const float hv = 0.5f / static_cast<float>(driver.getBackBufferHeight());
  driver.getUtil3D()->drawTexturedRect(-1.0f, 1.0f, 2.0f, -2.0f, hu, 1.0f + hu, hv, 1.0f + hv);
}

// The leases of one frame. All start empty and are filled by lease(); one that the settings do not
// call for stays empty and gives a null texture, which the passes bind as it is.
struct COcclusionPasses::CFrameTargets {
  explicit CFrameTargets(Driver3D::CRenderTargetPool* pool)
      : normals(pool, nullptr),
        depth(pool, nullptr),
        occlusion{{pool, nullptr}, {pool, nullptr}, {pool, nullptr}},
        blurred{{pool, nullptr}, {pool, nullptr}, {pool, nullptr}},
        tangents(pool, nullptr),
        localNormals(pool, nullptr),
        colourCopy(pool, nullptr),
        edges(pool, nullptr) {}

  CRenderTargetLease normals;
  CRenderTargetLease depth;
  // The first getTargetCount() entries of this array and of the blurred one are filled, the rest
  // stay empty.
  CRenderTargetLease occlusion[MaxTerms];
  CRenderTargetLease blurred[MaxTerms];
  CRenderTargetLease tangents;
  CRenderTargetLease localNormals;
  CRenderTargetLease colourCopy;
  CRenderTargetLease edges;
};

COcclusionPasses::COcclusionPasses(Driver3D::IDriver& targetDriver,
                                   Driver3D::CRenderTargetPool& targetPool,
                                   COcclusionShaders& programs)
    : driver(targetDriver), pool(targetPool), shaders(programs) {}

// True when the frame is finished or the view mode needs no occlusion, false when a target could
// not be leased. Each false return comes before the vertical blur, the one pass here that draws
// into the back buffer, so the scene's colours stay as they were.
bool COcclusionPasses::render(const COcclusionSettings& frameSettings,
                              const Engine::CFrustum::CParams& frameFrustum, bool sceneSkipped,
                              IOcclusionPrepasses& prepasses) {
  if (frameSettings.viewMode == SceneOnly) return true;
  settings = frameSettings;
  frustum = frameFrustum;
  // Given back to the pool however the frame ends.
  CFrameTargets targets(&pool);
  // The targets needed under any settings are leased before anything is drawn, so a shortage of
  // them stops the frame before the first prepass.
  if (!leaseFrameTargets(targets)) return false;
  width = driver.getBackBufferWidth();
  height = driver.getBackBufferHeight();
  halfTexelU = 0.5f / static_cast<float>(width);
  halfTexelV = 0.5f / static_cast<float>(height);

  try {
    if (!drawPrepasses(targets, sceneSkipped, prepasses)) return false;
    // The occlusion shader reads the scene's colours as a texture, so the copy has to exist before
    // drawOcclusion(), and be taken before the vertical blur changes the back buffer.
    if (settings.diffuseBleeding && !copyBackBuffer(targets)) return false;
    drawOcclusion(targets);
    // The edges come from the normals and depth prepasses, and both blurs read them, so this pass
    // has to run before either blur.
    if (!drawEdges(targets)) return false;
    drawHorizontalBlur(targets);
    drawVerticalBlur(targets);
    return true;
  } catch (...) {
    // The next frame starts from the back buffer, outside a scene, whatever failed here.
    abandonFrame();
    throw;
  }
}

// Undoes what a pass may have left half done when an exception cut it off.
void COcclusionPasses::abandonFrame() {
  // The exception may have come between beginScene() and endScene() or outside such a pair.
  if (!driver.isSceneEnded()) driver.endScene();
  driver.setRenderTarget(nullptr, nullptr, 0);
  // Which pass or variant failed is not known here, so the blocks of all variants are emptied.
  for (Driver3D::CStateBlock& block : shaders.occlusionBlocks) dropTextures(block);
  for (Driver3D::CStateBlock& block : shaders.blurBlocks) dropTextures(block);
  dropTextures(g_edgeDetectionStates);
}

// Puts a screen-sized target into the lease. On false the caller has to stop, as the lease holds
// nothing to draw into; `what` serves the log message alone.
bool COcclusionPasses::lease(CRenderTargetLease& held, int format, const char* what) {
  held.reset(pool.allocScreenSizedRT(format, 0, false));
  if (held.get()) return true;
  Util::debugLog("Occlusion frame stopped: no %s render target (format %d) to be had", what,
                 format);
  return false;
}

bool COcclusionPasses::leaseFrameTargets(CFrameTargets& targets) {
  // Half precision is preferred where the driver can render to it, with the float format as the
  // fallback.
  const int depthFormat =
      driver.getCaps().renderableFormats[HalfDepthFormat] ? HalfDepthFormat : FloatDepthFormat;
  if (!lease(targets.normals, ColourFormat, "normals") ||
      !lease(targets.depth, depthFormat, "depth"))
    return false;
  // Two sets of the same size, because the horizontal blur reads the occlusion targets while it
  // writes the blurred ones. With a count of 1, occlusion[0] and blurred[0] are leased.
  const uint32_t count = settings.getTargetCount();
  for (uint32_t i = 0; i < count; ++i)
    if (!lease(targets.occlusion[i], ColourFormat, "occlusion")) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!lease(targets.blurred[i], ColourFormat, "blurred occlusion")) return false;
  return true;
}

void COcclusionPasses::drawPrepass(CTexture* target, uint32_t clearFlags, Util::CRGBA clearColour,
                                   IOcclusionPrepasses::EPrepass prepass,
                                   IOcclusionPrepasses& prepasses) {
  // The back buffer's depth-stencil surface stays bound: the prepasses test against the depth
  // of the base frame's scene.
  driver.setRenderTarget(target, nullptr, 0);
  driver.beginScene();
  // The depth 1 and stencil 0 take effect only when clearFlags names those surfaces.
  driver.clear(clearFlags, clearColour, 1.0f, 0);
  prepasses.drawPrepass(prepass);
  driver.endScene();
}

bool COcclusionPasses::drawPrepasses(CFrameTargets& targets, bool sceneSkipped,
                                     IOcclusionPrepasses& prepasses) {
  using Driver3D::IDriver;
  // The depth prepass stores view depth over far, so white, which is 1, makes pixels that nothing
  // covers read as lying at the far distance.
  const Util::CRGBA black(0, 0, 0, 255), white(255, 255, 255, 255);
  // Without the scene the base frame left the depth-stencil surface as it was.
  const uint32_t firstClear =
      sceneSkipped ? IDriver::ClearColour | IDriver::ClearDepth | IDriver::ClearStencil
                   : IDriver::ClearColour;
  // This prepass has to come first: when the scene was skipped it clears the depth-stencil
  // surface, and the later ones test against the depth it leaves there.
  drawPrepass(targets.normals.get(), firstClear, black, IOcclusionPrepasses::NormalsPrepass,
              prepasses);
  drawPrepass(targets.depth.get(), IDriver::ClearColour, white, IOcclusionPrepasses::DepthPrepass,
              prepasses);
  // Without normal mapping the tangents and local normals leases stay empty, and the later passes
  // get null for them.
  if (!settings.normalMapped) return true;
  if (!lease(targets.tangents, ColourFormat, "tangents")) return false;
  drawPrepass(targets.tangents.get(), IDriver::ClearColour, black,
              IOcclusionPrepasses::TangentsPrepass, prepasses);
  if (!lease(targets.localNormals, ColourFormat, "local normals")) return false;
  drawPrepass(targets.localNormals.get(), IDriver::ClearColour, black,
              IOcclusionPrepasses::LocalNormalsPrepass, prepasses);
  return true;
}

bool COcclusionPasses::copyBackBuffer(CFrameTargets& targets) {
  if (!lease(targets.colourCopy, CopyFormat, "colour copy")) return false;
  // Used as both source and destination, so the copy is one to one, without scaling.
  const int rect[4] = {0, 0, static_cast<int>(width), static_cast<int>(height)};
  // Face indices only matter for cube textures.
  driver.stretchTextureRects(nullptr, targets.colourCopy.get(), 1, rect, rect,
                             Driver3D::CRenderTargets::NoFace, Driver3D::CRenderTargets::NoFace);
  return true;
}

void COcclusionPasses::setOcclusionVertexInputs() {
  Driver3D::CVertexShader& shader = g_occlusionVertexShader;
  ensureVertexShader(driver, shader);
  shader.beginSetupCheck();
  shader.setConstant(driver, "RenderTargetWidth", static_cast<float>(width));
  shader.setConstant(driver, "RenderTargetHeight", static_cast<float>(height));
  setViewRayConstants(driver, shader, frustum);
  shader.endSetupCheck();
}

// Fills the block and its pixel shader for the occlusion pass. drawOcclusion() must have called
// ensurePixelShader() for the block before this.
void COcclusionPasses::setOcclusionPixelInputs(Driver3D::CStateBlock& block,
                                               CFrameTargets& targets) {
  Driver3D::CPixelShader& shader = *block.pixelShader;
  shader.beginSetupCheck();
  setViewRayConstants(driver, shader, frustum);
  shader.setConstant(driver, "fruNear", frustum.nearDist);
  shader.setConstant(driver, "fruFar", frustum.farDist);
  shader.setConstant(driver, "aoExtent", settings.aoExtent);
  shader.setConstant(driver, "rayCount", static_cast<float>(settings.rayCount));
  // The noise texture is not a pooled target, so its addressing and filtering are left alone.
  shader.setTexture("noiseSampler", g_rayNoiseTexture.get(), block);
  readTexelForTexel(targets.tangents.get());
  shader.setTexture("tangentSampler", targets.tangents.get(), block);
  readTexelForTexel(targets.colourCopy.get());
  shader.setTexture("diffuseSampler", targets.colourCopy.get(), block);
  shader.setTexture("occlusionPrepassSampler", nullptr, block);
  readTexelForTexel(targets.normals.get());
  shader.setTexture("normalSampler", targets.normals.get(), block);
  readTexelForTexel(targets.depth.get());
  shader.setTexture("depthSampler", targets.depth.get(), block);
  // The rectangle has to reach all pixels whatever depth is stored there, must not alter that
  // depth, and must not be culled for its winding.
  block.setZWrite(false);
  block.setZTest(false);
  block.setCullMode(Driver3D::CullNone);
  shader.endSetupCheck();
}

void COcclusionPasses::drawOcclusion(CFrameTargets& targets) {
  setOcclusionVertexInputs();
  Driver3D::CStateBlock& block = shaders.occlusionBlocks[settings.getOcclusionVariant()];
  ensurePixelShader(driver, block);
  bindColourTargets(targets.occlusion);
  driver.beginScene();
  // White means no occlusion: multiplied into the scene later, 1 leaves a pixel unchanged.
  driver.clear(Driver3D::IDriver::ClearColour, Util::CRGBA(255, 255, 255, 255), 1.0f, 0);
  setOcclusionPixelInputs(block, targets);
  // The block is handed over after its textures and render states are set, so that the driver gets
  // this frame's values.
  driver.setupStateBlock(block);
  driver.setVertexShader(&g_occlusionVertexShader);
  drawScreenRect();
  driver.endScene();
  // Takes the occlusion targets off the output before the horizontal blur reads them as textures.
  driver.setRenderTarget(nullptr, nullptr, 0);
  dropTextures(block);
}

bool COcclusionPasses::drawEdges(CFrameTargets& targets) {
  if (!lease(targets.edges, ColourFormat, "edges")) return false;
  driver.setRenderTarget(targets.edges.get(), nullptr, 0);
  driver.beginScene();
  Driver3D::CStateBlock& block = g_edgeDetectionStates;
  Driver3D::CPixelShader& shader = ensurePixelShader(driver, block);
  ensureVertexShader(driver, g_edgeDetectionVertexShader);
  shader.beginSetupCheck();
  // Twice the half texel is the step to the neighbouring pixel: at a width of 800, 2 * 0.000625 =
  // 1 / 800.
  shader.setConstant(driver, "DeltaUV", 2.0f * halfTexelU, 2.0f * halfTexelV);
  // Normals and depth still have the clamping and nearest sampling that setOcclusionPixelInputs()
  // gave them earlier in the frame.
  shader.setTexture("NormalSampler", targets.normals.get(), block);
  shader.setTexture("DepthSampler", targets.depth.get(), block);
  shader.endSetupCheck();
  driver.setupStateBlock(block);
  driver.setVertexShader(&g_edgeDetectionVertexShader);
  drawScreenRect();
  driver.endScene();
  dropTextures(block);
  return true;
}

// Sets the inputs of either blur direction; `terms` are the targets to be blurred. The first pass
// goes sideways and leaves the strength alone; the second goes up and down and applies the
// darkening, which would otherwise count twice.
void COcclusionPasses::setBlurInputs(Driver3D::CStateBlock& block, CRenderTargetLease* terms,
                                     CFrameTargets& targets, bool firstPass) {
  Driver3D::CPixelShader& shader = *block.pixelShader;
  shader.beginSetupCheck();
  if (firstPass) {
    // The step is blurScale texels: a scale of 2 at a width of 800 gives 2 / 800 = 0.0025.
    shader.setConstant(driver, "SampleDelta", settings.blurScale * 2.0f * halfTexelU, 0.0f);
    shader.setConstant(driver, "Scale", 1.0f);
    shader.setConstant(driver, "Bias", 0.0f);
  } else {
    shader.setConstant(driver, "SampleDelta", 0.0f, settings.blurScale * 2.0f * halfTexelV);
    // Scale and Bias add up to 1. With a darkening of 0.75 they are 0.75 and 0.25, so a term t
    // taken as t * Scale + Bias keeps 1 at 1 and does not fall below 0.25.
    shader.setConstant(driver, "Scale", settings.darkening);
    shader.setConstant(driver, "Bias", 1.0f - settings.darkening);
  }
  // Runs over all MaxTerms, not just the terms in use: samplers without a target are set to null.
  for (uint32_t i = 0; i < MaxTerms; ++i) shader.setTexture(TermSamplers[i], terms[i].get(), block);
  readTexelForTexel(targets.edges.get());
  if (firstPass) {
    // Each mask selects one channel: the first two for the horizontal pass, the last two for the
    // vertical one. One edges target thus serves both directions.
    shader.setConstant(driver, "posMask", 1.0f, 0.0f, 0.0f, 0.0f);
    shader.setConstant(driver, "negMask", 0.0f, 1.0f, 0.0f, 0.0f);
  } else {
    shader.setConstant(driver, "posMask", 0.0f, 0.0f, 1.0f, 0.0f);
    shader.setConstant(driver, "negMask", 0.0f, 0.0f, 0.0f, 1.0f);
  }
  shader.setTexture("EdgeSampler", targets.edges.get(), block);
  if (firstPass) {
    // The local normals and the bumpiness are inputs of the second pass alone.
    // drawHorizontalBlur() hands the block to the driver itself.
    shader.endSetupCheck();
    return;
  }
  if (settings.normalMapped) {
    readTexelForTexel(targets.localNormals.get());
    shader.setTexture("LocalNormalMapSampler", targets.localNormals.get(), block);
  }
  shader.setConstant(driver, "Bumpiness", settings.bumpiness);
  driver.setupStateBlock(block);
  shader.endSetupCheck();
}

void COcclusionPasses::drawHorizontalBlur(CFrameTargets& targets) {
  bindColourTargets(targets.blurred);
  driver.beginScene();
  Driver3D::CStateBlock& block = shaders.blurBlocks[settings.getBlurVariant(true)];
  ensurePixelShader(driver, block);
  // drawVerticalBlur() draws with the same vertex shader and relies on its having been made here.
  ensureVertexShader(driver, g_blurVertexShader);
  for (uint32_t i = 0; i < settings.getTargetCount(); ++i)
    readTexelForTexel(targets.occlusion[i].get());
  setBlurInputs(block, targets.occlusion, targets, true);
  driver.setupStateBlock(block);
  driver.setVertexShader(&g_blurVertexShader);
  drawScreenQuad();
  driver.endScene();
  dropTextures(block);
}

void COcclusionPasses::drawVerticalBlur(CFrameTargets& targets) {
  Driver3D::CStateBlock& block = shaders.blurBlocks[settings.getBlurVariant(false)];
  ensurePixelShader(driver, block);
  for (uint32_t i = 0; i < settings.getTargetCount(); ++i)
    readTexelForTexel(targets.blurred[i].get());
  setBlurInputs(block, targets.blurred, targets, false);
  Driver3D::CRenderTargets backBuffer;
  // A null colour in an enabled slot stands for the back buffer.
  backBuffer.colour[0] = nullptr;
  backBuffer.enabled[0] = true;
  driver.setRenderTargets(backBuffer);
  driver.beginScene();
  if (settings.viewMode == OcclusionOnly) {
    // Has to be switched off explicitly: the block outlives the frame and may still blend from one
    // drawn in another view mode.
    block.setBlend(false);
  } else {
    // The occlusion term multiplies the scene image.
    block.setBlend(true);
    // The result is source * destination + destination * 0: a term of 0.5 over a scene value of
    // 0.8 gives 0.4.
    block.setBlendFactors(Driver3D::BlendDestColor, Driver3D::BlendZero);
  }
  // Handed over after the blend states are set, since the call in setBlurInputs() came before
  // them.
  driver.setupStateBlock(block);
  driver.setVertexShader(&g_blurVertexShader);
  drawScreenRect();
  driver.endScene();
  dropTextures(block);
}

// Binds leased[i] as colour output i. The loop stops at the target count because the leases beyond
// it are empty, and a null target in an enabled slot would mean the back buffer.
void COcclusionPasses::bindColourTargets(CRenderTargetLease* leased) {
  Driver3D::CRenderTargets targets;
  for (uint32_t i = 0; i < settings.getTargetCount(); ++i) {
    targets.colour[i] = leased[i].get();
    targets.enabled[i] = true;
  }
  driver.setRenderTargets(targets);
}

void COcclusionPasses::drawScreenRect() { drawFullScreenRect(driver); }

// Covers the same area with the same half-texel shift as drawFullScreenRect(), but as four
// explicit corners, clockwise from the top left.
void COcclusionPasses::drawScreenQuad() {
  const float u0 = halfTexelU, u1 = 1.0f + halfTexelU, v0 = halfTexelV, v1 = 1.0f + halfTexelV;
  const Driver3D::CUtil3D::CQuad quad = {
      {{-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f}},
      {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}};
  driver.getUtil3D()->drawTexturedQuad(quad);
}

}  // namespace Demo
