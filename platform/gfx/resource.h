#pragma once
// Objects a device creates: textures and their surfaces, stand-alone surfaces, vertex and
// index buffers, vertex declarations, shaders and queries.
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/object.h"
#include "platform/gfx/types.h"
#include "platform/shader/program_text.h"

namespace gfx {

class Device;
class BaseTexture;

// The kinds of object a device counts while they are alive, for its leak report.
enum class ObjectKind {
  Texture,
  CubeTexture,
  VolumeTexture,
  Surface,
  VertexBuffer,
  IndexBuffer,
  VertexDeclaration,
  VertexShader,
  PixelShader,
  Query,
  Count
};

// Something the device created; holds a reference on the device so that the OpenGL context
// outlives it.
class Resource : public Unknown {
 public:
  Device* device() const { return device_; }
  Pool pool() const { return pool_; }
  // Default-pool objects block Reset while alive, as on Direct3D 9.
  bool blocksReset() const { return pool_ == Pool::Default; }

 protected:
  Resource(Device* device, ObjectKind kind, Pool pool);
  ~Resource() override;

 private:
  Device* device_;
  ObjectKind kind_;
  Pool pool_;
};

// Where a surface's pixels live on the device: a texture object, its level and layer. The
// object name is the device's own business; nothing outside the layer reads it.
struct SurfaceImage {
  uint32_t texture = 0;
  int level = 0;
  int layer = -1;  // cube face or volume slice; -1 for a whole 2D image
  int samples = 0;
};

class Surface : public Unknown {
 public:
  enum class Kind { TextureLevel, RenderTarget, DepthStencil, OffscreenPlain, BackBuffer };

  uint32_t addRef() override;
  uint32_t release() override;

  Result getDesc(SurfaceDesc* desc) const;
  Result lockRect(LockedRect* locked, const Rect* rect, uint32_t flags);
  Result unlockRect();

  Kind kind() const { return kind_; }
  Format format() const { return format_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  int samples() const { return image_.samples; }
  Device* device() const { return device_; }
  BaseTexture* container() const { return container_; }
  ~Surface() override;

  bool valid() const { return kind_ == Kind::OffscreenPlain || image_.texture != 0; }

 private:
  friend class Device;
  friend class BaseTexture;
  // Texture level surface: lives as long as its texture.
  Surface(BaseTexture* container, int face, int level);
  // Stand-alone or device-owned surface.
  Surface(Device* device, Kind kind, Format format, uint32_t width, uint32_t height, Pool pool,
          int samples, bool deviceOwned);
  // References held outside the owner (for the device's own surfaces).
  uint32_t externalRefs() const { return refs_; }
  const SurfaceImage& image() const { return image_; }
  Device* device_;
  BaseTexture* container_ = nullptr;
  bool deviceOwned_ = false;
  Kind kind_;
  Format format_;
  Pool pool_;
  uint32_t width_, height_;
  uint32_t usage_ = 0;
  int face_ = 0;
  SurfaceImage image_;
  std::vector<uint8_t> memory_;  // off-screen plain surfaces and lock copies
  uint64_t videoBytes_ = 0;
  bool locked_ = false;
  bool lockReadOnly_ = false;
};

class BaseTexture : public Resource {
 public:
  ResourceType type() const { return type_; }
  Format format() const { return format_; }
  uint32_t usage() const { return usage_; }
  uint32_t levelCount() const { return levels_; }
  uint32_t levelWidth(uint32_t level) const;
  uint32_t levelHeight(uint32_t level) const;
  uint32_t levelDepth(uint32_t level) const;
  bool valid() const { return texture_ != 0; }

 protected:
  // Locks one image (a cube face, or all slices) of one level; all of it when `box` is null.
  Result lockImage(int face, uint32_t level, const Box* box, uint32_t flags, LockedBox* locked);
  Result unlockImage(int face, uint32_t level);

  BaseTexture(Device* device, ResourceType type, uint32_t width, uint32_t height, uint32_t depth,
              uint32_t levels, uint32_t usage, Format format, Pool pool);
  ~BaseTexture() override;
  Surface* surface(int face, uint32_t level);

 private:
  friend class Device;
  friend class Surface;
  uint32_t textureName() const { return texture_; }
  // The memory a lock hands out lives only while the image is locked: the device keeps the
  // pixels, and a lock that reads them or writes part of them gets them back from it.
  struct Image {
    std::unique_ptr<uint8_t[]> data;
    int locks = 0;
    bool readOnly = true;
    bool uploaded = false;  // pixels were sent to the device
  };
  Image& image(int face, uint32_t level) { return images_[face * levels_ + level]; }
  // The locked copy of a whole image: left unset for a lock that overwrites all of it, else
  // the device's pixels (zero before any were sent).
  void prepareLockCopy(Image& img, int face, uint32_t level, size_t bytes, bool overwritten);
  void readBack(int face, uint32_t level, uint8_t* out, size_t bytes);
  void upload(int face, uint32_t level);
  ResourceType type_;
  uint32_t width_, height_, depth_, levels_, usage_;
  Format format_;
  uint32_t texture_ = 0;
  uint64_t videoBytes_ = 0;
  int faces_ = 1;
  std::vector<Image> images_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
};

class Texture : public BaseTexture {
 public:
  Result getSurfaceLevel(uint32_t level, Surface** surface);
  Result getLevelDesc(uint32_t level, SurfaceDesc* desc);
  Result lockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags);
  Result unlockRect(uint32_t level);

 private:
  friend class Device;
  Texture(Device* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
          Format format, Pool pool);
};

class CubeTexture : public BaseTexture {
 public:
  Result getCubeMapSurface(CubeFace face, uint32_t level, Surface** surface);
  Result getLevelDesc(uint32_t level, SurfaceDesc* desc);
  Result lockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect,
                  uint32_t flags);
  Result unlockRect(CubeFace face, uint32_t level);

 private:
  friend class Device;
  CubeTexture(Device* device, uint32_t edge, uint32_t levels, uint32_t usage, Format format,
              Pool pool);
};

class Volume;

class VolumeTexture : public BaseTexture {
 public:
  ~VolumeTexture() override;
  Result getVolumeLevel(uint32_t level, Volume** volume);
  Result getLevelDesc(uint32_t level, VolumeDesc* desc);
  Result lockBox(uint32_t level, LockedBox* locked, const Box* box, uint32_t flags);
  Result unlockBox(uint32_t level);
  Result addDirtyBox(const Box*) { return Result::Ok; }

 private:
  friend class Device;
  VolumeTexture(Device* device, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                uint32_t usage, Format format, Pool pool);
  std::vector<std::unique_ptr<Volume>> volumes_;
};

// One level of a volume texture.
class Volume : public Unknown {
 public:
  uint32_t addRef() override;
  uint32_t release() override;
  Result getDesc(VolumeDesc* desc) const { return container_->getLevelDesc(level_, desc); }
  Result lockBox(LockedBox* locked, const Box* box, uint32_t flags) {
    return container_->lockBox(level_, locked, box, flags);
  }
  Result unlockBox() { return container_->unlockBox(level_); }
  ~Volume() override = default;

 private:
  friend class VolumeTexture;
  Volume(VolumeTexture* container, uint32_t level) : container_(container), level_(level) {}
  VolumeTexture* container_;
  uint32_t level_;
};

// Vertex and index buffers keep a copy of their contents: locks hand out that memory and
// the locked range is sent to OpenGL when the last lock ends.
class Buffer : public Resource {
 public:
  uint32_t length() const { return length_; }
  uint32_t usage() const { return usage_; }
  Result lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
  Result unlock();
  bool valid() const { return buffer_ != 0; }

 protected:
  Buffer(Device* device, ObjectKind kind, uint32_t length, uint32_t usage, Pool pool);
  ~Buffer() override;

 private:
  friend class Device;
  uint32_t bufferName() const { return buffer_; }
  // Left unset, as the device's own storage is: locks write what they send.
  std::unique_ptr<uint8_t[]> data_;
  uint32_t length_;
  uint32_t usage_;
  uint32_t buffer_ = 0;
  uint64_t videoBytes_ = 0;
  int locks_ = 0;
  uint32_t dirtyBegin_ = 0, dirtyEnd_ = 0;
};

class VertexBuffer : public Buffer {
 public:
  uint32_t fvf() const { return fvf_; }

 private:
  friend class Device;
  VertexBuffer(Device* device, uint32_t length, uint32_t usage, uint32_t fvf, Pool pool)
      : Buffer(device, ObjectKind::VertexBuffer, length, usage, pool), fvf_(fvf) {}
  uint32_t fvf_;
};

class IndexBuffer : public Buffer {
 public:
  Format format() const { return format_; }

 private:
  friend class Device;
  IndexBuffer(Device* device, uint32_t length, uint32_t usage, Format format, Pool pool)
      : Buffer(device, ObjectKind::IndexBuffer, length, usage, pool), format_(format) {}
  Format format_;
};

class VertexDeclaration : public Unknown {
 public:
  ~VertexDeclaration() override;
  const std::vector<VertexElement>& elements() const { return elements_; }
  Result getDeclaration(VertexElement* elements, uint32_t* count) const;
  bool valid() const { return vao_ != 0; }

 private:
  friend class Device;
  uint32_t id() const { return id_; }
  // Declarations the device makes for itself (from vertex format codes) hold no reference on
  // it, or the device could never be destroyed.
  VertexDeclaration(Device* device, std::vector<VertexElement> elements, bool holdsDevice);
  uint32_t vertexArray() const { return vao_; }
  // Vertex buffer bindings last given to the vertex array, so only changes reach OpenGL.
  struct Binding {
    uint32_t buffer = 0;
    uint32_t offset = 0, stride = 0;
  };
  Binding bindings[16];
  uint32_t boundIndexBuffer = 0;
  uint32_t streamMask = 0;  // streams the elements read

  Device* device_;
  bool holdsDevice_;
  std::vector<VertexElement> elements_;
  uint32_t vao_ = 0;
  uint32_t id_;
};

class Shader : public Unknown {
 public:
  ~Shader() override;
  const shadercc::ProgramText& program() const { return program_; }

 protected:
  // `shader` names the compiled OpenGL stage, which the object owns from then on.
  Shader(Device* device, shadercc::ProgramText program, uint32_t shader);

 private:
  friend class Device;
  uint32_t shaderName() const { return shader_; }
  // The name of the shader in the device's program cache.
  uint32_t id() const { return id_; }
  // Bit N: the stage declares `layout(location = N) out`.
  uint32_t outputLocations() const { return outputs_; }
  ObjectKind kind() const {
    return program_.stage == shadercc::Stage::Vertex ? ObjectKind::VertexShader
                                                     : ObjectKind::PixelShader;
  }
  Device* device_;
  shadercc::ProgramText program_;
  uint32_t outputs_ = 0;
  uint32_t shader_;
  uint32_t id_;
};

class VertexShader : public Shader {
 private:
  friend class Device;
  using Shader::Shader;
};

class PixelShader : public Shader {
 private:
  friend class Device;
  using Shader::Shader;
};

class Query : public Resource {
 public:
  ~Query() override;
  QueryType type() const { return type_; }
  Result issue(uint32_t flags);
  // Result::False while the answer is not ready; never waits.
  Result getData(void* data, uint32_t size, uint32_t flags);
  uint32_t getDataSize() const { return sizeof(uint32_t); }

 private:
  friend class Device;
  Query(Device* device, QueryType type);
  QueryType type_;
  uint32_t query_ = 0;
  bool begun_ = false, issued_ = false;
  void* fence_ = nullptr;  // the event query's OpenGL sync object
};

}  // namespace gfx
