#pragma once
// Procedural textures: their texels come from a texel function, evaluated again whenever the
// texels are built. Callers keep them small: every texel is a call.
#include <memory>
#include <string>
#include <vector>

#include "driver3d/texture.h"
#include "driver3d/texture_fn.h"
#include "util/image/bitmap.h"

namespace Driver3D {

class CTexture2DProc : public CTexture2D {
 public:
  CTexture2DProc(I2DTexFn* fn, uint32_t width, uint32_t height, const std::string& shareName);

  void releaseTexels() override { bitmap.clear(); }
  const std::string& getShareName() const override { return shareName; }
  uint32_t getWidth() const override { return width; }
  uint32_t getHeight() const override { return height; }
  Util::CBitmap* buildTexels() override;

 private:
  std::unique_ptr<I2DTexFn> texFn;
  std::string shareName;
  uint32_t width;
  uint32_t height;
  Util::CBitmap bitmap;
};

class CTexture3DProc : public CTexture3D {
 public:
  CTexture3DProc(I3DTexFn* fn, uint32_t size, const std::string& shareName);

  void releaseTexels() override {}
  const std::string& getShareName() const override { return shareName; }
  uint32_t getWidth() const override { return size; }
  uint32_t getHeight() const override { return size; }
  uint32_t getDepth() const override { return size; }
  // Built only while the slice is empty; null for a slice out of range.
  Util::CBitmap* getSliceTexels(uint32_t slice) override;
  void releaseSliceTexels(uint32_t slice) override;

 private:
  std::unique_ptr<I3DTexFn> texFn;
  std::vector<Util::CBitmap> slices;
  std::string shareName;
  uint32_t size;
};

class CCubicTextureProc : public CCubicTexture {
 public:
  CCubicTextureProc(ICubicTextureFn* fn, uint32_t size, const std::string& shareName);

  void releaseTexels() override;
  const std::string& getShareName() const override { return shareName; }
  // Null for a face out of range.
  Util::CBitmap* buildTexels(uint32_t face) override;

  uint32_t getSize() const { return size; }

 private:
  Util::CBitmap faces[NumCubeFaces];
  std::unique_ptr<ICubicTextureFn> texFn;
  uint32_t size;
  std::string shareName;
};

}  // namespace Driver3D
