// The room's meshes: every triangle of every object reaches a mesh, in 16-bit indices, with the
// materials its parts name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "engine/lua_material.h"
#include "tools/demo_data/scene_meshes.h"

namespace {

TEST(SceneMeshes, LargeObjectsSplitAndKeepEveryTriangle) {
  // A sponge of level 3 has more vertices than 16-bit indices reach.
  DemoData::CSceneObject sponge;
  sponge.name = "sponge";
  sponge.parts.push_back({"white", DemoData::makeMengerSponge(3, 3.0f)});
  sponge.parts.push_back({"gold", DemoData::makeMengerSponge(1, 1.0f)});
  const std::vector<DemoData::CObjectMesh> meshes = DemoData::buildMeshes({sponge});
  ASSERT_GE(meshes.size(), 2u);
  EXPECT_EQ(meshes[0].mesh->getName(), "sponge");
  EXPECT_EQ(meshes[1].mesh->getName(), "sponge.1");

  uint32_t triangles = 0;
  std::set<std::string> materials;
  double area = 0.0;
  for (const DemoData::CObjectMesh& m : meshes) {
    EXPECT_EQ(m.mesh->getVertexFormat(), DemoData::sceneVertexFormat());
    EXPECT_LE(m.mesh->getNumVertices(), 65536u);
    const uint32_t stride = m.mesh->getVertexSize() / 4;
    const std::vector<uint8_t>& bytes = m.mesh->getVertexBytes();
    auto position = [&](uint16_t i) {
      float p[3];
      std::memcpy(p, bytes.data() + size_t(i) * stride * 4, sizeof(p));
      return Util::CVector(p[0], p[1], p[2]);
    };
    for (uint32_t p = 0; p < m.mesh->getPartCount(); ++p) {
      const Engine::CMeshPartIndexData& part = m.mesh->getPart(p).indexRecord;
      triangles += uint32_t(part.indices.size() / 3);
      for (size_t t = 0; t + 2 < part.indices.size(); t += 3)
        area += Util::crossProduct(position(part.indices[t + 1]) - position(part.indices[t]),
                                   position(part.indices[t + 2]) - position(part.indices[t]))
                    .norm() *
                0.5;
      auto* material = dynamic_cast<Engine::CLuaMaterial*>(m.mesh->getPartMaterial(p));
      ASSERT_NE(material, nullptr);
      EXPECT_EQ(material->fileName, DemoData::MaterialFile);
      materials.insert(material->expression);
    }
  }
  EXPECT_EQ(triangles,
            sponge.parts[0].shape.getTriangleCount() + sponge.parts[1].shape.getTriangleCount());
  EXPECT_EQ(materials, (std::set<std::string>{"white", "gold"}));
  // Level 3 of side 3 plus level 1 of side 1: 2 × 6 × 9 × (20/9)^3... measured against the
  // shapes' own area, so that no triangle is lost or bent in the move.
  double expected = 0.0;
  for (const auto& part : sponge.parts)
    for (size_t t = 0; t + 2 < part.shape.indices.size(); t += 3) {
      const auto& a = part.shape.vertices[part.shape.indices[t]].position;
      const auto& b = part.shape.vertices[part.shape.indices[t + 1]].position;
      const auto& c = part.shape.vertices[part.shape.indices[t + 2]].position;
      expected += Util::crossProduct(b - a, c - a).norm() * 0.5;
    }
  EXPECT_NEAR(area, expected, expected * 1e-5);
}

}  // namespace
