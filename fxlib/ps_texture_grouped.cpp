/*
 * Packs equally sized images into one texture and reads and writes the texture records of particle
 * streams. The reader takes an id, then a class name, then the body for that class; bump and
 * grouped bodies contain further records, so it calls itself for them and keeps just their file
 * names. A grouped texture is packed as soon as it is read, which also fills its corner
 * coordinates. Any failure to load or fit the images gives a placeholder instead of an error. The
 * writers must emit fields in exactly the order and widths the readers consume.
 */
#include "fxlib/ps_texture_grouped.h"

#include <exception>

#include "driver3d/texture_file.h"
#include "util/base/string_util.h"
#include "util/base/trace.h"
#include "util/stream/stream.h"

namespace FXLIB {

namespace {

// Corners 1 to 3 coincide, so the quad covers no area of the texture.
const CTextureGrouped::CUVQuad FallbackQuad{Util::CVector2f(0, 0), Util::CVector2f(1, 0),
                                            Util::CVector2f(1, 0), Util::CVector2f(1, 0)};

// Gives 1 for 0, 512 for 300, and UINT32_MAX for anything above 2^31, which the MaxSize test then
// refuses.
uint32_t nextPowerOfTwo(uint64_t n) {
  uint64_t p = 1;
  while (p < n) p <<= 1;
  return p > UINT32_MAX ? UINT32_MAX : uint32_t(p);
}

}  // namespace

// The share name lists the members in order, as in "*CTextureGrouped*$a$b", so groups of the same
// files in the same order have equal names. Mipmaps stay off because smaller levels would mix
// texels of neighbouring members.
CTextureGrouped::CTextureGrouped(const std::vector<std::string>& names) : fileNames(names) {
  shareName = "*CTextureGrouped*";
  for (const std::string& name : fileNames) shareName += "$" + name;
  setMipMapOn(false);
}

CTextureGrouped::~CTextureGrouped() = default;

// Keeps one quad per file name, so indices valid for the intended group still resolve after a
// failure.
void CTextureGrouped::fallBack() {
  uvQuads.assign(fileNames.size(), FallbackQuad);
  texels.makePlaceholder(Util::CRGBA(255, 0, 0, 255), Util::CRGBA(0, 0, 0, 255));
}

bool CTextureGrouped::loadMembers(std::vector<Util::CBitmap>& images) const {
  images.resize(fileNames.size());
  try {
    for (size_t i = 0; i < fileNames.size(); ++i) {
      images[i].load(fileNames[i].c_str());
      // Comparing each image with the one before it is enough to prove that all sizes are equal.
      if (i > 0 && (images[i].getWidth() != images[i - 1].getWidth() ||
                    images[i].getHeight() != images[i - 1].getHeight())) {
        Util::debugLog("CTextureGrouped : all textures do not have the same size");
        return false;
      }
    }
  } catch (const std::exception& e) {
    Util::debugLog("%s", e.what());
    return false;
  }
  return true;
}

// Texels that are already present are returned as they are; after releaseTexels the next call
// loads the files again and recomputes the corners.
Util::CBitmap* CTextureGrouped::buildTexels() {
  if (!texels.isEmpty()) return &texels;
  std::vector<Util::CBitmap> images;
  if (fileNames.empty() || !loadMembers(images)) {
    fallBack();
    return &texels;
  }
  const uint32_t n = uint32_t(fileNames.size());
  const uint32_t w = images[0].getWidth(), h = images[0].getHeight();
  // The height product is taken in 64 bits so that it cannot wrap and slip under the size limit.
  // Once that test has passed, the 32-bit h * n below is at most MaxSize.
  const uint32_t W = nextPowerOfTwo(w), H = nextPowerOfTwo(uint64_t(h) * n);
  if (W > MaxSize || H > MaxSize) {
    fallBack();
    return &texels;
  }
  uvQuads.resize(n);
  texels.init(W, H, Util::CBitmap::FormatRGBA);
  // Opaque black in the B G R A byte order of format 1.
  texels.fill(0, 0xFF000000u);
  const float top = float(h * n) / float(H);
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t y0 = h * j;
    Util::CBitmap& image = images[j];
    if (image.getFormat() != Util::CBitmap::FormatRGBA) image.init(w, h, Util::CBitmap::FormatRGBA);
    const uint32_t wj = image.getWidth();
    // The corners count rows up from the bottom of the filled area (v = top at its first
    // row), while bitmap rows run down from v = 0: member j sits j slots above the last.
    texels.blit(image, 0, 0, int(wj), int(image.getHeight()), 0, int(h * (n - 1 - j)));
    const float u = float(wj) / float(W);
    const float vTop = top - float(y0) / float(H), vBottom = top - float(y0 + h) / float(H);
    // Three 100 x 50 images give a 128 x 256 texture and top = 150/256. Member 0 is copied to rows
    // 100 to 149 and gets v from 150/256 to 100/256, with u up to 100/128.
    uvQuads[j] = CUVQuad{Util::CVector2f(0, vTop), Util::CVector2f(u, vTop),
                         Util::CVector2f(u, vBottom), Util::CVector2f(0, vBottom)};
  }
  return &texels;
}

// With three members, index 4 gives member 1; 0xFFFFFFFF reads as -1 and gives member 2, -2 gives
// member 1, and -4 wraps round to member 2 again.
const CTextureGrouped::CUVQuad& CTextureGrouped::getUVQuad(uint32_t index) const {
  const uint32_t n = uint32_t(uvQuads.size());
  if (n == 0) return FallbackQuad;
  if (index < n) return uvQuads[index];
  const int32_t i = int32_t(index);
  if (i >= 0) return uvQuads[uint32_t(i) % n];
  const uint32_t fromEnd = uint32_t(-(int64_t(i) + 1)) % n;
  return uvQuads[(n - 1) - fromEnd];
}

// ---- the record reader ----

namespace {

constexpr uint32_t FileTextureVersionA = 1, FileTextureVersionB = 1;
constexpr uint32_t BumpTextureVersionA = 3, BumpTextureVersionB = 1;
constexpr uint32_t GroupedTextureVersion = 1;

// Consumes a field whose value is not used, so that the next read starts at the right place.
template <class T>
void skip(Util::IMStream& stream) {
  T ignored{};
  stream.serial(ignored);
}

// File names come from outside: only plain relative paths are opened, as for the driver's own
// texture records.
std::string checkedFileName(const std::string& name) {
  if (name.empty() || Driver3D::isPlainRelativePath(name)) return name;
  Util::debugLog("particle texture: refused file name " + name);
  return std::string();
}

Driver3D::CTexture* readFileTexture(Util::IMStream& stream) {
  const uint32_t versionA = stream.serialVersion(FileTextureVersionA);
  const uint32_t versionB = stream.serialVersion(FileTextureVersionB);
  uint32_t words[5] = {};
  for (uint32_t& word : words) stream.serial(word);
  if (versionB >= 1) skip<uint8_t>(stream);
  std::string fileName;
  stream.serial(fileName);
  if (versionA >= 1) skip<uint8_t>(stream);
  auto* texture = new Driver3D::CTexture2DFile(checkedFileName(fileName).c_str(),
                                               Driver3D::CTexture2DFile::ConvertRGBA);
  // The file's wrap words are inverted: a stored 0 becomes mode 1 and any other value mode 0.
  // writeFileRecord applies the reverse mapping.
  texture->setWrapU(words[1] == 0 ? 1 : 0);
  texture->setWrapV(words[2] == 0 ? 1 : 0);
  return texture;
}

// The nested source record serves just to supply a file name; the image is opened again under that
// name with the offset map conversion. A null source gives an empty name.
Driver3D::CTexture* readBumpTexture(Util::IMStream& stream) {
  const uint32_t versionA = stream.serialVersion(BumpTextureVersionA);
  stream.serialVersion(BumpTextureVersionB);
  for (int i = 0; i < 5; ++i) skip<uint32_t>(stream);
  if (versionA >= 1) skip<uint8_t>(stream);
  Util::CSmartPtr<Driver3D::CTexture> source = readParticleTexture(stream);
  skip<uint8_t>(stream);
  if (versionA >= 1) skip<uint8_t>(stream);
  if (versionA >= 2) skip<uint8_t>(stream);
  const std::string fileName = source ? source->getFileName() : "";
  auto* texture =
      new Driver3D::CTexture2DFile(fileName.c_str(), Driver3D::CTexture2DFile::ConvertDUDV);
  texture->setMipMapOn(false);
  return texture;
}

Driver3D::CTexture* readGroupedTexture(Util::IMStream& stream) {
  stream.serialVersion(GroupedTextureVersion);
  uint32_t count = 0;
  stream.serial(count);
  // A member record takes at least its id and the length of its class name.
  stream.checkCount(count, 12);
  std::vector<std::string> names;
  // The count comes from the stream, so memory is reserved only after checkCount has seen it.
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Util::CSmartPtr<Driver3D::CTexture> member = readParticleTexture(stream);
    names.emplace_back(member ? member->getFileName() : "");
  }
  auto* grouped = new CTextureGrouped(names);
  // The corner quads do not exist until the texels are built; before that, getUVQuad would return
  // the fallback for every index.
  grouped->buildTexels();
  return grouped;
}

}  // namespace

// A known id ends the record at once, with no class name or body after it. The returned smart
// pointer takes over the raw object that the class readers allocate.
Util::CSmartPtr<Driver3D::CTexture> readParticleTexture(Util::IMStream& stream) {
  uint64_t id = 0;
  stream.serial(id);
  if (id == 0) return nullptr;
  if (auto* known = stream.findSharedObject<Driver3D::CTexture>(id)) return known;
  std::string className;
  stream.serial(className);
  Util::CSmartPtr<Driver3D::CTexture> texture;
  if (className == "CTextureFile")
    texture = readFileTexture(stream);
  else if (className == "CTextureGrouped")
    texture = readGroupedTexture(stream);
  else if (className == "CTextureBump")
    texture = readBumpTexture(stream);
  else
    throw Util::EStreamFormatException("unknown particle texture class " +
                                       Util::escapeUnprintable(className));
  // Every kind is entered under its id, so that a later reference by id resolves; the stream
  // holds it so that the entry never outlives it.
  stream.addSharedObject(id, texture.get());
  stream.keepAlive(texture.get());
  return texture;
}

namespace {

// Members of groups and sources of bump textures are no objects of their own: they get odd
// ids, which no object's address can take.
uint64_t innerId(const Driver3D::CTexture* owner, uint32_t index) {
  return (uint64_t(reinterpret_cast<uintptr_t>(owner) + index) << 1) | 1;
}

void writeFileRecord(Util::IMStream& stream, uint64_t id, const std::string& fileName,
                     int32_t wrapU, int32_t wrapV) {
  stream.serial(id);
  std::string className = "CTextureFile";
  stream.serial(className);
  stream.serialVersion(FileTextureVersionA);
  stream.serialVersion(FileTextureVersionB);
  uint32_t words[5] = {0, wrapU == 1 ? 0u : 1u, wrapV == 1 ? 0u : 1u, 0, 0};
  for (uint32_t& word : words) stream.serial(word);
  uint8_t unused = 0;
  stream.serial(unused);
  std::string name = fileName;
  stream.serial(name);
  stream.serial(unused);
}

// Mirrors readBumpTexture at version 3: five words, one byte, the source record, then three bytes,
// two of which the reader expects only from versions 1 and 2 on.
void writeBumpBody(Util::IMStream& stream, const Driver3D::CTexture2DFile& texture) {
  stream.serialVersion(BumpTextureVersionA);
  stream.serialVersion(BumpTextureVersionB);
  uint32_t word = 0;
  for (int i = 0; i < 5; ++i) stream.serial(word);
  uint8_t unused = 0;
  stream.serial(unused);
  writeFileRecord(stream, innerId(&texture, 0), texture.getFileName(), 1, 1);
  for (int i = 0; i < 3; ++i) stream.serial(unused);
}

void writeGroupedBody(Util::IMStream& stream, const CTextureGrouped& group) {
  stream.serialVersion(GroupedTextureVersion);
  uint32_t count = group.getNbTextures();
  stream.serial(count);
  for (uint32_t i = 0; i < count; ++i)
    writeFileRecord(stream, innerId(&group, i), group.getFileNames()[i], 1, 1);
}

}  // namespace

void writeParticleTexture(Util::IMStream& stream, Driver3D::CTexture* texture) {
  auto* file = dynamic_cast<Driver3D::CTexture2DFile*>(texture);
  auto* group = dynamic_cast<CTextureGrouped*>(texture);
  // The conversion mode selects the record class, so a file texture with any other conversion
  // matches neither and is written as id 0, which reads back as null.
  const bool bump = file && file->getConversion() == Driver3D::CTexture2DFile::ConvertDUDV;
  const bool plainFile = file && file->getConversion() == Driver3D::CTexture2DFile::ConvertRGBA;
  if (texture && !plainFile && !bump && !group)
    Util::debugLog("particle texture %s has no record in effect files: written as none",
                   texture->getShareName().c_str());
  uint64_t id = plainFile || bump || group ? uint64_t(reinterpret_cast<uintptr_t>(texture)) : 0;
  // A file texture met before is written as its id alone, as the reader keeps it by id.
  if (id && plainFile && stream.findSharedObject<Driver3D::CTexture>(id)) {
    stream.serial(id);
    return;
  }
  if (plainFile) {
    // Entered under its id before the record is written, so the next write of this texture takes
    // the id-only branch above.
    stream.addSharedObject(id, texture);
    writeFileRecord(stream, id, file->getFileName(), file->getWrapU(), file->getWrapV());
    return;
  }
  stream.serial(id);
  if (!id) return;
  std::string className = bump ? "CTextureBump" : "CTextureGrouped";
  stream.serial(className);
  if (bump)
    writeBumpBody(stream, *file);
  else
    writeGroupedBody(stream, *group);
}

}  // namespace FXLIB
