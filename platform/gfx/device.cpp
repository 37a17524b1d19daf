/*
 * Puts a Direct3D 9 style device on top of an OpenGL context: it makes the back buffer, hands out
 * textures, buffers and shaders, binds targets, clears, copies and presents. Target setters record
 * what is wanted and mark the targets dirty; bindTargets then finds or builds a cached framebuffer
 * for them. Copies and presents go through two framebuffers of their own and afterwards put the
 * device's binding back or mark the output states as borrowed. Counts of live objects decide
 * whether a reset is allowed and when the device's user has let go of it. initialize must succeed
 * before other use, and the calls that reach OpenGL expect the device's context to be current.
 */
#include "platform/gfx/device.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gfx/direct3d.h"
#include "platform/gfx/format.h"
#include "platform/gfx/gl_debug.h"
#include "platform/gfx/gl_depth_offset.h"
#include "platform/gfx/gl_format.h"
#include "platform/gfx/gl_present_pass.h"
#include "platform/gfx/gl_program.h"
#include "platform/gfx/gl_stream_ring.h"
#include "platform/gfx/trace.h"
#include "platform/gfx/vertex_format.h"
#include "platform/shader/shader_compiler.h"
#include "platform/system/video.h"

namespace gfx {
namespace {

// Null counts as "not of this kind", so callers may pass a pointer they have not checked.
bool isSurfaceKind(const Surface* s, Surface::Kind kind) { return s && s->kind() == kind; }

// Right and bottom are exclusive: a 640x480 surface gives {0, 0, 640, 480}.
Rect fullRect(const Surface* s) {
  return {0, 0, static_cast<int32_t>(s->width()), static_cast<int32_t>(s->height())};
}

// Empty and mirrored rectangles fail too, because left < right and top < bottom are required. On a
// 640x480 surface {0, 0, 640, 480} passes, while {0, 0, 641, 480} and {10, 10, 10, 20} fail.
bool rectInside(const Rect& r, const Surface* s) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         r.right <= static_cast<int32_t>(s->width()) &&
         r.bottom <= static_cast<int32_t>(s->height());
}

// Makes the device's context current for a while and gives the previous one back after.
class CurrentContext {
 public:
  // The window and context current so far are recorded in the initialisers, before the switch
  // below replaces them. If the device's context is current already, no switch is made.
  CurrentContext(SDL_Window* window, void* context)
      : window_(SDL_GL_GetCurrentWindow()), context_(SDL_GL_GetCurrentContext()) {
    if (context_ != context) SDL_GL_MakeCurrent(window, context);
  }
  // Where no context was current before, nothing is given back and the device's context stays
  // current.
  ~CurrentContext() {
    if (context_ && context_ != SDL_GL_GetCurrentContext()) SDL_GL_MakeCurrent(window_, context_);
  }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
};

}  // namespace

// Returns string literals, so the caller frees nothing. The switch has no default case: a value
// outside the enumeration falls out of it and gives "?".
const char* resultName(Result result) {
  switch (result) {
    case Result::Ok:
      return "OK";
    case Result::False:
      return "FALSE";
    case Result::DeviceLost:
      return "DEVICELOST";
    case Result::DeviceNotReset:
      return "DEVICENOTRESET";
    case Result::WasStillDrawing:
      return "WASSTILLDRAWING";
    case Result::OutOfVideoMemory:
      return "OUTOFVIDEOMEMORY";
    case Result::NotAvailable:
      return "NOTAVAILABLE";
    case Result::InvalidCall:
      return "INVALIDCALL";
    case Result::InvalidData:
      return "INVALIDDATA";
    case Result::OutOfMemory:
      return "OUTOFMEMORY";
  }
  return "?";
}

// Makes no context current; that starts in initialize. The reference taken on direct3d_ here is
// given back as the last step of the destructor.
Device::Device(Direct3D* direct3d, SDL_Window* window, bool ownWindow, void* context,
               const PresentParameters& parameters)
    : direct3d_(direct3d),
      window_(window),
      ownWindow_(ownWindow),
      context_(context),
      parameters_(parameters) {
  direct3d_->addRef();
  const char* cache = std::getenv("QARVEL_GFX_STATE_CACHE");
  // State caching is on unless the variable is exactly "0". The same flag goes to output_ and also
  // decides whether selectCopyReadBuffer and selectCopyDrawBuffer may skip a repeated call.
  stateCache_ = !(cache && std::strcmp(cache, "0") == 0);
  output_.setCaching(stateCache_);
}

// Returns false on failure without undoing anything: the samplers, framebuffers and surfaces made
// so far stay in their members, and the destructor deletes them. The context has to be made
// current first, since the other steps act on whichever context is current.
bool Device::initialize() {
  SDL_GL_MakeCurrent(window_, context_);
  enableDebugOutput();
  // Interval 1 waits for the vertical refresh at each swap; whatever else was asked for becomes 0,
  // which swaps at once.
  SDL_GL_SetSwapInterval(parameters_.presentationInterval == 1 ? 1 : 0);
  // Gives Direct3D's conventions: row 0 of a render target is its top, and clip-space depth runs
  // from 0 to 1. clear relies on this when it uses rectangles without flipping them, and so does
  // blitIntoWindow when it flips just the window side.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // Flat shading takes the first vertex of each triangle, as Direct3D 9 does.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Each texture unit gets a sampler object that is bound once here. A bound sampler object takes
  // precedence over the sampling parameters stored in the texture itself.
  glCreateSamplers(kMaxSamplers, samplers_);
  for (int i = 0; i < kMaxSamplers; ++i) glBindSampler(static_cast<GLuint>(i), samplers_[i]);
  glCreateFramebuffers(1, &copyReadFbo_);
  glCreateFramebuffers(1, &copyDrawFbo_);
  // Rows are packed without padding. With OpenGL's default alignment of 4, a row of three 16-bit
  // pixels would be stepped over as 8 bytes instead of its 6.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  depthOffsetUnit16_ = depthOffsetUnit(GL_DEPTH_COMPONENT16, 16);
  depthOffsetUnit24_ = depthOffsetUnit(GL_DEPTH24_STENCIL8, 24);
  if (!createBackBuffer()) return false;
  applyFullscreen();
  setDefaultStates();
  // New buffers start defined: black, depth 1, stencil 0.
  clear(0, nullptr, ClearFlags::Target | ClearFlags::ZBuffer | ClearFlags::Stencil, 0, 1.0f, 0);
  // OpenGL keeps an error flag until it is asked for, so one check here can stand for the many
  // calls made during the setup.
  if (glGetError() != GL_NO_ERROR) {
    trace("OpenGL reported an error while the device was set up");
    return false;
  }
  return true;
}

// The order matters. The context must be current for the deletions, and unbindAll goes before them
// so that nothing bound points at a deleted object. The context goes after the objects living in
// it, the window after the context that draws into it, and direct3d_ last.
Device::~Device() {
  const std::string survivors = liveObjectsText();
  if (!survivors.empty()) trace("device destroyed with objects still alive: " + survivors);
  SDL_GL_MakeCurrent(window_, context_);
  unbindAll();
  for (auto& entry : fvfDeclarations_) delete entry.second;
  fvfDeclarations_.clear();
  for (auto& entry : programs_) glDeleteProgram(entry.second->program);
  programs_.clear();
  for (auto& entry : fixedShaders_) glDeleteShader(entry.second.shader);
  for (const Framebuffer& fb : framebuffers_) glDeleteFramebuffers(1, &fb.fbo);
  destroyBackBuffer();
  glDeleteFramebuffers(1, &copyReadFbo_);
  glDeleteFramebuffers(1, &copyDrawFbo_);
  glDeleteSamplers(kMaxSamplers, samplers_);
  // These two are reset by hand because members are otherwise destroyed after this body has run,
  // when the context no longer exists.
  streamRing_.reset();
  presentPass_.reset();
  SDL_GL_MakeCurrent(window_, nullptr);
  SDL_GL_DeleteContext(context_);
  if (ownWindow_) SDL_DestroyWindow(window_);
  direct3d_->release();
}

// ---------------------------------------------------------------------------------------------
// Back buffer, loss and reset

bool Device::createBackBuffer() {
  // On failure a surface that turned out invalid stays in its member; destroyBackBuffer deletes it
  // at the next reset or in the destructor. The targets are set only once both surfaces are good,
  // so they do not point at an invalid one.
  const uint32_t w = parameters_.backBufferWidth, h = parameters_.backBufferHeight;
  // Types 0 and 1 both mean no multisampling here and give 0 samples; from 2 on the type is the
  // sample count, so 4 gives 4.
  const int samples = parameters_.multiSampleType >= 2 ? parameters_.multiSampleType : 0;
  backBuffer_ = new Surface(this, Surface::Kind::BackBuffer, parameters_.backBufferFormat, w, h,
                            Pool::Default, samples, true);
  if (!backBuffer_->valid()) {
    trace("cannot create the back buffer");
    return false;
  }
  if (parameters_.enableAutoDepthStencil) {
    autoDepth_ = new Surface(this, Surface::Kind::DepthStencil, parameters_.autoDepthStencilFormat,
                             w, h, Pool::Default, samples, true);
    if (!autoDepth_->valid()) {
      trace("cannot create the depth-stencil buffer");
      return false;
    }
  }
  // Assigned without holdSurface: the device owns these two surfaces and deletes them itself, so
  // binding them takes no reference.
  renderTargets_[0] = backBuffer_;
  depthStencil_ = autoDepth_;
  targetsDirty_ = true;
  return true;
}

// Works on a half-made back buffer as well, since deleting null does nothing. Pointers to the two
// surfaces are cleared out of the bindings before the surfaces go, so none is left dangling.
void Device::destroyBackBuffer() {
  for (Surface*& target : renderTargets_)
    if (target == backBuffer_) target = nullptr;
  if (depthStencil_ == autoDepth_) depthStencil_ = nullptr;
  delete backBuffer_;
  delete autoDepth_;
  backBuffer_ = autoDepth_ = nullptr;
  // The resolve texture has the size of the old back buffer, so it goes along with it;
  // resolvedBackBuffer makes a new one when it next needs it.
  if (resolveTexture_) glDeleteTextures(1, &resolveTexture_);
  resolveTexture_ = 0;
  targetsDirty_ = true;
}

// A refused full screen is traced but not reported to the caller: the device carries on in the
// window as it is. Nothing is done for a window the device owns, or when there is none.
void Device::applyFullscreen() {
  if (ownWindow_ || !window_) return;
  if (parameters_.windowed) {
    SDL_SetWindowFullscreen(window_, 0);
    return;
  }
  if (!sys::windowSystemTraits().showsFullscreen) {
    // Asked anyway, SDL would take the window for the mode's size while it keeps its own, and
    // the frame would go into it cut. As it is, present fits the whole frame into the window.
    trace("full screen refused: no window manager shows windows fullscreen on this display");
    return;
  }
  // The mode is set on the window before the switch, because SDL uses the window's stored mode
  // when it goes full screen. A refresh rate of 0 leaves the rate to SDL.
  SDL_DisplayMode mode{SDL_PIXELFORMAT_RGB888, static_cast<int>(parameters_.backBufferWidth),
                       static_cast<int>(parameters_.backBufferHeight),
                       static_cast<int>(parameters_.fullScreenRefreshRate), nullptr};
  SDL_SetWindowDisplayMode(window_, &mode);
  if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0)
    trace(std::string("full screen refused: ") + SDL_GetError());
}

// Starts the sequence a caller has to handle: testCooperativeLevel answers DeviceLost once, then
// DeviceNotReset until reset succeeds. Meanwhile present returns DeviceLost, while clear and
// stretchRect accept a valid call, do nothing and answer Ok.
void Device::simulateDeviceLoss() { lost_ = LostState::Lost; }

Result Device::testCooperativeLevel() {
  switch (lost_) {
    case LostState::Operational:
      return Result::Ok;
    case LostState::Lost:
      // The next test finds the device ready to be reset.
      lost_ = LostState::NotReset;
      return Result::DeviceLost;
    case LostState::NotReset:
      return Result::DeviceNotReset;
  }
  return Result::Ok;
}

// Bindings go first, so an object that only a binding still kept alive does not block the reset;
// they are gone even if the reset is then refused. The refusals come before the old back buffer is
// destroyed, and they turn an operational device into one that needs a reset. pp is written only
// on success.
Result Device::reset(PresentParameters& pp) {
  unbindAll();
  // The back buffer and depth buffer are about to be deleted, so a reference the caller still
  // holds to either would be left dangling.
  if (defaultPoolObjects_ > 0 || (backBuffer_ && backBuffer_->externalRefs() > 0) ||
      (autoDepth_ && autoDepth_->externalRefs() > 0)) {
    trace("reset refused: " + std::to_string(defaultPoolObjects_) +
          " default-pool objects or queries, or back-buffer references, are still alive");
    if (lost_ == LostState::Operational) lost_ = LostState::NotReset;
    return Result::InvalidCall;
  }
  PresentParameters next = pp;
  if (next.backBufferFormat == Format::Unknown && next.windowed)
    next.backBufferFormat = Format::X8R8G8B8;
  // Width and height are filled in separately: 0x600 asked for with an 800x700 window becomes
  // 800x600. Without a usable window size, the previous back buffer's size is taken.
  if (next.backBufferWidth == 0 || next.backBufferHeight == 0) {
    int w = 0, h = 0;
    if (window_ && !ownWindow_) SDL_GetWindowSize(window_, &w, &h);
    if (next.backBufferWidth == 0)
      next.backBufferWidth = w > 0 ? static_cast<uint32_t>(w) : parameters_.backBufferWidth;
    if (next.backBufferHeight == 0)
      next.backBufferHeight = h > 0 ? static_cast<uint32_t>(h) : parameters_.backBufferHeight;
  }
  if (next.backBufferCount == 0) next.backBufferCount = 1;
  // Everything that can be checked beforehand is checked here, while the old back buffer still
  // exists.
  if (failed(direct3d_->checkDeviceMultiSampleType(0, DeviceType::Hal, next.backBufferFormat,
                                                   next.windowed, next.multiSampleType, nullptr)) ||
      (next.enableAutoDepthStencil && !isDepthFormat(next.autoDepthStencilFormat)) ||
      next.backBufferWidth > static_cast<uint32_t>(direct3d_->limits().maxTextureSize) ||
      next.backBufferHeight > static_cast<uint32_t>(direct3d_->limits().maxTextureSize)) {
    trace("reset refused: unsupported present parameters");
    if (lost_ == LostState::Operational) lost_ = LostState::NotReset;
    return Result::InvalidCall;
  }
  next.deviceWindow = ownWindow_ ? nullptr : window_;
  // From here the old back buffer is gone. If the new one cannot be made, the device stays in the
  // NotReset state and the caller has to try reset again.
  destroyBackBuffer();
  parameters_ = next;
  if (!createBackBuffer()) {
    lost_ = LostState::NotReset;
    return Result::OutOfVideoMemory;  // createBackBuffer named the cause
  }
  applyFullscreen();
  setDefaultStates();
  // Must come before the clear, which returns Ok without clearing anything while the device is not
  // operational.
  lost_ = LostState::Operational;
  clear(0, nullptr, ClearFlags::Target | ClearFlags::ZBuffer | ClearFlags::Stencil, 0, 1.0f, 0);
  // Scenes still open before the reset are forgotten, so a late endScene for one of them is
  // refused.
  sceneDepth_ = 0;
  // The caller sees the values really used, with the size, format and buffer count filled in.
  pp = next;
  return Result::Ok;
}

// Shared by reset, release and the destructor. It gives back the references held through bindings,
// then returns the targets to the device's own surfaces, which are not counted. The device's
// context must be current, because the setters and the depth bias reach OpenGL.
void Device::unbindAll() {
  for (uint32_t i = 0; i < kMaxSamplers; ++i) setTexture(i, nullptr);
  for (uint32_t i = 0; i < kMaxStreams; ++i) setStreamSource(i, nullptr, 0, 0);
  setIndices(nullptr);
  setVertexShader(nullptr);
  setPixelShader(nullptr);
  setVertexDeclaration(nullptr);
  // Held surfaces are dropped slot by slot; an empty slot is fine because dropSurface ignores
  // null.
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    dropSurface(renderTargets_[i]);
    renderTargets_[i] = nullptr;
  }
  dropSurface(depthStencil_);
  depthStencil_ = nullptr;
  if (backBuffer_) renderTargets_[0] = backBuffer_;
  depthStencil_ = autoDepth_;
  targetsDirty_ = true;
  applyDepthBias();
}

// Binding a surface keeps it alive, except for those the device owns: it deletes these itself,
// whatever their bindings.
void Device::holdSurface(Surface* surface) {
  if (surface && !surface->deviceOwned_) surface->addRef();
}

// Must mirror holdSurface exactly, with the same test, or the counts of bound surfaces drift.
void Device::dropSurface(Surface* surface) {
  if (surface && !surface->deviceOwned_) surface->release();
}

// liveObjects_ feeds objectReferences and the leak messages, while defaultPoolObjects_ decides
// whether reset is refused. Each creation must be matched by one objectDestroyed with the same
// kind and pool.
void Device::objectCreated(ObjectKind kind, Pool pool) {
  ++liveObjects_[static_cast<int>(kind)];
  if (pool == Pool::Default) ++defaultPoolObjects_;
}

void Device::objectDestroyed(ObjectKind kind, Pool pool) {
  --liveObjects_[static_cast<int>(kind)];
  if (pool == Pool::Default) --defaultPoolObjects_;
}

// Counts the references on the device that exist because of its objects, one for each live object.
// release compares this with refs_: with two textures and one back-buffer reference out, the
// result is 3, and refs_ is 4 while the user's last reference is being dropped.
uint32_t Device::objectReferences() const {
  uint32_t references = 0;
  for (uint32_t count : liveObjects_) references += count;
  // References handed out to the back buffer and its depth buffer count on the device.
  if (backBuffer_) references += backBuffer_->externalRefs();
  if (autoDepth_) references += autoDepth_->externalRefs();
  return references;
}

// Builds a list such as "1 texture, 3 surfaces", leaving out kinds with a count of zero. The
// result is empty when nothing is alive, and callers test for that.
std::string Device::liveObjectsText() const {
  static const char* const kNames[][2] = {{"texture", "textures"},
                                          {"cube texture", "cube textures"},
                                          {"volume texture", "volume textures"},
                                          {"surface", "surfaces"},
                                          {"vertex buffer", "vertex buffers"},
                                          {"index buffer", "index buffers"},
                                          {"vertex declaration", "vertex declarations"},
                                          {"vertex shader", "vertex shaders"},
                                          {"pixel shader", "pixel shaders"},
                                          {"query", "queries"}};
  // Checks the number of names, not their order: a kind inserted in the middle of ObjectKind needs
  // its name at the same place in the table.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(ObjectKind::Count),
                "a name for every kind");
  std::string text;
  for (int kind = 0; kind < static_cast<int>(ObjectKind::Count); ++kind) {
    const uint32_t count = liveObjects_[kind];
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    // The second index picks the singular for a count of 1 and the plural for larger counts.
    text += std::to_string(count) + " " + kNames[kind][count == 1 ? 0 : 1];
  }
  return text;
}

uint32_t Device::release() {
  // Objects keep their device alive. When only they still hold it, its user has let go of
  // it: what is bound to it is nobody's any more and goes (bindings would otherwise keep the
  // device and the bound objects alive forever). What is still alive after that leaked, and
  // the device stays until the last of it goes.
  if (!releasingBindings_ && refs_ > 1 && refs_ - 1 == objectReferences()) {
    // Objects let go by unbindAll may release the device in turn and so come back into this
    // function. The flag makes those inner calls skip this block and just count down.
    releasingBindings_ = true;
    {
      // The caller may have another context current. The inner scope ends before Unknown::release,
      // so the caller's context is back before the device can be destroyed.
      CurrentContext current(window_, context_);
      unbindAll();
    }
    releasingBindings_ = false;
    // The reference this call gives up is still counted in refs_, so a value above 1 means
    // something else holds the device.
    if (refs_ > 1) {
      const std::string alive = liveObjectsText();
      trace("device released while objects made by it are still alive: " +
            (alive.empty() ? std::string("references to its back buffer or depth buffer") : alive));
    }
  }
  return Unknown::release();
}

// Rounds down to whole MiB: 105381888 bytes (100.5 MiB) become 104857600 (100 MiB). Use above the
// budget gives 0, where the unsigned subtraction would wrap to a huge value. The budget has to
// stay below 4 GiB for the cast to keep the value.
uint32_t Device::getAvailableTextureMem() const {
  const uint64_t left =
      videoMemoryUsed_ < kTextureMemoryBudget ? kTextureMemoryBudget - videoMemoryUsed_ : 0;
  return static_cast<uint32_t>(left >> 20 << 20);
}

Result Device::getDeviceCaps(Caps* caps) const {
  return direct3d_->getDeviceCaps(0, DeviceType::Hal, caps);
}

Result Device::getDirect3D(Direct3D** direct3d) {
  if (!direct3d) return refuse(Result::InvalidCall, "getDirect3D: no place for the answer");
  // The reference belongs to the caller, who has to release it.
  direct3d_->addRef();
  *direct3d = direct3d_;
  return Result::Ok;
}

Result Device::beginScene() {
  // Nested scenes are an error on Direct3D 9; callers here nest them, so they are counted.
  ++sceneDepth_;
  return Result::Ok;
}

// After two beginScene calls two endScene calls succeed and a third is refused, which keeps the
// depth from going below zero.
Result Device::endScene() {
  if (sceneDepth_ == 0) return refuse(Result::InvalidCall, "endScene without beginScene");
  --sceneDepth_;
  return Result::Ok;
}

// The frame takes this path: resolved to one sample if needed, drawn into the window by
// drawIntoWindow, or blitted by blitIntoWindow if the draw is not possible, then swapped. A device
// that is not operational returns DeviceLost before anything is touched.
Result Device::present(const Rect* source, const Rect* dest, SDL_Window* overrideWindow) {
  if (lost_ != LostState::Operational) return Result::DeviceLost;
  SDL_Window* target = overrideWindow ? overrideWindow : window_;
  Rect from = fullRect(backBuffer_);
  if (source) {
    if (!rectInside(*source, backBuffer_))
      return refuse(Result::InvalidCall, "present: source rectangle outside the back buffer");
    from = *source;
  }
  // The window's size as the window system has it now, which is the size the rasteriser draws
  // the window at. The size SDL holds is the one its last events gave: after a resize during
  // this frame, the frame would go into the window at the old size, cut and shifted, until the
  // next frame. Taking the events here gives the new size, and the frame stretched to it.
  SDL_PumpEvents();
  int windowW = 0, windowH = 0;
  SDL_GL_GetDrawableSize(target, &windowW, &windowH);
  // Window rectangles count rows from the top here; the two helpers turn them over to OpenGL's
  // bottom-up window rows. Without dest the frame fills the whole window.
  Rect to{0, 0, windowW, windowH};
  if (dest) to = *dest;
  const GLuint single = resolvedBackBuffer();
  // The window's framebuffer is bound while the frame goes into it: Mesa's software rasteriser
  // on X takes a new window size only for a bound framebuffer, and would otherwise put the
  // frame into one of the old size, shifted, the rest of the window left as it was.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  if (!drawIntoWindow(single, from, to, windowW, windowH))
    blitIntoWindow(single, from, to, windowH);
  // bindTargets skips the binding while the targets are not dirty, so the next draw relies on the
  // device's framebuffer being bound again here.
  restoreFramebuffer();
  if (streamRing_) streamRing_->endFrame();
  SDL_GL_SwapWindow(target);
  return Result::Ok;
}

// Returns false when the pass could not draw, and present then falls back to the blit. The states
// are put back in either case, so the fallback and later draws find the same conditions.
bool Device::drawIntoWindow(uint32_t texture, const Rect& from, const Rect& to, int32_t windowW,
                            int32_t windowH) {
  if (!presentPass_) presentPass_ = std::make_unique<PresentPass>();
  // The draw borrows output states (given back before the next draw, as after a copy) and the
  // states below, sent again from the device's own values once it is done.
  output_.viewport(0, 0, windowW, windowH);
  // Turns the target rectangle into a scissor box measured from the window's bottom. In a window
  // 600 high, {100, 50, 500, 350} gives left 100, bottom 600 - 350 = 250, width 400 and height 600
  // - 50 - 250 = 300. The min and max calls also take mirrored rectangles.
  const int32_t left = std::max(0, std::min(to.left, to.right));
  const int32_t bottom = std::max(0, windowH - std::max(to.top, to.bottom));
  output_.scissorBox(left, bottom, std::max(0, std::max(to.left, to.right) - left),
                     std::max(0, windowH - std::min(to.top, to.bottom) - bottom));
  output_.scissorTest(true);
  output_.colorMask(0, 0xF);
  output_.cullBackFaces(false, false);
  outputBorrowed_ = true;
  // Switches the device holds on are turned off for the draw and back on after it.
  const auto holds = [this](RenderState state, uint32_t off) {
    return renderStates_[static_cast<int>(state)] != off;
  };
  // Remembers which switches were on, so that just those are turned off and sent again. The fill
  // mode is compared with Solid instead of 0, as Solid is the value the draw needs.
  const bool depth = holds(RenderState::ZEnable, 0), stencil = holds(RenderState::StencilEnable, 0),
             blend = holds(RenderState::AlphaBlendEnable, 0),
             fill = holds(RenderState::FillMode, static_cast<uint32_t>(FillMode::Solid));
  if (depth) glDisable(GL_DEPTH_TEST);
  if (stencil) glDisable(GL_STENCIL_TEST);
  if (blend) glDisable(GL_BLEND);
  if (fill) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  const bool drawn = presentPass_->draw(texture, from, to, windowH);
  // The pass uses a program and vertex array of its own, so the remembered ones no longer match
  // OpenGL's. Zero makes the next draw bind what it needs.
  usedProgram_ = 0;
  boundVertexArray_ = 0;
  if (depth) applyRenderState(RenderState::ZEnable);
  if (stencil) applyRenderState(RenderState::StencilEnable);
  if (blend) applyRenderState(RenderState::AlphaBlendEnable);
  if (fill) applyRenderState(RenderState::FillMode);
  // Culling was changed without a test above, so it is also sent again without one.
  applyRenderState(RenderState::CullMode);
  return drawn;
}

// Copies the frame without a shader, through the copy framebuffer, into the window's framebuffer
// 0. The texture must have a single sample, which resolvedBackBuffer sees to.
void Device::blitIntoWindow(uint32_t texture, const Rect& from, const Rect& to, int32_t windowH) {
  GLuint readFbo = copyReadFbo_;
  glNamedFramebufferTexture(readFbo, GL_COLOR_ATTACHMENT0, texture, 0);
  selectCopyReadBuffer(true);
  {
    // The scissor test clips blits as well, so a box left by a draw or a clear would cut the
    // frame.
    scissorOffForCopy();
    // Row 0 of the frame is its top; the window's row 0 is its bottom.
    const bool scaled = (from.right - from.left) != (to.right - to.left) ||
                        (from.bottom - from.top) != (to.bottom - to.top);
    // The destination rows run downwards, which mirrors the copy: filling a window 600 high, row 0
    // of the frame goes to y = 600 and its last row to y = 0. Filtering is linear only when the
    // size changes; otherwise pixels are copied unchanged.
    glBlitNamedFramebuffer(readFbo, 0, from.left, from.top, from.right, from.bottom, to.left,
                           windowH - to.top, to.right, windowH - to.bottom, GL_COLOR_BUFFER_BIT,
                           scaled ? GL_LINEAR : GL_NEAREST);
  }
  // Detached so that the framebuffer does not keep the texture's storage alive after the texture
  // is deleted.
  glNamedFramebufferTexture(readFbo, GL_COLOR_ATTACHMENT0, 0, 0);
}

// A back buffer without multisampling is returned as it is, with no copy. Otherwise its pixels are
// resolved afresh on each call into a texture that is kept for later frames, so callers must not
// delete the result.
uint32_t Device::resolvedBackBuffer() {
  const SurfaceImage& image = backBuffer_->image();
  if (!image.samples) return image.texture;
  if (!resolveTexture_) {
    glCreateTextures(GL_TEXTURE_2D, 1, &resolveTexture_);
    glTextureStorage2D(resolveTexture_, 1, GL_RGBA8, static_cast<GLsizei>(backBuffer_->width()),
                       static_cast<GLsizei>(backBuffer_->height()));
  }
  resolveInto(image, resolveTexture_, backBuffer_->width(), backBuffer_->height());
  return resolveTexture_;
}

// Resolves the whole image at its own size, because OpenGL does not scale while it resolves
// multisampled pixels. Callers that need another size scale the result in a second step. Both copy
// framebuffers are left without a colour image.
void Device::resolveInto(const SurfaceImage& image, uint32_t texture, uint32_t width,
                         uint32_t height) {
  scissorOffForCopy();
  glNamedFramebufferTexture(copyReadFbo_, GL_COLOR_ATTACHMENT0, image.texture, 0);
  glNamedFramebufferTexture(copyDrawFbo_, GL_COLOR_ATTACHMENT0, texture, 0);
  selectCopyReadBuffer(true);
  selectCopyDrawBuffer(true);
  const GLint w = static_cast<GLint>(width), h = static_cast<GLint>(height);
  glBlitNamedFramebuffer(copyReadFbo_, copyDrawFbo_, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
  glNamedFramebufferTexture(copyReadFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
  glNamedFramebufferTexture(copyDrawFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
}

// Every index below backBufferCount is accepted and gives the same surface: with a count of 2,
// indices 0 and 1 both return the one back buffer. While the caller holds the reference, reset is
// refused.
Result Device::getBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType,
                             Surface** surface) {
  if (!surface) return refuse(Result::InvalidCall, "getBackBuffer: no place for the answer");
  *surface = nullptr;
  if (swapChain != 0 || index >= parameters_.backBufferCount || !backBuffer_)
    return refuse(Result::InvalidCall,
                  "getBackBuffer: there is one swap chain with one back buffer");
  backBuffer_->addRef();
  *surface = backBuffer_;
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// Resources

namespace {

// Takes over the new object's first reference: it passes to the caller on success and is released
// on failure. Callers have set *out to null before, so a failed creation leaves null there.
template <class T>
Result finishCreate(T* object, T** out, const char* what) {
  if (!object->valid()) {
    trace(std::string("cannot create ") + what);
    object->release();
    return Result::NotAvailable;
  }
  *out = object;
  return Result::Ok;
}

bool poolAllowsUsage(Pool pool, uint32_t usage) {
  // Targets live on the GPU only; the managed pool cannot be dynamic.
  if ((usage & (Usage::RenderTarget | Usage::DepthStencil)) && pool != Pool::Default) return false;
  if ((usage & Usage::Dynamic) && pool == Pool::Managed) return false;
  return true;
}

}  // namespace

// The two kinds of refusal differ: InvalidCall for a bad size or a usage the pool does not allow,
// NotAvailable for a format that cannot serve the usage. In both cases *texture is null.
Result Device::createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                             Format format, Pool pool, Texture** texture) {
  if (!texture) return refuse(Result::InvalidCall, "createTexture: no place for the answer");
  *texture = nullptr;
  const int max = direct3d_->limits().maxTextureSize;
  if (width == 0 || height == 0 || width > static_cast<uint32_t>(max) ||
      height > static_cast<uint32_t>(max) || !poolAllowsUsage(pool, usage))
    return refuse(Result::InvalidCall,
                  std::string("createTexture: ") + std::to_string(width) + "x" +
                      std::to_string(height) +
                      " is empty or above the size limit, or the usage does not fit the pool");
  // Depth-stencil textures are refused whatever their format, and compressed formats need the S3TC
  // support recorded in the limits.
  if ((usage & Usage::DepthStencil) || !isTextureFormat(format) ||
      ((usage & Usage::RenderTarget) && !formatInfo(format).renderTarget) ||
      (isCompressed(format) && !direct3d_->limits().s3tc))
    return refuse(Result::NotAvailable, std::string("createTexture: format ") +
                                            formatInfo(format).name +
                                            " is not available for this usage");
  return finishCreate(new Texture(this, width, height, levels, usage, format, pool), texture,
                      "texture");
}

Result Device::createVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                   uint32_t usage, Format format, Pool pool,
                                   VolumeTexture** texture) {
  if (!texture) return refuse(Result::InvalidCall, "createVolumeTexture: no place for the answer");
  *texture = nullptr;
  const uint32_t max = static_cast<uint32_t>(direct3d_->limits().max3dTextureSize);
  if (width == 0 || height == 0 || depth == 0 || width > max || height > max || depth > max ||
      (usage & (Usage::RenderTarget | Usage::DepthStencil)) || !poolAllowsUsage(pool, usage))
    return refuse(Result::InvalidCall,
                  "createVolumeTexture: empty or above the size limit, a target usage, or a usage "
                  "that does not fit the pool");
  // Compressed formats are refused for volumes even where S3TC is supported, unlike for flat and
  // cube textures.
  if (!isTextureFormat(format) || isCompressed(format))
    return refuse(Result::NotAvailable, std::string("createVolumeTexture: format ") +
                                            formatInfo(format).name +
                                            " is not available for volumes");
  return finishCreate(new VolumeTexture(this, width, height, depth, levels, usage, format, pool),
                      texture, "volume texture");
}

Result Device::createCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                                 Pool pool, CubeTexture** texture) {
  if (!texture) return refuse(Result::InvalidCall, "createCubeTexture: no place for the answer");
  *texture = nullptr;
  if (edge == 0 || edge > static_cast<uint32_t>(direct3d_->limits().maxCubeSize) ||
      !poolAllowsUsage(pool, usage))
    return refuse(Result::InvalidCall,
                  "createCubeTexture: edge empty or above the size limit, or the usage does not "
                  "fit the pool");
  if ((usage & Usage::DepthStencil) || !isTextureFormat(format) ||
      ((usage & Usage::RenderTarget) && !formatInfo(format).renderTarget) ||
      (isCompressed(format) && !direct3d_->limits().s3tc))
    return refuse(Result::NotAvailable, std::string("createCubeTexture: format ") +
                                            formatInfo(format).name +
                                            " is not available for this usage");
  return finishCreate(new CubeTexture(this, edge, levels, usage, format, pool), texture,
                      "cube texture");
}

// The two unnamed parameters have no effect. The surface goes into the default pool, so while it
// lives it blocks a reset.
Result Device::createRenderTarget(uint32_t width, uint32_t height, Format format, int multiSample,
                                  uint32_t, bool, Surface** surface) {
  if (!surface) return refuse(Result::InvalidCall, "createRenderTarget: no place for the answer");
  *surface = nullptr;
  const uint32_t max = static_cast<uint32_t>(direct3d_->limits().maxTextureSize);
  if (width == 0 || height == 0 || width > max || height > max)
    return refuse(Result::InvalidCall, "createRenderTarget: empty or above the size limit");
  if (!formatInfo(format).renderTarget || !direct3d_->supportsSampleCount(multiSample))
    return refuse(Result::NotAvailable,
                  std::string("createRenderTarget: ") + formatInfo(format).name + " with " +
                      std::to_string(multiSample) + " samples is not available");
  return finishCreate(new Surface(this, Surface::Kind::RenderTarget, format, width, height,
                                  Pool::Default, multiSample, false),
                      surface, "render target");
}

Result Device::createDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                         int multiSample, uint32_t, bool, Surface** surface) {
  if (!surface)
    return refuse(Result::InvalidCall, "createDepthStencilSurface: no place for the answer");
  *surface = nullptr;
  const uint32_t max = static_cast<uint32_t>(direct3d_->limits().maxTextureSize);
  if (width == 0 || height == 0 || width > max || height > max)
    return refuse(Result::InvalidCall, "createDepthStencilSurface: empty or above the size limit");
  if (!isDepthFormat(format) || !direct3d_->supportsSampleCount(multiSample))
    return refuse(Result::NotAvailable,
                  std::string("createDepthStencilSurface: ") + formatInfo(format).name + " with " +
                      std::to_string(multiSample) + " samples is not available");
  return finishCreate(new Surface(this, Surface::Kind::DepthStencil, format, width, height,
                                  Pool::Default, multiSample, false),
                      surface, "depth-stencil surface");
}

// The size limit is a fixed 16384 here, not the texture limit of the driver.
Result Device::createOffscreenPlainSurface(uint32_t width, uint32_t height, Format format,
                                           Pool pool, Surface** surface) {
  if (!surface)
    return refuse(Result::InvalidCall, "createOffscreenPlainSurface: no place for the answer");
  *surface = nullptr;
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || pool == Pool::Managed)
    return refuse(
        Result::InvalidCall,
        "createOffscreenPlainSurface: empty, above the size limit, or in the managed pool");
  // Copies such as readImage and updateSurface compute with whole bytes per pixel, and some divide
  // by them, so a format with none cannot be accepted.
  if (formatInfo(format).bytesPerPixel == 0 || isDepthFormat(format))
    return refuse(Result::NotAvailable, std::string("createOffscreenPlainSurface: format ") +
                                            formatInfo(format).name + " is not available");
  return finishCreate(
      new Surface(this, Surface::Kind::OffscreenPlain, format, width, height, pool, 0, false),
      surface, "off-screen surface");
}

Result Device::createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool,
                                  VertexBuffer** buffer) {
  if (!buffer) return refuse(Result::InvalidCall, "createVertexBuffer: no place for the answer");
  *buffer = nullptr;
  // A usage bit outside this set is refused instead of ignored.
  const uint32_t known = Usage::WriteOnly | Usage::Dynamic | Usage::Points;
  if (length == 0 || (usage & ~known) || !poolAllowsUsage(pool, usage))
    return refuse(
        Result::InvalidCall,
        "createVertexBuffer: empty, an unknown usage, or a usage that does not fit the pool");
  // A code of 0 means that the buffer has no fixed vertex format. The element list is built just
  // to see whether the code is valid and is then thrown away.
  if (fvf) {
    std::vector<VertexElement> elements;
    if (!fvfElements(fvf, elements))
      return refuse(Result::InvalidCall, "createVertexBuffer: the vertex format code is not valid");
  }
  return finishCreate(new VertexBuffer(this, length, usage, fvf, pool), buffer, "vertex buffer");
}

Result Device::createIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool,
                                 IndexBuffer** buffer) {
  if (!buffer) return refuse(Result::InvalidCall, "createIndexBuffer: no place for the answer");
  *buffer = nullptr;
  const uint32_t known = Usage::WriteOnly | Usage::Dynamic | Usage::Points;
  if (length == 0 || (usage & ~known) || !poolAllowsUsage(pool, usage) ||
      (format != Format::Index16 && format != Format::Index32))
    return refuse(Result::InvalidCall,
                  "createIndexBuffer: empty, an unknown usage or index format, or a usage that "
                  "does not fit the pool");
  return finishCreate(new IndexBuffer(this, length, usage, format, pool), buffer, "index buffer");
}

Result Device::createVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) {
  if (!out) return refuse(Result::InvalidCall, "createVertexDeclaration: no place for the answer");
  *out = nullptr;
  std::vector<VertexElement> list;
  if (!readDeclaration(elements, 64, list))
    return refuse(Result::InvalidCall, "createVertexDeclaration: the element list is not valid");
  *out = new VertexDeclaration(this, std::move(list), true);
  return Result::Ok;
}

// Builds the shader from program text and, if that fails, gives it one more try with freshly
// compiled text. A failed creation leaves *out null.
Result Device::createShader(shadercc::Stage stage, const void* code, size_t size, Shader** out) {
  if (!out) return refuse(Result::InvalidCall, "create shader: no place for the answer");
  *out = nullptr;
  if (!code || size == 0) return refuse(Result::InvalidCall, "create shader: no code");
  const char* text = static_cast<const char*>(code);
  // The text ends at the first zero byte or at size, whichever comes first, so it need not be
  // terminated, and a terminator counted in size does no harm.
  const std::string source(text, strnlen(text, size));
  const Result result = buildShader(stage, source, out);
  // A program read back from the compiler's disk cache, not compiled in this run, may be stale
  // or damaged in a way its checks do not see: its source is compiled again and built instead.
  std::string fresh;
  // Reached only when the build failed. If compileKeptProgramAgain returns false, there is no new
  // text to try and the first failure is returned.
  if (failed(result) && shadercc::compileKeptProgramAgain(source, fresh)) {
    trace("a kept shader program does not build here: compiled again from its source");
    return buildShader(stage, fresh, out);
  }
  return result;
}

// Checks the text from cheap to dear: parse, stage, constant ranges, and last the OpenGL compile.
// *out is written only on success, so the second try in createShader starts with it still null.
Result Device::buildShader(shadercc::Stage stage, const std::string& source, Shader** out) {
  shadercc::ProgramText program;
  std::string error;
  if (!shadercc::parseProgramText(source, program, error)) {
    trace("shader code rejected: " + error);
    return Result::InvalidCall;
  }
  if (program.stage != stage) {
    trace("shader code is for the other stage");
    return Result::InvalidCall;
  }
  for (const auto& range : program.constants) {
    const int limit = stage == shadercc::Stage::Vertex ? kVertexConstants : kPixelConstants;
    // A range may end exactly at the limit: with a limit of 32, two registers from 30 on fit (30 +
    // 2 = 32), while three are refused (33).
    if (range.firstRegister < 0 || range.registerCount < 0 ||
        range.firstRegister + range.registerCount > limit) {
      trace("shader constant '" + range.name + "' lies outside the register file");
      return Result::InvalidCall;
    }
  }
  std::string log;
  const GLuint shader = compileShader(stage, program.glsl, log);
  if (!shader) {
    trace("shader does not compile: " + log);
    return Result::InvalidCall;
  }
  // program is moved into the object only here, after compileShader has read its GLSL text.
  if (stage == shadercc::Stage::Vertex)
    *out = new VertexShader(this, std::move(program), shader);
  else
    *out = new PixelShader(this, std::move(program), shader);
  return Result::Ok;
}

// The cast is valid because buildShader makes a VertexShader for this stage and refuses text of
// the other one. On failure created is still null, and the caller gets that null.
Result Device::createVertexShader(const void* code, size_t size, VertexShader** shader) {
  Shader* created = nullptr;
  const Result result = createShader(shadercc::Stage::Vertex, code, size, &created);
  if (shader) *shader = static_cast<VertexShader*>(created);
  return result;
}

Result Device::createPixelShader(const void* code, size_t size, PixelShader** shader) {
  Shader* created = nullptr;
  const Result result = createShader(shadercc::Stage::Pixel, code, size, &created);
  if (shader) *shader = static_cast<PixelShader*>(created);
  return result;
}

// A null query asks only whether the type is supported, as in Direct3D 9, and the answer is Ok for
// every type.
Result Device::createQuery(QueryType type, Query** query) {
  if (!query) return Result::Ok;  // supported
  *query = new Query(this, type);
  return Result::Ok;
}

// OpenGL can give a deleted texture's name to a new texture. A cached framebuffer still keyed by
// that name would then match the new texture while holding the old image, so those framebuffers
// are dropped here. The name must not be 0, which in a key stands for an empty slot.
void Device::textureDestroyed(uint32_t texture) {
  for (size_t i = 0; i < framebuffers_.size();) {
    const FramebufferKey& key = framebuffers_[i].key;
    bool uses = key.depth == texture;
    for (GLuint color : key.color) uses = uses || color == texture;
    if (uses) {
      // Deleting the bound framebuffer makes OpenGL fall back to framebuffer 0, so the record
      // follows and the targets are marked for binding again.
      if (framebuffers_[i].fbo == boundFramebuffer_) {
        boundFramebuffer_ = 0;
        targetsDirty_ = true;
      }
      glDeleteFramebuffers(1, &framebuffers_[i].fbo);
      // The index is not advanced after an erase, because the next entry has moved into this
      // place.
      framebuffers_.erase(framebuffers_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Render targets

Result Device::setRenderTarget(uint32_t index, Surface* surface) {
  if (index >= static_cast<uint32_t>(kMaxRenderTargets))
    return refuse(Result::InvalidCall, "setRenderTarget: index out of range");
  // Target 0 therefore keeps a surface, which bindTargets needs for a draw or clear and which
  // gives the viewport its size below.
  if (index == 0 && !surface)
    return refuse(Result::InvalidCall, "setRenderTarget: target 0 cannot be unset");
  if (surface && !(surface->usage_ & Usage::RenderTarget))
    return refuse(Result::InvalidCall,
                  "setRenderTarget: the surface was not made as a render target");
  if (surface != renderTargets_[index]) {
    // The new surface is held before the old one is dropped, so that objects freed by the release
    // cannot take the new one with them.
    holdSurface(surface);
    dropSurface(renderTargets_[index]);
    renderTargets_[index] = surface;
    targetsDirty_ = true;
  }
  // Outside the comparison above on purpose of order: setting the surface that is already target 0
  // changes no binding but still resets the viewport and scissor.
  if (index == 0) {
    // A new first target resets the viewport and scissor to its whole area.
    viewport_ = {0, 0, surface->width(), surface->height(), 0.0f, 1.0f};
    scissor_ = fullRect(surface);
    applyViewport();
    applyScissor();
  }
  return Result::Ok;
}

// The caller receives a reference and has to release it. An unset slot gives NotAvailable with
// *surface set to null.
Result Device::getRenderTarget(uint32_t index, Surface** surface) {
  if (!surface || index >= static_cast<uint32_t>(kMaxRenderTargets))
    return refuse(Result::InvalidCall,
                  "getRenderTarget: no place for the answer, or index out of range");
  *surface = renderTargets_[index];
  if (!*surface)
    return refuse(Result::NotAvailable,
                  std::string("getRenderTarget: no target set at index ") + std::to_string(index));
  (*surface)->addRef();
  return Result::Ok;
}

// Null is allowed and means no depth buffer; a clear that asks for depth or stencil is then
// refused. As with render targets, the new surface is held before the old one is dropped.
Result Device::setDepthStencilSurface(Surface* surface) {
  if (surface && !isDepthFormat(surface->format()))
    return refuse(Result::InvalidCall, "setDepthStencilSurface: the surface has no depth format");
  if (surface != depthStencil_) {
    holdSurface(surface);
    dropSurface(depthStencil_);
    depthStencil_ = surface;
    targetsDirty_ = true;
    applyDepthBias();  // its scale depends on the depth format
  }
  return Result::Ok;
}

Result Device::getDepthStencilSurface(Surface** surface) {
  if (!surface)
    return refuse(Result::InvalidCall, "getDepthStencilSurface: no place for the answer");
  *surface = depthStencil_;
  if (!depthStencil_) return refuse(Result::NotAvailable, "getDepthStencilSurface: none set");
  depthStencil_->addRef();
  return Result::Ok;
}

// The key names the images themselves and not the Surface objects, so two surfaces for the same
// image find the same framebuffer. Slots without a target keep the key's initial values.
FramebufferKey Device::targetsKey() const {
  FramebufferKey key;
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    if (!renderTargets_[i]) continue;
    const SurfaceImage& image = renderTargets_[i]->image();
    key.color[i] = image.texture;
    key.colorLevel[i] = image.level;
    key.colorLayer[i] = image.layer;
  }
  key.depth = depthStencil_ ? depthStencil_->image().texture : 0;
  key.depthStencil = depthStencil_ && formatInfo(depthStencil_->format()).stencil;
  return key;
}

// Combinations OpenGL finds incomplete are cached with their status as well, so they are not built
// again each time. The returned reference points into framebuffers_ and holds only until that list
// next changes.
const Device::Framebuffer& Device::framebufferFor(const FramebufferKey& key) {
  for (const Framebuffer& fb : framebuffers_)
    if (fb.key == key) return fb;
  GLuint fbo = 0;
  glCreateFramebuffers(1, &fbo);
  GLenum buffers[kMaxRenderTargets];
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    // Shader output i goes to attachment i; a slot without a target gets GL_NONE, so its output is
    // discarded and gaps between targets are possible.
    buffers[i] = key.color[i] ? attachment : GL_NONE;
    if (!key.color[i]) continue;
    // A layer of 0 or more picks one layer of the texture; a negative layer marks an image that
    // has none.
    if (key.colorLayer[i] >= 0)
      glNamedFramebufferTextureLayer(fbo, attachment, key.color[i], key.colorLevel[i],
                                     key.colorLayer[i]);
    else
      glNamedFramebufferTexture(fbo, attachment, key.color[i], key.colorLevel[i]);
  }
  glNamedFramebufferDrawBuffers(fbo, kMaxRenderTargets, buffers);
  if (key.depth)
    glNamedFramebufferTexture(
        fbo, key.depthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, key.depth, 0);
  GLenum status = GL_FRAMEBUFFER_COMPLETE;
  {
    // The pause covers just the status check. An incomplete combination is an expected answer
    // here, and bindTargets reports it.
    DebugOutputPause pause;
    status = glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER);
  }
  // The cache holds at most 64 entries and drops the one added first, not the one used least. If
  // that one was bound, the record goes to 0; the targets are still dirty at this point, so a
  // later bind is not skipped.
  if (framebuffers_.size() >= 64) {
    glDeleteFramebuffers(1, &framebuffers_.front().fbo);
    if (framebuffers_.front().fbo == boundFramebuffer_) boundFramebuffer_ = 0;
    framebuffers_.erase(framebuffers_.begin());
  }
  framebuffers_.push_back({key, fbo, status});
  return framebuffers_.back();
}

// To be called before drawing or clearing. targetsDirty_ is cleared only after a successful bind,
// so an unusable combination is tested and traced again at each attempt until the targets change.
bool Device::bindTargets() {
  if (!targetsDirty_) return true;
  if (!renderTargets_[0]) {
    trace("no render target 0 to draw into");
    return false;
  }
  const Framebuffer& framebuffer = framebufferFor(targetsKey());
  if (framebuffer.status != GL_FRAMEBUFFER_COMPLETE) {
    // OpenGL would refuse the draw with an error; answer as Direct3D does instead.
    trace(
        "the render targets and depth-stencil surface set cannot be drawn into together "
        "(sample counts differ or an image cannot be a target; framebuffer status " +
        std::to_string(framebuffer.status) + ")");
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.fbo);
  boundFramebuffer_ = framebuffer.fbo;
  targetsDirty_ = false;
  return true;
}

// Depth copies have no colour image attached, so the read buffer is set to none for them. The
// choice is stored in the framebuffer object and lasts between copies, which is why an unchanged
// one can be skipped when caching is on.
void Device::selectCopyReadBuffer(bool colour) {
  const int8_t wanted = colour ? 1 : 0;
  if (stateCache_ && copyReadColour_ == wanted) return;
  copyReadColour_ = wanted;
  glNamedFramebufferReadBuffer(copyReadFbo_, colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
}

// The same for the draw side of a copy, remembered separately because blitIntoWindow and readImage
// change only the read side.
void Device::selectCopyDrawBuffer(bool colour) {
  const int8_t wanted = colour ? 1 : 0;
  if (stateCache_ && copyDrawColour_ == wanted) return;
  copyDrawColour_ = wanted;
  glNamedFramebufferDrawBuffer(copyDrawFbo_, colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
}

// Sets both the read and the draw binding to the framebuffer bindTargets bound last, or to 0 if
// that one has been deleted.
void Device::restoreFramebuffer() { glBindFramebuffer(GL_FRAMEBUFFER, boundFramebuffer_); }

// Clears the part of each rectangle that lies inside the viewport and, if the scissor test is on,
// inside the scissor. glClear obeys the write masks and the scissor box, so the clear sets its own
// through output_. On a lost device it answers Ok and does nothing.
Result Device::clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t argb, float z,
                     uint32_t stencil) {
  if (lost_ != LostState::Operational) return Result::Ok;
  if ((rectCount && !rects) ||
      !(flags & (ClearFlags::Target | ClearFlags::ZBuffer | ClearFlags::Stencil)))
    return refuse(Result::InvalidCall, "clear: rectangles missing, or nothing to clear");
  if ((flags & (ClearFlags::ZBuffer | ClearFlags::Stencil)) && !depthStencil_)
    return refuse(Result::InvalidCall, "clear: depth or stencil without a depth-stencil surface");
  if (!bindTargets()) return Result::InvalidCall;
  Rect area{static_cast<int32_t>(viewport_.x), static_cast<int32_t>(viewport_.y),
            static_cast<int32_t>(viewport_.x + viewport_.width),
            static_cast<int32_t>(viewport_.y + viewport_.height)};
  if (renderStates_[static_cast<int>(RenderState::ScissorTestEnable)]) {
    area.left = std::max(area.left, scissor_.left);
    area.top = std::max(area.top, scissor_.top);
    area.right = std::min(area.right, scissor_.right);
    area.bottom = std::min(area.bottom, scissor_.bottom);
  }
  GLbitfield bits = 0;
  if (flags & ClearFlags::Target) {
    bits |= GL_COLOR_BUFFER_BIT;
    float color[4];
    unpackColor(argb, color);
    output_.clearColor(color);
    // The clear reaches all bound targets, so each one needs its four channels writable; a mask
    // left by a draw would keep some channels unchanged.
    for (uint32_t i = 0; i < kMaxRenderTargets; ++i) output_.colorMask(i, 15u);
  }
  if (flags & ClearFlags::ZBuffer) {
    bits |= GL_DEPTH_BUFFER_BIT;
    // The depth is clamped to 0..1. Depth writing must be on, or the clear would leave the depth
    // buffer as it was.
    output_.clearDepth(std::min(1.0f, std::max(0.0f, z)));
    output_.depthMask(true);
  }
  // A stencil clear on a format without stencil is dropped silently instead of refused. Only the
  // low 8 bits of the value count: 0x123 clears to 0x23.
  if ((flags & ClearFlags::Stencil) && formatInfo(depthStencil_->format()).stencil) {
    bits |= GL_STENCIL_BUFFER_BIT;
    output_.clearStencil(static_cast<int32_t>(stencil & 0xFF));
    output_.stencilMask(0xFF);
  }
  // The masks and the scissor box the clear takes stay until a draw needs the device's own.
  outputBorrowed_ = true;
  output_.scissorTest(true);
  // Without rectangles one pass clears the whole area.
  const uint32_t count = rectCount ? rectCount : 1;
  for (uint32_t i = 0; i < count; ++i) {
    // With viewport {0, 0, 640, 480}, scissor {100, 100, 300, 300} and rectangle {50, 50, 200,
    // 200}, the part cleared is {100, 100, 200, 200}.
    Rect r = area;
    if (rectCount) {
      r.left = std::max(r.left, rects[i].left);
      r.top = std::max(r.top, rects[i].top);
      r.right = std::min(r.right, rects[i].right);
      r.bottom = std::min(r.bottom, rects[i].bottom);
    }
    // Nothing is left to clear here, and a negative width or height would be an error for the
    // scissor box.
    if (r.right <= r.left || r.bottom <= r.top) continue;
    output_.scissorBox(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glClear(bits);
  }
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// Copies and read-back

bool Device::readImage(const SurfaceImage& image, Format format, const Rect& area, void* out,
                       uint32_t pitch) {
  // Reads area into out with rows pitch bytes apart. Depth formats, formats without a matching
  // OpenGL transfer format and surfaces without a texture are refused.
  const FormatInfo& info = formatInfo(format);
  const GlFormat& gl = glFormat(format);
  if (!gl.uploadFormat || info.depth || !image.texture) return false;
  const GLsizei w = area.right - area.left, h = area.bottom - area.top;
  GLuint source = image.texture;
  GLuint temp = 0;
  int level = image.level, layer = image.layer;
  if (image.samples) {
    // Multisampled pixels are resolved before they can be read.
    GLint width = 0, height = 0;
    glGetTextureLevelParameteriv(image.texture, 0, GL_TEXTURE_WIDTH, &width);
    glGetTextureLevelParameteriv(image.texture, 0, GL_TEXTURE_HEIGHT, &height);
    // The temporary texture takes the internal format of the source, so the resolve changes no
    // pixel format. level and layer are then set to describe the temporary texture instead of the
    // original image.
    GLint internal = GL_RGBA8;
    glGetTextureLevelParameteriv(image.texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    glCreateTextures(GL_TEXTURE_2D, 1, &temp);
    glTextureStorage2D(temp, 1, static_cast<GLenum>(internal), width, height);
    resolveInto(image, temp, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    source = temp;
    level = 0;
    layer = -1;
  }
  // Attached after the resolve, because resolveInto uses the same framebuffer and leaves it empty.
  if (layer >= 0)
    glNamedFramebufferTextureLayer(copyReadFbo_, GL_COLOR_ATTACHMENT0, source, level, layer);
  else
    glNamedFramebufferTexture(copyReadFbo_, GL_COLOR_ATTACHMENT0, source, level);
  selectCopyReadBuffer(true);
  // glReadPixels reads from the bound read framebuffer, so this one has to be bound;
  // restoreFramebuffer puts the device's back below.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, copyReadFbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // OpenGL wants the row length in pixels: a pitch of 1024 bytes at 4 bytes per pixel gives 256.
  // The pitch must be a whole multiple of the pixel size, as the division drops a remainder.
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / info.bytesPerPixel));
  glReadPixels(area.left, area.top, w, h, gl.uploadFormat, gl.uploadType, out);
  // Back to 0, which means tightly packed rows, so the setting does not leak into other reads.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glNamedFramebufferTexture(copyReadFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
  restoreFramebuffer();
  if (temp) glDeleteTextures(1, &temp);
  return glGetError() == GL_NO_ERROR;
}

// The counterpart of readImage, uploading straight into the texture without a framebuffer.
// Multisampled images are refused, as OpenGL has no upload for them, and the test for
// bytesPerPixel guards the division below.
bool Device::writeImage(const SurfaceImage& image, Format format, const Rect& area,
                        const void* data, uint32_t pitch) {
  const FormatInfo& info = formatInfo(format);
  const GlFormat& gl = glFormat(format);
  if (!gl.uploadFormat || image.samples || !image.texture || info.bytesPerPixel == 0) return false;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / info.bytesPerPixel));
  const GLsizei w = area.right - area.left, h = area.bottom - area.top;
  // One layer is written as a block of depth 1 at that layer; OpenGL addresses the faces of a cube
  // texture in the same way.
  if (image.layer >= 0)
    glTextureSubImage3D(image.texture, image.level, area.left, area.top, image.layer, w, h, 1,
                        gl.uploadFormat, gl.uploadType, data);
  else
    glTextureSubImage2D(image.texture, image.level, area.left, area.top, w, h, gl.uploadFormat,
                        gl.uploadType, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return glGetError() == GL_NO_ERROR;
}

Result Device::getRenderTargetData(Surface* renderTarget, Surface* destination) {
  // No conversion or scaling takes place, so size and format must match exactly. These checks come
  // before the one for a lost device, so a wrong call is refused in either state.
  if (!renderTarget || !destination || !isSurfaceKind(destination, Surface::Kind::OffscreenPlain) ||
      renderTarget->kind() == Surface::Kind::OffscreenPlain ||
      renderTarget->kind() == Surface::Kind::DepthStencil ||
      renderTarget->width() != destination->width() ||
      renderTarget->height() != destination->height() ||
      renderTarget->format() != destination->format())
    return refuse(Result::InvalidCall,
                  "getRenderTargetData: needs a render target and a system-memory surface of its "
                  "size and format");
  if (lost_ != LostState::Operational) return Result::DeviceLost;
  const uint32_t pitch = rowPitch(destination->format(), destination->width());
  if (!readImage(renderTarget->image(), destination->format(), fullRect(renderTarget),
                 destination->memory_.data(), pitch))
    return refuse(Result::InvalidCall, "getRenderTargetData: the pixels cannot be read back");
  return Result::Ok;
}

// Attaches both surfaces to the copy framebuffers and blits between them; this also resolves
// multisampled colour. A lost device answers Ok without copying, but only after the arguments have
// passed the checks.
Result Device::stretchRect(Surface* source, const Rect* sourceRect, Surface* dest,
                           const Rect* destRect, TextureFilter filter) {
  if (!source || !dest || source == dest)
    return refuse(Result::InvalidCall, "stretchRect: source and destination must be two surfaces");
  if (source->kind() == Surface::Kind::OffscreenPlain ||
      dest->kind() == Surface::Kind::OffscreenPlain)
    return refuse(Result::InvalidCall, "stretchRect: off-screen plain surfaces cannot take part");
  const Rect from = sourceRect ? *sourceRect : fullRect(source);
  const Rect to = destRect ? *destRect : fullRect(dest);
  if (!rectInside(from, source) || !rectInside(to, dest))
    return refuse(Result::InvalidCall, "stretchRect: rectangle outside its surface");
  const bool depth = isDepthFormat(source->format());
  if (depth != isDepthFormat(dest->format()))
    return refuse(Result::InvalidCall, "stretchRect: cannot copy between depth and colour");
  if (depth && (sourceRect || destRect || source->width() != dest->width() ||
                source->height() != dest->height()))
    return refuse(Result::InvalidCall,
                  "stretchRect: depth copies are whole-surface only, between surfaces of one size");
  if (!depth && !(dest->usage_ & Usage::RenderTarget) &&
      dest->kind() != Surface::Kind::TextureLevel)
    return refuse(Result::InvalidCall,
                  "stretchRect: the destination is not a render target or texture");
  if (lost_ != LostState::Operational) return Result::Ok;

  SurfaceImage src = source->image();
  GLuint temp = 0;
  const bool scaled = (from.right - from.left) != (to.right - to.left) ||
                      (from.bottom - from.top) != (to.bottom - to.top);
  // OpenGL cannot resolve and scale in one blit. A multisampled 800x600 source going to 400x300 is
  // first resolved into an 800x600 temporary texture, which the blit below then shrinks. Without
  // scaling, the one blit resolves directly.
  if (src.samples && scaled && !depth) {
    GLint internal = GL_RGBA8;
    glGetTextureLevelParameteriv(src.texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    glCreateTextures(GL_TEXTURE_2D, 1, &temp);
    glTextureStorage2D(temp, 1, static_cast<GLenum>(internal),
                       static_cast<GLsizei>(source->width()),
                       static_cast<GLsizei>(source->height()));
    resolveInto(src, temp, source->width(), source->height());
    src = SurfaceImage{temp, 0, -1, 0};
  }
  // The source's format picks the attachment point for both sides. OpenGL refuses depth blits
  // between different depth formats, and the error check at the end turns that into InvalidCall.
  const GLenum attachment =
      depth ? (formatInfo(source->format()).stencil ? GL_DEPTH_STENCIL_ATTACHMENT
                                                    : GL_DEPTH_ATTACHMENT)
            : GL_COLOR_ATTACHMENT0;
  auto attach = [&](GLuint fbo, const SurfaceImage& image) {
    if (image.layer >= 0)
      glNamedFramebufferTextureLayer(fbo, attachment, image.texture, image.level, image.layer);
    else
      glNamedFramebufferTexture(fbo, attachment, image.texture, image.level);
  };
  attach(copyReadFbo_, src);
  attach(copyDrawFbo_, dest->image());
  if (!depth) {
    selectCopyReadBuffer(true);
    selectCopyDrawBuffer(true);
  } else {
    selectCopyReadBuffer(false);
    selectCopyDrawBuffer(false);
  }
  {
    scissorOffForCopy();
    const GLbitfield bits =
        depth ? (GL_DEPTH_BUFFER_BIT |
                 (formatInfo(source->format()).stencil ? GL_STENCIL_BUFFER_BIT : 0))
              : GL_COLOR_BUFFER_BIT;
    // Linear filtering is used only for scaled colour copies; OpenGL allows nothing but nearest
    // for depth and stencil.
    glBlitNamedFramebuffer(
        copyReadFbo_, copyDrawFbo_, from.left, from.top, from.right, from.bottom, to.left, to.top,
        to.right, to.bottom, bits,
        !depth && filter == TextureFilter::Linear && scaled ? GL_LINEAR : GL_NEAREST);
  }
  // Detached from the same point they were attached to. A depth image left behind would sit beside
  // the colour image of the next copy, and differing sample counts would make that framebuffer
  // incomplete.
  glNamedFramebufferTexture(copyReadFbo_, attachment, 0, 0);
  glNamedFramebufferTexture(copyDrawFbo_, attachment, 0, 0);
  if (temp) glDeleteTextures(1, &temp);
  if (glGetError() != GL_NO_ERROR)
    return refuse(Result::InvalidCall, "stretchRect: OpenGL refused the copy");
  return Result::Ok;
}

// Copies pixels from system memory without scaling or conversion. A texture level is written
// through its own lock, other destinations directly by writeImage.
Result Device::updateSurface(Surface* source, const Rect* sourceRect, Surface* dest, int destX,
                             int destY) {
  if (!source || !dest || !isSurfaceKind(source, Surface::Kind::OffscreenPlain) ||
      dest->kind() == Surface::Kind::OffscreenPlain || source->format() != dest->format())
    return refuse(
        Result::InvalidCall,
        "updateSurface: needs a system-memory source and a texture or target of its format");
  const Rect from = sourceRect ? *sourceRect : fullRect(source);
  if (!rectInside(from, source))
    return refuse(Result::InvalidCall, "updateSurface: source rectangle outside the source");
  // The destination takes its size from the source rectangle: {8, 8, 24, 40} copied to (100, 50)
  // covers {100, 50, 116, 82}.
  const Rect to{destX, destY, destX + (from.right - from.left), destY + (from.bottom - from.top)};
  if (!rectInside(to, dest))
    return refuse(Result::InvalidCall,
                  "updateSurface: destination rectangle outside the destination");
  const uint32_t bpp = formatInfo(source->format()).bytesPerPixel;
  const uint32_t pitch = rowPitch(source->format(), source->width());
  // Address of the first source pixel: with a pitch of 256 and 4 bytes per pixel, left 8 and top 8
  // give 8 * 256 + 8 * 4 = 2080 bytes. The product is computed in size_t so that it cannot
  // overflow 32 bits.
  const uint8_t* data = source->memory_.data() + static_cast<size_t>(from.top) * pitch +
                        static_cast<size_t>(from.left) * bpp;
  if (dest->kind() == Surface::Kind::TextureLevel) {
    // Keep the texture's own copy in step so later locks see the new pixels.
    LockedRect locked{};
    if (failed(dest->lockRect(&locked, &to, 0))) return Result::InvalidCall;
    // Copied row by row, because the locked memory and the source may have different pitches.
    for (int32_t y = 0; y < to.bottom - to.top; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.bits) +
                      static_cast<size_t>(y) * static_cast<size_t>(locked.pitch),
                  data + static_cast<size_t>(y) * pitch,
                  static_cast<size_t>(to.right - to.left) * bpp);
    return dest->unlockRect();
  }
  if (!writeImage(dest->image(), dest->format(), to, data, pitch))
    return refuse(Result::InvalidCall, "updateSurface: the pixels cannot be written");
  return Result::Ok;
}

}  // namespace gfx
