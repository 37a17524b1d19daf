/*
 * Fills bitmaps by calling a texel function once per texel, for 2D, volume and cube textures. The
 * 2D and cube kinds evaluate the function anew at each buildTexels and add mip levels when
 * mip-mapping is on. Volume slices are built one at a time, kept until released, and get no
 * further levels. The textures sample the start of each texel's cell rather than its centre, so
 * the upper end of a range is not reached.
 */
#include "driver3d/texture_proc.h"

#include <cstring>

#include "util/math/vector.h"

namespace Driver3D {

namespace {

// Works on level 0 and needs a format of four bytes per texel. In a bitmap 8 wide, texel (3, 2)
// starts at byte (2 * 8 + 3) * 4 = 76.
void putTexel(Util::CBitmap& bitmap, uint32_t x, uint32_t y, const Util::CRGBA& texel) {
  // CRGBA's memory order is the bitmap's: blue, green, red, alpha.
  std::memcpy(bitmap.getPixels(0) + (size_t(y) * bitmap.getWidth(0) + x) * 4, &texel, 4);
}

// Start corner, column step and row step of each face, on the cube of half-size 1.
struct CFaceFrame {
  Util::CVector start, u, v;
};

// Indexed by face number. The steps have length 1 and a face has edge 2, so start + 2u + 2v is the
// opposite corner: for +X, (1, 1, 1) leads to (1, -1, -1).
constexpr CFaceFrame FaceFrames[NumCubeFaces] = {
    {{1, 1, 1}, {0, 0, -1}, {0, -1, 0}},   // +X
    {{-1, 1, -1}, {0, 0, 1}, {0, -1, 0}},  // -X
    {{-1, 1, -1}, {1, 0, 0}, {0, 0, 1}},   // +Y
    {{-1, -1, 1}, {1, 0, 0}, {0, 0, -1}},  // -Y
    {{-1, 1, 1}, {1, 0, 0}, {0, -1, 0}},   // +Z
    {{1, 1, -1}, {-1, 0, 0}, {0, -1, 0}},  // -Z
};

Util::CVector scaled(const Util::CVector& v, float k) { return {v.x * k, v.y * k, v.z * k}; }

void add(Util::CVector& to, const Util::CVector& v) {
  to.x += v.x;
  to.y += v.y;
  to.z += v.z;
}

}  // namespace

// ---- CTexture2DProc ----

CTexture2DProc::CTexture2DProc(I2DTexFn* fn, uint32_t w, uint32_t h, const std::string& name)
    : texFn(fn), shareName(name), width(w), height(h) {}

Util::CBitmap* CTexture2DProc::buildTexels() {
  bitmap.init(width, height, Util::CBitmap::FormatRGBA);
  // With a width of 4, u takes the values 0, 0.25, 0.5 and 0.75.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      putTexel(bitmap, x, y, texFn->getTexel(float(x) / float(width), float(y) / float(height)));
  if (isMipMapOn()) bitmap.buildMipmaps();
  return &bitmap;
}

// ---- CTexture3DProc ----

CTexture3DProc::CTexture3DProc(I3DTexFn* fn, uint32_t edge, const std::string& name)
    : texFn(fn), slices(edge), shareName(name), size(edge) {}

Util::CBitmap* CTexture3DProc::getSliceTexels(uint32_t slice) {
  // The constructor makes as many slices as the edge length, so a size of 0 always ends here,
  // before the division by n.
  if (slice >= slices.size()) return nullptr;
  Util::CBitmap& bitmap = slices[slice];
  if (!bitmap.isEmpty()) return &bitmap;
  bitmap.init(size, size, Util::CBitmap::FormatRGBA);
  const float n = float(size);
  // Maps the slice index to -1..1: for size 4 the slices lie at -1, -0.5, 0 and 0.5.
  const float z = 2.0f * float(slice) / n - 1.0f;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const Util::CVector point(2.0f * float(x) / n - 1.0f, 2.0f * float(y) / n - 1.0f, z);
      putTexel(bitmap, x, y, texFn->getTexel(point));
    }
  return &bitmap;
}

// Emptying the bitmap is what makes the next getSliceTexels evaluate the function again.
void CTexture3DProc::releaseSliceTexels(uint32_t slice) {
  if (slice < slices.size()) slices[slice].clear();
}

// ---- CCubicTextureProc ----

CCubicTextureProc::CCubicTextureProc(ICubicTextureFn* fn, uint32_t edge, const std::string& name)
    : texFn(fn), size(edge), shareName(name) {}

void CCubicTextureProc::releaseTexels() {
  for (Util::CBitmap& face : faces) face.clear();
}

Util::CBitmap* CCubicTextureProc::buildTexels(uint32_t face) {
  if (face >= NumCubeFaces) return nullptr;
  Util::CBitmap& bitmap = faces[face];
  bitmap.init(size, size, Util::CBitmap::FormatRGBA);
  const CFaceFrame& frame = FaceFrames[face];
  // For size 4 the step is 0.5: the first row of +X runs through z = 1, 0.5, 0 and -0.5.
  const float step = 2.0f / float(size);
  const Util::CVector stepU = scaled(frame.u, step);
  const Util::CVector stepV = scaled(frame.v, step);
  // Accumulated step by step, so that the first texel of a face lies on its corner.
  Util::CVector rowStart = frame.start;
  for (uint32_t y = 0; y < size; ++y) {
    // Each row starts from rowStart, so rounding gathered along one row does not pass into the
    // next.
    Util::CVector point = rowStart;
    for (uint32_t x = 0; x < size; ++x) {
      putTexel(bitmap, x, y, texFn->getTexel(point));
      add(point, stepU);
    }
    add(rowStart, stepV);
  }
  if (isMipMapOn()) bitmap.buildMipmaps();
  return &bitmap;
}

}  // namespace Driver3D
