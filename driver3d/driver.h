#pragma once
// The one interface through which every drawing part of the system reaches the graphics device,
// and the plain records that cross it. The interface knows nothing of the device underneath:
// platform types appear only as opaque forward declarations.
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/math/rgba.h"

namespace Util {
class CBitmap;
class CMatrix34;
class CMatrix4;
class CPlane;
class CVector;
class CVector4;
class IMStream;
}  // namespace Util

namespace sys {
class Window;
enum class MessageId : std::uint32_t;
}  // namespace sys

namespace gfx {
class Device;
enum class Format;
}  // namespace gfx

namespace Driver3D {

class CTexture;
class CStateBlock;
class IVertexBuffer;
class IIndexBuffer;
class CVertexShader;
class CPixelShader;
class CCompiledShader;
class IFont;
class IOcclusionQuery;
class CUtil3D;

// A display or window mode. Default-constructed, it is the driver's initial mode.
struct CDisplayMode {
  int x = 100;  // window corner in windowed mode; ignored in fullscreen
  int y = 100;
  int width = 800;  // client size windowed, screen resolution fullscreen
  int height = 600;
  int bitsPerPixel = 32;  // 16 selects R5G6B5, anything else A8R8G8B8
  bool fullscreen = false;
  int multiSampleCount = 0;  // 0 none, else 2..16; 1 counts as 0, above 16 as 16
};

// What the window procedure has learnt about the window.
struct CWindowState {
  bool shown = false;
  bool minimised = false;
  bool maximised = false;
  bool active = false;
  bool sizing = false;          // between the enter and exit size-move notifications
  bool closeRequested = false;  // the window is not destroyed: the owner ends the run
  int x = 0;                    // client area in screen coordinates
  int y = 0;
  int width = 0;
  int height = 0;
};

// Per-frame counters.
struct CDriverStats {
  uint32_t drawCalls = 0;
  uint32_t triangles = 0;
  uint32_t stateBlockSetups = 0;
  uint64_t vertexLockTime = 0;  // high-resolution counter ticks
  uint64_t indexLockTime = 0;
};

// Number of renderable format indices (see toD3DFormat).
constexpr int NumRenderableFormats = 28;

struct CDriverCaps {
  int driverType = 0;  // see driverTypeToString
  int reserved = 0;    // this driver sets 1; no reader gives it a meaning
  uint32_t numTextureStages = 0;
  uint32_t maxStreams = 0;
  uint32_t numRenderTargets = 0;
  uint32_t numVertexShaderConstants = 0;
  uint32_t numPixelShaderConstants = 0;
  bool mirrorOnce = false;
  bool volumeTextures = false;
  uint32_t pixelShaderMajor = 0;
  uint32_t pixelShaderMinor = 0;
  uint32_t vertexShaderMajor = 0;
  uint32_t vertexShaderMinor = 0;
  bool vertexTextureFP16 = false;
  bool filterFP16 = false;
  bool mipmappedCubeTextures = false;
  bool depthTextures = false;
  bool renderableFormats[NumRenderableFormats] = {};
};

// What one program compiled for a profile ("vs_1_1", "ps_2_0") may use: past these the driver's
// compiler refuses it. 0: the compiler sets no such limit.
struct CShaderModelLimits {
  uint32_t constantRegisters = 0;
  uint32_t samplers = 0;       // pixel programs
  uint32_t interpolators = 0;  // texture-coordinate outputs of vertex programs
  uint32_t temporaries = 0;
  uint32_t instructionSlots = 0;
};

// Fractions of the current render target: (0, 0, 1, 1) is all of it.
struct CViewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;

  float getRight() const { return x + width; }
  float getBottom() const { return y + height; }
  void setEdges(float left, float right, float top, float bottom);
  // Moves every edge outwards by margin (inwards when it is negative).
  void grow(float margin);
  bool overlaps(const CViewport& other) const;
  // Becomes the common part of both rectangles; false (and unchanged) when they do not overlap.
  bool intersect(const CViewport& other);
};

struct CFogDesc {
  bool enabled = false;
  Util::CRGBA colour{255, 255, 255, 255};
  float start = 0.0f;
  float end = 1000.0f;
};

// A full render-target binding. The special members live in driver.cpp, where CTexture is
// complete; members are declared so that destruction drops the depth target first.
struct CRenderTargets {
  static constexpr int MaxColourTargets = 4;
  static constexpr int NoFace = 6;

  Util::CSmartPtr<CTexture> colour[MaxColourTargets];
  int face[MaxColourTargets];  // cube face of each colour target; NoFace for none
  bool enabled[MaxColourTargets];
  Util::CSmartPtr<CTexture> depth;  // null: the device's own depth-stencil surface

  CRenderTargets();
  CRenderTargets(const CRenderTargets& other);
  CRenderTargets& operator=(const CRenderTargets& other);
  ~CRenderTargets();
};

// The driver's window object. Its one virtual member is the destructor, so that owners can
// delete a window without knowing its kind.
struct CDrvWnd {
  virtual ~CDrvWnd();
};

// Gets every message of the driver's window before the window procedure does; a non-zero
// answer is returned at once and the driver does not look at the message.
using TMessageHook = std::function<std::intptr_t(sys::Window* window, sys::MessageId message,
                                                 std::uintptr_t wparam, std::intptr_t lparam)>;

struct CDrvWndWin : public CDrvWnd {
  sys::Window* window = nullptr;
  TMessageHook messageHook;
  gfx::Device* device = nullptr;
};

using TShaderMacros = std::vector<std::pair<std::string, std::string>>;

class IDriver : public Util::CObsPtrTarget {
 public:
  // Told about device objects as the driver makes them; every operation does nothing unless
  // overridden.
  class IDrvEventListener {
   public:
    virtual void onTextureCreated() {}
    virtual void onTextureUploaded() {}
    virtual void onCubeTextureUploaded() {}
    virtual void onPixelShaderCreated() {}
    virtual void onVertexShaderCreated() {}
    virtual void onPixelShaderCompiled() {}
    virtual void onVertexShaderCompiled() {}
    virtual void onDriverVertexBufferCreated() {}
    virtual void onDriverIndexBufferCreated() {}
    virtual ~IDrvEventListener() = default;
  };

  // clear() flags.
  enum : uint32_t { ClearColour = 1, ClearStencil = 2, ClearDepth = 4 };
  // checkDeviceState() answers.
  enum : int { DeviceUsable = 0, DeviceLost = 1, DeviceNeedsReset = 2 };

  // The order of the virtual operations below is part of the interface: keep it.
  ~IDriver() override;
  virtual CUtil3D* getUtil3D() = 0;
  virtual void getDisplayModes(std::vector<CDisplayMode>& modes) = 0;
  virtual void getMultiSampleTypes(const CDisplayMode& mode, std::vector<uint32_t>& counts) = 0;
  virtual void create(const CDisplayMode& mode, const char* title, bool show,
                      uint32_t textureCacheLimit) = 0;
  virtual void setDisplayMode(const CDisplayMode& mode) = 0;
  virtual void release() = 0;
  virtual const CDisplayMode& getDisplayMode() = 0;
  virtual bool isFullscreen() = 0;
  virtual uint32_t getAvailableTextureMem() = 0;
  virtual uint32_t getBackBufferWidth() = 0;
  virtual uint32_t getBackBufferHeight() = 0;
  virtual void getRenderTargetSize(uint32_t& width, uint32_t& height) = 0;
  // False when the device refuses to give the back buffer's pixels.
  virtual bool grabBackBuffer(Util::CBitmap& bitmap) = 0;
  virtual CDrvWnd* getWindow() = 0;
  virtual void getWindowState(CWindowState& state) = 0;
  virtual void enableStats(bool enabled) = 0;
  virtual void getStats(CDriverStats& stats) = 0;
  virtual int checkDeviceState() = 0;
  virtual void resetDevice() = 0;
  virtual void beginScene() = 0;
  virtual void endScene() = 0;
  virtual bool isSceneEnded() = 0;
  virtual void clear(uint32_t flags, const Util::CRGBA& colour, float depth, uint32_t stencil) = 0;
  virtual void present() = 0;
  virtual uint64_t getFrameCount() = 0;
  virtual bool processMessages() = 0;
  virtual void setViewport(const CViewport& viewport) = 0;
  virtual CViewport getViewport() = 0;
  virtual void setDepthRange(float minZ, float maxZ) = 0;
  virtual void getDepthRange(float& minZ, float& maxZ) = 0;
  virtual uint32_t getMaxClipPlanes() = 0;
  virtual void setClipPlane(uint32_t index, const Util::CPlane& plane) = 0;
  virtual void getClipPlane(uint32_t index, Util::CPlane& plane) = 0;
  virtual void enableClipPlane(uint32_t index, bool enabled) = 0;
  virtual bool isClipPlaneEnabled(uint32_t index) = 0;
  virtual void setRenderTarget(CTexture* colour, CTexture* depth, int face) = 0;
  virtual void getRenderTarget(CTexture*& colour, CTexture*& depth, int* face, bool* enabled,
                               uint32_t index) = 0;
  virtual void setRenderTargets(const CRenderTargets& targets) = 0;
  virtual void getRenderTargets(CRenderTargets& targets) = 0;
  virtual uint32_t getNumTextureStages() = 0;
  // Kept so that the slots after it stay in place; always 0.
  virtual int reservedSlot() = 0;
  virtual const CDriverCaps& getCaps() = 0;
  virtual void getAdapterModes(std::vector<CDisplayMode>& modes) = 0;
  // Like every creator of the driver, the buffer factories answer null when they cannot make
  // the buffer (the cause is logged) instead of throwing: several callers go on without one
  // (a position mesh answers false, the shadow and utility buffers draw nothing), and one that
  // cannot throws "unable to allocate a vertex buffer" or "unable to allocate an index buffer"
  // itself. So a caller never has to tell a thrown failure from a null one.
  virtual IVertexBuffer* createVertexBuffer(uint32_t format, uint32_t numVertices,
                                            uint32_t usage) = 0;
  virtual IIndexBuffer* createIndexBuffer(uint32_t numIndices, uint32_t usage) = 0;
  virtual void setupStateBlock(const CStateBlock& block) = 0;
  virtual void setVertexBuffer(IVertexBuffer* buffer) = 0;
  virtual void setVertexShader(CVertexShader* shader) = 0;
  virtual void uploadTexture(CTexture* texture) = 0;
  virtual void createPixelShaderDrvInfo(CPixelShader& shader) = 0;
  virtual void createVertexShaderDrvInfo(CVertexShader& shader) = 0;
  virtual void setVertexShaderConstant(uint32_t reg, const float* values) = 0;
  virtual void setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w) = 0;
  virtual void setVertexShaderConstantMVP(uint32_t reg) = 0;
  virtual void setVertexShaderConstantModelView(uint32_t reg) = 0;
  virtual void setVertexShaderConstantModel(uint32_t reg) = 0;
  virtual void setFog(const CFogDesc& fog) = 0;
  virtual CFogDesc getFog() = 0;
  virtual void enableFog(bool enabled) = 0;
  virtual bool isFogEnabled() = 0;
  virtual void setFogColor(Util::CRGBA colour) = 0;
  virtual void drawTriangles(uint32_t firstVertex, uint32_t numTriangles) = 0;
  virtual void drawTriangleStrip(uint32_t firstVertex, uint32_t numTriangles) = 0;
  virtual void drawLines(uint32_t firstVertex, uint32_t numLines) = 0;
  virtual void drawQuads(uint32_t firstVertex, uint32_t numQuads) = 0;
  virtual void drawPoints(uint32_t firstVertex, uint32_t numPoints) = 0;
  virtual void drawIndexedTriangles(IIndexBuffer* indices, uint32_t firstIndex,
                                    uint32_t numTriangles, uint32_t baseVertex) = 0;
  virtual void drawIndexedTriangleStrip(IIndexBuffer* indices, uint32_t firstIndex,
                                        uint32_t numTriangles, uint32_t baseVertex) = 0;
  virtual bool setModelMatrix(const Util::CMatrix34& matrix) = 0;
  virtual bool setViewMatrix(const Util::CMatrix34& matrix) = 0;
  virtual void setProjectionMatrix(const Util::CMatrix4& matrix) = 0;
  virtual void setFrustum(float halfWidth, float halfHeight, float zNear, float zFar) = 0;
  virtual void setInfiniteFrustum(float halfWidth, float halfHeight, float zNear, float q) = 0;
  virtual void setOrtho2D(float width, float height, bool flipY) = 0;
  virtual void getModelMatrix(Util::CMatrix34& matrix) = 0;
  virtual void getViewMatrix(Util::CMatrix34& matrix) = 0;
  virtual void getModelViewMatrix(Util::CMatrix34& matrix) = 0;
  virtual void getModelViewProjMatrix(Util::CMatrix4& matrix) = 0;
  virtual void getModelViewMatrix4(Util::CMatrix4& matrix) = 0;
  virtual void getProjectionMatrix(Util::CMatrix4& matrix) = 0;
  virtual void getModelMatrix4(Util::CMatrix4& matrix) = 0;
  // The three matrices a shaded draw loads, as the getters above give them, read at once: a
  // draw reads all three after each model matrix, and each getter alone settles them again.
  virtual void getShaderMatrices(Util::CMatrix4& modelViewProj, Util::CMatrix4& modelView,
                                 Util::CMatrix4& model);
  virtual void project(const Util::CVector& in, Util::CVector& out) = 0;
  virtual void projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t count) = 0;
  virtual CTexture* createRenderableTexture2D(int format, uint32_t width, uint32_t height,
                                              const std::string& name, bool lockable) = 0;
  virtual CTexture* createRenderableCubeTexture(int format, uint32_t size,
                                                const std::string& name) = 0;
  virtual bool getRenderTargetData(CTexture* destination, CTexture* source) = 0;
  virtual void allocateStreamedBuffers() = 0;
  virtual void setBumpEnvMatrix(uint32_t stage, const float* values) = 0;
  virtual void setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) = 0;
  virtual void drawStencilLevels(int firstRef, const Util::CRGBA* colours, int count, bool lastOpen,
                                 int step) = 0;
  virtual void setCullFlip(bool flip) = 0;
  virtual bool getCullFlip() = 0;
  virtual void resetRenderStates() = 0;
  // Rectangles are four ints each: x, y, width, height.
  virtual void copyTextureRects(CTexture* source, CTexture* destination, uint32_t count,
                                const int* sourceRects, const int* destinationRects, int sourceFace,
                                int destinationFace) = 0;
  virtual void stretchTextureRects(CTexture* source, CTexture* destination, uint32_t count,
                                   const int* sourceRects, const int* destinationRects,
                                   int sourceFace, int destinationFace) = 0;
  // flags bit 0: italic.
  virtual IFont* createFont(const char* face, int height, int flags) = 0;
  virtual CCompiledShader* compileShader(const char* source, bool isFile,
                                         const TShaderMacros& macros, const std::string& profile,
                                         uint32_t compileFlags, std::string& errors) = 0;
  // The limits of compileShader's programs for the profile; none known by default.
  virtual CShaderModelLimits getShaderModelLimits(const std::string& profile) {
    (void)profile;
    return CShaderModelLimits();
  }
  virtual void serialShaderCache(Util::IMStream& stream) = 0;
  virtual void createCachedShaders() = 0;
  virtual IOcclusionQuery* createOcclusionQuery() = 0;
  virtual void releaseOcclusionQuery(IOcclusionQuery* query) = 0;
  virtual void addEventListener(IDrvEventListener* listener) = 0;
  virtual void removeEventListener(IDrvEventListener* listener) = 0;
  virtual bool hasEventListener(IDrvEventListener* listener) = 0;
  virtual void registerMemoryFile(const std::string& path, const std::vector<uint8_t>* bytes) = 0;
  virtual void getMemoryFileNames(std::list<std::string>& names) = 0;
  virtual void getAccessedFiles(std::list<std::string>& names) = 0;
  virtual void setDrawCallLimit(uint32_t limit) = 0;

  void setPixelShaderConstant(uint32_t reg, const Util::CVector4& value);
  void stretchTextureRect(CTexture* source, CTexture* destination, const int* sourceRect,
                          const int* destinationRect, int sourceFace, int destinationFace);
};

// Builds the driver; nothing is shown or opened until create(). The caller owns the result and
// deletes it. Throws std::exception when the graphics device interface cannot be made.
IDriver* createDriver();

// 0 "Direct3D", 1 "OpenGL", anything else "UnknwowDriverType".
std::string driverTypeToString(int type);

// The device format of a renderable format index (0..27); indices without a texture format of
// their own, and any outside the table, give A8B8G8R8.
gfx::Format toD3DFormat(int index);

// Display memory in bytes, as far as the system tells; both 0 when unknown.
void getVideoMemory(uint32_t* freeBytes, uint32_t* totalBytes);
void getVideoMemory(uint32_t& freeBytes, uint32_t& totalBytes);

}  // namespace Driver3D
