#pragma once
// The Direct3D 9-style device on OpenGL 4.5 core. One device owns one OpenGL context on its
// window; all calls come from the thread that created it.
//
// Conventions kept from Direct3D 9: depth runs 0..1, render-target row 0 is the top row,
// pixel centres sit on integer coordinates, colours in memory are B, G, R, A, cull modes name
// the on-screen winding. The back buffer is an off-screen RGBA8 target with a D24S8
// depth-stencil that other colour targets can share; present copies it to the window.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/framebuffer_key.h"
#include "platform/gfx/object.h"
#include "platform/gfx/output_state.h"
#include "platform/gfx/resource.h"
#include "platform/gfx/types.h"
#include "platform/shader/system_uniforms.h"

namespace gfx {

class Direct3D;
class PresentPass;
class StreamRing;
struct LinkedProgram;

class Device : public Unknown {
 public:
  static constexpr int kMaxSamplers = 16;
  static constexpr int kMaxStages = 8;
  static constexpr int kMaxRenderTargets = 4;
  static constexpr int kMaxStreams = 16;
  static constexpr int kMaxClipPlanes = 6;
  static constexpr int kVertexConstants = 256;
  static constexpr int kPixelConstants = 224;

  // --- device ---
  Result testCooperativeLevel();
  // OpenGL has no portable question for free video memory. The device starts from a budget
  // (kTextureMemoryBudget) and counts down what its own textures, render targets, depth
  // buffers and vertex and index buffers take; in whole MiB, rounded down, as Direct3D 9
  // answers in steps.
  static constexpr uint64_t kTextureMemoryBudget = 512u << 20;
  uint32_t getAvailableTextureMem() const;
  Result getDeviceCaps(Caps* caps) const;
  Result getDirect3D(Direct3D** direct3d);
  Result reset(PresentParameters& parameters);
  Result present(const Rect* source = nullptr, const Rect* dest = nullptr,
                 SDL_Window* overrideWindow = nullptr);
  Result beginScene();
  Result endScene();
  // Clears the viewport, limited by the scissor rectangle while the scissor test is on, and
  // by `rects` when given. Write masks do not apply.
  Result clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t argb, float z,
               uint32_t stencil);

  // --- resources ---
  Result createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                       Format format, Pool pool, Texture** texture);
  Result createVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                             uint32_t usage, Format format, Pool pool, VolumeTexture** texture);
  Result createCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                           CubeTexture** texture);
  Result createRenderTarget(uint32_t width, uint32_t height, Format format, int multiSample,
                            uint32_t quality, bool lockable, Surface** surface);
  Result createDepthStencilSurface(uint32_t width, uint32_t height, Format format, int multiSample,
                                   uint32_t quality, bool discard, Surface** surface);
  Result createOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool,
                                     Surface** surface);
  Result createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool,
                            VertexBuffer** buffer);
  Result createIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool,
                           IndexBuffer** buffer);
  // `elements` ends with declEnd().
  Result createVertexDeclaration(const VertexElement* elements, VertexDeclaration** declaration);
  // `code` is a compiled program's code text (see platform/shader/program_text.h).
  Result createVertexShader(const void* code, size_t size, VertexShader** shader);
  Result createPixelShader(const void* code, size_t size, PixelShader** shader);
  Result createVertexShader(const std::string& code, VertexShader** shader) {
    return createVertexShader(code.data(), code.size(), shader);
  }
  Result createPixelShader(const std::string& code, PixelShader** shader) {
    return createPixelShader(code.data(), code.size(), shader);
  }
  // With a null `query`, answers whether the type is supported.
  Result createQuery(QueryType type, Query** query);

  // --- targets and copies ---
  Result getBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType type, Surface** surface);
  Result setRenderTarget(uint32_t index, Surface* surface);
  Result getRenderTarget(uint32_t index, Surface** surface);
  Result setDepthStencilSurface(Surface* surface);
  Result getDepthStencilSurface(Surface** surface);
  // Copies a render target into a system-memory surface of the same size and format.
  Result getRenderTargetData(Surface* renderTarget, Surface* destination);
  // Copies (and scales) a rectangle between colour surfaces, or whole depth surfaces.
  Result stretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                     TextureFilter filter);
  // Copies a system-memory surface into a texture surface.
  Result updateSurface(Surface* source, const Rect* sourceRect, Surface* dest, int destX,
                       int destY);

  // --- state ---
  Result setRenderState(RenderState state, uint32_t value);
  Result getRenderState(RenderState state, uint32_t* value) const;
  Result setSamplerState(uint32_t sampler, SamplerState state, uint32_t value);
  Result getSamplerState(uint32_t sampler, SamplerState state, uint32_t* value) const;
  Result setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value);
  Result getTextureStageState(uint32_t stage, TextureStageState state, uint32_t* value) const;
  Result setTexture(uint32_t stage, BaseTexture* texture);
  Result getTexture(uint32_t stage, BaseTexture** texture);
  Result setTransform(TransformType type, const Matrix* matrix);
  Result getTransform(TransformType type, Matrix* matrix) const;
  Result setViewport(const Viewport* viewport);
  Result getViewport(Viewport* viewport) const;
  Result setScissorRect(const Rect* rect);
  Result getScissorRect(Rect* rect) const;
  // With a vertex shader the plane is in clip space, without one in world space.
  Result setClipPlane(uint32_t index, const float* plane);
  Result getClipPlane(uint32_t index, float* plane) const;
  Result setMaterial(const Material* material);
  Result getMaterial(Material* material) const;

  // --- input and shaders ---
  Result setStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride);
  Result getStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* offset,
                         uint32_t* stride);
  Result setIndices(IndexBuffer* buffer);
  Result getIndices(IndexBuffer** buffer);
  Result setFVF(uint32_t fvf);
  Result getFVF(uint32_t* fvf) const;
  Result setVertexDeclaration(VertexDeclaration* declaration);
  Result getVertexDeclaration(VertexDeclaration** declaration);
  Result setVertexShader(VertexShader* shader);
  Result getVertexShader(VertexShader** shader);
  Result setPixelShader(PixelShader* shader);
  Result getPixelShader(PixelShader** shader);
  Result setVertexShaderConstantF(uint32_t start, const float* data, uint32_t count);
  Result getVertexShaderConstantF(uint32_t start, float* data, uint32_t count) const;
  Result setPixelShaderConstantF(uint32_t start, const float* data, uint32_t count);
  Result getPixelShaderConstantF(uint32_t start, float* data, uint32_t count) const;

  // --- draws ---
  Result drawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount);
  Result drawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                              uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount);
  // Draws from client memory through the device's own streaming buffers; the stream source
  // and indices are unset afterwards, as on Direct3D 9.
  Result drawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices,
                         uint32_t stride);
  Result drawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                uint32_t primitiveCount, const void* indices, Format indexFormat,
                                const void* vertices, uint32_t stride);

  // --- test switches ---
  // With the state cache off every set call reaches OpenGL even when it repeats the value,
  // and every draw binds its targets, program and vertex input afresh and uploads every
  // constant: a stale cache then shows as a difference in pixels. On by default; the
  // environment variable QARVEL_GFX_STATE_CACHE=0 turns it off for new devices.
  void setStateCacheEnabled(bool enabled) {
    stateCache_ = enabled;
    output_.setCaching(enabled);
  }
  bool stateCacheEnabled() const { return stateCache_; }

  // OpenGL never loses its device; this makes the device answer "lost" to the next
  // cooperative-level test and "not reset" afterwards, until a successful reset.
  void simulateDeviceLoss();

  const PresentParameters& presentParameters() const { return parameters_; }

  // --- leak report ---
  // Objects made by this device and still alive, by kind; the device's own are not counted.
  uint32_t liveObjectCount(ObjectKind kind) const { return liveObjects_[static_cast<int>(kind)]; }
  // For example "2 textures, 1 vertex buffer"; empty when nothing is alive.
  std::string liveObjectsText() const;
  // Traces the objects still alive when the last reference outside them goes.
  uint32_t release() override;

 protected:
  ~Device() override;

 private:
  // The layer's own objects reach the device's bookkeeping; nothing outside the layer does.
  friend class Direct3D;
  friend class Resource;
  friend class Surface;
  friend class BaseTexture;
  friend class Buffer;
  friend class VertexDeclaration;
  friend class Shader;

  // `context` is the window's OpenGL context, which the device owns from then on.
  Device(Direct3D* direct3d, SDL_Window* window, bool ownWindow, void* context,
         const PresentParameters& parameters);
  bool initialize();
  uint32_t nextObjectId() { return ++objectIds_; }
  // Counts live objects by kind, and those that block a reset (default pool, queries).
  void objectCreated(ObjectKind kind, Pool pool);
  void objectDestroyed(ObjectKind kind, Pool pool);
  // Bytes of video memory the device's textures, targets and buffers take.
  void videoMemoryTaken(uint64_t bytes) { videoMemoryUsed_ += bytes; }
  void videoMemoryGiven(uint64_t bytes) { videoMemoryUsed_ -= bytes; }
  // References to the device that its live objects hold.
  uint32_t objectReferences() const;
  void textureDestroyed(uint32_t texture);
  void shaderDestroyed(uint32_t id);
  void bufferDestroyed(uint32_t buffer);
  void declarationCreated(VertexDeclaration* declaration);
  void declarationDestroyed(VertexDeclaration* declaration);
  // Reads pixels of a colour image, resolving multisampling, in `format`'s memory layout.
  bool readImage(const SurfaceImage& image, Format format, const Rect& area, void* out,
                 uint32_t pitch);
  bool writeImage(const SurfaceImage& image, Format format, const Rect& area, const void* data,
                  uint32_t pitch);

  enum class LostState { Operational, Lost, NotReset };
  struct Stream {
    VertexBuffer* buffer = nullptr;
    uint32_t offset = 0, stride = 0;
  };
  static_assert(FramebufferKey::kColorTargets == kMaxRenderTargets, "one image per target");
  struct Framebuffer {
    FramebufferKey key;
    uint32_t fbo;
    uint32_t status;  // OpenGL's completeness answer
  };

  bool createBackBuffer();
  void destroyBackBuffer();
  void applyFullscreen();
  void unbindAll();
  void holdSurface(Surface* surface);
  void dropSurface(Surface* surface);
  uint32_t resolvedBackBuffer();
  // The frame's copy into the window: drawn by the layer's own program, or blitted where that
  // program cannot be built.
  bool drawIntoWindow(uint32_t texture, const Rect& from, const Rect& to, int32_t windowW,
                      int32_t windowH);
  void blitIntoWindow(uint32_t texture, const Rect& from, const Rect& to, int32_t windowH);
  void resolveInto(const SurfaceImage& image, uint32_t texture, uint32_t width, uint32_t height);
  void restoreFramebuffer();
  // The copy framebuffers read and draw colour attachment 0, or nothing for depth copies.
  void selectCopyReadBuffer(bool colour);
  void selectCopyDrawBuffer(bool colour);
  Result createShader(shadercc::Stage stage, const void* code, size_t size, Shader** out);
  Result buildShader(shadercc::Stage stage, const std::string& source, Shader** out);
  void applyAllStates();
  void setDefaultStates();
  void applyRenderState(RenderState state);
  void applySamplerState(uint32_t sampler, SamplerState state);
  void applyViewport();
  void sendViewport();  // to OpenGL only: the programs' uniforms already know it
  void applyScissor();
  void applyDepthBias();
  void applyAnisotropy(uint32_t sampler);
  void applyColorWrite(uint32_t target, uint32_t mask);
  // Puts back the output states that clears and copies borrowed, before a draw.
  void restoreOutputState();
  // Copies (blits) ignore the colour masks but not the scissor test: off for them.
  void scissorOffForCopy() {
    output_.scissorTest(false);
    outputBorrowed_ = true;
  }
  void invalidateSystemUniforms() { ++systemSerial_; }

  const Framebuffer& framebufferFor(const FramebufferKey& key);
  FramebufferKey targetsKey() const;
  bool bindTargets();

  // Binds targets, program, uniforms and vertex input; the declaration drawn with, or null.
  VertexDeclaration* prepareDraw();
  // Forgets what OpenGL was last given, so the next draw sends it all again.
  void forgetAppliedState();
  LinkedProgram* currentProgram();
  void uploadUniforms(LinkedProgram& program);
  void uploadSystemUniform(LinkedProgram& program, shadercc::SystemUniform uniform, int location);
  // A stage's OpenGL shader and the id that names it in the program cache.
  struct FixedShader {
    uint32_t shader;
    uint32_t id;
  };
  template <class Key>
  FixedShader generatedShader(shadercc::Stage stage, const Key& key,
                              std::string (*source)(const Key&));
  FixedShader fixedVertexShader();
  FixedShader fixedPixelShader();
  VertexDeclaration* fvfDeclaration(uint32_t fvf);
  VertexDeclaration* bindVertexInput();
  // Makes room in the stream ring for `bytes` bytes written next.
  bool reserveStream(uint32_t bytes);
  // Copies client memory into the stream ring; false when there is no storage for it.
  bool streamUp(const void* data, uint32_t bytes, uint32_t& offset);

  Direct3D* direct3d_;
  SDL_Window* window_;
  bool ownWindow_;
  void* context_;
  PresentParameters parameters_;
  LostState lost_ = LostState::Operational;
  int sceneDepth_ = 0;
  uint32_t objectIds_ = 0;
  int defaultPoolObjects_ = 0;
  uint32_t liveObjects_[static_cast<int>(ObjectKind::Count)] = {};
  bool releasingBindings_ = false;
  bool stateCache_ = true;
  // What OpenGL's output stage holds; borrowed: a clear or copy left it unlike the device's state.
  OutputState output_;
  bool outputBorrowed_ = false;
  // Depth moved by one unit of polygon offset on 16- and 24-bit depth buffers.
  float depthOffsetUnit16_ = 1.0f / 65536.0f, depthOffsetUnit24_ = 1.0f / 16777216.0f;
  uint64_t videoMemoryUsed_ = 0;

  Surface* backBuffer_ = nullptr;
  Surface* autoDepth_ = nullptr;
  uint32_t resolveTexture_ = 0;  // single-sample copy of a multisampled back buffer
  uint32_t resolveWidth_ = 0, resolveHeight_ = 0;
  std::unique_ptr<PresentPass> presentPass_;  // made at the first present
  Surface* renderTargets_[kMaxRenderTargets] = {};
  Surface* depthStencil_ = nullptr;
  bool targetsDirty_ = true;
  uint32_t boundFramebuffer_ = 0;
  std::vector<Framebuffer> framebuffers_;
  uint32_t copyReadFbo_ = 0, copyDrawFbo_ = 0;
  int8_t copyReadColour_ = -1, copyDrawColour_ = -1;  // -1: not selected yet

  uint32_t renderStates_[static_cast<int>(RenderState::Count)] = {};
  uint32_t samplerStates_[kMaxSamplers][static_cast<int>(SamplerState::Count)] = {};
  uint32_t stageStates_[kMaxStages][static_cast<int>(TextureStageState::Count)] = {};
  BaseTexture* textures_[kMaxSamplers] = {};
  uint32_t samplers_[kMaxSamplers] = {};
  float anisotropy_[kMaxSamplers] = {};  // degree each sampler was given; 0: not yet
  Matrix transforms_[static_cast<int>(TransformType::Count)];
  Matrix worldViewProjection_;
  Viewport viewport_{};
  Rect scissor_{};
  float clipPlanes_[kMaxClipPlanes][4] = {};
  Material material_{};

  Stream streams_[kMaxStreams];
  IndexBuffer* indices_ = nullptr;
  uint32_t fvf_ = 0;
  VertexDeclaration* declaration_ = nullptr;
  VertexShader* vertexShader_ = nullptr;
  PixelShader* pixelShader_ = nullptr;
  std::unordered_map<uint32_t, VertexDeclaration*> fvfDeclarations_;
  std::vector<VertexDeclaration*> declarations_;
  uint32_t boundVertexArray_ = 0;

  float vertexConstants_[kVertexConstants][4] = {};
  float pixelConstants_[kPixelConstants][4] = {};
  uint64_t vertexConstantSerial_[kVertexConstants] = {};
  uint64_t pixelConstantSerial_[kPixelConstants] = {};
  uint64_t constantSerial_ = 1;
  uint64_t systemSerial_ = 1;

  // Programs and generated fixed-function shaders.
  std::unordered_map<uint64_t, std::unique_ptr<LinkedProgram>> programs_;
  std::unordered_map<std::string, FixedShader> fixedShaders_;
  bool fixedVertexDirty_ = true, fixedPixelDirty_ = true, programDirty_ = true;
  FixedShader currentFixedVertex_{0, 0}, currentFixedPixel_{0, 0};
  LinkedProgram* program_ = nullptr;
  uint32_t usedProgram_ = 0;

  // Client-memory draws.
  std::unique_ptr<StreamRing> streamRing_;
  uint32_t upVertexOffset_ = 0, upIndexOffset_ = 0;
  bool drawingUp_ = false;  // stream 0 and indices come from the stream ring
  uint32_t upStride_ = 0;
  uint32_t upIndexSize_ = 2;
};

}  // namespace gfx
