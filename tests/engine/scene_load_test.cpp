// Scene streams: reading them into a scene, writing a scene in the same layout, and the corrupt
// streams a reader must refuse without leaving a half-linked scene behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "anim/track_set.h"
#include "anim/track.h"
#include "anim/track_const.h"
#include "engine/bone.h"
#include "engine/mesh_instance.h"
#include "engine/model.h"
#include "engine/light_material.h"
#include "engine/omni_light.h"
#include "engine/probe.h"
#include "engine/register_classes.h"
#include "engine/scene_load.h"
#include "engine/slot_reservation.h"
#include "engine_test_util.h"
#include "every_node_kind_tree.h"
#include "tests/util/base/trace_capture.h"
#include "util/stream/file_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Engine::CInstance;
using Engine::CScene;
using EngineTest::translation;

class CTestModel;

// An instance made by a test model; its second-pass record names another transformable and a
// model, as links between records do.
class CTestInstance : public CInstance {
 public:
  static int live;
  explicit CTestInstance(Engine::IModel* source = nullptr) : CInstance(source) { ++live; }
  ~CTestInstance() override { --live; }
  void getClassName(std::string& className) const override { className = "CSceneTestInstance"; }
  void serial(Util::IMStream& stream) override {
    stream.serialTag(Util::makeTag("tsti"));
    CInstance::serial(stream);
    stream.serial(payload);
  }
  void serialExtra(Util::IMStream& stream) override {
    CInstance::serialExtra(stream);
    stream.serialLinkPtr(partner);  // the scene owns it
    stream.serialPtr(otherModel);
  }
  void computeAABBox(Util::CAABBox& box) override {
    box.setMinMax(getWorldMatrix().getTrans(), getWorldMatrix().getTrans());
  }
  uint32_t payload = 0;
  Engine::CTransformable* partner = nullptr;
  Util::CSmartPtr<Engine::IModel> otherModel;
};

int CTestInstance::live = 0;

class CTestModel : public Engine::IModel {
 public:
  static int live;
  explicit CTestModel(const std::string& modelName = "", uint32_t value = 0)
      : name(modelName), payload(value) {
    ++live;
  }
  ~CTestModel() override { --live; }
  void getClassName(std::string& className) const override { className = "CSceneTestModel"; }
  void serial(Util::IMStream& stream) override {
    stream.serialTag(Util::makeTag("tstm"));
    stream.serial(name);
    stream.serial(payload);
  }
  CInstance* createInstance() override { return new CTestInstance(this); }
  int uploadTextures(Engine::CSceneRenderContext&) override { return ++uploads; }
  const std::string& getKey() const override { return name; }
  std::string name;
  uint32_t payload;
  int uploads = 0;
};
int CTestModel::live = 0;

class SceneLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::registerSceneClasses();
    Anim::registerTrackClasses();
    Util::registerClass("CSceneTestInstance", &Util::createInstanceOf<CTestInstance>);
    Util::registerClass("CSceneTestModel", &Util::createInstanceOf<CTestModel>);
    EngineTest::installLayouts(scene);
    scene.setModelBank(new Engine::CModelBank);
  }

  static Bytes write(CScene& source) {
    Util::CMemoryStream stream(true);
    source.serial(stream);
    return stream.getBuffer();
  }

  static void read(CScene& target, const Bytes& bytes) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    target.load(stream);
    EXPECT_EQ(stream.getBytesLeft(), 0u);
  }

  CTestModel* addModel(CScene& target, const std::string& name, uint32_t payload) {
    auto* model = new CTestModel(name, payload);
    target.getModelBank()->insert(model);
    return model;
  }

  CTestInstance* addFromModel(CScene& target, const std::string& model, const std::string& name,
                              const Util::CMatrix34& placement) {
    auto* instance = static_cast<CTestInstance*>(target.createInstanceFromModel(model));
    instance->setName(name);
    instance->setLocalMatrix(placement);
    return instance;
  }

  // Two models, three instances from them, a skeleton of two bones, a hierarchy, and links
  // between second-pass records.
  void buildSample(CScene& target) {
    addModel(target, "crate", 11);
    addModel(target, "barrel", 22);
    addModel(target, "unused", 33);
    CTestInstance* a = addFromModel(target, "crate", "A.", translation(1, 0, 0));
    CTestInstance* b = addFromModel(target, "barrel", "B.", translation(0, 2, 0));
    CTestInstance* c = addFromModel(target, "crate", "C.", translation(0, 0, 3));
    auto* root = new Engine::CBone;
    root->setName("Bip01.");
    root->setLocalMatrix(translation(5, 0, 0));
    auto* arm = new Engine::CBone;
    arm->setName("Bip01 Arm.");
    arm->setLocalBox(Util::CAABBox(Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1)));
    target.addInstance(root);
    target.addInstance(arm);
    root->addChild(arm);
    a->addChild(b);
    a->addChild(c);
    a->payload = 7;
    a->partner = arm;
    b->partner = a;
    c->otherModel = target.getModelBank()->find("barrel");
    target.setDefaultShadowModes(3, 4);
  }

  // The stream of buildSample's scene.
  Bytes sampleBytes() {
    CScene source;
    EngineTest::installLayouts(source);
    source.setModelBank(new Engine::CModelBank);
    buildSample(source);
    return write(source);
  }

  CInstance* only(CScene& target, const std::string& name) {
    std::vector<CInstance*> found;
    target.findInstances(name, found);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? nullptr : found.front();
  }

  CScene scene;
};

// ---- a stream builder for streams the writer never makes ----

// The pieces of a scene stream, written with the stream's own operations so that every field is
// laid out as the reader expects; each test changes the piece it is about.
struct CStreamPieces {
  uint8_t version = Engine::CSceneFile::CurrentVersion;
  std::vector<std::pair<std::string, Engine::IModel*>> medias;
  std::vector<std::function<void(Util::IMStream&)>> records;
  std::vector<std::vector<uint32_t>> children;
  std::function<void(Util::IMStream&)> extras;

  Bytes bytes() const {
    Util::CMemoryStream s(true);
    // Versions before 2 stored their pointers wide.
    s.setPointerFormat(version < Engine::CSceneFile::CompactPointersVersion
                           ? Util::IMStream::EPointerFormat::Wide
                           : Util::IMStream::EPointerFormat::Compact);
    s.serialTag(Util::makeTag("scne"));
    uint8_t storedVersion = version;
    s.serial(storedVersion);
    uint32_t count = uint32_t(medias.size());
    s.serial(count);
    for (auto media : medias) {
      s.serial(media.first);
      s.serialLinkPtr(media.second);
    }
    s.serialTag(Util::makeTag("inst"));
    count = uint32_t(records.size());
    s.serial(count);
    for (const auto& record : records) record(s);
    for (auto list : children) {
      count = uint32_t(list.size());
      s.serial(count);
      for (uint32_t index : list) s.serial(index);
    }
    if (extras) extras(s);
    if (version >= 1) {
      int32_t second = 2, mode = 3;
      s.serial(second);
      s.serial(mode);
    }
    for (int i = 0; i < 5; ++i) {
      uint32_t none = 0;
      s.serial(none);
    }
    s.serialTag(Util::makeTag("end_"));
    return s.getBuffer();
  }
};

// A kind-0 record of a new object of the class.
std::function<void(Util::IMStream&)> byClass(CInstance* instance) {
  return [instance](Util::IMStream& s) {
    uint8_t kind = 0;
    s.serial(kind);
    CInstance* written = instance;
    s.serialPtr(written);
  };
}

// Second-pass records of plain instances and bones: version 0, no links.
std::function<void(Util::IMStream&)> plainExtras(size_t count) {
  return [count](Util::IMStream& s) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t version = 0;
      uint32_t links = 0;
      s.serial(version);
      s.serial(links);
    }
  };
}

CStreamPieces twoBones(std::vector<std::vector<uint32_t>> hierarchy) {
  static Engine::CBone first, second;
  CStreamPieces pieces;
  pieces.records = {byClass(&first), byClass(&second)};
  pieces.children = std::move(hierarchy);
  pieces.extras = plainExtras(2);
  return pieces;
}

TEST_F(SceneLoadTest, EmptySceneIsTheFixedFrame) {
  CScene empty;
  const Bytes bytes = write(empty);
  // Tag, version 2, no media, tag, no instance, modes 1 and 1, five empty entry groups, tag.
  Bytes expected = {'e', 'n', 'c', 's', 2, 0, 0, 0, 0, 't', 's', 'n', 'i', 0, 0, 0, 0};
  for (uint8_t mode : {1, 1}) expected.insert(expected.end(), {mode, 0, 0, 0});
  expected.insert(expected.end(), 20, 0);
  expected.insert(expected.end(), {'_', 'd', 'n', 'e'});
  EXPECT_EQ(bytes, expected);
  scene.addInstance(new Engine::CBone);
  scene.setDefaultShadowModes(5, 6);
  read(scene, bytes);
  EXPECT_EQ(scene.getNumInstances(), 0u);
  EXPECT_EQ(scene.getDefaultShadowMode(), 1);
  EXPECT_EQ(scene.getDefaultSecondShadowMode(), 1);
}

// A file of zeros or of another format is no empty scene: each section marker is compared.
TEST_F(SceneLoadTest, MarkersOutOfPlaceAreRefused) {
  CScene empty;
  const Bytes good = write(empty);
  const auto damaged = [&](size_t at) {
    Bytes copy = good;
    copy[at] ^= 0x20;
    return copy;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    const char* marker;
  } cases[] = {
      {"zeros", Bytes(4096, 0), "'scne'"},
      {"scene marker", damaged(0), "'scne'"},
      {"instance marker", damaged(9), "'inst'"},
      {"end marker", damaged(good.size() - 1), "'end_'"},
  };
  for (const Case& c : cases) {
    scene.addInstance(new Engine::CBone);
    Util::CMemoryStream stream(false);
    stream.setBuffer(c.bytes);
    try {
      scene.load(stream);
      ADD_FAILURE() << c.what << " was read";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("section marker ") + c.marker + " expected"),
                std::string::npos)
          << c.what << ": " << e.what();
    }
    // Refused at the first marker, the scene is as it was; later, it is emptied.
    EXPECT_EQ(scene.getNumInstances(), c.marker == std::string("'scne'") ? 1u : 0u) << c.what;
    scene.clear();
  }
}

TEST_F(SceneLoadTest, WrittenReadAndWrittenAgainGivesTheSameBytes) {
  const Bytes bytes = sampleBytes();

  read(scene, bytes);
  EXPECT_EQ(write(scene), bytes);
  ASSERT_EQ(scene.getNumInstances(), 5u);
  auto* a = dynamic_cast<CTestInstance*>(only(scene, "A."));
  auto* b = dynamic_cast<CTestInstance*>(only(scene, "B."));
  auto* c = dynamic_cast<CTestInstance*>(only(scene, "C."));
  auto* arm = dynamic_cast<Engine::CBone*>(only(scene, "Bip01 Arm."));
  CInstance* root = only(scene, "Bip01.");
  ASSERT_TRUE(a && b && c && arm && root);
  // Instances made from the bank's models, which the bank keeps under their names.
  Engine::CModelBank& bank = *scene.getModelBank();
  EXPECT_EQ(a->getModel(), bank.find("crate"));
  EXPECT_EQ(b->getModel(), bank.find("barrel"));
  EXPECT_EQ(static_cast<CTestModel*>(bank.find("unused"))->payload, 33u);
  EXPECT_EQ(a->payload, 7u);
  // The hierarchy, placements and the links of the second pass.
  EXPECT_EQ(b->getParent(), a);
  EXPECT_EQ(c->getParent(), a);
  EXPECT_EQ(arm->getParent(), root);
  EXPECT_EQ(a->getParent(), nullptr);
  EXPECT_EQ(a->partner, arm);
  EXPECT_EQ(b->partner, a);
  EXPECT_EQ(c->otherModel.get(), bank.find("barrel"));
  EXPECT_EQ(arm->getLocalBox().max, Util::CVector(1, 1, 1));
  scene.updateWorldMatrices();
  EXPECT_EQ(c->getWorldMatrix(), translation(1, 0, 3));
  EXPECT_EQ(arm->getWorldMatrix(), translation(5, 0, 0));
  EXPECT_EQ(scene.getDefaultShadowMode(), 3);
  EXPECT_EQ(scene.getDefaultSecondShadowMode(), 4);
  // Found under the names the records set, and nowhere else.
  std::vector<CInstance*> none;
  scene.findInstances("", none);
  EXPECT_TRUE(none.empty());
}

// A stream that reads from disk holds none of its bytes: every name is read out of it, and each
// record still gets the model it names, in runs or not.
TEST_F(SceneLoadTest, AFileOnDiskReadsAsTheSameBytesInMemory) {
  const Bytes bytes = sampleBytes();
  const std::string path = ::testing::TempDir() + "scene_load_on_disk.scn";
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Util::CFileStream stream;
  stream.open(path, false);
  ASSERT_FALSE(stream.isFromMemory());
  scene.load(stream);
  std::remove(path.c_str());
  EXPECT_EQ(write(scene), bytes);
  Engine::CModelBank& bank = *scene.getModelBank();
  EXPECT_EQ(only(scene, "A.")->getModel(), bank.find("crate"));
  EXPECT_EQ(only(scene, "B.")->getModel(), bank.find("barrel"));
  EXPECT_EQ(only(scene, "C.")->getModel(), bank.find("crate"));
}

// Records of one model follow one another in runs, which a reader may know by their heads' bytes
// (their kind and their model's name): each instance still gets the model its record names, for
// names that differ in one byte, in their length alone, or only past the sixteenth byte, with
// a record by class between records of one model, read from memory or from disk.
TEST_F(SceneLoadTest, EachRecordGetsItsModelHoweverTheRunsOfModelsFall) {
  const std::vector<std::string> models = {"meshA",
                                           "meshB",
                                           "mesh",
                                           "meshA2",
                                           "a model named past its sixteenth byte, 1",
                                           "a model named past its sixteenth byte, 2"};
  // Each record's model, by its place in models; -1 a bone stored by class.
  const std::vector<int> order = {0, 0, 1, 1, 0, -1, 0, 2, 2, 3, 3, 0, 4, 4, 5, 4, -1, -1, 5, 5};
  CScene source;
  EngineTest::installLayouts(source);
  source.setModelBank(new Engine::CModelBank);
  for (size_t m = 0; m < models.size(); ++m) addModel(source, models[m], uint32_t(m));
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string name = "record " + std::to_string(i) + ".";
    if (order[i] < 0) {
      auto* bone = new Engine::CBone;
      bone->setName(name);
      source.addInstance(bone);
      continue;
    }
    addFromModel(source, models[size_t(order[i])], name, translation(float(i), 0, 0));
  }
  const Bytes bytes = write(source);
  const std::string path = ::testing::TempDir() + "scene_load_model_runs.scn";
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  for (const bool fromDisk : {false, true}) {
    SCOPED_TRACE(fromDisk ? "from disk" : "from memory");
    CScene target;
    EngineTest::installLayouts(target);
    target.setModelBank(new Engine::CModelBank);
    if (fromDisk) {
      Util::CFileStream stream;
      stream.open(path, false);
      target.load(stream);
    } else {
      read(target, bytes);
    }
    Engine::CModelBank& bank = *target.getModelBank();
    for (size_t i = 0; i < order.size(); ++i) {
      CInstance* instance = only(target, "record " + std::to_string(i) + ".");
      ASSERT_NE(instance, nullptr);
      if (order[i] < 0) {
        EXPECT_EQ(instance->getModel(), nullptr) << i;
        continue;
      }
      EXPECT_EQ(instance->getModel(), bank.find(models[size_t(order[i])])) << i;
      EXPECT_EQ(instance->getMatrix().getTrans().x, float(i));
    }
    EXPECT_EQ(write(target), bytes);
  }
  std::remove(path.c_str());
}

// Instances that share a name, made from models or stored by class, are found under it in the
// order of their records, and no longer under the name a model gives its new instances.
TEST_F(SceneLoadTest, InstancesSharingANameAreFoundInTheOrderOfTheirRecords) {
  CScene source;
  EngineTest::installLayouts(source);
  source.setModelBank(new Engine::CModelBank);
  addModel(source, "crate", 1);
  std::vector<float> placed;
  auto* bone = new Engine::CBone;
  for (int i = 0; i < 5; ++i) {
    const auto x = float(i + 1);
    placed.push_back(x);
    if (i == 2) {
      bone->setName("Twin.");
      bone->setLocalMatrix(translation(x, 0, 0));
      source.addInstance(bone);
      continue;
    }
    addFromModel(source, "crate", i == 3 ? "Other." : "Twin.", translation(x, 0, 0));
  }
  placed.erase(placed.begin() + 3);

  read(scene, write(source));
  std::vector<CInstance*> twins;
  scene.findInstances("Twin.", twins);
  std::vector<float> found;
  for (CInstance* twin : twins) found.push_back(twin->getMatrix().getTrans().x);
  EXPECT_EQ(found, placed);
  EXPECT_NE(only(scene, "Other."), nullptr);
  std::vector<CInstance*> unnamed;
  scene.findInstances("", unnamed);
  EXPECT_TRUE(unnamed.empty());
  scene.findInstances("crate", unnamed);
  EXPECT_TRUE(unnamed.empty());
}

// The shade trees a scene stores (a light material's) hold classes of the shading library and
// textures of the driver: a scene reader registers them all, and a tree of every node kind writes
// and reads back whole.
TEST_F(SceneLoadTest, StoredTreesOfEveryNodeKindWriteAndReadBack) {
  using SL::CNode;
  Util::CSmartPtr<CNode> tree = EngineTest::treeOfEveryNodeKind();
  std::set<int> kinds;
  std::vector<CNode*> nodes;
  std::set<CNode*> visited;
  tree->collectNodes(nodes, visited);
  for (CNode* node : nodes) kinds.insert(node->kind);
  ASSERT_EQ(kinds.size(), 14u);

  CScene source;
  EngineTest::installLayouts(source);
  source.setModelBank(new Engine::CModelBank);
  auto* lamp = new Engine::COmniLight;
  lamp->setName("lamp.");
  lamp->setLightMaterial(new Engine::CLightMaterial(tree.get(), false, true));
  source.addInstance(lamp);
  const Bytes bytes = write(source);
  read(scene, bytes);
  EXPECT_EQ(write(scene), bytes);
  auto* read = dynamic_cast<Engine::COmniLight*>(only(scene, "lamp."));
  ASSERT_NE(read, nullptr);
  auto* material = dynamic_cast<Engine::CLightMaterial*>(read->getLightMaterial());
  ASSERT_NE(material, nullptr);
  ASSERT_NE(material->node.get(), nullptr);
  std::set<int> readKinds;
  nodes.clear();
  visited.clear();
  material->node->collectNodes(nodes, visited);
  for (CNode* node : nodes) readKinds.insert(node->kind);
  EXPECT_EQ(readKinds, kinds);
}

TEST_F(SceneLoadTest, LoadingAgainReplacesThePopulationAndKeepsTheBanksModels) {
  CScene source;
  EngineTest::installLayouts(source);
  source.setModelBank(new Engine::CModelBank);
  buildSample(source);
  const Bytes first = write(source);
  static_cast<CTestModel*>(source.getModelBank()->find("crate"))->payload = 99;
  const Bytes second = write(source);

  read(scene, first);
  Engine::IModel* crate = scene.getModelBank()->find("crate");
  read(scene, second);
  EXPECT_EQ(scene.getNumInstances(), 5u);
  // The later media of the same name was discarded: instances come from the first one.
  EXPECT_EQ(scene.getModelBank()->find("crate"), crate);
  EXPECT_EQ(static_cast<CTestModel*>(crate)->payload, 11u);
  EXPECT_EQ(only(scene, "A.")->getModel(), crate);
}

// A load makes its instances in one block reserved from the record count; each instance still
// ends however its owner ends it, and the block goes with the last of them, after the scene if
// one was handed out.
TEST_F(SceneLoadTest, ALoadsInstancesEndHoweverTheirOwnersEndThem) {
  const Bytes bytes = sampleBytes();
  const size_t before = Engine::CSlotReservation::getBlocksHeld();
  std::unique_ptr<CInstance> handedOut;
  {
    CScene target;
    EngineTest::installLayouts(target);
    target.setModelBank(new Engine::CModelBank);
    read(target, bytes);
    EXPECT_EQ(Engine::CSlotReservation::getBlocksHeld(), before + 1);
    // A load that fails part way leaves nothing behind, its block included.
    const Bytes cut(bytes.begin(), bytes.end() - 4);
    Util::CMemoryStream stream(false);
    stream.setBuffer(cut);
    EXPECT_THROW(target.load(stream), Util::EStreamFormatException);
    EXPECT_EQ(target.getNumInstances(), 0u);
    EXPECT_EQ(Engine::CSlotReservation::getBlocksHeld(), before);
    read(target, bytes);
    CInstance* handed = only(target, "B.");
    target.removeInstance(handed);
    handedOut.reset(handed);
    target.deleteInstance(only(target, "Bip01."));
    EXPECT_EQ(target.getNumInstances(), 2u);
  }
  EXPECT_EQ(Engine::CSlotReservation::getBlocksHeld(), before + 1);
  EXPECT_EQ(handedOut->getName(), "B.");
  handedOut.reset();
  EXPECT_EQ(Engine::CSlotReservation::getBlocksHeld(), before);
}

// The stream a scene was read from names its instances by id after the scene. An instance that
// dies after the load, on the loading thread or on another, is forgotten by the stream: a later
// link to it is refused, and one to an instance still there is given.
TEST_F(SceneLoadTest, TheStreamForgetsALoadedInstanceThatDies) {
  CScene source;
  EngineTest::installLayouts(source);
  source.setModelBank(new Engine::CModelBank);
  buildSample(source);
  Util::CMemoryStream out(true);
  source.serial(out);
  for (const char* name : {"A.", "B."}) {
    CInstance* named = only(source, name);
    out.serialLinkPtr(named);
  }
  const Bytes bytes = out.getBuffer();
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "dies on another thread" : "dies on the loading thread");
    CScene target;
    EngineTest::installLayouts(target);
    target.setModelBank(new Engine::CModelBank);
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    target.load(in);
    CInstance* kept = only(target, "A.");
    CInstance* dying = only(target, "B.");
    if (elsewhere)
      std::thread([&target, dying] { target.deleteInstance(dying); }).join();
    else
      target.deleteInstance(dying);
    CInstance* linked = nullptr;
    in.serialLinkPtr(linked);
    EXPECT_EQ(linked, kept);
    linked = nullptr;
    try {
      in.serialLinkPtr(linked);
      ADD_FAILURE() << "a link named an instance deleted after the load";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("that no longer exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(linked, nullptr);
  }
}

TEST_F(SceneLoadTest, VersionZeroCarriesNoModes) {
  Engine::CBone bone;
  CStreamPieces pieces;
  pieces.version = 0;
  pieces.records = {byClass(&bone)};
  pieces.children = {{}};
  pieces.extras = plainExtras(1);
  scene.setDefaultShadowModes(7, 8);
  read(scene, pieces.bytes());
  EXPECT_EQ(scene.getNumInstances(), 1u);
  EXPECT_EQ(scene.getDefaultShadowMode(), 1);
  EXPECT_EQ(scene.getDefaultSecondShadowMode(), 1);
  // Version 1, of wide pointers, and the current one carry them.
  for (const uint8_t version : {uint8_t(1), uint8_t(Engine::CSceneFile::CurrentVersion)}) {
    scene.setDefaultShadowModes(7, 8);
    pieces.version = version;
    read(scene, pieces.bytes());
    EXPECT_EQ(scene.getNumInstances(), 1u) << int(version);
    EXPECT_EQ(scene.getDefaultShadowMode(), 3) << int(version);
    EXPECT_EQ(scene.getDefaultSecondShadowMode(), 2) << int(version);
  }
}

TEST_F(SceneLoadTest, NewerVersionIsRefusedBeforeTheSceneIsCleared) {
  Bytes bytes = write(scene);
  bytes[4] = uint8_t(Engine::CSceneFile::CurrentVersion + 1);
  scene.addInstance(new Engine::CBone);
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  EXPECT_THROW(scene.load(stream), Util::EVersionException);
  EXPECT_EQ(scene.getNumInstances(), 1u);
}

TEST_F(SceneLoadTest, DuplicateMediaIsDiscardedButStaysNamedByItsId) {
  CTestModel::live = 0;
  {
    Util::CSmartPtr<CTestModel> kept = new CTestModel("crate", 1);
    Util::CSmartPtr<CTestModel> duplicate = new CTestModel("crate", 2);
    CTestInstance instance;
    CStreamPieces pieces;
    pieces.medias = {{"crate", kept.get()}, {"crate", duplicate.get()}};
    pieces.records = {[&](Util::IMStream& s) {
      uint8_t kind = 1;
      std::string model = "crate";
      s.serial(kind);
      s.serial(model);
      instance.serial(s);
      s.serialObjectId(&instance);
    }};
    pieces.children = {{}};
    // The second-pass record names the duplicate by its id alone.
    pieces.extras = [&](Util::IMStream& s) {
      instance.otherModel = duplicate.get();
      instance.serialExtra(s);
    };
    const Bytes bytes = pieces.bytes();
    instance.otherModel = nullptr;
    kept = duplicate = nullptr;

    read(scene, bytes);
    auto* made = dynamic_cast<CTestInstance*>(only(scene, ""));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<CTestModel*>(made->getModel())->payload, 1u);
    ASSERT_NE(made->otherModel.get(), nullptr);
    EXPECT_EQ(static_cast<CTestModel*>(made->otherModel.get())->payload, 2u);
    scene.clear();
  }
  scene.setModelBank(nullptr);
  EXPECT_EQ(CTestModel::live, 0);
}

TEST_F(SceneLoadTest, UnknownModelTracesTheBankAndEndsTheLoad) {
  CScene source;
  EngineTest::installLayouts(source);
  source.setModelBank(new Engine::CModelBank);
  buildSample(source);
  Bytes bytes = write(source);
  // The reader's bank does not know "barrel" once the instance record calls it "barrex": the
  // last "barrel" of the stream, after the media name and the model's own record.
  const std::string used = "barrel";
  auto last = std::find_end(bytes.begin(), bytes.end(), used.begin(), used.end());
  ASSERT_NE(last, bytes.end());
  last[5] = 'x';

  TraceTest::CTraceCapture trace;
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  try {
    scene.load(stream);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't create instance with name barrex");
  }
  const std::vector<std::string> expected = {"Can't create instance with name barrex",
                                             "============================================",
                                             "Loaded medias are : ",
                                             "crate (in use)",
                                             "barrel (cached)",
                                             "unused (cached)"};
  std::vector<std::string> lines = trace.lines();
  for (std::string& line : lines)
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(scene.getNumInstances(), 0u);
}

TEST_F(SceneLoadTest, CorruptStreamsAreRefusedAndLeaveTheSceneEmpty) {
  Engine::CBone bone, other;
  Util::CSmartPtr<CTestModel> model = new CTestModel("crate");
  struct Case {
    const char* what;
    CStreamPieces pieces;
  };
  std::vector<Case> cases;
  cases.push_back({"child index at N", twoBones({{2}, {}})});
  cases.push_back({"child far past N", twoBones({{}, {0xFFFFFFF0u}})});
  cases.push_back({"cycle", twoBones({{1}, {0}})});
  cases.push_back({"own parent", twoBones({{}, {1}})});
  {
    CStreamPieces repeated = twoBones({{}, {}});
    repeated.records[0] = byClass(&bone);
    // The same object as record 0, by id alone; written as a link, since the writer gives no
    // object a second plain owner.
    repeated.records[1] = [&bone](Util::IMStream& s) {
      uint8_t kind = 0;
      s.serial(kind);
      CInstance* again = &bone;
      s.serialLinkPtr(again);
    };
    cases.push_back({"instance repeated", repeated});
  }
  {
    CStreamPieces notInstance;
    notInstance.records = {[&](Util::IMStream& s) {
      uint8_t kind = 0;
      s.serial(kind);
      Engine::IModel* written = model.get();
      s.serialLinkPtr(written);
    }};
    notInstance.children = {{}};
    notInstance.extras = plainExtras(1);
    cases.push_back({"model in an instance record", notInstance});
  }
  {
    CStreamPieces nullRecord = twoBones({{}, {}});
    nullRecord.records[1] = [](Util::IMStream& s) {
      uint8_t kind = 0;
      uint64_t id = 0;
      s.serial(kind);
      s.serial(id);
    };
    cases.push_back({"empty instance record", nullRecord});
  }
  {
    CStreamPieces nullMedia;
    nullMedia.medias = {{"crate", nullptr}};
    cases.push_back({"media without model", nullMedia});
  }
  for (Case& c : cases) {
    scene.clear();
    Util::CMemoryStream stream(false);
    stream.setBuffer(c.pieces.bytes());
    EXPECT_THROW(scene.load(stream), Util::EStreamFormatException) << c.what;
    EXPECT_EQ(scene.getNumInstances(), 0u) << c.what;
  }
}

// What an instance's linked list names is an instance of the scene. One stored there with its
// own record (first met there) would belong to nothing: it is refused before it is made.
TEST_F(SceneLoadTest, ALinkedTransformableOutsideTheSceneIsRefusedAndNothingLeaks) {
  Engine::CBone bone;
  CTestInstance outside;
  outside.setName("outside.");
  CStreamPieces pieces;
  pieces.records = {byClass(&bone)};
  pieces.children = {{}};
  pieces.extras = [&](Util::IMStream& s) {
    uint8_t version = 0;
    uint32_t links = 1;
    s.serial(version);
    s.serial(links);
    CInstance* linked = &outside;
    s.serialPtr(linked);
  };
  const int before = CTestInstance::live;
  Util::CMemoryStream stream(false);
  stream.setBuffer(pieces.bytes());
  try {
    scene.load(stream);
    ADD_FAILURE() << "accepted";
  } catch (const Util::EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("linked transformable"), std::string::npos) << e.what();
  }
  EXPECT_EQ(CTestInstance::live, before);
  EXPECT_EQ(scene.getNumInstances(), 0u);

  // The writer refuses to store such a link, as it refuses a child outside the scene.
  addModel(scene, "crate", 1);
  CTestInstance* inside = addFromModel(scene, "crate", "inside.", translation(0, 0, 0));
  inside->addLinkedTransformable(&outside);
  EXPECT_THROW(write(scene), std::invalid_argument);
  inside->removeLinkedTransformable(&outside);
}

// The other links of the second pass hold to the same rule: a mesh instance's lights and bones
// and a cubic probe's light, stored with a record of their own, are refused before it is read.
TEST_F(SceneLoadTest, SecondPassLinksOutsideTheSceneAreRefused) {
  Engine::CMeshInstance meshInstance;
  Engine::CCubicProbeInstance probe;
  Engine::COmniLight light;
  Engine::CBone bone;
  const auto noLinks = [](Util::IMStream& s) {
    uint8_t version = 0;
    uint32_t links = 0;
    s.serial(version);
    s.serial(links);
  };
  const auto named = [](Util::IMStream& s, Engine::CInstance* object) { s.serialPtr(object); };
  struct Case {
    const char* what;
    CInstance* holder;
    std::function<void(Util::IMStream&)> extra;
  };
  const Case cases[] = {
      {"mesh instance light", &meshInstance,
       [&](Util::IMStream& s) {
         noLinks(s);
         uint32_t lights = 1, entries = 0;
         s.serial(lights);
         s.serial(entries);
         named(s, &light);
       }},
      {"mesh instance bone", &meshInstance,
       [&](Util::IMStream& s) {
         noLinks(s);
         uint32_t lights = 0, bones = 1;
         s.serial(lights);
         s.serial(bones);
         named(s, &bone);
       }},
      {"probe light", &probe,
       [&](Util::IMStream& s) {
         noLinks(s);
         uint8_t version = 1;
         s.serial(version);
         named(s, &light);
       }},
  };
  for (const Case& c : cases) {
    CStreamPieces pieces;
    pieces.records = {byClass(c.holder)};
    pieces.children = {{}};
    pieces.extras = c.extra;
    Util::CMemoryStream stream(false);
    stream.setBuffer(pieces.bytes());
    try {
      scene.load(stream);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
    EXPECT_EQ(scene.getNumInstances(), 0u) << c.what;
  }
}

// Render entries are read before the store they name: a mesh instance's entry that names a
// batch the store does not hold is refused once the store is read, whether the entry comes in
// the instance's record or, in the second pass, with one of its lights.
TEST_F(SceneLoadTest, AMeshInstanceEntryOutsideTheStoreIsRefused) {
  for (const bool withALight : {false, true}) {
    SCOPED_TRACE(withALight ? "a light's entry" : "the record's entry");
    Engine::CMeshInstance meshInstance;
    meshInstance.setName("walls.");
    Engine::CRenderEntry entry;
    entry.batchIndex = 3;
    if (withALight) {
      meshInstance.getLightEntries().emplace_back();
      meshInstance.getLightEntries().back().entries.push_back(entry);
    } else {
      meshInstance.getEntries(1).push_back(entry);
    }
    CStreamPieces pieces;
    pieces.records = {byClass(&meshInstance)};
    pieces.children = {{}};
    pieces.extras = [&](Util::IMStream& s) { meshInstance.serialExtra(s); };
    Util::CMemoryStream stream(false);
    stream.setBuffer(pieces.bytes());
    try {
      scene.load(stream);
      ADD_FAILURE() << "accepted";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("mesh instance 'walls.' names part 0 of batch 3"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(scene.getNumInstances(), 0u);
  }
}

// A link to an instance of the scene reads back as that instance.
TEST_F(SceneLoadTest, ALinkedInstanceOfTheSceneReadsBack) {
  buildSample(scene);
  only(scene, "Bip01.")->addLinkedTransformable(only(scene, "A."));
  const Bytes bytes = write(scene);
  CScene copy;
  EngineTest::installLayouts(copy);
  read(copy, bytes);
  const std::set<Engine::CTransformable*> expected{only(copy, "A.")};
  EXPECT_EQ(only(copy, "Bip01.")->getLinkedTransformables(), expected);
  EXPECT_EQ(write(copy), bytes);
}

TEST_F(SceneLoadTest, UnknownClassIsTheRegistrysFailure) {
  Bytes bytes = twoBones({{}, {}}).bytes();
  const std::string name = "CBone";
  auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  at[1] = 'Z';
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  try {
    scene.load(stream);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknow class :CZone");
  }
  EXPECT_EQ(scene.getNumInstances(), 0u);
}

TEST_F(SceneLoadTest, HugeCountsAreRefusedBeforeAnythingIsSized) {
  for (size_t offset : {5u, 13u}) {  // the media count, the instance count
    Bytes bytes = write(scene);
    bytes[offset] = bytes[offset + 1] = bytes[offset + 2] = 0xFF;
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    EXPECT_THROW(scene.load(stream), Util::EStreamFormatException) << offset;
  }
  CStreamPieces children = twoBones({{}, {}});
  Bytes bytes = children.bytes();
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  scene.load(stream);
  // The first child count follows the two bone records; make it far larger than the stream.
  const size_t firstCount = bytes.size() - 4 - 20 - 8 - 10 - 8;
  ASSERT_EQ(bytes[firstCount], 0u);
  bytes[firstCount + 3] = 0x7F;
  stream.reset(false);
  stream.setBuffer(bytes);
  EXPECT_THROW(scene.load(stream), Util::EStreamFormatException);
  EXPECT_EQ(scene.getNumInstances(), 0u);
}

TEST_F(SceneLoadTest, EveryTruncationIsRefusedAndLeavesTheSceneEmpty) {
  const Bytes bytes = sampleBytes();
  for (size_t size = 0; size < bytes.size(); ++size) {
    CScene target;
    EngineTest::installLayouts(target);
    Util::CMemoryStream stream(false);
    stream.setBuffer(Bytes(bytes.begin(), bytes.begin() + size));
    EXPECT_THROW(target.load(stream), std::exception) << size;
    EXPECT_EQ(target.getNumInstances(), 0u) << size;
  }
}

TEST_F(SceneLoadTest, TrackSetFollowsRightAfterTheEndTag) {
  CScene source;
  EngineTest::installLayouts(source);
  source.setModelBank(new Engine::CModelBank);
  buildSample(source);
  Anim::CTrackSet tracks;
  tracks.addTrack("A.Pos", std::make_unique<Anim::CTrackConstVector>(Util::CVector(7, 8, 9)));
  Util::CMemoryStream out(true);
  source.serial(out);
  tracks.serial(out);

  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  Engine::CSceneRenderContext context;
  scene.load(in, &context);
  Anim::CTrackSet back;
  back.serial(in);
  EXPECT_EQ(in.getBytesLeft(), 0u);
  EXPECT_EQ(back.getTracks().count("A.Pos"), 1u);
  // Each model prepared once by the bank, and again through each instance made from it.
  EXPECT_EQ(static_cast<CTestModel*>(scene.getModelBank()->find("crate"))->uploads, 3);
  EXPECT_EQ(static_cast<CTestModel*>(scene.getModelBank()->find("unused"))->uploads, 1);
}

}  // namespace
