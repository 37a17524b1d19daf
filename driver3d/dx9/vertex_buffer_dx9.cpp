/*
 * Makes vertex and index buffers for four usages and carries them through device resets. A vertex
 * format word is turned into a fixed-function code, component offsets and a declaration when a
 * vertex buffer is built. System, video and static buffers lock device memory of their own, while
 * dynamic ones reserve room from the driver at each lockDynamic and remember where it starts for
 * the draws. Buffers register with the driver but only observe it, so every use of the link tests
 * for null. Around a reset, releaseDeviceObjects comes first, then recreateDeviceObjects, and
 * isContentLost then tells the caller to fill the buffer again.
 */
#include "driver3d/dx9/vertex_buffer_dx9.h"

#include <algorithm>

#include "driver3d/dx9/driver_dx9.h"
#include "platform/gfx/device.h"
#include "platform/system/clock.h"
#include "util/base/trace.h"

namespace Driver3D {

namespace {

struct CPlacement {
  gfx::Pool pool;
  uint32_t usage;
};

// Covers the usages that have device memory of their own; dynamic and unknown ones return false
// and leave out untouched. The pool decides what a reset means for a buffer: in Direct3D 9,
// Default pool resources must be released before it, while system and managed ones survive.
bool vertexPlacement(uint32_t usage, CPlacement& out) {
  using gfx::Usage;
  switch (usage) {
    case BufferUsageSystem:
      out = {gfx::Pool::SystemMem, Usage::Dynamic | Usage::WriteOnly};
      return true;
    case BufferUsageVideo:
      out = {gfx::Pool::Default, Usage::Dynamic | Usage::WriteOnly};
      return true;
    case BufferUsageStatic:
      out = {gfx::Pool::Managed, Usage::WriteOnly};
      return true;
    default:
      return false;
  }
}

// Index buffers of usages 0 and 1 are read back by the failure report of a draw: not write-only.
bool indexPlacement(uint32_t usage, CPlacement& out) {
  if (!vertexPlacement(usage, out)) return false;
  if (usage != BufferUsageStatic) out.usage = gfx::Usage::Dynamic;
  return true;
}

// Adds the time of a lock to the driver's statistics while they are on.
class CLockTimer {
 public:
  // The statistics switch is read once, here. With it off, or without an owner, driver stays null
  // and neither end of the scope reads the clock. The destructor runs on every way out, so the
  // time of a failed lock is counted too.
  CLockTimer(CDriverDX9* owner, bool indices)
      : driver(owner && owner->areStatsEnabled() ? owner : nullptr),
        forIndices(indices),
        start(driver ? sys::queryPerformanceCounter() : 0) {}
  ~CLockTimer() {
    if (driver)
      driver->addLockTime(forIndices,
                          static_cast<uint64_t>(sys::queryPerformanceCounter() - start));
  }

 private:
  CDriverDX9* driver;
  bool forIndices;
  int64_t start;
};

uint32_t texCoordSizeBits(uint32_t set, uint32_t dimension) {
  switch (dimension) {
    case 1:
      return gfx::Fvf::texCoordSize1(static_cast<int>(set));
    case 3:
      return gfx::Fvf::texCoordSize3(static_cast<int>(set));
    case 4:
      return gfx::Fvf::texCoordSize4(static_cast<int>(set));
    // Two coordinates are the usual size, so any dimension other than 1, 3 and 4 is coded as 2.
    default:
      return gfx::Fvf::texCoordSize2(static_cast<int>(set));
  }
}

}  // namespace

// Doubling the two low bits lands on the position codes, so 3 becomes 6. Either skin flag then
// replaces that code with XyzB4, whose last blend value is read as four packed bytes. The
// remaining flags are simply added.
uint32_t fvfFromVertexFormat(uint32_t format) {
  uint32_t fvf = (format & 0x3) * 2;  // 1 xyz, 2 pre-transformed, 3 one blend weight
  if (format & (VertexSkinPalette | VertexSkinWeight))
    fvf = (fvf & ~gfx::Fvf::PositionMask) | gfx::Fvf::XyzB4 | gfx::Fvf::LastBetaUByte4;
  if (format & VertexNormal) fvf |= gfx::Fvf::Normal;
  if (format & VertexDiffuse) fvf |= gfx::Fvf::Diffuse;
  if (format & VertexSpecular) fvf |= gfx::Fvf::Specular;
  // Bits 23 to 26 hold the number of coordinate sets. They can say up to 15, so a count above
  // MaxTexCoordSets yields a code without any coordinates.
  const uint32_t sets = (format >> 23) & 0xF;
  if (sets == 0 || sets > MaxTexCoordSets) return fvf;
  for (uint32_t set = 0; set < sets; ++set)
    fvf |= texCoordSizeBits(set, getTexCoordDimension(set, format));
  return fvf | gfx::Fvf::tex(static_cast<int>(sets));
}

std::vector<gfx::VertexElement> declarationFromVertexFormat(uint32_t format) {
  using gfx::DeclType;
  using gfx::DeclUsage;
  struct CFixed {
    DeclType type;
    DeclUsage usage;
    uint8_t usageIndex;
  };
  // Indexed by component number, so the rows must keep the order of the components below
  // ComponentTexCoord0. The last two share the Color usage and are told apart by usage index 0 and
  // 1.
  static constexpr CFixed Fixed[ComponentTexCoord0] = {
      {DeclType::Float3, DeclUsage::Position, 0},     {DeclType::Float4, DeclUsage::PositionT, 0},
      {DeclType::UByte4, DeclUsage::BlendIndices, 0}, {DeclType::Float3, DeclUsage::BlendWeight, 0},
      {DeclType::Float3, DeclUsage::Normal, 0},       {DeclType::D3DColor, DeclUsage::Color, 0},
      {DeclType::D3DColor, DeclUsage::Color, 1}};
  static constexpr DeclType FloatTypes[4] = {DeclType::Float1, DeclType::Float2, DeclType::Float3,
                                             DeclType::Float4};
  int offsets[NumVertexComponents];
  computeComponentOffsets(format, offsets, nullptr);
  std::vector<gfx::VertexElement> elements;
  for (uint32_t component = 0; component < NumVertexComponents; ++component) {
    // A negative offset marks a component that the format does not have.
    if (offsets[component] < 0) continue;
    const auto offset = static_cast<uint16_t>(offsets[component]);
    if (component < ComponentTexCoord0) {
      const CFixed& fixed = Fixed[component];
      elements.push_back(
          {0, offset, fixed.type, gfx::DeclMethod::Default, fixed.usage, fixed.usageIndex});
    } else {
      const uint32_t set = component - ComponentTexCoord0;
      // Dimensions count from 1 and the table from 0: a set of two coordinates takes
      // FloatTypes[1], which is Float2.
      elements.push_back({0, offset, FloatTypes[getTexCoordDimension(set, format) - 1],
                          gfx::DeclMethod::Default, DeclUsage::TexCoord,
                          static_cast<uint8_t>(set)});
    }
  }
  elements.push_back(gfx::declEnd());
  return elements;
}

// --- Vertex buffers ---

CDX9VertexBuffer::CDX9VertexBuffer(CDriverDX9& owner, uint32_t vertexFormat, uint32_t bufferUsage)
    : format(vertexFormat),
      fvf(fvfFromVertexFormat(vertexFormat)),
      vertexSize(computeComponentOffsets(vertexFormat, componentOffsets, nullptr)),
      driver(&owner),
      usage(bufferUsage) {}

CDX9VertexBuffer* CDX9VertexBuffer::create(CDriverDX9& driver, uint32_t format,
                                           uint32_t numVertices, uint32_t usage) {
  CDX9VertexBuffer* created = new CDX9VertexBuffer(driver, format, usage);
  if (!created->createDeviceObjects(numVertices)) {
    delete created;
    Util::debugLog("unable to allocate a vertex buffer");
    return nullptr;
  }
  // Registered last, so the driver is only given buffers whose device objects were all made.
  driver.registerDeviceObject(EDeviceObjectKind::VertexBuffer, created);
  return created;
}

// Serves both the first creation and the one after a reset. A dynamic buffer gets just its
// declaration here, and its vertex count stays 0 until lockDynamic sets it.
bool CDX9VertexBuffer::createDeviceObjects(uint32_t count) {
  CDriverDX9* owner = driver.get();
  gfx::Device* device = owner ? owner->getDevice() : nullptr;
  if (!device || usage > BufferUsageDynamic) return false;
  if (usage != BufferUsageDynamic) {
    CPlacement placement{};
    vertexPlacement(usage, placement);
    // Multiplied in 64 bits so that a huge count cannot wrap into a small size: 0x08000001
    // vertices of 32 bytes give 0x100000020, which is refused, where 32 bits would leave 32.
    const uint64_t bytes = uint64_t(vertexSize) * count;
    if (bytes == 0 || bytes > 0x7FFFFFFFu ||
        gfx::failed(device->createVertexBuffer(static_cast<uint32_t>(bytes), placement.usage, 0,
                                               placement.pool, &buffer)))
      return false;
    owner->notify(&IDriver::IDrvEventListener::onDriverVertexBufferCreated);
    numVertices = count;
    // Kept apart from numVertices, which falls to 0 when a recreation fails; a later attempt still
    // finds the size here.
    createdCount = count;
  }
  const std::vector<gfx::VertexElement> elements = declarationFromVertexFormat(format);
  if (gfx::failed(device->createVertexDeclaration(elements.data(), &declaration))) {
    // Without a declaration the buffer cannot be drawn, so both go. This also leaves buffer null,
    // which recreateDeviceObjects needs in order to try again.
    gfx::safeRelease(buffer);
    return false;
  }
  return true;
}

CDX9VertexBuffer::~CDX9VertexBuffer() {
  if (CDriverDX9* owner = driver.get())
    owner->unregisterDeviceObject(EDeviceObjectKind::VertexBuffer, this);
  releaseAll();
}

void CDX9VertexBuffer::releaseAll() {
  gfx::safeRelease(buffer);
  gfx::safeRelease(declaration);
}

uint32_t CDX9VertexBuffer::getNumTexCoordSets() { return (format >> 23) & 0xF; }

int CDX9VertexBuffer::getComponentOffset(uint32_t component) {
  return component < NumVertexComponents ? componentOffsets[component] : -1;
}

void* CDX9VertexBuffer::lockDynamic(uint32_t count) {
  CDriverDX9* owner = driver.get();
  if (usage != BufferUsageDynamic) {
    // A buffer with memory of its own cannot grow: only what it holds can be written.
    if (count > numVertices) {
      Util::debugLog("Vertex buffer of %u vertices cannot take %u", numVertices, count);
      return nullptr;
    }
    return lock(LockNormal);
  }
  if (!owner) return nullptr;
  // Started only on the streamed path: lock has its own timer, and a second one around it would
  // count the same time twice.
  CLockTimer timer(owner, false);
  // firstVertex receives the start of the room and getBaseVertex passes it to draws. Each call
  // replaces the previous start and count, so draws use the latest reservation.
  lockedData = owner->reserveStreamed(false, count, vertexSize, firstVertex);
  if (!lockedData) return nullptr;
  numVertices = count;
  locked = 1;
  return lockedData;
}

// Dynamic buffers have no buffer of their own and get null here; they are written through
// lockDynamic. Offset 0 with size 0 locks the whole buffer.
void* CDX9VertexBuffer::lock(uint32_t mode) {
  if (!buffer) return nullptr;
  CLockTimer timer(driver.get(), false);
  void* data = nullptr;
  const uint32_t flags = mode == LockNoOverwrite ? uint32_t(gfx::Lock::NoOverwrite) : 0u;
  if (gfx::failed(buffer->lock(0, 0, &data, flags))) return nullptr;
  lockedData = data;
  locked = 1;
  return data;
}

void CDX9VertexBuffer::unlock() {
  if (usage == BufferUsageDynamic) {
    if (CDriverDX9* owner = driver.get()) owner->unlockStreamed(false);
  } else if (buffer && locked) {
    buffer->unlock();
  }
  locked = 0;
}

// The flag starts set, so a new buffer reports lost content as well and one test covers both first
// fill and refill. Asking without clear leaves the answer standing for the next caller.
bool CDX9VertexBuffer::isContentLost(bool clear) {
  const bool lost = contentLost != 0;
  if (clear) contentLost = 0;
  return lost;
}

gfx::VertexBuffer* CDX9VertexBuffer::getDeviceBuffer() const {
  if (usage != BufferUsageDynamic) return buffer;
  CDriverDX9* owner = driver.get();
  return owner ? owner->getStreamedVertexDeviceBuffer() : nullptr;
}

void CDX9VertexBuffer::releaseDeviceObjects() {
  if (usage != BufferUsageVideo) return;
  // An open lock is closed while the pointer still exists, since releaseAll drops it.
  if (buffer && locked) buffer->unlock();
  locked = 0;
  releaseAll();
  contentLost = 1;
}

void CDX9VertexBuffer::recreateDeviceObjects() {
  // A buffer that is still there was not released, so a repeated call must not create another over
  // it.
  if (usage != BufferUsageVideo || buffer) return;
  if (!createDeviceObjects(createdCount)) {
    Util::debugLog("unable to allocate a vertex buffer");
    numVertices = 0;
  }
}

// Final, unlike releaseDeviceObjects, and applied to every usage. The link is cleared only after
// unregistering, which needs it; the destructor then finds it null and does not unregister again.
void CDX9VertexBuffer::detachFromDriver() {
  if (buffer && locked) buffer->unlock();
  locked = 0;
  releaseAll();
  contentLost = 1;
  if (CDriverDX9* owner = driver.get())
    owner->unregisterDeviceObject(EDeviceObjectKind::VertexBuffer, this);
  driver = nullptr;
  numVertices = 0;
}

// --- Index buffers ---

CDX9IndexBuffer::CDX9IndexBuffer(CDriverDX9& owner, uint32_t bufferUsage)
    : usage(bufferUsage), driver(&owner) {}

CDX9IndexBuffer* CDX9IndexBuffer::create(CDriverDX9& driver, uint32_t numIndices, uint32_t usage) {
  CDX9IndexBuffer* created = new CDX9IndexBuffer(driver, usage);
  // A dynamic index buffer ignores numIndices and makes nothing on the device, yet creation still
  // fails without a device.
  if (usage > BufferUsageDynamic || !driver.getDevice() ||
      (usage != BufferUsageDynamic && !created->createDeviceBuffer(numIndices))) {
    delete created;
    Util::debugLog("unable to allocate an index buffer");
    return nullptr;
  }
  driver.registerDeviceObject(EDeviceObjectKind::IndexBuffer, created);
  return created;
}

bool CDX9IndexBuffer::createDeviceBuffer(uint32_t count) {
  CDriverDX9* owner = driver.get();
  gfx::Device* device = owner ? owner->getDevice() : nullptr;
  CPlacement placement{};
  // Indices are 16 bits wide, so 300 of them take 600 bytes. An empty buffer is refused like an
  // oversized one.
  const uint64_t bytes = uint64_t(count) * 2;
  if (!device || !indexPlacement(usage, placement) || bytes == 0 || bytes > 0x7FFFFFFFu ||
      gfx::failed(device->createIndexBuffer(static_cast<uint32_t>(bytes), placement.usage,
                                            gfx::Format::Index16, placement.pool, &buffer)))
    return false;
  owner->notify(&IDriver::IDrvEventListener::onDriverIndexBufferCreated);
  numIndices = count;
  createdCount = count;
  return true;
}

CDX9IndexBuffer::~CDX9IndexBuffer() {
  if (CDriverDX9* owner = driver.get())
    owner->unregisterDeviceObject(EDeviceObjectKind::IndexBuffer, this);
  gfx::safeRelease(buffer);
}

uint16_t* CDX9IndexBuffer::lockDynamic(uint32_t count) {
  if (usage != BufferUsageDynamic) {
    if (count > numIndices) {
      Util::debugLog("Index buffer of %u indices cannot take %u", numIndices, count);
      return nullptr;
    }
    return lock(LockNormal);
  }
  CDriverDX9* owner = driver.get();
  if (!owner) return nullptr;
  CLockTimer timer(owner, true);
  auto* data = static_cast<uint16_t*>(owner->reserveStreamed(true, count, 2, firstIndex));
  if (!data) return nullptr;
  numIndices = count;
  locked = 1;
  return data;
}

uint16_t* CDX9IndexBuffer::lock(uint32_t mode) {
  if (!buffer) return nullptr;
  CLockTimer timer(driver.get(), true);
  void* data = nullptr;
  const uint32_t flags = mode == LockNoOverwrite ? uint32_t(gfx::Lock::NoOverwrite) : 0u;
  if (gfx::failed(buffer->lock(0, 0, &data, flags))) return nullptr;
  locked = 1;
  return static_cast<uint16_t*>(data);
}

const uint16_t* CDX9IndexBuffer::lockReadOnly() {
  if (!buffer) return nullptr;
  CLockTimer timer(driver.get(), true);
  void* data = nullptr;
  if (gfx::failed(buffer->lock(0, 0, &data, gfx::Lock::ReadOnly))) return nullptr;
  // A read-only lock sets the same flag as a writing one and has to be closed with unlock.
  locked = 1;
  return static_cast<const uint16_t*>(data);
}

void CDX9IndexBuffer::unlock() {
  if (usage == BufferUsageDynamic) {
    if (CDriverDX9* owner = driver.get()) owner->unlockStreamed(true);
  } else if (buffer && locked) {
    buffer->unlock();
  }
  locked = 0;
}

bool CDX9IndexBuffer::isContentLost(bool clear) {
  const bool lost = contentLost != 0;
  if (clear) contentLost = 0;
  return lost;
}

gfx::IndexBuffer* CDX9IndexBuffer::getDeviceBuffer() const {
  if (usage != BufferUsageDynamic) return buffer;
  CDriverDX9* owner = driver.get();
  return owner ? owner->getStreamedIndexDeviceBuffer() : nullptr;
}

// Only video buffers live in the Default pool; the other usages keep their memory and contents
// through a reset.
void CDX9IndexBuffer::releaseDeviceObjects() {
  if (usage != BufferUsageVideo) return;
  if (buffer && locked) buffer->unlock();
  locked = 0;
  gfx::safeRelease(buffer);
  contentLost = 1;
}

void CDX9IndexBuffer::recreateDeviceObjects() {
  if (usage != BufferUsageVideo || buffer) return;
  if (!createDeviceBuffer(createdCount)) {
    Util::debugLog("unable to allocate an index buffer");
    numIndices = 0;
  }
}

void CDX9IndexBuffer::detachFromDriver() {
  if (buffer && locked) buffer->unlock();
  locked = 0;
  gfx::safeRelease(buffer);
  contentLost = 1;
  if (CDriverDX9* owner = driver.get())
    owner->unregisterDeviceObject(EDeviceObjectKind::IndexBuffer, this);
  // From here on a dynamic buffer has no streamed buffer to lock or draw from, and the other
  // usages have lost their own.
  driver = nullptr;
  numIndices = 0;
}

}  // namespace Driver3D
