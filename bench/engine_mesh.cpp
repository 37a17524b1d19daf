// Meshes on the CPU and static batches on the driver:
// - skinning 10,000 four-bone vertices, against a plain loop of the same maths over arrays;
// - reading a 100,000-vertex mesh record from memory, against copying its bytes;
// - 200 parts drawn as one static batch, against the same 200 parts drawn one by one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/vertex_format.h"
#include "engine/instance.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine/static_batch_set.h"
#include "sl/sl_util.h"
#include "util/lua/math.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"
#include "util/stream/memory_stream.h"

namespace {

// Measures three engine paths, each beside a second way of doing the same work: skinning against a
// plain loop, reading a mesh record against copying its bytes, and a static batch against separate
// parts. Both sides of a pair take their input from one helper, so that they work on equal data.
// The vertices of the first two pairs are nine floats, or 36 bytes: position, normal and a
// three-float texture coordinate that serves as the tangent. The drawing pair needs a CDrawSetup
// that outlives its meshes and batches, since its destructor releases the context and the driver.
constexpr uint32_t SkinFormat = Driver3D::VertexPosition | Driver3D::VertexNormal |
                                Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);
constexpr uint32_t SkinnedVertices = 10000;
constexpr uint32_t RecordVertices = 100000;

class CBone : public Engine::CInstance {
 public:
  // A bone here is a placement without geometry, so the box is left as it came.
  void computeAABBox(Util::CAABBox&) override {}
};

// Lays the vertices on a grid 100 wide, with normal (0, 0, 1) and tangent (1, 0, 0); vertex 250 is
// at (50, 2, 0). The order of the nine floats must follow SkinFormat, as nothing checks it here.
std::vector<uint8_t> vertexBlock(uint32_t count) {
  std::vector<float> floats;
  for (uint32_t v = 0; v < count; ++v) {
    const float x = float(v % 100), y = float(v / 100);
    for (float f : {x, y, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f}) floats.push_back(f);
  }
  std::vector<uint8_t> bytes(floats.size() * 4);
  std::memcpy(bytes.data(), floats.data(), bytes.size());
  return bytes;
}

struct CSkinSetup {
  CBone bones[4];
  Engine::CMesh::TBoneList boneList;
  Engine::CMesh mesh;

  CSkinSetup() {
    // Bone b stands at (b, b / 2, 0). The world matrix is updated after the local one is set,
    // because skinning works from world matrices. The list points at this object's own bones, so a
    // copied setup would still refer to the first one's.
    for (int b = 0; b < 4; ++b) {
      Util::CMatrix34 placement = Util::CMatrix34::Identity;
      placement.setTrans(float(b), 0.5f * float(b), 0.0f);
      bones[b].setLocalMatrix(placement);
      bones[b].updateWorldMatrix();
      boneList.push_back(&bones[b]);
    }
    mesh.setVertices(SkinFormat, SkinnedVertices, vertexBlock(SkinnedVertices));
    // One group covers the whole mesh and maps its bone j to entry j of the list, which lets the
    // plain loop index the bones directly. Weights are stored vertex after vertex, four each,
    // adding up to 1: those of vertex 2 start at element 8, and there are 40,000 in all.
    Engine::CSkinGroup group;
    group.numBones = 4;
    for (uint16_t j = 0; j < 4; ++j) group.boneIndices[j] = j;
    for (uint32_t v = 0; v < SkinnedVertices; ++v)
      for (float w : {0.4f, 0.3f, 0.2f, 0.1f}) group.weights.push_back(w);
    mesh.setSkinning({group}, {"a", "b", "c", "d"});
  }
};

void BM_SkinMesh(benchmark::State& state) {
  CSkinSetup setup;
  // The outputs are made before the loop, so that the iterations time skinning and not allocation.
  std::vector<uint8_t> out(setup.mesh.getVertexBytes().size());
  std::vector<Util::CVector> positions(SkinnedVertices);
  for (auto _ : state) {
    setup.mesh.skinVertices(out.data(), setup.boneList, positions.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * SkinnedVertices);
}
BENCHMARK(BM_SkinMesh);

// The same sums over plain arrays: four matrices, four weights per vertex.
void BM_SkinPlainLoop(benchmark::State& state) {
  CSkinSetup setup;
  // Copied straight from the mesh's bytes, so its three vectors must match SkinFormat in order and
  // size.
  struct CVertex {
    Util::CVector position, normal, tangent;
  };
  std::vector<CVertex> in(SkinnedVertices), out(SkinnedVertices);
  std::memcpy(in.data(), setup.mesh.getVertexBytes().data(), in.size() * sizeof(CVertex));
  const std::vector<float>& weights = setup.mesh.getSkinGroups()[0].weights;
  Util::CMatrix34 skinning[4];
  Util::CMatrix3 normal[4];
  for (auto _ : state) {
    // The matrices are fetched inside the timing, once per pass over the mesh, so that the plain
    // loop pays for them too.
    for (int b = 0; b < 4; ++b) {
      skinning[b] = setup.bones[b].getOffsetWorldMatrix();
      normal[b] = setup.bones[b].getNormalMatrix();
    }
    const float* w = weights.data();
    for (uint32_t v = 0; v < SkinnedVertices; ++v) {
      Util::CVector p(0, 0, 0), n(0, 0, 0), t(0, 0, 0);
      // The weight pointer runs on across bones and vertices and is not reset. Positions take the
      // full matrix, tangents just its 3 x 3 part, since a direction must not be translated, and
      // normals the normal matrix.
      for (int b = 0; b < 4; ++b, ++w) {
        p += *w * (skinning[b] * in[v].position);
        n += *w * (normal[b] * in[v].normal);
        t += *w * (skinning[b].m * in[v].tangent);
      }
      // A weighted sum of unit vectors can come out shorter than 1, so the directions are
      // normalised again.
      out[v] = CVertex{p, n.normed(), t.normed()};
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * SkinnedVertices);
}
BENCHMARK(BM_SkinPlainLoop);

std::vector<uint8_t> meshRecord() {
  Engine::CMesh mesh;
  mesh.setName("big");
  mesh.setVertices(SkinFormat, RecordVertices, vertexBlock(RecordVertices));
  Engine::CMeshPartIndexData part;
  // 3000 indices make the list's 1000 triangles. They reach only the first 3000 vertices, well
  // within 16 bits, and their 6,000 bytes are little beside 3,600,000 of vertices.
  for (uint16_t i = 0; i < 3000; ++i) part.indices.push_back(i);
  part.lists.emplace_back(0, 1000);
  mesh.addPart(nullptr, part);
  // The stream's flag sets the direction of serial: true writes the record here, false reads it
  // back in the benchmarks.
  Util::CMemoryStream out(true);
  mesh.serial(out);
  return out.getBuffer();
}

void BM_ReadMeshRecord(benchmark::State& state) {
  const std::vector<uint8_t> bytes = meshRecord();
  for (auto _ : state) {
    // A new stream and mesh each time, so that no read finds the storage of the one before.
    // Filling the stream is timed here and in the copying benchmark alike.
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    Engine::CMesh mesh;
    mesh.serial(in);
    benchmark::DoNotOptimize(mesh.getVertexBytes().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadMeshRecord);

// What reading costs at least: the stream's copy of the bytes and one copy out of it.
void BM_CopyMeshRecordBytes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = meshRecord();
  for (auto _ : state) {
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    std::vector<uint8_t> copy(bytes.size());
    in.serialBuffer(copy.data(), uint32_t(copy.size()));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyMeshRecordBytes);

// 200 parts of two triangles each over one shared vertex block, drawn with an unlit material.
constexpr uint32_t NumParts = 200;

struct CDrawSetup {
  std::unique_ptr<Driver3D::IDriver> driver;
  std::unique_ptr<Util::CLuaState> lua;
  std::unique_ptr<Engine::CSceneRenderContext> context;
  Util::CSmartPtr<Engine::CMaterial> material;

  CDrawSetup() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    Engine::registerClasses();
    driver.reset(Driver3D::createDriver());
    Driver3D::CDisplayMode mode;
    mode.width = mode.height = 64;
    driver->create(mode, "mesh draws", false, 0);
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    context = std::make_unique<Engine::CSceneRenderContext>();
    // The context is given its driver, shader model and Lua state before init.
    context->setDriver(driver.get());
    context->setPixelShaderModel(Engine::CSceneRenderContext::PixelShader20);
    context->setLuaState(lua.get());
    context->init();
    Engine::CMaterialDesc desc;
    desc.lighted = false;
    desc.diffuse = SL::constantNode(1, 0, 0, 1);
    material = new Engine::CMaterial(desc);
  }
  ~CDrawSetup() {
    // Teardown runs backwards: the material and the context go while the driver and the Lua state
    // still exist, and the driver is released last.
    material = nullptr;
    context->release();
    context.reset();
    lua.reset();
    driver->release();
  }

  // Each part is an upright strip 0.01 wide, and 200 of them fill x from -1 to 1; strip 50 runs
  // from -0.5 to -0.49.
  static std::vector<uint8_t> quads() {
    std::vector<float> floats;
    for (uint32_t p = 0; p < NumParts; ++p) {
      const float x = -1.0f + 0.01f * float(p);
      for (float f : {x, -1.0f, 0.5f, x + 0.01f, -1.0f, 0.5f, x, 1.0f, 0.5f, x + 0.01f, 1.0f, 0.5f})
        floats.push_back(f);
    }
    std::vector<uint8_t> bytes(floats.size() * 4);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    return bytes;
  }
  static std::vector<uint16_t> quadIndices(uint32_t part) {
    // Indices count from the start of the shared block: part 2 gives 8, 9, 10 and 10, 9, 11. The
    // last part ends at 799, so 16 bits are enough.
    const uint16_t b = uint16_t(4 * part);
    return {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
  }
};

void BM_PartsAsOneBatch(benchmark::State& state) {
  CDrawSetup setup;
  Engine::CStaticBatchSet set;
  Engine::CStaticBatch& batch = set.addBatch(Engine::PassKindBase);
  batch.setVertices(Driver3D::VertexPosition, CDrawSetup::quads());
  for (uint32_t p = 0; p < NumParts; ++p) batch.addPart(4 * p, CDrawSetup::quadIndices(p));
  batch.material = setup.material;
  set.prepare(*setup.context);
  Engine::CStaticBatchPendingTables pending;
  for (auto _ : state) {
    setup.driver->beginScene();
    // The tables are refilled each frame, so gathering the 200 entries is timed along with the
    // drawing.
    set.resetPending(pending);
    for (uint32_t p = 0; p < NumParts; ++p)
      set.addRenderEntry(pending, Engine::PassKindBase, {0, p});
    set.drawEntries(*setup.context, Engine::PassKindBase, pending, nullptr, 0, false,
                    nullptr);
    setup.driver->endScene();
    setup.driver->present();
  }
}
BENCHMARK(BM_PartsAsOneBatch);

void BM_PartsDrawnOneByOne(benchmark::State& state) {
  CDrawSetup setup;
  Util::CSmartPtr<Engine::CMesh> mesh(new Engine::CMesh);
  mesh->setVertices(Driver3D::VertexPosition, 4 * NumParts, CDrawSetup::quads());
  for (uint32_t p = 0; p < NumParts; ++p) {
    Engine::CMeshPartIndexData part;
    part.indices = CDrawSetup::quadIndices(p);
    part.lists.emplace_back(0, 2);
    mesh->addPart(setup.material, part);
  }
  mesh->prepareMaterials(*setup.context, 0);
  // Looked up once, for the same vertex format as the mesh's. All parts share one material, so the
  // frame sets the shader up once and then draws the geometry.
  SL::CShader* shader =
      setup.material->getUnlitPass(*setup.context, Driver3D::VertexPosition, 0, nullptr);
  for (auto _ : state) {
    setup.driver->beginScene();
    setup.context->resetModelMatrices();
    shader->setup(*setup.driver, setup.context->getShadingContext());
    mesh->drawGeometry(*setup.context, nullptr);
    setup.driver->endScene();
    setup.driver->present();
  }
  // The mesh goes before the setup's destructor releases the context and the driver.
  mesh = nullptr;
}
BENCHMARK(BM_PartsDrawnOneByOne);

}  // namespace
