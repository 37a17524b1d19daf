/*
 * Answers a program's questions about the display adapter and creates its rendering devices, on
 * top of SDL and OpenGL. createDirect3D starts SDL video, makes a small probe context, reads the
 * OpenGL limits and names from it, and hands all of this to a new Direct3D object. The format,
 * multisample and capability checks then answer from those stored limits, without needing a
 * current context. createDevice validates and completes the present parameters, then reuses the
 * probe context if it is still held and otherwise makes a fresh one. Both creation functions share
 * one failure text, which each clears on entry.
 */
#include "platform/gfx/direct3d.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/gfx/device.h"
#include "platform/gfx/format.h"
#include "platform/gfx/gl_context.h"
#include "platform/gfx/trace.h"

namespace gfx {
namespace {

bool isDisplayFormat(Format format) {
  return format == Format::X8R8G8B8 || format == Format::A8R8G8B8 || format == Format::R5G6B5;
}

// Accepts the display formats plus the two 16-bit ones with 5-bit channels. Format::Unknown fails
// here, so createDevice has to replace it before asking.
bool isBackBufferFormat(Format format) {
  return isDisplayFormat(format) || format == Format::X1R5G5B5 || format == Format::A1R5G5B5;
}

// Sample counts OpenGL offers exactly for a multisampled texture of `format`.
uint32_t sampleCountsOf(GLenum format) {
  // Starts at zero because a failed OpenGL query leaves its output untouched; the format then
  // counts as having no multisampling.
  GLint count = 0;
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
  if (count <= 0) return 0;
  std::vector<GLint> samples(static_cast<size_t>(count));
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_SAMPLES, count, samples.data());
  uint32_t mask = 0;
  // Count n becomes bit n: counts 8, 4 and 2 give 0x100 + 0x10 + 0x4 = 0x114. The upper bound
  // keeps the shift inside 32 bits and matches the range supportsSampleCount tests.
  for (GLint n : samples)
    if (n >= 2 && n <= 16) mask |= 1u << n;
  return mask;
}

std::vector<DisplayMode> readDisplayModes() {
  std::vector<DisplayMode> modes;
  // SDL reports an error as a negative count. The loop then does not run, and the fallback list
  // below takes over.
  const int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
    modes.push_back({static_cast<uint32_t>(mode.w), static_cast<uint32_t>(mode.h),
                     static_cast<uint32_t>(mode.refresh_rate), Format::X8R8G8B8});
  }
  if (modes.empty()) {
    // Off-screen video drivers list no modes; offer the usual ones.
    const uint32_t sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
    for (const auto& size : sizes) modes.push_back({size[0], size[1], 60, Format::X8R8G8B8});
  }
  // Orders by width, then height, then refresh rate, so 1024x768 at 60 comes before 1024x768 at
  // 75, and both before 1280x720. getAdapterDisplayMode relies on the last entry being the widest,
  // and enumAdapterModes hands out positions in this order.
  std::sort(modes.begin(), modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
    return a.width != b.width     ? a.width < b.width
           : a.height != b.height ? a.height < b.height
                                  : a.refreshRate < b.refreshRate;
  });
  return modes;
}

// Needs a current context. glGetString returns null on failure, and building a std::string from
// null is undefined, so null becomes empty text.
std::string glText(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text ? text : "";
}

// One string for the whole process, built on first use and shared by every Direct3D object.
std::string& failureCause() {
  static std::string cause;
  return cause;
}

}  // namespace

// Returns a reference to the shared string, so the next createDirect3D or createDevice call
// changes what the caller sees. Copy the text to keep it.
const std::string& lastFailureCause() { return failureCause(); }

Direct3D* createDirect3D(unsigned sdkVersion) {
  failureCause().clear();
  // A wrong version is only traced. The failure text stays empty, because nothing about the user's
  // system caused the refusal.
  if (sdkVersion != Direct3D::kSdkVersion) {
    trace("unexpected SDK version " + std::to_string(sdkVersion));
    return nullptr;
  }
  // SDL counts subsystem starts. From here on, each successful start must be matched by one
  // SDL_QuitSubSystem, either on the failure path below or in the destructor.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // Copied at once, since SDL keeps its error text in a buffer that later SDL calls may
    // overwrite.
    const std::string error = SDL_GetError();
    trace("video initialisation failed: " + error);
    failureCause() = "The display cannot be opened: " + error;
    return nullptr;
  }
  AdapterLimits limits;
  // The probe must not take the current context away from a device that already exists.
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
  SDL_Window* window = nullptr;
  SDL_GLContext context = createGlContext(nullptr, 16, 16, window, &failureCause());
  // Undoes the steps so far: the earlier context becomes current again and the video start is
  // given back.
  if (!context) {
    if (previousContext) SDL_GL_MakeCurrent(previousWindow, previousContext);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  glGetIntegerv(GL_MAX_SAMPLES, &limits.maxSamples);
  // A frame needs colour and depth with the same sample count, so only counts in both masks
  // remain. Colour 0x114 (2, 4, 8) and depth 0x14 (2, 4) leave 0x14.
  limits.sampleCounts = sampleCountsOf(GL_RGBA8) & sampleCountsOf(GL_DEPTH24_STENCIL8);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTextureSize);
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limits.max3dTextureSize);
  glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &limits.maxCubeSize);
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &limits.maxDrawBuffers);
  glGetIntegerv(GL_MAX_CLIP_DISTANCES, &limits.maxClipDistances);
  limits.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  // The names must be read while the probe context is current; the strings hold copies that
  // outlive it.
  AdapterIdentifier identifier{glText(GL_RENDERER), glText(GL_VENDOR), glText(GL_VERSION)};
  // Anisotropic filtering is core from OpenGL 4.6 and an extension before that. Without it the
  // query would be an error, so the limit keeps its default of 1.
  if (epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
      epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
    GLfloat most = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    limits.maxAnisotropy = std::max(1, static_cast<int>(most));
  }
  // The context is kept for the first device, which would make the same one.
  SDL_GL_MakeCurrent(window, nullptr);
  // Done after the probe context is released, so that an existing device finds its own context
  // current again.
  if (previousContext) SDL_GL_MakeCurrent(previousWindow, previousContext);
  return new Direct3D(limits, std::move(identifier), window, context);
}

// Reads the display modes while initialising members, so SDL video must already be running. The
// object takes over the probe window and context.
Direct3D::Direct3D(const AdapterLimits& limits, AdapterIdentifier identifier,
                   SDL_Window* probeWindow, void* probeContext)
    : modes_(readDisplayModes()),
      limits_(limits),
      identifier_(std::move(identifier)),
      probeWindow_(probeWindow),
      probeContext_(probeContext) {
  // Records that the object owns one start of SDL video, which the destructor gives back.
  videoInitialised_ = true;
}

// The probe context and window go first, because they belong to the video subsystem that is shut
// down next.
Direct3D::~Direct3D() {
  dropProbeContext();
  if (videoInitialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Clears both pointers after freeing them, so a second call does nothing. The destructor can
// therefore run it after takeProbeContext has already done so.
void Direct3D::dropProbeContext() {
  if (probeContext_) SDL_GL_DeleteContext(probeContext_);
  if (probeWindow_) SDL_DestroyWindow(probeWindow_);
  probeContext_ = nullptr;
  probeWindow_ = nullptr;
}

// On success the caller owns the returned context, which is current on the target, and also owns
// `created` if that is set. On null, `created` is null too and the caller must make a context
// itself.
void* Direct3D::takeProbeContext(SDL_Window* target, int width, int height, SDL_Window*& created) {
  created = nullptr;
  if (!probeContext_) return nullptr;
  SDL_GLContext context = probeContext_;
  if (!target) {
    // Made as createGlContext makes its own window, with the attributes the probe set.
    created = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    target = created;
  }
  // A window of another pixel format cannot take the context: a context of its own is made.
  if (!target || SDL_GL_MakeCurrent(target, context) != 0) {
    // The new window must not reach the caller along with a null context, since createGlContext
    // makes its own window when it has no target. The probe is dropped as well, so later calls
    // return null straight away.
    if (created) SDL_DestroyWindow(created);
    created = nullptr;
    dropProbeContext();
    return nullptr;
  }
  // Cleared without deleting, since ownership moves to the caller. The probe window can go now
  // because the context is already current on the target.
  probeContext_ = nullptr;
  SDL_DestroyWindow(probeWindow_);
  probeWindow_ = nullptr;
  return context;
}

// Asks SDL for the desktop mode on each call and reports it as X8R8G8B8 whatever pixel format the
// desktop uses. If SDL cannot answer, the widest listed mode stands in.
Result Direct3D::getAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) const {
  if (adapter != 0 || !mode)
    return refuse(Result::InvalidCall,
                  "getAdapterDisplayMode: no such adapter, or no place for the answer");
  SDL_DisplayMode current;
  if (SDL_GetDesktopDisplayMode(0, &current) == 0) {
    *mode = {static_cast<uint32_t>(current.w), static_cast<uint32_t>(current.h),
             static_cast<uint32_t>(current.refresh_rate), Format::X8R8G8B8};
    return Result::Ok;
  }
  if (modes_.empty())
    return refuse(Result::NotAvailable, "getAdapterDisplayMode: the display mode cannot be read");
  *mode = modes_.back();
  return Result::Ok;
}

Result Direct3D::getAdapterIdentifier(uint32_t adapter, AdapterIdentifier* identifier) const {
  if (adapter != 0 || !identifier)
    return refuse(Result::InvalidCall,
                  "getAdapterIdentifier: no such adapter, or no place for the answer");
  *identifier = identifier_;
  return Result::Ok;
}

// Returns zero for another adapter or a format that is not a display format. enumAdapterModes
// depends on this: with a count of zero, every index is out of range.
uint32_t Direct3D::getAdapterModeCount(uint32_t adapter, Format format) const {
  return adapter == 0 && isDisplayFormat(format) ? static_cast<uint32_t>(modes_.size()) : 0;
}

Result Direct3D::enumAdapterModes(uint32_t adapter, Format format, uint32_t mode,
                                  DisplayMode* out) const {
  if (!out || mode >= getAdapterModeCount(adapter, format))
    return refuse(Result::InvalidCall,
                  "enumAdapterModes: no place for the answer, or mode index out of range");
  *out = modes_[mode];
  // The list is stored once as X8R8G8B8, so the copy is relabelled with the format the caller
  // asked about.
  out->format = format;
  return Result::Ok;
}

// The format checks answer questions: "not available" is an answer, not a refusal, and is
// not traced. Only a call that cannot be answered is.
Result Direct3D::checkDeviceFormat(uint32_t adapter, DeviceType, Format, uint32_t usage,
                                   ResourceType resourceType, Format checkFormat) const {
  // The order of tests below matters: the requested usage is judged first, and only a request for
  // neither depth nor render target reaches the compressed and plain texture rules. Device type
  // and adapter format play no part.
  if (adapter != 0) return refuse(Result::InvalidCall, "checkDeviceFormat: no such adapter");
  const FormatInfo& info = formatInfo(checkFormat);
  if (usage & Usage::QueryVertexTexture) return Result::NotAvailable;  // no vertex samplers
  if (usage & Usage::DepthStencil) {
    // Depth textures would need comparison sampling, which the layer does not offer.
    return info.depth && resourceType == ResourceType::Surface ? Result::Ok : Result::NotAvailable;
  }
  // Depth formats are offered only together with the depth-stencil usage handled above.
  if (info.depth) return Result::NotAvailable;
  if (usage & Usage::RenderTarget) {
    // Volume textures are left out, so they cannot be asked for as render targets.
    const bool kindOk = resourceType == ResourceType::Surface ||
                        resourceType == ResourceType::Texture ||
                        resourceType == ResourceType::CubeTexture;
    return info.renderTarget && kindOk ? Result::Ok : Result::NotAvailable;
  }
  if (isCompressed(checkFormat)) {
    // OpenGL has no compressed volume textures.
    const bool kindOk =
        resourceType == ResourceType::Texture || resourceType == ResourceType::CubeTexture;
    return limits_.s3tc && kindOk ? Result::Ok : Result::NotAvailable;
  }
  switch (resourceType) {
    case ResourceType::Texture:
    case ResourceType::CubeTexture:
    case ResourceType::VolumeTexture:
    case ResourceType::Surface:
      return isTextureFormat(checkFormat) ? Result::Ok : Result::NotAvailable;
    default:
      return Result::NotAvailable;
  }
}

Result Direct3D::checkDeviceMultiSampleType(uint32_t adapter, DeviceType, Format format, bool,
                                            int multiSampleType, uint32_t* qualityLevels) const {
  if (adapter != 0)
    return refuse(Result::InvalidCall, "checkDeviceMultiSampleType: no such adapter");
  // Written before the tests, so a format or type that is not available reports zero quality
  // levels. A successful answer reports one.
  if (qualityLevels) *qualityLevels = 0;
  if (!isBackBufferFormat(format) && format != Format::D24S8 && format != Format::D16)
    return Result::NotAvailable;
  // Type 1 (non-maskable, with quality levels) is not offered.
  if (multiSampleType != 0 && (multiSampleType == 1 || !supportsSampleCount(multiSampleType)))
    return Result::NotAvailable;
  if (qualityLevels) *qualityLevels = 1;
  return Result::Ok;
}

bool Direct3D::supportsSampleCount(int samples) const {
  if (samples == 0 || samples == 1) return true;
  // The range test comes first because shifting by a negative amount or by 32 or more is
  // undefined. With a mask of 0x14, 4 samples test bit 0x10 and pass, while 8 test 0x100 and fail.
  return samples >= 2 && samples <= 16 && (limits_.sampleCounts & (1u << samples)) != 0;
}

// Looks at each format on its own: whatever can be a render target matches whatever is a depth
// format. The adapter format is not considered.
Result Direct3D::checkDepthStencilMatch(uint32_t adapter, DeviceType, Format, Format renderTarget,
                                        Format depth) const {
  if (adapter != 0) return refuse(Result::InvalidCall, "checkDepthStencilMatch: no such adapter");
  return formatInfo(renderTarget).renderTarget && isDepthFormat(depth) ? Result::Ok
                                                                       : Result::NotAvailable;
}

Result Direct3D::getDeviceCaps(uint32_t adapter, DeviceType, Caps* caps) const {
  if (adapter != 0 || !caps)
    return refuse(Result::InvalidCall,
                  "getDeviceCaps: no such adapter, or no place for the answer");
  // Built in a local that starts zeroed, so a field not set below reads as zero or false, and the
  // caller's structure is written once, complete.
  Caps c{};
  c.maxTextureWidth = c.maxTextureHeight = static_cast<uint32_t>(limits_.maxTextureSize);
  c.maxVolumeExtent = static_cast<uint32_t>(limits_.max3dTextureSize);
  c.maxTextureBlendStages = Device::kMaxStages;
  c.maxSimultaneousTextures = Device::kMaxStages;
  c.maxStreams = Device::kMaxStreams;
  c.maxVertexShaderConst = Device::kVertexConstants;
  c.vertexShaderVersion = shaderVersion(3, 0);
  c.pixelShaderVersion = shaderVersion(3, 0);
  // Takes the smaller of what OpenGL offers and what Device has room for; the clip plane count
  // below follows the same rule.
  c.numSimultaneousRTs =
      static_cast<uint32_t>(std::min(limits_.maxDrawBuffers, Device::kMaxRenderTargets));
  c.maxUserClipPlanes =
      static_cast<uint32_t>(std::min(limits_.maxClipDistances, Device::kMaxClipPlanes));
  c.maxPrimitiveCount = 0xFFFFF;
  c.maxVertexIndex = 0xFFFFFF;
  c.volumeMap = c.mipCubeMap = c.cubeMap = c.mipMap = c.volumeMipMap = true;
  c.volumeAddressMirrorOnce = c.textureAddressMirrorOnce = true;
  c.separateAlphaBlend = false;
  c.twoSidedStencil = false;
  c.stencilWrap = true;
  c.scissorTest = true;
  c.occlusionQuery = true;
  c.maxAnisotropy = static_cast<uint32_t>(limits_.maxAnisotropy);
  c.anisotropicFilter = limits_.maxAnisotropy > 1;
  *caps = c;
  return Result::Ok;
}

// Works on a copy of the parameters and writes it back only when the device is ready, so a failed
// call leaves the caller's structure as it was and `*device` null. The behaviour flags are
// ignored.
Result Direct3D::createDevice(uint32_t adapter, DeviceType type, SDL_Window* window, uint32_t,
                              PresentParameters* parameters, Device** device) {
  failureCause().clear();
  if (!device) return refuse(Result::InvalidCall, "createDevice: no place for the answer");
  *device = nullptr;
  if (adapter != 0 || type != DeviceType::Hal || !parameters)
    return refuse(Result::InvalidCall,
                  "createDevice: no such adapter or device type, or no present parameters");
  PresentParameters pp = *parameters;
  if (!pp.deviceWindow) pp.deviceWindow = window;
  // Only a windowed device gets a default format. A full-screen request with Unknown is refused by
  // the next test.
  if (pp.backBufferFormat == Format::Unknown && pp.windowed) pp.backBufferFormat = Format::X8R8G8B8;
  if (!isBackBufferFormat(pp.backBufferFormat))
    return refuse(Result::NotAvailable, std::string("back-buffer format not supported: ") +
                                            formatInfo(pp.backBufferFormat).name);
  if (pp.enableAutoDepthStencil && !isDepthFormat(pp.autoDepthStencilFormat))
    return refuse(Result::InvalidCall, "auto depth-stencil format is not a depth format");
  if (failed(checkDeviceMultiSampleType(0, type, pp.backBufferFormat, pp.windowed,
                                        pp.multiSampleType, nullptr)))
    return refuse(Result::NotAvailable,
                  "multisample type " + std::to_string(pp.multiSampleType) + " not available");
  // Zero back buffers means one. The filled-in number is what the caller reads back.
  if (pp.backBufferCount == 0) pp.backBufferCount = 1;
  if (pp.backBufferCount > 3)
    return refuse(Result::InvalidCall, "createDevice: at most 3 back buffers");

  SDL_Window* target = pp.deviceWindow;
  // Fills in only the missing dimension: a request of 0 x 600 on an 800 x 500 window gives 800 x
  // 600. The minimum of 1 keeps a window without area from producing an empty frame.
  if (target && (pp.backBufferWidth == 0 || pp.backBufferHeight == 0)) {
    int w = 0, h = 0;
    SDL_GetWindowSize(target, &w, &h);
    if (pp.backBufferWidth == 0) pp.backBufferWidth = static_cast<uint32_t>(std::max(w, 1));
    if (pp.backBufferHeight == 0) pp.backBufferHeight = static_cast<uint32_t>(std::max(h, 1));
  }
  // Still zero only when there is no window to measure, so the hidden window gets 640 x 480.
  if (pp.backBufferWidth == 0) pp.backBufferWidth = 640;
  if (pp.backBufferHeight == 0) pp.backBufferHeight = 480;
  if (pp.backBufferWidth > static_cast<uint32_t>(limits_.maxTextureSize) ||
      pp.backBufferHeight > static_cast<uint32_t>(limits_.maxTextureSize)) {
    const std::string largest = std::to_string(limits_.maxTextureSize);
    // Gives the user the actual numbers, while the refusal below carries the programmer's wording.
    failureCause() = "The window (" + std::to_string(pp.backBufferWidth) + " x " +
                     std::to_string(pp.backBufferHeight) +
                     ") is larger than the largest frame the system draws (" + largest + " x " +
                     largest + ").";
    return refuse(Result::InvalidCall, "createDevice: back buffer above the size limit");
  }

  // Filled by whichever of the two calls below makes the window, and only when there is no target.
  SDL_Window* own = nullptr;
  SDL_GLContext context = takeProbeContext(target, static_cast<int>(pp.backBufferWidth),
                                           static_cast<int>(pp.backBufferHeight), own);
  if (!context)
    context = createGlContext(target, static_cast<int>(pp.backBufferWidth),
                              static_cast<int>(pp.backBufferHeight), own, &failureCause());
  if (!context) return Result::NotAvailable;  // createGlContext named the cause
  const bool ownWindow = target == nullptr;
  if (ownWindow) target = own;
  // The caller gets null back instead of the hidden window, which belongs to the device.
  pp.deviceWindow = ownWindow ? nullptr : target;
  Device* created = new Device(this, target, ownWindow, context, pp);
  // The half-made device is given up through release, and `*device` keeps the null set at the
  // start.
  if (!created->initialize()) {
    created->release();
    return Result::OutOfVideoMemory;  // initialize named the cause
  }
  *parameters = pp;
  *device = created;
  return Result::Ok;
}

}  // namespace gfx
