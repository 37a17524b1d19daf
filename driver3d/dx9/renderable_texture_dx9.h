#pragma once
// Textures the device renders into: 2D targets (colour textures, plain colour surfaces, depth
// surfaces, lockable system-memory copies) and cube targets. Their device objects live in video
// memory, so a lost device takes them: they are made again after the reset, with their contents
// reported lost.
#include <cstdint>
#include <string>

#include "driver3d/dx9/device_object.h"
#include "driver3d/texture.h"
#include "platform/gfx/types.h"

namespace gfx {
class BaseTexture;
class CubeTexture;
class Surface;
class Texture;
}  // namespace gfx

namespace Driver3D {

class CDriverDX9;

class CTexture2DRenderableDX9 : public CTexture2DRenderable, public IDeviceObject {
 public:
  CTexture2DRenderableDX9(CDriverDX9& driver, int kind, uint32_t width, uint32_t height,
                          const std::string& name, bool systemMemory);
  ~CTexture2DRenderableDX9() override;

  // Makes the device object; false when the device refuses.
  bool createResource();
  // Makes it again when it was released; false when it is still missing afterwards.
  bool ensureResource();

  int getBufferType() const override { return kind; }
  void releaseTexels() override {}
  const std::string& getShareName() const override { return name; }
  bool isContentLost(bool clear) override;
  uint32_t getWidth() const override { return width; }
  uint32_t getHeight() const override { return height; }
  int readTexels(Util::CBitmap& out, bool testOnly) override;
  void resize(uint32_t newWidth, uint32_t newHeight) override;

  // The surface to render into or copy from, with a reference added for the caller; null for
  // depth textures and while the resource is missing.
  gfx::Surface* getSurface() const;
  // The texture to sample; null for surfaces.
  gfx::Texture* getTexture() const { return texture; }
  bool isSystemMemory() const { return systemMemory; }

  void releaseDeviceObjects() override;
  void recreateDeviceObjects() override;
  void detachFromDriver() override;

 private:
  void releaseResource();

  int kind;
  std::string name;
  uint32_t width;
  uint32_t height;
  bool systemMemory;
  gfx::Surface* surface = nullptr;
  gfx::Texture* texture = nullptr;
  CDriverDX9* driver;
  bool needsCreate = true;
  bool contentLost = false;
};

class CTextureCubicRenderableDX9 : public CTextureCubicRenderable, public IDeviceObject {
 public:
  CTextureCubicRenderableDX9(CDriverDX9& driver, int kind, uint32_t size, const std::string& name);
  ~CTextureCubicRenderableDX9() override;

  bool createResource();
  bool ensureResource();

  int getBufferType() const override { return kind; }
  void releaseTexels() override {}
  const std::string& getShareName() const override { return name; }
  bool isContentLost(bool clear) override;
  uint32_t getSize() const override { return size; }
  void resize(uint32_t newSize) override;

  // The face's top level, with a reference added; null for a face out of range or while the
  // resource is missing.
  gfx::Surface* getFaceSurface(int face) const;
  gfx::CubeTexture* getTexture() const { return cube; }

  void releaseDeviceObjects() override;
  void recreateDeviceObjects() override;
  void detachFromDriver() override;

 private:
  void releaseResource();

  std::string name;
  uint32_t size;
  int kind;
  gfx::CubeTexture* cube = nullptr;
  CDriverDX9* driver;
  bool needsCreate = true;
  bool contentLost = false;
};

// The device format of a cube target's kind: the index table's format, A8R8G8B8 for kind 1.
gfx::Format cubeTargetFormat(int kind);

}  // namespace Driver3D
