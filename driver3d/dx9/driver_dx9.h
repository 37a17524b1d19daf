#pragma once
// The driver on the Direct3D 9-style device of platform/gfx.
//
// Device objects of every area (render targets, buffers, fonts, queries, shader objects,
// texture driver infos) register here so that device loss, reset and release reach them:
//   driver.registerDeviceObject(EDeviceObjectKind::Font, this);    // when made
//   driver.unregisterDeviceObject(EDeviceObjectKind::Font, this);  // when destroyed
// The object implements IDeviceObject (device_object.h): releaseDeviceObjects on loss,
// recreateDeviceObjects after a reset, detachFromDriver when the driver releases the device
// (the driver then forgets every registration, so the object must forget the driver too).
// Classes of objects that the leak report counts carry a CLiveObject member of their kind
// (vertex buffers a CVertexBufferNumber). Listeners are told through notify().
#include <cstdint>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/dx9/d3d9_texture.h"
#include "driver3d/dx9/device_call.h"
#include "driver3d/dx9/device_object.h"
#include "driver3d/dx9/shader_record.h"
#include "driver3d/dx9/state_cache.h"
#include "driver3d/dx9/streamed_buffer.h"
#include "driver3d/dx9/transform_state.h"
#include "driver3d/shader.h"
#include "driver3d/texture.h"
#include "driver3d/util3d.h"
#include "driver3d/vertex_buffer.h"
#include "platform/gfx/types.h"

namespace gfx {
class BaseTexture;
class Direct3D;
class IndexBuffer;
class PixelShader;
class Shader;
class Surface;
class VertexBuffer;
class VertexShader;
}  // namespace gfx

namespace Driver3D {

class CDX9IndexBuffer;
class CDX9VertexBuffer;
class CDX9OcclusionQuery;

class CDriverDX9 : public IDriver {
 public:
  CDriverDX9();
  ~CDriverDX9() override;

  // Makes the device interface; throws std::exception when it cannot.
  void createDirect3D();

  // IDriver, in slot order.
  CUtil3D* getUtil3D() override;
  void getDisplayModes(std::vector<CDisplayMode>& modes) override;
  void getMultiSampleTypes(const CDisplayMode& mode, std::vector<uint32_t>& counts) override;
  void create(const CDisplayMode& mode, const char* title, bool show,
              uint32_t textureCacheLimit) override;
  void setDisplayMode(const CDisplayMode& mode) override;
  void release() override;
  const CDisplayMode& getDisplayMode() override;
  bool isFullscreen() override;
  uint32_t getAvailableTextureMem() override;
  uint32_t getBackBufferWidth() override;
  uint32_t getBackBufferHeight() override;
  void getRenderTargetSize(uint32_t& width, uint32_t& height) override;
  bool grabBackBuffer(Util::CBitmap& bitmap) override;
  CDrvWnd* getWindow() override;
  void getWindowState(CWindowState& state) override;
  void enableStats(bool enabled) override;
  void getStats(CDriverStats& stats) override;
  int checkDeviceState() override;
  void resetDevice() override;
  void beginScene() override;
  void endScene() override;
  bool isSceneEnded() override;
  void clear(uint32_t flags, const Util::CRGBA& colour, float depth, uint32_t stencil) override;
  void present() override;
  uint64_t getFrameCount() override;
  bool processMessages() override;
  void setViewport(const CViewport& viewport) override;
  CViewport getViewport() override;
  void setDepthRange(float minZ, float maxZ) override;
  void getDepthRange(float& minZ, float& maxZ) override;
  uint32_t getMaxClipPlanes() override;
  void setClipPlane(uint32_t index, const Util::CPlane& plane) override;
  void getClipPlane(uint32_t index, Util::CPlane& plane) override;
  void enableClipPlane(uint32_t index, bool enabled) override;
  bool isClipPlaneEnabled(uint32_t index) override;
  void setRenderTarget(CTexture* colour, CTexture* depth, int face) override;
  void getRenderTarget(CTexture*& colour, CTexture*& depth, int* face, bool* enabled,
                       uint32_t index) override;
  void setRenderTargets(const CRenderTargets& targets) override;
  void getRenderTargets(CRenderTargets& targets) override;
  uint32_t getNumTextureStages() override;
  int reservedSlot() override;
  const CDriverCaps& getCaps() override;
  void getAdapterModes(std::vector<CDisplayMode>& modes) override;
  IVertexBuffer* createVertexBuffer(uint32_t format, uint32_t numVertices, uint32_t usage) override;
  IIndexBuffer* createIndexBuffer(uint32_t numIndices, uint32_t usage) override;
  void setupStateBlock(const CStateBlock& block) override;
  void setVertexBuffer(IVertexBuffer* buffer) override;
  void setVertexShader(CVertexShader* shader) override;
  void uploadTexture(CTexture* texture) override;
  void createPixelShaderDrvInfo(CPixelShader& shader) override;
  void createVertexShaderDrvInfo(CVertexShader& shader) override;
  void setVertexShaderConstant(uint32_t reg, const float* values) override;
  void setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override;
  void setVertexShaderConstantMVP(uint32_t reg) override;
  void setVertexShaderConstantModelView(uint32_t reg) override;
  void setVertexShaderConstantModel(uint32_t reg) override;
  void setFog(const CFogDesc& fog) override;
  CFogDesc getFog() override;
  void enableFog(bool enabled) override;
  bool isFogEnabled() override;
  void setFogColor(Util::CRGBA colour) override;
  void drawTriangles(uint32_t firstVertex, uint32_t numTriangles) override;
  void drawTriangleStrip(uint32_t firstVertex, uint32_t numTriangles) override;
  void drawLines(uint32_t firstVertex, uint32_t numLines) override;
  void drawQuads(uint32_t firstVertex, uint32_t numQuads) override;
  void drawPoints(uint32_t firstVertex, uint32_t numPoints) override;
  void drawIndexedTriangles(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                            uint32_t baseVertex) override;
  void drawIndexedTriangleStrip(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                                uint32_t baseVertex) override;
  bool setModelMatrix(const Util::CMatrix34& matrix) override;
  bool setViewMatrix(const Util::CMatrix34& matrix) override;
  void setProjectionMatrix(const Util::CMatrix4& matrix) override;
  void setFrustum(float halfWidth, float halfHeight, float zNear, float zFar) override;
  void setInfiniteFrustum(float halfWidth, float halfHeight, float zNear, float q) override;
  void setOrtho2D(float width, float height, bool flipY) override;
  void getModelMatrix(Util::CMatrix34& matrix) override;
  void getViewMatrix(Util::CMatrix34& matrix) override;
  void getModelViewMatrix(Util::CMatrix34& matrix) override;
  void getModelViewProjMatrix(Util::CMatrix4& matrix) override;
  void getModelViewMatrix4(Util::CMatrix4& matrix) override;
  void getShaderMatrices(Util::CMatrix4& modelViewProj, Util::CMatrix4& modelView,
                         Util::CMatrix4& model) override;
  void getProjectionMatrix(Util::CMatrix4& matrix) override;
  void getModelMatrix4(Util::CMatrix4& matrix) override;
  void project(const Util::CVector& in, Util::CVector& out) override;
  void projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t count) override;
  CTexture* createRenderableTexture2D(int format, uint32_t width, uint32_t height,
                                      const std::string& name, bool lockable) override;
  CTexture* createRenderableCubeTexture(int format, uint32_t size,
                                        const std::string& name) override;
  bool getRenderTargetData(CTexture* destination, CTexture* source) override;
  void allocateStreamedBuffers() override;
  void setBumpEnvMatrix(uint32_t stage, const float* values) override;
  void setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override;
  void drawStencilLevels(int firstRef, const Util::CRGBA* colours, int count, bool lastOpen,
                         int step) override;
  void setCullFlip(bool flip) override;
  bool getCullFlip() override;
  void resetRenderStates() override;
  void copyTextureRects(CTexture* source, CTexture* destination, uint32_t count,
                        const int* sourceRects, const int* destinationRects, int sourceFace,
                        int destinationFace) override;
  void stretchTextureRects(CTexture* source, CTexture* destination, uint32_t count,
                           const int* sourceRects, const int* destinationRects, int sourceFace,
                           int destinationFace) override;
  IFont* createFont(const char* face, int height, int flags) override;
  CShaderModelLimits getShaderModelLimits(const std::string& profile) override;
  CCompiledShader* compileShader(const char* source, bool isFile, const TShaderMacros& macros,
                                 const std::string& profile, uint32_t compileFlags,
                                 std::string& errors) override;
  void serialShaderCache(Util::IMStream& stream) override;
  void createCachedShaders() override;
  IOcclusionQuery* createOcclusionQuery() override;
  void releaseOcclusionQuery(IOcclusionQuery* query) override;
  void addEventListener(IDrvEventListener* listener) override;
  void removeEventListener(IDrvEventListener* listener) override;
  bool hasEventListener(IDrvEventListener* listener) override;
  void registerMemoryFile(const std::string& path, const std::vector<uint8_t>* bytes) override;
  void getMemoryFileNames(std::list<std::string>& names) override;
  void getAccessedFiles(std::list<std::string>& names) override;
  void setDrawCallLimit(uint32_t limit) override;

  // --- Device, window, loss and registries ---

  // Null before create() and after release().
  gfx::Device* getDevice() const { return device; }
  gfx::Direct3D* getDirect3D() const { return direct3d; }
  // What still held the device when the last release() let go of it; empty when the device
  // went with it. Cleared by create().
  const std::string& getDeviceSurvivors() const { return deviceSurvivors; }

  void registerDeviceObject(EDeviceObjectKind kind, IDeviceObject* object);
  void unregisterDeviceObject(EDeviceObjectKind kind, IDeviceObject* object);
  bool isDeviceObjectRegistered(EDeviceObjectKind kind, IDeviceObject* object) const;
  size_t getNumDeviceObjects(EDeviceObjectKind kind) const;

  // Calls one listener operation on every listener, in the order of the set.
  void notify(void (IDrvEventListener::*operation)());

  // The window procedure: the driver's state machine for the messages of its window.
  std::intptr_t handleWindowMessage(sys::Window& window, sys::MessageId id, std::uintptr_t wparam,
                                    std::intptr_t lparam);

  // --- Textures and render targets ---

  // Gives the texture its driver info and device texture, shared by share name.
  void attachDeviceTexture(CTexture& texture);
  // The device format and level count for a bitmap; unknown bitmap formats leave both alone.
  void chooseTextureFormat(const Util::CBitmap& bitmap, gfx::Format& format, uint32_t& levels,
                           bool compressible, gfx::ResourceType type, uint32_t usage);
  // The device texture to set on a sampler for a texture (null when it has none): a texture
  // newly bound gets its device texture made on demand, a render target is made again when it
  // was lost; a texture that stays bound and has changing texels is uploaded again.
  gfx::BaseTexture* prepareSamplerTexture(CTexture* texture, bool stillBound);
  // Null outside create() .. release().
  CTextureManagerDX9* getTextureManager() const { return textureManager.get(); }
  // The texture that state blocks last set on each sampler. Binding a texture as a render target
  // unbinds it from its samplers and clears its entries here, so the next block sets it again.
  static constexpr uint32_t MaxSamplers = 16;
  CTexture* samplerTextures[MaxSamplers] = {};

  // --- Shaders, fonts, queries and the drawing utility ---

  // The compile caches, one per target profile, in the order the cache stream holds them.
  enum EShaderModel { VS_1_1, VS_2_0, VS_3_0, PS_1_4, PS_2_0, PS_3_0, NumShaderModels };
  // (source text or file name, macro text) -> compiled entry
  using TCompileCache = std::map<std::pair<std::string, std::string>, CCompiledShader>;

  // The HLSL compiler through the compile cache; null with the compiler's messages in `errors`.
  // `compiledCode` receives the device code when the compiler ran now (not on a cache hit);
  // `refresh` compiles even when the cache has the entry, and refills that entry.
  CCompiledShader* compileHLSL(const std::string& source, bool isFile, const TShaderMacros& macros,
                               const std::string& profile, uint32_t compileFlags,
                               std::string& errors, std::string* compiledCode = nullptr,
                               bool refresh = false);
  // The device code of a description and its constant table (null for assembly). Throws
  // std::exception "Can't compile shader : ..." when it cannot be built.
  // `fromCache` tells whether the code came from a compile cache entry rather than the compiler;
  // `refresh` compiles the source again into the entry it already has.
  std::string buildShaderCode(const CShaderDesc& desc, const CCompiledShader*& table,
                              bool* fromCache = nullptr, bool refresh = false);
  CDX9ShaderRecord* getVertexShaderRecord(const CShaderDesc& desc);
  CDX9ShaderRecord* getPixelShaderRecord(const CShaderDesc& desc);
  void serialShaderModelCache(Util::IMStream& stream, TCompileCache& cache, const char* name);
  const TCompileCache& getCompileCache(EShaderModel model) const { return compileCaches[model]; }
  size_t getNumShaderRecords(bool pixel) const;
  size_t getNumShaderDrvInfos(bool pixel) const;
  // The device shader of a shader object, its driver info made first when it has none (throws
  // as createVertexShaderDrvInfo / createPixelShaderDrvInfo do).
  gfx::PixelShader* devicePixelShader(CPixelShader& shader);
  gfx::VertexShader* deviceVertexShader(CVertexShader& shader);
  // Driver infos leave the driver's lists when they die.
  void unlinkShaderDrvInfo(bool pixel, std::list<IShaderDrvInfo*>::iterator position);
  // The query between its begin and end, if any.
  void setCurrentQuery(CDX9OcclusionQuery* query) { currentQuery = query; }
  CDX9OcclusionQuery* getCurrentQuery() const { return currentQuery; }
  // True between beginScene and endScene.
  bool isInScene() const { return inScene; }

  // --- Transforms, states, buffers and draws ---

  // While a log is set, every state, transform, binding and draw this driver sends is appended.
  void setDeviceCallLog(std::vector<CDeviceCall>* log) { deviceCallLog = log; }
  bool areStatsEnabled() const { return statsEnabled; }
  void addLockTime(bool indices, uint64_t ticks);
  // Room in the streamed vertex (or index) buffer for dynamic buffers; null when there is none.
  void* reserveStreamed(bool indices, uint32_t count, uint32_t elementSize, uint32_t& first);
  void unlockStreamed(bool indices);
  gfx::VertexBuffer* getStreamedVertexDeviceBuffer() const;
  gfx::IndexBuffer* getStreamedIndexDeviceBuffer() const;
  CDX9StreamedVertexBuffer* getStreamedVertexBuffer() const { return streamedVertices.get(); }
  CDX9StreamedIndexBuffer* getStreamedIndexBuffer() const { return streamedIndices.get(); }
  IIndexBuffer* getQuadIndexBuffer() const { return quadIndices.get(); }

 private:
  // Device, window and display modes
  void createWindow(const char* title, bool show);
  void createDevice();
  void fetchDeviceSurfaces();
  void releaseDeviceSurfaces();
  void fillCaps();
  void setDefaultDeviceStates();
  void createMultisampleDepth();
  void updateClientRect();
  void releaseDeviceDependentObjects();
  void walkDeviceObjects(std::initializer_list<EDeviceObjectKind> kinds,
                         void (IDeviceObject::*operation)());
  bool resetToWindowedForRelease();
  void writeLeakReport();
  void keepWindowForLeakedDevice();
  void destroyWindow();

  gfx::Direct3D* direct3d = nullptr;
  gfx::Device* device = nullptr;
  gfx::PresentParameters presentParameters;
  CDisplayMode displayMode;
  bool resetPending = false;
  std::string deviceSurvivors;
  bool restoreWindowFrame = false;
  std::unique_ptr<sys::Window> window;
  CDrvWndWin drvWnd;
  CWindowState windowState;
  CDriverCaps caps;
  uint32_t numTextureStages = 0;
  uint32_t numSamplers = 0;
  uint32_t numStreams = 0;
  uint32_t maxClipPlanes = 0;
  bool multisampled = false;
  gfx::Surface* backBuffer = nullptr;
  gfx::Surface* deviceDepthStencil = nullptr;
  // Bound with off-screen colour targets while the back buffer is multisampled.
  Util::CSmartPtr<CTexture> multisampleDepth;
  uint64_t frameCount = 0;
  bool sceneEnded = false;
  CDriverStats stats;
  std::vector<IDeviceObject*> deviceObjects[static_cast<int>(EDeviceObjectKind::Count)];
  std::set<IDrvEventListener*> listeners;

  // Work of the other areas that creation, loss, reset and release run at fixed points; each is
  // defined in the file of its area. Loss: unbindSamplerTextures, releaseShaderObjects,
  // resetRenderTargetBinding. Reset: releaseStreamedBuffers before it, resetRenderTargetBinding
  // and allocateStreamedBuffers after it. Release: releaseUtil3D, releaseStreamedBuffers,
  // releaseShaderObjects, releaseTextureManager, resetRenderTargetBinding, and at the end
  // resetCachedStates and setTextureCacheLimit(0). Create: initUtil3D, setTextureCacheLimit.
  // Each must tolerate running again with nothing left to do.
  void unbindSamplerTextures();     // textures bound by state blocks
  void releaseShaderObjects();      // driver infos, records and the current shaders
  void resetRenderTargetBinding();  // the binding back to the back buffer
  void releaseStreamedBuffers();    // the streamed buffers and the quad index buffer
  void initUtil3D();                // the drawing utility's device objects
  void releaseUtil3D();
  void setTextureCacheLimit(uint32_t limit);
  void releaseTextureManager();  // every device texture the cache holds
  void resetCachedStates();      // every cached state to its construction default

  // Textures and render targets
  static CRenderTargets unboundRenderTargets();
  void unbindFromSamplers(CTexture& texture, gfx::BaseTexture* deviceTexture);
  void bindColourTarget(uint32_t index, const CRenderTargets& targets);
  void bindDepthTarget(const CRenderTargets& targets, bool targetsMultisampled);
  void resetViewportToTarget();

  Util::CSmartPtr<CTextureManagerDX9> textureManager;
  CRenderTargets boundTargets = unboundRenderTargets();

  // Shaders, fonts, queries and the drawing utility
  template <class TDrvInfo, class TShader>
  void attachShaderDrvInfo(TShader& shader, bool pixel);
  CDX9ShaderRecord* makeShaderRecord(const CShaderDesc& desc, bool pixel);
  gfx::Shader* buildDeviceShader(const CShaderDesc& desc, bool pixel, const CCompiledShader*& table,
                                 bool& shared, bool& fromCache, bool refresh);
  gfx::Shader* findCachedDeviceShader(const CCompiledShader& entry, bool pixel) const;
  void releaseShaderRecords(bool pixel);
  TCompileCache* findCompileCache(const std::string& profile, bool isFile, bool& pixel);
  void createCachedShaderRecords(EShaderModel model, bool pixel);

  TCompileCache compileCaches[NumShaderModels];
  // HLSL compiled from files, one cache per profile; never streamed.
  TCompileCache fileCaches[NumShaderModels];
  std::map<std::string, std::unique_ptr<CDX9ShaderRecord>> vertexShaderRecords;
  std::map<std::string, std::unique_ptr<CDX9ShaderRecord>> pixelShaderRecords;
  std::list<IShaderDrvInfo*> vertexShaderDrvInfos;
  std::list<IShaderDrvInfo*> pixelShaderDrvInfos;
  CDX9OcclusionQuery* currentQuery = nullptr;
  std::unique_ptr<CUtil3D> util3D;
  bool inScene = false;

  // Transforms, states, buffers and draws
  // The cache key of a device vertex shader, for failure reports; "<unknown>" when none has it.
  std::string vertexShaderCacheKey(gfx::VertexShader* shader) const;
  // The texture a state block last bound on a sampler: null once the texture died or was
  // unbound for rendering into it.
  CTexture* boundSamplerTexture(uint32_t sampler) const;
  static void getSamplerSettings(const CTexture& texture, CSamplerSettings& settings);
  void forgetDeviceShaders();

  void sendRenderState(gfx::RenderState state, uint32_t value);
  void sendSamplerState(uint32_t sampler, gfx::SamplerState state, uint32_t value);
  void sendStageState(uint32_t stage, gfx::TextureStageState state, uint32_t value);
  void sendTexture(uint32_t sampler, gfx::BaseTexture* texture);
  void logCall(CDeviceCall::EKind kind, uint32_t index, uint32_t state, uint32_t value);
  void checkClipPlaneIndex(uint32_t index) const;
  void updateModelForm();
  void updateViewForm();
  void updateProjectionForm();
  void updateShaderMatrices();
  void sendFixedFunctionTransforms();
  void sendClipPlanes();
  void sendFogColour(const Util::CRGBA& colour, bool always);
  void setupStages(const CStateBlock& block);
  void setupBlending(const CStateBlock& block);
  void setupLighting(const CStateBlock& block);
  void setupDepth(const CStateBlock& block);
  void setupAlphaAndStencil(const CStateBlock& block);
  void bindTextures(const CStateBlock& block);
  void bindSamplerTexture(uint32_t sampler, CTexture* texture);
  void applySamplerFilters(uint32_t sampler, const CSamplerSettings& settings);
  void applySamplerAddressing(uint32_t sampler, const CSamplerSettings& settings);
  void applyStageTransform(uint32_t stage, bool projected, uint32_t dimension);
  void sendCullMode();
  bool prepareDraw();
  void bindStreams();
  void bindVertexShader();
  void bindIndices(CDX9IndexBuffer* indices);
  bool drawLimitReached() const;
  void countDraw(uint32_t triangles);
  void drawNonIndexed(gfx::PrimitiveType type, uint32_t firstVertex, uint32_t count,
                      uint32_t triangles);
  void copySurfaceRects(CTexture* source, CTexture* destination, uint32_t count,
                        const int* sourceRects, const int* destinationRects, int sourceFace,
                        int destinationFace, bool filtered);
  void drawIndexed(gfx::PrimitiveType type, IIndexBuffer* indices, uint32_t firstIndex,
                   uint32_t numTriangles, uint32_t baseVertex);
  void reportIndexedDrawFailure(CDX9IndexBuffer& indices, uint32_t firstIndex,
                                uint32_t numTriangles, uint32_t baseVertex, uint32_t numVertices);
  void createQuadIndexBuffer();

  std::vector<CDeviceCall>* deviceCallLog = nullptr;
  CTransformState transform;
  CStateCache stateCache;
  bool cullFlip = false;
  bool statsEnabled = false;
  uint32_t drawCallLimit = 0;
  // Stream 0 as selected for the next draw and the streams as bound on the device.
  Util::CObsPtr<CDX9VertexBuffer> selectedStream;
  uint32_t numSelectedStreams = 0;
  std::vector<Util::CObsPtr<CDX9VertexBuffer>> boundStreams;
  uint32_t numBoundStreams = 0;
  bool streamsChanged = false;
  gfx::VertexBuffer* boundStreamBuffer = nullptr;  // the device buffer stream 0 was given
  gfx::VertexShader* selectedVertexShader = nullptr;
  gfx::VertexShader* boundVertexShader = nullptr;
  Util::CObsPtr<CDX9IndexBuffer> boundIndices;
  gfx::IndexBuffer* boundIndexBuffer = nullptr;
  std::unique_ptr<CDX9StreamedVertexBuffer> streamedVertices;
  std::unique_ptr<CDX9StreamedIndexBuffer> streamedIndices;
  std::unique_ptr<IIndexBuffer> quadIndices;
};

}  // namespace Driver3D
