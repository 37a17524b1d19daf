// Mesh instances drawn by the scene's render traversal, as the demo draws its scene: rigid
// instances of meshes whose materials show without lights.
#include <gtest/gtest.h>

#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "mesh_test_util.h"
#include "scene_render_fixture.h"

namespace {

using EngineTest::translation;

// Places flat squares in a scene and checks the frame that the scene's own traversal renders.
// addSquare makes a mesh, keeps it in meshes and hands its instance to the scene; renderFrame then
// returns the pixels. TearDown clears the scene first, then the meshes its instances were made
// from, and runs the base teardown last.
class MeshInstanceSceneTest : public EngineTest::SceneRenderFixture {
 protected:
  void TearDown() override {
    scene.clear();
    meshes.clear();
    SceneRenderFixture::TearDown();
  }

  // A square of half size 1 in its local xy plane.
  Engine::CMeshInstance* addSquare(const Engine::CMaterialDesc& desc, float x, float y, float z) {
    Util::CSmartPtr<Engine::CMesh> mesh(new Engine::CMesh);
    const std::vector<float> corners = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    mesh->setVertices(Driver3D::VertexPosition, 4, MeshTest::floatBytes(corners));
    Engine::CMaterialDesc twoSided = desc;
    twoSided.double_sided = true;
    mesh->addPart(EngineTest::makeMaterial(twoSided).get(), MeshTest::listPart({0, 1, 2, 2, 1, 3}));
    mesh->setLocalAABBox(Util::CAABBox(Util::CVector(-1, -1, 0), Util::CVector(1, 1, 0)));
    meshes.push_back(mesh);
    auto* instance = static_cast<Engine::CMeshInstance*>(mesh->createInstance());
    instance->setLocalMatrix(translation(x, y, z));
    scene.addInstance(instance);
    return instance;
  }

  std::vector<Util::CSmartPtr<Engine::CMesh>> meshes;
};

TEST_F(MeshInstanceSceneTest, LightlessSceneShowsUnlitAndAmbientMeshes) {
  addSquare(EngineTest::unlitDesc(1, 0, 0), -3, 0, 5);
  addSquare(EngineTest::ambientDesc(0, 0.5f, 0), 3, 0, 5);
  const std::vector<uint32_t> pixels = renderFrame();
  // The red square's centre projects to x / z = -3 / 5 = -0.6 and its edges to -0.8 and -0.4, so
  // the middle stays background. Ambient 0.5 gives about 0.5 * 255 = 128.
  EXPECT_EQ(pixelAt(pixels, -0.6f, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_NEAR(EngineTest::green(pixelAt(pixels, 0.6f, 0)), 128, 2);
  EXPECT_EQ(pixelAt(pixels, 0, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(context.drawnInstanceCount, 2u);
}

}  // namespace
