/*
 * Backs surfaces, textures, buffers, vertex declarations, shaders and queries with OpenGL objects.
 * Locks hand out client memory: a texture image or render target gets a temporary copy that is
 * sent back at the unlock, while a buffer keeps its copy for life and sends only the range that
 * was locked for writing. Constructors and destructors keep the device's object and video-memory
 * counts in balance. Surfaces and volumes that belong to a texture, and surfaces that belong to
 * the device, pass their references on to that owner, so the owner lives as long as they are held.
 */
#include "platform/gfx/resource.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gfx/device.h"
#include "platform/gfx/format.h"
#include "platform/gfx/gl_format.h"
#include "platform/gfx/gl_vertex_format.h"
#include "platform/gfx/trace.h"
#include "platform/gfx/vertex_format.h"

namespace gfx {
namespace {

// Counts how often the largest side can be halved before it reaches 1, plus the level it starts
// from: 256x64 gives 9 levels, 5x3 gives 3 (5, 2, 1).
uint32_t fullMipCount(uint32_t width, uint32_t height, uint32_t depth) {
  uint32_t size = std::max(width, std::max(height, depth));
  uint32_t levels = 1;
  while (size > 1) {
    size >>= 1;
    ++levels;
  }
  return levels;
}

// Makes the one-level texture behind a surface, depth-stencil surfaces included. The answer is 0
// when the format has no GL counterpart, the exact sample count is not to be had, or GL reports an
// error; no texture is left behind in these cases.
GLuint createColorTexture(Format format, uint32_t width, uint32_t height, int samples) {
  const GlFormat& info = glFormat(format);
  if (!info.internalFormat) return 0;
  GLuint texture = 0;
  if (samples > 1) {
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &texture);
    glTextureStorage2DMultisample(texture, samples, info.internalFormat,
                                  static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                                  GL_TRUE);
    // OpenGL may round the count up; a surface with another count than asked is refused.
    GLint given = 0;
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_SAMPLES, &given);
    if (given != samples) {
      glDeleteTextures(1, &texture);
      return 0;
    }
  } else {
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, info.internalFormat, static_cast<GLsizei>(width),
                       static_cast<GLsizei>(height));
    glTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, info.swizzle);
  }
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

// Locations of `layout(location = N) out` declarations in GLSL text.
uint32_t declaredOutputs(const std::string& glsl) {
  // Reads the text itself: from each "layout" it goes to the parentheses, takes the number after
  // "location =" and looks at the word behind the closing parenthesis. "layout(location = 2) out
  // vec4" sets bit 2, so the mask is 4.
  uint32_t mask = 0;
  size_t at = 0;
  while ((at = glsl.find("layout", at)) != std::string::npos) {
    const size_t open = glsl.find('(', at), close = glsl.find(')', at);
    // Stepping over the word before any continue keeps the loop from finding the same "layout"
    // again.
    at += 6;
    if (open == std::string::npos || close == std::string::npos || open > close) continue;
    const std::string inside = glsl.substr(open + 1, close - open - 1);
    const size_t location = inside.find("location");
    const size_t equals = inside.find('=', location == std::string::npos ? 0 : location);
    if (location == std::string::npos || equals == std::string::npos) continue;
    // The conversion stops at the first character that is no digit, so "0, index = 1" reads as 0.
    const int value = std::atoi(inside.c_str() + equals + 1);
    size_t word = close + 1;
    while (word < glsl.size() && std::isspace(static_cast<unsigned char>(glsl[word]))) ++word;
    const bool isOut = glsl.compare(word, 4, "out ") == 0 ||
                       glsl.compare(word, 7, "smooth ") == 0 || glsl.compare(word, 5, "flat ") == 0;
    // The range check keeps the shift within the 32 bits of the mask.
    if (isOut && value >= 0 && value < 32) mask |= 1u << value;
  }
  return mask;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Resource::Resource(Device* device, ObjectKind kind, Pool pool)
    : device_(device), kind_(kind), pool_(pool) {
  // The reference keeps the device alive until the destructor below has made its last call to it.
  device_->addRef();
  device_->objectCreated(kind_, pool_);
}

Resource::~Resource() {
  // The count goes first: the release may be the one that destroys the device.
  device_->objectDestroyed(kind_, pool_);
  device_->release();
}

// ---------------------------------------------------------------------------------------------

Surface::Surface(BaseTexture* container, int face, int level)
    : device_(container->device()),
      container_(container),
      kind_(Kind::TextureLevel),
      format_(container->format()),
      pool_(container->pool()),
      width_(container->levelWidth(static_cast<uint32_t>(level))),
      height_(container->levelHeight(static_cast<uint32_t>(level))),
      usage_(container->usage()),
      face_(face) {
  // The base class starts at one reference, but a level surface sits in its texture's slot and
  // starts with none. References taken later are counted on the texture as well.
  refs_ = 0;
  image_.texture = container->textureName();
  image_.level = level;
  // Only a cube face is one layer of a larger image; -1 stands for an image without layers.
  image_.layer = container->type() == ResourceType::CubeTexture ? face : -1;
}

Surface::Surface(Device* device, Kind kind, Format format, uint32_t width, uint32_t height,
                 Pool pool, int samples, bool deviceOwned)
    : device_(device),
      deviceOwned_(deviceOwned),
      kind_(kind),
      format_(format),
      pool_(pool),
      width_(width),
      height_(height) {
  // The device keeps this surface itself. A reference from here back to the device would keep both
  // alive for as long as the device holds the surface.
  if (deviceOwned_) {
    refs_ = 0;
  } else {
    device_->addRef();
    device_->objectCreated(ObjectKind::Surface, pool_);
  }
  // A request for one sample is stored as 0, the same as a request for none, and getDesc reports
  // that 0.
  image_.samples = samples > 1 ? samples : 0;
  switch (kind) {
    case Kind::OffscreenPlain:
      // An offscreen plain surface has no texture: its pixels stay in this memory for its whole
      // life, starting as zeros.
      memory_.assign(static_cast<size_t>(rowPitch(format, width)) * height, 0);
      break;
    case Kind::BackBuffer:
      // The frame is kept as RGBA8 whatever the window format; reads convert.
      image_.texture = createColorTexture(Format::A8R8G8B8, width, height, image_.samples);
      usage_ = Usage::RenderTarget;
      break;
    case Kind::RenderTarget:
    case Kind::DepthStencil:
      image_.texture = createColorTexture(format, width, height, image_.samples);
      usage_ = kind == Kind::RenderTarget ? Usage::RenderTarget : Usage::DepthStencil;
      break;
    case Kind::TextureLevel:
      break;
  }
  // A texture that could not be created leaves the name 0, and nothing is added to the
  // video-memory count.
  if (image_.texture) {
    const Format stored = kind == Kind::BackBuffer ? Format::A8R8G8B8 : format;
    // Every sample takes room of its own: a pitch of 2560 bytes, 480 rows and 4 samples make
    // 4,915,200 bytes. The sum is kept so that the destructor gives back exactly what was taken.
    videoBytes_ = static_cast<uint64_t>(rowPitch(stored, width)) * height *
                  static_cast<uint64_t>(std::max(1, image_.samples));
    device_->videoMemoryTaken(videoBytes_);
  }
}

Surface::~Surface() {
  // A level surface only borrows the texture name of its container, so it deletes nothing and
  // gives no memory back.
  if (!container_ && image_.texture) {
    // The device hears of it while the name is still taken, since GL may give a freed name to the
    // next texture.
    device_->textureDestroyed(image_.texture);
    glDeleteTextures(1, &image_.texture);
    device_->videoMemoryGiven(videoBytes_);
  }
  if (!container_ && !deviceOwned_) {
    device_->objectDestroyed(ObjectKind::Surface, pool_);
    device_->release();
  }
}

// A reference to an owned surface also becomes a reference to its texture or device, so whoever
// holds the surface keeps the owner alive. Here refs_ counts how many of the owner's references
// came through this surface. A surface that stands alone uses the ordinary count.
uint32_t Surface::addRef() {
  if (container_)
    container_->addRef();
  else if (deviceOwned_)
    device_->addRef();
  else
    return Unknown::addRef();
  return ++refs_;
}

uint32_t Surface::release() {
  if (container_ || deviceOwned_) {
    if (refs_ == 0) return 0;  // more releases than references: ignore rather than crash
    // The owner's release may destroy the owner and this surface with it, so the answer is copied
    // first and no member is read afterwards.
    const uint32_t left = --refs_;
    if (container_)
      container_->release();
    else
      device_->release();
    return left;
  }
  return Unknown::release();
}

Result Surface::getDesc(SurfaceDesc* desc) const {
  if (!desc) return refuse(Result::InvalidCall, "Surface::getDesc: no place for the answer");
  *desc = {format_, ResourceType::Surface, usage_, pool_, image_.samples, width_, height_};
  return Result::Ok;
}

// There are three ways to lock. A texture level is handed to its container's lockImage, an
// offscreen plain surface gives out its own memory, and a render target or back buffer is first
// read back into temporary memory. A depth-stencil surface is refused, and so is a second lock of
// a surface that is not a texture level.
Result Surface::lockRect(LockedRect* locked, const Rect* rect, uint32_t flags) {
  if (!locked) return refuse(Result::InvalidCall, "Surface::lockRect: no place for the answer");
  if (kind_ == Kind::TextureLevel) {
    Box box{};
    if (rect) {
      // Negative values must be caught before the conversion to unsigned, where -1 would become
      // 4294967295. The far edges and empty rectangles are left to lockImage, which knows the
      // level's size.
      if (rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top)
        return refuse(Result::InvalidCall, "Surface::lockRect: the rectangle is not valid");
      box = {static_cast<uint32_t>(rect->left),
             static_cast<uint32_t>(rect->top),
             static_cast<uint32_t>(rect->right),
             static_cast<uint32_t>(rect->bottom),
             0,
             1};
    }
    LockedBox lockedBox{};
    const Result result = container_->lockImage(face_, static_cast<uint32_t>(image_.level),
                                                rect ? &box : nullptr, flags, &lockedBox);
    // On failure the caller's structure is left as it was.
    if (succeeded(result)) *locked = {lockedBox.rowPitch, lockedBox.bits};
    return result;
  }
  if (kind_ == Kind::DepthStencil || locked_)
    return refuse(Result::InvalidCall,
                  "Surface::lockRect: depth-stencil surfaces cannot be locked, or the surface is "
                  "locked already");
  Rect area{0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
  if (rect) {
    // Right and bottom are exclusive, so they may equal the surface's size, and a rectangle of no
    // width or height is accepted here.
    if (rect->left < 0 || rect->top < 0 || rect->right > area.right || rect->bottom > area.bottom ||
        rect->left > rect->right || rect->top > rect->bottom)
      return refuse(Result::InvalidCall,
                    "Surface::lockRect: the rectangle reaches outside the surface");
  }
  const uint32_t pitch = rowPitch(format_, width_);
  if (pitch == 0)
    return refuse(Result::InvalidCall,
                  "Surface::lockRect: the format has no pixel layout in memory");
  if (kind_ != Kind::OffscreenPlain) {
    // A render target: its current pixels are read back for the lock.
    memory_.resize(static_cast<size_t>(pitch) * height_);
    // The whole surface is read even for a small rectangle, because unlockRect writes the whole
    // surface back and would otherwise replace the rest with stale bytes.
    if (!device_->readImage(image_, format_, area, memory_.data(), pitch))
      return refuse(Result::InvalidCall,
                    "Surface::lockRect: the render target's pixels cannot be read back");
  }
  const int32_t left = rect ? rect->left : 0, top = rect ? rect->top : 0;
  locked->pitch = static_cast<int32_t>(pitch);
  // With a pitch of 2560 and 4 bytes per pixel, a rectangle starting at left 10, top 2 begins at
  // byte 2 * 2560 + 10 * 4 = 5160.
  locked->bits = memory_.data() + static_cast<size_t>(top) * pitch +
                 static_cast<size_t>(left) * formatInfo(format_).bytesPerPixel;
  locked_ = true;
  // Kept for unlockRect, which gets no flags of its own.
  lockReadOnly_ = (flags & Lock::ReadOnly) != 0;
  return Result::Ok;
}

Result Surface::unlockRect() {
  // Texture levels keep their lock state in the container's image, so locked_ plays no part for
  // them.
  if (kind_ == Kind::TextureLevel)
    return container_->unlockImage(face_, static_cast<uint32_t>(image_.level));
  if (!locked_)
    return refuse(Result::InvalidCall, "Surface::unlockRect: the surface is not locked");
  locked_ = false;
  if (kind_ != Kind::OffscreenPlain) {
    // After a read-only lock the target still holds the same pixels and the write is spared.
    if (!lockReadOnly_) {
      const Rect area{0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
      device_->writeImage(image_, format_, area, memory_.data(), rowPitch(format_, width_));
    }
    // The swap really frees the storage, where clear() would keep it. An offscreen surface keeps
    // its memory, as that is the only place its pixels are.
    std::vector<uint8_t>().swap(memory_);
  }
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------

BaseTexture::BaseTexture(Device* device, ResourceType type, uint32_t width, uint32_t height,
                         uint32_t depth, uint32_t levels, uint32_t usage, Format format, Pool pool)
    : Resource(device,
               type == ResourceType::CubeTexture     ? ObjectKind::CubeTexture
               : type == ResourceType::VolumeTexture ? ObjectKind::VolumeTexture
                                                     : ObjectKind::Texture,
               pool),
      type_(type),
      width_(width),
      height_(height),
      depth_(depth),
      levels_(levels),
      usage_(usage),
      format_(format) {
  // Depth adds to the chain only for volumes, whose depth is halved along with the other sides.
  const uint32_t full =
      fullMipCount(width, height, type == ResourceType::VolumeTexture ? depth : 1);
  // Zero levels asks for the full chain, and a longer chain than possible is cut to it: 256x256
  // gets 9 levels for a request of 0 or of 12.
  if (levels_ == 0 || levels_ > full) levels_ = full;
  faces_ = type == ResourceType::CubeTexture ? 6 : 1;
  images_.resize(static_cast<size_t>(faces_) * levels_);
  // Both tables hold one entry per face and level, levels_ entries for each face in turn. They are
  // filled before the early returns below, so indexing them works even without a texture.
  surfaces_.resize(images_.size());
  const GlFormat& info = glFormat(format);
  // An empty size or a format that cannot be a texture leaves texture_ at 0, just as a GL error
  // does further down.
  if (width == 0 || height == 0 || depth == 0 || !isTextureFormat(format)) return;
  const GLsizei w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
  const GLsizei levelCount = static_cast<GLsizei>(levels_);
  switch (type) {
    case ResourceType::CubeTexture:
      glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &texture_);
      // For a cube map this one call gives storage to all six faces.
      glTextureStorage2D(texture_, levelCount, info.internalFormat, w, h);
      break;
    case ResourceType::VolumeTexture:
      glCreateTextures(GL_TEXTURE_3D, 1, &texture_);
      glTextureStorage3D(texture_, levelCount, info.internalFormat, w, h,
                         static_cast<GLsizei>(depth));
      break;
    default:
      glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
      glTextureStorage2D(texture_, levelCount, info.internalFormat, w, h);
      break;
  }
  glTextureParameteriv(texture_, GL_TEXTURE_SWIZZLE_RGBA, info.swizzle);
  // Errors of the creation, storage and swizzle calls are collected here in one check.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &texture_);
    texture_ = 0;
    return;
  }
  // Adds up all levels and faces: a 4x4 image with 4-byte pixels, unpadded rows and three levels
  // takes 64 + 16 + 4 = 84 bytes, and a cube of that size six times as much, 504.
  for (uint32_t level = 0; level < levels_; ++level)
    videoBytes_ += static_cast<uint64_t>(rowPitch(format_, levelWidth(level))) *
                   rowCount(format_, levelHeight(level)) * levelDepth(level) * faces_;
  device->videoMemoryTaken(videoBytes_);
}

BaseTexture::~BaseTexture() {
  // The level surfaces carry this texture's name, so they go before the name is deleted.
  surfaces_.clear();
  if (texture_) {
    device()->textureDestroyed(texture_);
    glDeleteTextures(1, &texture_);
    device()->videoMemoryGiven(videoBytes_);
  }
}

// A side that has reached 1 stays there while the others go on shrinking: 8x2 is followed by 4x1,
// 2x1 and 1x1.
uint32_t BaseTexture::levelWidth(uint32_t level) const { return std::max(1u, width_ >> level); }
uint32_t BaseTexture::levelHeight(uint32_t level) const { return std::max(1u, height_ >> level); }
uint32_t BaseTexture::levelDepth(uint32_t level) const {
  return type_ == ResourceType::VolumeTexture ? std::max(1u, depth_ >> level) : 1u;
}

Surface* BaseTexture::surface(int face, uint32_t level) {
  // The caller checks face and level. With 5 levels, face 2 at level 3 is slot 2 * 5 + 3 = 13.
  auto& slot = surfaces_[static_cast<size_t>(face) * levels_ + level];
  // A level's surface is made when first asked for and then kept until the texture goes, so
  // repeated requests get the same object.
  if (!slot) slot.reset(new Surface(this, face, static_cast<int>(level)));
  return slot.get();
}

// Gives a pointer into a client copy of one level. The copy is made at the first lock and shared
// by nested locks of the same level, which are counted; unlockImage drops it at the last unlock.
// The pitches always describe the whole level, even when only a box is locked.
Result BaseTexture::lockImage(int face, uint32_t level, const Box* box, uint32_t flags,
                              LockedBox* locked) {
  if (!locked || level >= levels_ || face < 0 || face >= faces_)
    return refuse(Result::InvalidCall,
                  "lock: no place for the answer, or level or face out of range");
  // Render targets and depth textures live on the GPU only, as in the default pool.
  if (usage_ & (Usage::RenderTarget | Usage::DepthStencil))
    return refuse(Result::InvalidCall,
                  "lock: render-target and depth-stencil textures cannot be locked");
  const uint32_t w = levelWidth(level), h = levelHeight(level), d = levelDepth(level);
  // The far edges are exclusive and may equal the level's size. An empty box is refused; a null
  // box stands for the whole level.
  if (box && (box->right > w || box->bottom > h || box->back > d || box->left >= box->right ||
              box->top >= box->bottom || box->front >= box->back))
    return refuse(Result::InvalidCall, "lock: the box is empty or reaches outside the level");
  // A far edge off the block grid passes only where the level itself ends: a level 6 wide accepts
  // right = 6 but not right = 5.
  const bool blocks = isCompressed(format_);
  // Compressed images lock in whole 4x4 blocks.
  if (box && blocks &&
      (box->left % 4 || box->top % 4 || (box->right % 4 && box->right != w) ||
       (box->bottom % 4 && box->bottom != h)))
    return refuse(Result::InvalidCall, "lock: compressed images lock in whole 4x4 blocks");
  Image& img = image(face, level);
  // For a compressed format a row is a row of blocks, so the pitch is the size of one such row and
  // the slice covers the rows of blocks.
  const size_t pitch = rowPitch(format_, w), slice = pitch * rowCount(format_, h);
  if (!img.data) {
    const bool whole = !box || (box->left == 0 && box->top == 0 && box->front == 0 &&
                                box->right == w && box->bottom == h && box->back == d);
    // The old pixels can be left out only when the caller locks the whole level for writing. After
    // a partial lock the entire level is uploaded, so the part outside the box has to be right
    // too.
    prepareLockCopy(img, face, level, slice * d, whole && !(flags & Lock::ReadOnly));
  }
  size_t offset = 0;
  if (box) {
    const size_t row = blocks ? box->top / 4 : box->top;
    const size_t column = blocks
                              ? box->left / 4 * formatInfo(format_).blockBytes
                              : static_cast<size_t>(box->left) * formatInfo(format_).bytesPerPixel;
    // For a compressed level 64 wide with 8-byte blocks the pitch is 128. A box at left 8, top 4
    // starts in block row 1, block column 2, at byte 128 + 16 = 144.
    offset = box->front * slice + row * pitch + column;
  }
  locked->rowPitch = static_cast<int32_t>(pitch);
  locked->slicePitch = static_cast<int32_t>(slice);
  locked->bits = img.data.get() + offset;
  // The first lock starts out as read-only and any writing lock clears the mark for all the nested
  // ones, so a single writer is enough to cause the upload at the last unlock.
  if (img.locks++ == 0) img.readOnly = true;
  if (!(flags & Lock::ReadOnly)) img.readOnly = false;
  return Result::Ok;
}

void BaseTexture::prepareLockCopy(Image& img, int face, uint32_t level, size_t bytes,
                                  bool overwritten) {
  // This memory starts with undefined contents, which is why every case but a full overwrite fills
  // it below.
  img.data.reset(new uint8_t[bytes]);
  if (overwritten) return;
  // A level that was never uploaded has no defined pixels in GL, so the caller sees zeros instead.
  if (img.uploaded && texture_)
    readBack(face, level, img.data.get(), bytes);
  else
    std::memset(img.data.get(), 0, bytes);
}

// Copies one whole level of one face from GL into client memory. The byte count is passed along as
// the limit of what GL may write to `out`.
void BaseTexture::readBack(int face, uint32_t level, uint8_t* out, size_t bytes) {
  const GlFormat& info = glFormat(format_);
  const GLsizei w = static_cast<GLsizei>(levelWidth(level)),
                h = static_cast<GLsizei>(levelHeight(level)),
                d = static_cast<GLsizei>(levelDepth(level));
  const GLint lvl = static_cast<GLint>(level);
  // These calls address a cube face as a layer through the z offset. A volume starts at z 0 and is
  // read to its full depth.
  const GLint layer = type_ == ResourceType::CubeTexture ? face : 0;
  const GLsizei size = static_cast<GLsizei>(bytes);
  // GL's default alignment of 4 would stretch a row of 6 bytes to 8 and move every row after it.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (isCompressed(format_))
    glGetCompressedTextureSubImage(texture_, lvl, 0, 0, layer, w, h, d, size, out);
  else
    glGetTextureSubImage(texture_, lvl, 0, 0, layer, w, h, d, info.uploadFormat, info.uploadType,
                         size, out);
}

Result BaseTexture::unlockImage(int face, uint32_t level) {
  if (level >= levels_ || face < 0 || face >= faces_)
    return refuse(Result::InvalidCall, "unlock: level or face out of range");
  Image& img = image(face, level);
  if (img.locks == 0) return refuse(Result::InvalidCall, "unlock: the image is not locked");
  // Inner unlocks only lower the count; the copy stays valid for the locks still open.
  if (--img.locks > 0) return Result::Ok;
  // The upload reads from the copy, so it has to come before the reset.
  if (!img.readOnly) upload(face, level);
  img.data.reset();
  return Result::Ok;
}

// Sends the whole level from its client copy, whatever box was locked.
void BaseTexture::upload(int face, uint32_t level) {
  const GlFormat& info = glFormat(format_);
  Image& img = image(face, level);
  // From now on a lock that needs the old pixels reads them back from GL instead of starting with
  // zeros.
  img.uploaded = true;
  const GLsizei w = static_cast<GLsizei>(levelWidth(level)),
                h = static_cast<GLsizei>(levelHeight(level));
  const GLint lvl = static_cast<GLint>(level);
  // The counterpart of the pack alignment in readBack: rows are taken without padding between
  // them.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (isCompressed(format_)) {
    // GL refuses a byte count that does not match the size in whole blocks. A 6x6 level takes 2 x
    // 2 blocks, which is 32 bytes with 8-byte blocks.
    const GLsizei bytes = static_cast<GLsizei>(rowPitch(format_, static_cast<uint32_t>(w)) *
                                               rowCount(format_, static_cast<uint32_t>(h)));
    // A single cube face is written through the 3D call, with the face as z offset and a depth of
    // 1.
    if (type_ == ResourceType::CubeTexture)
      glCompressedTextureSubImage3D(texture_, lvl, 0, 0, face, w, h, 1, info.internalFormat, bytes,
                                    img.data.get());
    else
      glCompressedTextureSubImage2D(texture_, lvl, 0, 0, w, h, info.internalFormat, bytes,
                                    img.data.get());
    return;
  }
  if (type_ == ResourceType::CubeTexture)
    glTextureSubImage3D(texture_, lvl, 0, 0, face, w, h, 1, info.uploadFormat, info.uploadType,
                        img.data.get());
  else if (type_ == ResourceType::VolumeTexture)
    glTextureSubImage3D(texture_, lvl, 0, 0, 0, w, h, static_cast<GLsizei>(levelDepth(level)),
                        info.uploadFormat, info.uploadType, img.data.get());
  else
    glTextureSubImage2D(texture_, lvl, 0, 0, w, h, info.uploadFormat, info.uploadType,
                        img.data.get());
}

// ---------------------------------------------------------------------------------------------

Texture::Texture(Device* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                 Format format, Pool pool)
    : BaseTexture(device, ResourceType::Texture, width, height, 1, levels, usage, format, pool) {}

// The surface comes with a reference that the caller must release; until then it keeps the whole
// texture alive.
Result Texture::getSurfaceLevel(uint32_t level, Surface** out) {
  if (!out || level >= levelCount())
    return refuse(Result::InvalidCall,
                  "getSurfaceLevel: no place for the answer, or level out of range");
  *out = surface(0, level);
  (*out)->addRef();
  return Result::Ok;
}

Result Texture::getLevelDesc(uint32_t level, SurfaceDesc* desc) {
  if (!desc || level >= levelCount())
    return refuse(Result::InvalidCall,
                  "getLevelDesc: no place for the answer, or level out of range");
  *desc = {format(), ResourceType::Surface, usage(),           pool(),
           0,        levelWidth(level),     levelHeight(level)};
  return Result::Ok;
}

Result Texture::lockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) {
  if (level >= levelCount()) return refuse(Result::InvalidCall, "lockRect: level out of range");
  // The surface checks the rectangle and turns it into a box before it comes back to lockImage.
  return surface(0, level)->lockRect(locked, rect, flags);
}

// Goes to the image directly, because a level surface keeps no lock state of its own.
Result Texture::unlockRect(uint32_t level) { return unlockImage(0, level); }

CubeTexture::CubeTexture(Device* device, uint32_t edge, uint32_t levels, uint32_t usage,
                         Format format, Pool pool)
    : BaseTexture(device, ResourceType::CubeTexture, edge, edge, 1, levels, usage, format, pool) {}

Result CubeTexture::getCubeMapSurface(CubeFace face, uint32_t level, Surface** out) {
  const int f = static_cast<int>(face);
  // An enum can carry a number outside its names, so the face is checked before it picks a slot.
  if (!out || level >= levelCount() || f < 0 || f >= 6)
    return refuse(Result::InvalidCall,
                  "getCubeMapSurface: no place for the answer, or level or face out of range");
  *out = surface(f, level);
  (*out)->addRef();
  return Result::Ok;
}

Result CubeTexture::getLevelDesc(uint32_t level, SurfaceDesc* desc) {
  if (!desc || level >= levelCount())
    return refuse(Result::InvalidCall,
                  "getLevelDesc: no place for the answer, or level out of range");
  *desc = {format(), ResourceType::Surface, usage(),           pool(),
           0,        levelWidth(level),     levelHeight(level)};
  return Result::Ok;
}

Result CubeTexture::lockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect,
                             uint32_t flags) {
  const int f = static_cast<int>(face);
  if (level >= levelCount() || f < 0 || f >= 6)
    return refuse(Result::InvalidCall, "lockRect: level or face out of range");
  return surface(f, level)->lockRect(locked, rect, flags);
}

Result CubeTexture::unlockRect(CubeFace face, uint32_t level) {
  // Face and level need no check here, as unlockImage refuses those out of range.
  return unlockImage(static_cast<int>(face), level);
}

VolumeTexture::VolumeTexture(Device* device, uint32_t width, uint32_t height, uint32_t depth,
                             uint32_t levels, uint32_t usage, Format format, Pool pool)
    : BaseTexture(device, ResourceType::VolumeTexture, width, height, depth, levels, usage, format,
                  pool) {
  // The base constructor has settled the level count by now, so a request for 0 levels has become
  // the full chain.
  volumes_.resize(levelCount());
}

VolumeTexture::~VolumeTexture() = default;

Result VolumeTexture::getVolumeLevel(uint32_t level, Volume** out) {
  if (!out || level >= levelCount())
    return refuse(Result::InvalidCall,
                  "getVolumeLevel: no place for the answer, or level out of range");
  // Like level surfaces, volumes are made at the first request and kept for later ones.
  if (!volumes_[level]) volumes_[level].reset(new Volume(this, level));
  *out = volumes_[level].get();
  (*out)->addRef();
  return Result::Ok;
}

Result VolumeTexture::getLevelDesc(uint32_t level, VolumeDesc* desc) {
  if (!desc || level >= levelCount())
    return refuse(Result::InvalidCall,
                  "getLevelDesc: no place for the answer, or level out of range");
  *desc = {format(), usage(), pool(), levelWidth(level), levelHeight(level), levelDepth(level)};
  return Result::Ok;
}

Result VolumeTexture::lockBox(uint32_t level, LockedBox* locked, const Box* box, uint32_t flags) {
  return lockImage(0, level, box, flags, locked);
}

Result VolumeTexture::unlockBox(uint32_t level) { return unlockImage(0, level); }

// A volume has no count of its own: its references are those of the texture, and the number
// returned is the texture's count.
uint32_t Volume::addRef() { return container_->addRef(); }
uint32_t Volume::release() { return container_->release(); }

// ---------------------------------------------------------------------------------------------

Buffer::Buffer(Device* device, ObjectKind kind, uint32_t length, uint32_t usage, Pool pool)
    : Resource(device, kind, pool), data_(new uint8_t[length]), length_(length), usage_(usage) {
  // An empty buffer stays without a GL buffer, since there is nothing to store.
  if (length == 0) return;
  glCreateBuffers(1, &buffer_);
  // Only sets the size and the usage hint; the contents are undefined until an unlock sends them.
  glNamedBufferData(buffer_, length, nullptr,
                    (usage & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteBuffers(1, &buffer_);
    // A failed allocation leaves the name 0, which also keeps the destructor from giving back
    // memory that was never counted.
    buffer_ = 0;
    return;
  }
  videoBytes_ = length;
  device->videoMemoryTaken(videoBytes_);
}

Buffer::~Buffer() {
  if (buffer_) {
    // Said before the deletion, as for textures, because the freed name may soon belong to another
    // buffer.
    device()->bufferDestroyed(buffer_);
    glDeleteBuffers(1, &buffer_);
    device()->videoMemoryGiven(videoBytes_);
  }
}

// The pointer handed out leads into client memory that lives as long as the buffer. Locks may
// nest; what they cover for writing is merged into one range that the last unlock sends.
Result Buffer::lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
  if (!data) return refuse(Result::InvalidCall, "Buffer::lock: no place for the answer");
  *data = nullptr;
  const uint64_t length = length_;
  // Size 0 means the rest of the buffer: with 100 bytes and an offset of 40 it becomes 60. An
  // offset at or past the end gives 0.
  if (size == 0) size = offset < length ? static_cast<uint32_t>(length - offset) : 0;
  // The sum is taken in 64 bits. In 32 bits an offset of 4294967295 and a size of 2 would wrap to
  // 1 and pass.
  if (static_cast<uint64_t>(offset) + size > length)
    return refuse(Result::InvalidCall,
                  "Buffer::lock: the range reaches past the end of the buffer");
  if ((flags & Lock::Discard) && (usage_ & Usage::Dynamic)) {
    // The whole contents may be dropped: let OpenGL give fresh storage instead of waiting.
    glInvalidateBufferData(buffer_);
  }
  if (!(flags & Lock::ReadOnly)) {
    // A new range starts at the first lock, or when the locks so far were read-only and left it
    // empty.
    if (locks_ == 0 || dirtyBegin_ == dirtyEnd_) {
      dirtyBegin_ = offset;
      dirtyEnd_ = offset + size;
    } else {
      // One span covers all writing locks: 0 to 16 and 64 to 80 become 0 to 80. The gap is sent
      // along from the client copy.
      dirtyBegin_ = std::min(dirtyBegin_, offset);
      dirtyEnd_ = std::max(dirtyEnd_, offset + size);
    }
  } else if (locks_ == 0) {
    dirtyBegin_ = dirtyEnd_ = 0;
  }
  ++locks_;
  *data = data_.get() + offset;
  return Result::Ok;
}

Result Buffer::unlock() {
  if (locks_ == 0) return refuse(Result::InvalidCall, "Buffer::unlock: the buffer is not locked");
  // Nothing is sent while a lock is still open, and an empty range, as after read-only locks,
  // sends nothing at all.
  if (--locks_ == 0 && dirtyEnd_ > dirtyBegin_) {
    glNamedBufferSubData(buffer_, dirtyBegin_, dirtyEnd_ - dirtyBegin_, data_.get() + dirtyBegin_);
    dirtyBegin_ = dirtyEnd_ = 0;
  }
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device, std::vector<VertexElement> elements,
                                     bool holdsDevice)
    : device_(device),
      holdsDevice_(holdsDevice),
      elements_(std::move(elements)),
      id_(device->nextObjectId()) {
  // A declaration that does not hold the device takes no reference and is not counted, though the
  // device is still told of its creation and destruction.
  if (holdsDevice_) {
    device_->addRef();
    device_->objectCreated(ObjectKind::VertexDeclaration, Pool::Managed);
  }
  device_->declarationCreated(this);
  glCreateVertexArrays(1, &vao_);
  for (const VertexElement& element : elements_) {
    const int location = attributeLocationOf(element);
    const AttributeFormat format = attributeFormat(element.type);
    // Elements without an attribute location, and types that have no GL format, take no part in
    // the vertex array.
    if (location < 0 || format.size == 0) continue;
    const GLuint loc = static_cast<GLuint>(location);
    glEnableVertexArrayAttrib(vao_, loc);
    glVertexArrayAttribFormat(vao_, loc, format.size, format.type, format.normalized,
                              element.offset);
    // The binding index is the stream number, so one vertex buffer bound there feeds all
    // attributes of that stream. The element's offset within the vertex is already part of the
    // format above.
    glVertexArrayAttribBinding(vao_, loc, element.stream);
    // Collects the streams the declaration reads: streams 0 and 2 give 5.
    streamMask |= 1u << element.stream;
  }
}

VertexDeclaration::~VertexDeclaration() {
  // The device is told while the declaration and its vertex array still exist.
  device_->declarationDestroyed(this);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (holdsDevice_) {
    device_->objectDestroyed(ObjectKind::VertexDeclaration, Pool::Managed);
    device_->release();
  }
}

// With a null array only the count is answered, so a caller can ask for the size first. The
// incoming count is not read as a limit: the array must have room for all elements and the end
// marker.
Result VertexDeclaration::getDeclaration(VertexElement* elements, uint32_t* count) const {
  if (!count) return refuse(Result::InvalidCall, "getDeclaration: no place for the count");
  // One more than the stored elements, for the end marker written behind them.
  const uint32_t needed = static_cast<uint32_t>(elements_.size()) + 1;
  if (elements) {
    std::copy(elements_.begin(), elements_.end(), elements);
    elements[elements_.size()] = declEnd();
  }
  *count = needed;
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------

Shader::Shader(Device* device, shadercc::ProgramText program, uint32_t shader)
    : device_(device), program_(std::move(program)), shader_(shader), id_(device->nextObjectId()) {
  device_->addRef();
  device_->objectCreated(kind(), Pool::Managed);
  // Taken from the GLSL text once, so later questions about the outputs need no GL call.
  outputs_ = declaredOutputs(program_.glsl);
}

Shader::~Shader() {
  // The device is told by the object's own id, and only afterwards does the GL shader go.
  device_->shaderDestroyed(id_);
  glDeleteShader(shader_);
  device_->objectDestroyed(kind(), Pool::Managed);
  device_->release();
}

// ---------------------------------------------------------------------------------------------

Query::Query(Device* device, QueryType type)
    : Resource(device, ObjectKind::Query, Pool::Default), type_(type) {
  // An event query needs no GL query object: its fence is made each time it is issued.
  if (type_ == QueryType::Occlusion) glCreateQueries(GL_SAMPLES_PASSED, 1, &query_);
}

Query::~Query() {
  // GL counts samples for one query at a time, so one still running is ended before it is deleted;
  // otherwise the next begin would fail.
  if (begun_ && query_) glEndQuery(GL_SAMPLES_PASSED);
  if (query_) glDeleteQueries(1, &query_);
  if (fence_) glDeleteSync(static_cast<GLsync>(fence_));
}

Result Query::issue(uint32_t flags) {
  if (type_ == QueryType::Event) {
    // Only the end matters for an event; a begin is accepted and does nothing. Issuing again
    // replaces the old fence, so the answer concerns the latest end.
    if (flags & Issue::End) {
      if (fence_) glDeleteSync(static_cast<GLsync>(fence_));
      fence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      issued_ = true;
    }
    return Result::Ok;
  }
  if (flags & Issue::Begin) {
    // A begin during a running count ends that count and starts over, because GL refuses a second
    // begin while one is active.
    if (begun_) glEndQuery(GL_SAMPLES_PASSED);
    glBeginQuery(GL_SAMPLES_PASSED, query_);
    begun_ = true;
    // An earlier result no longer counts once a new count has begun, and getData answers False
    // until its end.
    issued_ = false;
  }
  if (flags & Issue::End) {
    if (!begun_) return Result::Ok;  // an end without a begin counts nothing
    glEndQuery(GL_SAMPLES_PASSED);
    begun_ = false;
    issued_ = true;
  }
  return Result::Ok;
}

// Asks for the answer without waiting. False means that it is not there yet and the caller may ask
// again; a size of 0 only asks whether it is ready.
Result Query::getData(void* data, uint32_t size, uint32_t flags) {
  if (size && !data)
    return refuse(Result::InvalidCall, "Query::getData: a size without a place for the answer");
  if (!issued_) {
    // A count that has begun but not ended is merely unfinished, while a query that was never
    // issued is a wrong call.
    if (begun_) return Result::False;
    return refuse(Result::InvalidCall, "Query::getData: the query was never issued");
  }
  // Commands still queued on the client side may not reach the GPU by themselves, and a caller
  // that polls would then wait in vain.
  if (flags & GetData::Flush) glFlush();
  if (type_ == QueryType::Event) {
    GLint status = GL_UNSIGNALED;
    // Reads the fence's state and returns at once, unlike a wait on it.
    glGetSynciv(static_cast<GLsync>(fence_), GL_SYNC_STATUS, 1, nullptr, &status);
    if (status != GL_SIGNALED) return Result::False;
    // A finished event answers 1. With less than 4 bytes of room nothing is written and the call
    // still succeeds.
    if (data && size >= sizeof(uint32_t)) *static_cast<uint32_t*>(data) = 1;
    return Result::Ok;
  }
  GLuint available = 0;
  // Availability is asked first because reading the result itself would block until the GPU has
  // finished counting.
  glGetQueryObjectuiv(query_, GL_QUERY_RESULT_AVAILABLE, &available);
  if (!available) return Result::False;
  if (data && size >= sizeof(uint32_t)) {
    GLuint samples = 0;
    glGetQueryObjectuiv(query_, GL_QUERY_RESULT, &samples);
    *static_cast<uint32_t*>(data) = samples;
  } else if (data && size) {
    return refuse(Result::InvalidCall, "Query::getData: the answer needs 4 bytes");
  }
  return Result::Ok;
}

}  // namespace gfx
