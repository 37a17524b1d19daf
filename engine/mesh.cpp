/*
 * Keeps a mesh's vertices, index parts and skin groups, reads and writes them as a stream, hands
 * them to the driver and skins them on the CPU. Data arrives through serial or through the
 * setters, where vertices come first because parts and skin groups are checked against their
 * count. createDriverBuffers then copies everything to driver buffers, after which setVertices and
 * addPart throw. The vertex bytes stay in memory for skinVertices, while the index records are
 * emptied and are read back from the driver when the mesh is written.
 */
#include "engine/mesh.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/instance.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "util/math/matrix3.h"
#include "util/math/matrix34.h"

namespace Engine {

namespace {

// Three four-byte floats; the position sits at the very start of each vertex.
constexpr uint32_t PositionBytes = 12;
// Smallest stored part: 'mtbl', an empty 'prms', then a null material id.
constexpr uint32_t MinPartBytesBeforeMaterial = 4 + 16;
// Smallest stored skin group: one bone, its index, the tag and an empty weight list.
constexpr uint32_t MinSkinGroupBytes = 4 + 2 + 4 + 4;

// Does not return. setSkinning reaches it through checkSkinGroups, so wrong groups passed by a
// caller raise the same stream exception as a corrupt file.
[[noreturn]] void refuse(const std::string& what) {
  throw Util::EStreamFormatException("corrupt mesh: " + what);
}

// Copies bytes instead of casting the pointer, since a component inside a packed vertex need not
// be aligned for a float.
Util::CVector readVector(const uint8_t* at) {
  Util::CVector v;
  std::memcpy(&v.x, at, 4);
  std::memcpy(&v.y, at + 4, 4);
  std::memcpy(&v.z, at + 8, 4);
  return v;
}

void writeVector(uint8_t* at, const Util::CVector& v) {
  std::memcpy(at, &v.x, 4);
  std::memcpy(at + 4, &v.y, 4);
  std::memcpy(at + 8, &v.z, 4);
}

// The offset of a three-float component, or -1 when the format lacks it or gives it fewer
// floats: skinning then leaves those bytes as they are.
int vectorOffset(uint32_t format, uint32_t component) {
  const int offset = Driver3D::getComponentOffset(component, format);
  if (offset < 0) return -1;
  // Only texture-coordinate sets are checked for their float count. A set 0 with two floats gives
  // -1, so it is not taken for a tangent.
  if (component >= Driver3D::ComponentTexCoord0 &&
      Driver3D::getTexCoordDimension(component - Driver3D::ComponentTexCoord0, format) < 3)
    return -1;
  return offset;
}

// The matrices of one skin group's bones, looked up once for all of its vertices.
struct CGroupBones {
  // The full matrix moves positions and its 3x3 part turns tangents; normals have a matrix of
  // their own.
  Util::CMatrix34 skinning[CSkinGroup::MaxBones];
  Util::CMatrix3 normal[CSkinGroup::MaxBones];
};

// A bone index past the list, or an empty entry, gets identity matrices, so its share of the
// vertex stays where it was stored. Entries beyond numBones keep values of an earlier group, which
// is harmless to the result because skinGroup reads only the first NumBones.
void lookUpBones(const CSkinGroup& group, const CMesh::TBoneList& bones, CGroupBones& out) {
  for (uint32_t j = 0; j < group.numBones; ++j) {
    const uint16_t index = group.boneIndices[j];
    CInstance* bone = index < bones.size() ? bones[index].get() : nullptr;
    if (bone) {
      out.skinning[j] = bone->getOffsetWorldMatrix();
      out.normal[j] = bone->getNormalMatrix();
    } else {
      out.skinning[j] = Util::CMatrix34::Identity;
      out.normal[j] = Util::CMatrix3::Identity;
    }
  }
}

}  // namespace

CMesh::CMesh() = default;

// The mesh owns the vertex buffer it got from the driver.
CMesh::~CMesh() {
  delete vertexBuffer;
  vertexBuffer = nullptr;
}

// ---- stream ----

void CMesh::serial(Util::IMStream& stream) {
  // The same calls read and write, so their order is the stored layout. Vertices must come before
  // parts and skinning, whose checks use the vertex count just read.
  stream.serialTag(Util::makeTag("mesh"));
  stream.serial(name);
  serialVertices(stream);
  stream.serialVectorPair(localBox);
  stream.serialFixedPtr(silhouette);
  serialParts(stream);
  serialSkinning(stream);
}

// Writing takes the vertices from the driver buffer if there is one and from the CPU bytes
// otherwise. Reading replaces the mesh's vertices and throws on sizes that do not fit together.
void CMesh::serialVertices(Util::IMStream& stream) {
  if (!stream.isReading()) {
    uint32_t format = getVertexFormat(), numStored = getNumVertices(), size = getVertexSize();
    stream.serialEnum(format);
    stream.serialEnum(numStored);
    stream.serialEnum(size);
    const uint32_t bytes = numStored * size;
    if (!vertexBuffer) {
      if (bytes) stream.serialBuffer(vertexBytes.data(), bytes);
      return;
    }
    // Starts as zeros, so if the lock yields nothing the stream still gets the number of bytes its
    // header announced.
    std::vector<uint8_t> copy(bytes, 0);
    if (const void* source = vertexBuffer->lock(Driver3D::LockNormal)) {
      std::memcpy(copy.data(), source, bytes);
      vertexBuffer->unlock();
    }
    if (bytes) stream.serialBuffer(copy.data(), bytes);
    return;
  }

  // A mesh read again starts over: its driver data and prepared state belong to the old content.
  delete vertexBuffer;
  vertexBuffer = nullptr;
  // Clearing these flags makes createDriverBuffers and prepareMaterials run again for the new
  // content.
  buffersCreated = materialsPrepared = probeTableReady = false;
  uint32_t format = 0, numStored = 0, size = 0;
  stream.serial(format);
  stream.serial(numStored);
  stream.serial(size);
  // The stored size repeats what the format already implies; a mismatch would make every later
  // vertex offset wrong.
  if (size != Driver3D::getVertexSize(format))
    refuse("vertices of " + std::to_string(size) + " bytes for a format of " +
           std::to_string(Driver3D::getVertexSize(format)));
  if (size == 0 && numStored != 0) refuse("vertices without components");
  // Checks the count against the size of one vertex before the bytes are read.
  stream.checkCount(numStored, size);
  // The counts go with the bytes: a read cut short leaves a mesh without vertices.
  numVertices = 0;
  stream.readBytes(vertexBytes, numStored * size);
  vertexFormat = format;
  numVertices = numStored;
  vertexSize = size;
}

void CMesh::serialParts(Util::IMStream& stream) {
  uint32_t numStored = uint32_t(parts.size());
  stream.serial(numStored);
  if (stream.isReading()) {
    // The smallest size of one part, 20 bytes and a material pointer, goes with the count, so the
    // check comes before any part is allocated.
    stream.checkCount(numStored, MinPartBytesBeforeMaterial + stream.getSmallestPointerSize());
    parts.clear();
    for (uint32_t i = 0; i < numStored; ++i) parts.push_back(std::make_unique<CMeshPart>());
    probeParts.clear();
  }
  for (auto& part : parts) {
    stream.serialTag(Util::makeTag("mtbl"));
    // Once the driver buffers exist the index records are empty, so writing must go through
    // readBack. Reading instead checks the indices against the vertex count, which serialVertices
    // has set by now.
    if (!stream.isReading() && part->indexData.getIndexBuffer()) {
      // What is drawn is what is stored: the indices come back from the driver buffer.
      CMeshPartIndexData drawn;
      part->indexData.readBack(drawn);
      drawn.serial(stream);
    } else if (stream.isReading()) {
      part->indexRecord.readChecked(stream, numVertices);
    } else {
      part->indexRecord.serial(stream);
    }
    stream.serialPolyPtr(part->material);
  }
}

// Reads or writes the skinned flag and, if it is set, the groups and the bone names. For an
// unskinned mesh the stored data ends after the flag byte.
void CMesh::serialSkinning(Util::IMStream& stream) {
  uint8_t skinnedByte = skinned ? 1 : 0;
  stream.serial(skinnedByte);
  if (stream.isReading()) {
    skinned = skinnedByte != 0;
    skinGroups.clear();
    boneNames.clear();
  }
  if (!skinned) return;

  uint32_t numStored = uint32_t(skinGroups.size());
  stream.serial(numStored);
  if (stream.isReading()) {
    stream.checkCount(numStored, MinSkinGroupBytes);
    skinGroups.assign(numStored, CSkinGroup());
  }
  for (CSkinGroup& group : skinGroups) {
    stream.serial(group.numBones);
    // Checked before the loop below, because boneIndices has room for MaxBones entries only.
    if (group.numBones < 1 || group.numBones > CSkinGroup::MaxBones)
      refuse("a skin group of " + std::to_string(group.numBones) + " bones (1 to 4 are allowed)");
    for (uint32_t j = 0; j < group.numBones; ++j) stream.serial(group.boneIndices[j]);
    stream.serial(group.tag);
    stream.serialVector(group.weights);
  }
  stream.serialVector(boneNames);
  // The bone indices can be checked only now, as the number of names follows the groups in the
  // stream.
  if (stream.isReading()) checkSkinGroups(skinGroups, boneNames.size());
}

// Throws unless each group has 1 to 4 bones, each index has a name and the groups fit the
// vertices. With 5 names the indices 0 to 4 pass and 5 is refused. Groups may cover fewer vertices
// than the mesh has; skinVertices then writes nothing for the rest.
void CMesh::checkSkinGroups(const std::vector<CSkinGroup>& groups, size_t numBoneNames) const {
  // Summed in 64 bits so that many large groups cannot wrap around to a small total.
  uint64_t covered = 0;
  for (const CSkinGroup& group : groups) {
    if (group.numBones < 1 || group.numBones > CSkinGroup::MaxBones)
      refuse("a skin group of " + std::to_string(group.numBones) + " bones (1 to 4 are allowed)");
    for (uint32_t j = 0; j < group.numBones; ++j)
      if (group.boneIndices[j] >= numBoneNames)
        refuse("a skin group names bone " + std::to_string(group.boneIndices[j]) + " of " +
               std::to_string(numBoneNames));
    covered += group.getNumVertices();
  }
  if (covered > numVertices)
    refuse("skin groups cover " + std::to_string(covered) + " vertices of " +
           std::to_string(numVertices));
  // Skinning reads 12 position bytes from each covered vertex, so a smaller vertex is refused.
  if (!groups.empty() && covered > 0 && vertexSize < PositionBytes)
    refuse("skinned vertices without a position");
}

// ---- building ----

void CMesh::setVertices(uint32_t format, uint32_t numNew, const std::vector<uint8_t>& bytes) {
  const uint32_t size = Driver3D::getVertexSize(format);
  // The product is taken in 64 bits so it cannot wrap to a matching size. For example, 100
  // vertices of 24 bytes need exactly 2400 bytes.
  if (uint64_t(size) * numNew != bytes.size())
    throw std::invalid_argument("mesh vertices: " + std::to_string(bytes.size()) +
                                " bytes are not " + std::to_string(numNew) + " vertices of " +
                                std::to_string(size) + " bytes");
  // A driver buffer made earlier would go on holding the old vertices.
  if (buffersCreated) throw std::logic_error("mesh vertices: the driver buffers already exist");
  vertexFormat = format;
  numVertices = numNew;
  vertexSize = size;
  vertexBytes = bytes;
}

// Both checks run before anything changes, so a refused part leaves the mesh as it was.
void CMesh::addPart(CMaterialBase* material, const CMeshPartIndexData& indices) {
  indices.validate(numVertices);
  if (buffersCreated) throw std::logic_error("mesh parts: the driver buffers already exist");
  auto part = std::make_unique<CMeshPart>();
  part->material = material;
  part->indexRecord = indices;
  parts.push_back(std::move(part));
  // The probe data is reset because the list of parts has changed.
  probeTableReady = false;
  probeParts.clear();
}

// Checks first, so refused groups leave the old skinning in place. Unlike setVertices it may be
// called after the driver buffers exist, since no skinning data is copied into them.
void CMesh::setSkinning(const std::vector<CSkinGroup>& groups,
                        const std::vector<std::string>& names) {
  checkSkinGroups(groups, names.size());
  skinGroups = groups;
  boneNames = names;
  skinned = true;
}

// ---- queries ----

uint32_t CMesh::getVertexFormat() const {
  // Once a driver buffer exists, it answers for format, count and size in place of the mesh's own
  // fields.
  return vertexBuffer ? vertexBuffer->getFormat() : vertexFormat;
}

uint32_t CMesh::getNumVertices() const {
  return vertexBuffer ? vertexBuffer->getNumVertices() : numVertices;
}

uint32_t CMesh::getVertexSize() const {
  return vertexBuffer ? vertexBuffer->getVertexSize() : vertexSize;
}

CMaterialBase* CMesh::getPartMaterial(uint32_t index) const { return partAt(index).material; }

// ---- driver data ----

void CMesh::createDriverBuffers(Driver3D::IDriver& driver) {
  // Later calls do nothing until a new read clears the flag.
  if (buffersCreated) return;
  // A mesh without vertices gets no vertex buffer but still counts as created.
  if (numVertices) {
    vertexBuffer =
        driver.createVertexBuffer(vertexFormat, numVertices, Driver3D::BufferUsageStatic);
    if (!vertexBuffer) throw std::runtime_error("unable to allocate a vertex buffer");
    if (void* target = vertexBuffer->lock(Driver3D::LockNormal)) {
      std::memcpy(target, vertexBytes.data(), vertexBytes.size());
      vertexBuffer->unlock();
    }
  }
  for (auto& part : parts) {
    part->indexData.createFromData(part->indexRecord, driver, Driver3D::BufferUsageStatic);
    // The driver buffer now holds the indices. The vertex bytes are kept, because the CPU geometry
    // methods below read them.
    part->indexRecord.clear();
  }
  buffersCreated = true;
}

void CMesh::prepareMaterials(CSceneRenderContext& context, int boneMode) {
  // Runs once per mesh content, so the bone mode of the first call is the one prepared. Material
  // passes for another mode are built when requested.
  if (materialsPrepared) return;
  createDriverBuffers(*context.getDriver());
  for (auto& part : parts)
    if (part->material) part->material->prepare(context, getVertexFormat(), boneMode);
  materialsPrepared = true;
}

// ---- geometry on the CPU ----

namespace {

// Where one vertex's skinned components go, and where its unskinned bytes come from.
struct CSkinLayout {
  uint32_t stride;
  int normalOffset;   // -1: the format has no normal
  int tangentOffset;  // -1: no three-float texture-coordinate set 0
};

// The vertices of one group; the bone count is a template argument so that the weight loop
// unrolls like hand-written maths.
template <uint32_t NumBones>
void skinGroup(const CSkinLayout& layout, const CGroupBones& matrices, const float* weight,
               uint32_t count, const uint8_t*& src, uint8_t*& dst, Util::CVector*& positionsOut) {
  // The source, target and position pointers are references and move on with each vertex, so the
  // next group continues where this one stopped.
  for (uint32_t v = 0; v < count; ++v, src += layout.stride, dst += layout.stride) {
    // All three components are read before anything is written, so source and target may be the
    // same memory.
    const Util::CVector position = readVector(src);
    const Util::CVector normal =
        layout.normalOffset >= 0 ? readVector(src + layout.normalOffset) : Util::CVector();
    const Util::CVector tangent =
        layout.tangentOffset >= 0 ? readVector(src + layout.tangentOffset) : Util::CVector();
    Util::CVector skinnedPosition(0, 0, 0), skinnedNormal(0, 0, 0), skinnedTangent(0, 0, 0);
    // Weights lie one after another, NumBones per vertex, and each is stored, with no last weight
    // derived as in the vertex program. With weights 0.25 and 0.75 and bones that move x to 4 and
    // 8, the result is 1 + 6 = 7.
    for (uint32_t j = 0; j < NumBones; ++j, ++weight) {
      const float w = *weight;
      skinnedPosition += w * (matrices.skinning[j] * position);
      skinnedNormal += w * (matrices.normal[j] * normal);
      // Uses only the 3x3 part, because a direction must not pick up the bone's translation.
      skinnedTangent += w * (matrices.skinning[j].m * tangent);
    }
    if (positionsOut) *positionsOut++ = skinnedPosition;
    // The bytes between the skinned components travel unchanged.
    if (dst != src) std::memcpy(dst, src, layout.stride);
    writeVector(dst, skinnedPosition);
    // A weighted sum of unit vectors is usually shorter than 1: two at right angles, weighted by
    // half each, give about 0.707.
    if (layout.normalOffset >= 0) writeVector(dst + layout.normalOffset, skinnedNormal.normed());
    if (layout.tangentOffset >= 0) writeVector(dst + layout.tangentOffset, skinnedTangent.normed());
  }
}

}  // namespace

// Writes the skinned vertices to dst in the mesh's own format, so dst needs vertexSize bytes for
// each covered vertex. positionsOut may be null; otherwise it needs room for one position per
// covered vertex.
void CMesh::skinVertices(uint8_t* dst, const TBoneList& bones, Util::CVector* positionsOut) const {
  const CSkinLayout layout{vertexSize, vectorOffset(vertexFormat, Driver3D::ComponentNormal),
                           vectorOffset(vertexFormat, Driver3D::ComponentTexCoord0)};
  const uint8_t* src = vertexBytes.data();
  CGroupBones matrices;
  uint32_t left = numVertices;

  for (const CSkinGroup& group : skinGroups) {
    lookUpBones(group, bones, matrices);
    const float* weights = group.weights.data();
    // Stops at the end of the vertex bytes even if setVertices has lowered the count since the
    // groups were checked. With 100 vertices, groups of 60 and 50 are skinned as 60 and 40.
    const uint32_t groupVertices = std::min(group.getNumVertices(), left);
    left -= groupVertices;
    switch (group.numBones) {
      case 1:
        skinGroup<1>(layout, matrices, weights, groupVertices, src, dst, positionsOut);
        break;
      case 2:
        skinGroup<2>(layout, matrices, weights, groupVertices, src, dst, positionsOut);
        break;
      case 3:
        skinGroup<3>(layout, matrices, weights, groupVertices, src, dst, positionsOut);
        break;
      // Takes the four-bone groups, as checkSkinGroups admits only 1 to 4.
      default:
        skinGroup<4>(layout, matrices, weights, groupVertices, src, dst, positionsOut);
        break;
    }
  }
}

// Appends to both outputs. The indices come from the CPU records that createDriverBuffers empties,
// so they are available only before that call, and they count from this mesh's first vertex even
// if positionsOut already held entries.
void CMesh::getTransformedVertices(const Util::CMatrix34& matrix,
                                   std::vector<Util::CVector>& positionsOut,
                                   std::vector<uint32_t>& indicesOut) const {
  // The size test also keeps the loop below from stepping by zero bytes.
  if (vertexBytes.empty() || vertexSize < PositionBytes) return;
  positionsOut.reserve(positionsOut.size() + numVertices);
  for (size_t at = 0; at + vertexSize <= vertexBytes.size(); at += vertexSize)
    positionsOut.push_back(matrix * readVector(&vertexBytes[at]));
  for (const auto& part : parts)
    indicesOut.insert(indicesOut.end(), part->indexRecord.indices.begin(),
                      part->indexRecord.indices.end());
}

void CMesh::computeSilhouette(uint32_t mode, const Util::CVector& lightPosition,
                              std::vector<CSilhouetteSegment>& segmentsOut,
                              std::vector<uint16_t>& indicesOut,
                              const std::vector<Util::CPlane>* planes,
                              const std::vector<Util::CVector>* positions) {
  // Without silhouette data the outputs are emptied, so the caller does not go on with results of
  // an earlier call.
  if (!silhouette) {
    segmentsOut.clear();
    indicesOut.clear();
    return;
  }
  silhouette->computeSilhouette(mode, lightPosition, segmentsOut, indicesOut, planes, positions);
}

}  // namespace Engine
