#pragma once
// Cylinder and box meshes on the graphics device: managed vertex (position, normal) and 16-bit
// index buffers with one subset.
#include "platform/d3dx/shapes.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resource.h"

namespace d3dx {

class Mesh : public gfx::Unknown {
 public:
  gfx::VertexBuffer* vertexBuffer() const { return vertices_; }
  gfx::IndexBuffer* indexBuffer() const { return indices_; }
  uint32_t fvf() const { return gfx::Fvf::Xyz | gfx::Fvf::Normal; }
  uint32_t vertexCount() const { return vertexCount_; }
  uint32_t faceCount() const { return faceCount_; }
  // Draws subset 0 (the whole mesh) with the device's current states and shaders; the mesh's
  // buffers stay bound afterwards, as a drawn mesh leaves them.
  gfx::Result drawSubset(uint32_t subset);

 private:
  friend gfx::Result createMeshFromShape(gfx::Device*, const ShapeData&, Mesh**);
  explicit Mesh(gfx::Device* device) : device_(device) {}
  ~Mesh() override;

  gfx::Device* device_;
  gfx::VertexBuffer* vertices_ = nullptr;
  gfx::IndexBuffer* indices_ = nullptr;
  uint32_t vertexCount_ = 0;
  uint32_t faceCount_ = 0;
};

// Along z, radius1 at z = -length / 2 and radius2 at +length / 2, with caps.
gfx::Result createCylinder(gfx::Device* device, float radius1, float radius2, float length,
                           unsigned slices, unsigned stacks, Mesh** mesh);
gfx::Result createBox(gfx::Device* device, float width, float height, float depth, Mesh** mesh);
gfx::Result createMeshFromShape(gfx::Device* device, const ShapeData& shape, Mesh** mesh);

}  // namespace d3dx
