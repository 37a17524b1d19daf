/*
 * Puts generated shapes into device buffers and draws them. createCylinder and createBox check
 * their arguments and build a ShapeData in memory, and createMeshFromShape copies it into a vertex
 * and an index buffer owned by a new Mesh. drawSubset then binds those buffers and issues one
 * indexed draw.
 */
#include "platform/d3dx/mesh.h"

#include "platform/d3dx/refuse.h"

#include <cstring>

#include "platform/d3dx/shapes.h"

namespace d3dx {

// Either buffer may still be null when creation failed half way. device_ is not released because
// the mesh holds it without a reference, so the device must outlive the mesh.
Mesh::~Mesh() {
  gfx::safeRelease(vertices_);
  gfx::safeRelease(indices_);
}

gfx::Result Mesh::drawSubset(uint32_t subset) {
  if (subset != 0) return gfx::Result::Ok;  // nothing is drawn for a subset the mesh lacks
  // The stride must agree with fvf(): three floats of position and three of normal, 24 bytes. Each
  // later step runs only if the one before succeeded, and the first failure is returned.
  gfx::Result result = device_->setStreamSource(0, vertices_, 0, sizeof(ShapeVertex));
  if (gfx::succeeded(result)) result = device_->setIndices(indices_);
  if (gfx::succeeded(result)) result = device_->setFVF(fvf());
  if (gfx::succeeded(result))
    result = device_->drawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, vertexCount_, 0,
                                           faceCount_);
  return result;
}

// Expects non-null `device` and `out`, which its two callers here check first.
gfx::Result createMeshFromShape(gfx::Device* device, const ShapeData& shape, Mesh** out) {
  Mesh* mesh = new Mesh(device);
  const uint32_t vertexBytes = static_cast<uint32_t>(shape.vertices.size() * sizeof(ShapeVertex));
  const uint32_t indexBytes = static_cast<uint32_t>(shape.indices.size() * sizeof(uint16_t));
  gfx::Result result = device->createVertexBuffer(vertexBytes, gfx::Usage::WriteOnly, mesh->fvf(),
                                                  gfx::Pool::Managed, &mesh->vertices_);
  if (gfx::succeeded(result))
    result = device->createIndexBuffer(indexBytes, gfx::Usage::WriteOnly, gfx::Format::Index16,
                                       gfx::Pool::Managed, &mesh->indices_);
  void* data = nullptr;
  // Each lock is reached only if every step before it succeeded, so both buffers exist by then.
  if (gfx::succeeded(result)) result = mesh->vertices_->lock(0, 0, &data, 0);
  if (gfx::succeeded(result)) {
    std::memcpy(data, shape.vertices.data(), vertexBytes);
    mesh->vertices_->unlock();
    result = mesh->indices_->lock(0, 0, &data, 0);
  }
  if (gfx::succeeded(result)) {
    std::memcpy(data, shape.indices.data(), indexBytes);
    mesh->indices_->unlock();
  }
  // Failures from all the steps above end up here, so the cleanup stands in one place and `*out`
  // is written only on success.
  if (gfx::failed(result)) {
    mesh->release();
    return result;
  }
  mesh->vertexCount_ = static_cast<uint32_t>(shape.vertices.size());
  // Three indices make a face: a box has 36 indices and so 12 faces.
  mesh->faceCount_ = static_cast<uint32_t>(shape.indices.size() / 3);
  *out = mesh;
  return gfx::Result::Ok;
}

gfx::Result createCylinder(gfx::Device* device, float radius1, float radius2, float length,
                           unsigned slices, unsigned stacks, Mesh** mesh) {
  ShapeData shape;
  // The pointers are tested first, so no geometry is built for a call that would be refused
  // anyway.
  if (!device || !mesh || !buildCylinder(radius1, radius2, length, slices, stacks, shape))
    return refuse(
        "createCylinder: no device or place for the answer, or a shape that cannot be built");
  return createMeshFromShape(device, shape, mesh);
}

gfx::Result createBox(gfx::Device* device, float width, float height, float depth, Mesh** mesh) {
  ShapeData shape;
  if (!device || !mesh || !buildBox(width, height, depth, shape))
    return refuse("createBox: no device or place for the answer, or a shape that cannot be built");
  return createMeshFromShape(device, shape, mesh);
}

}  // namespace d3dx
