/*
 * Creates probe and material classes by name through the class registry and checks the names they
 * report, the defaults of the probes and a model read from a stream. The three registry tests each
 * call registerClasses first, because creation by name depends on it; this lets a test run alone,
 * and it means that repeated calls in one process must be harmless. The matrix test at the end
 * needs no registry and checks a plain float record, including one cut short.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/probe.h"
#include "engine/register_classes.h"
#include "engine_test_util.h"
#include "util/math/matrix3.h"

namespace {

using EngineTest::CBytes;

TEST(Registry, RegisteredClassesAnswerTheirNames) {
  Engine::registerClasses();
  for (const char* name :
       {"CPlanarProbe", "CCubicProbe", "CCubicProbeInstance", "CPlanarProbeInstance",
        "CLightMaterial", "CLightMaterialLua", "CLuaMaterial"}) {
    std::unique_ptr<Util::IClassable> object(Util::createClassInstance(name));
    ASSERT_NE(object, nullptr);
    std::string className;
    object->getClassName(className);
    EXPECT_EQ(className, name);
  }
}

TEST(Registry, DefaultProbeModelsAndInstances) {
  Engine::registerClasses();
  Util::CSmartPtr<Engine::CCubicProbe> cube(
      dynamic_cast<Engine::CCubicProbe*>(Util::createClassInstance("CCubicProbe")));
  ASSERT_NE(cube.get(), nullptr);
  EXPECT_EQ(cube->getFaceSize(), 128);
  EXPECT_EQ(cube->getKey(), "");
  EXPECT_FALSE(cube->isPooled());
  std::unique_ptr<Util::IClassable> made(Util::createClassInstance("CCubicProbeInstance"));
  auto* instance = dynamic_cast<Engine::CCubicProbeInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->getModel(), nullptr);
  EXPECT_EQ(instance->getKind(), Engine::CProbeInstanceBase::KindCubic);
  EXPECT_EQ(instance->getNextInChain(), nullptr);
  EXPECT_TRUE(instance->getUsers().empty());
  EXPECT_FALSE(instance->isDistorted());
  EXPECT_FALSE(instance->isRenderable());

  Util::CSmartPtr<Engine::CPlanarProbe> mirror = new Engine::CPlanarProbe("mirror");
  std::unique_ptr<Engine::CInstance> fromModel(mirror->createInstance());
  auto* planar = dynamic_cast<Engine::CPlanarProbeInstance*>(fromModel.get());
  ASSERT_NE(planar, nullptr);
  // An instance made by a model points back to it, whereas one made by name, as above, has no
  // model.
  EXPECT_EQ(planar->getModel(), mirror.get());
  EXPECT_EQ(planar->getKind(), Engine::CProbeInstanceBase::KindPlanar);
}

TEST(Registry, ProbeModelsReadThroughTheRegistry) {
  Engine::registerClasses();
  Util::CMemoryStream in(false);
  // A pointer is stored as an id, the class name, then the object's own record. A non-zero id
  // announces an object; the probe's fields follow in the order its model writes them.
  in.setBuffer(CBytes().id(1).named("CCubicProbe").u8(0).u32(128).u32(0).str("p").bytes);
  Util::CSmartPtr<Engine::IModel> model;
  in.serialPtr(model);
  auto* probe = dynamic_cast<Engine::CCubicProbe*>(model.get());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->getFaceSize(), 128);
  EXPECT_EQ(probe->getKey(), "p");
}

TEST(Matrix3Record, NineFloatsRowByRow) {
  Util::CMatrix3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  Util::CMemoryStream out(true);
  out.serial(m);
  CBytes expected;
  // Nine different values make a column-by-column order show up, which equal ones would hide. Nine
  // floats of 4 bytes give the 36 below.
  for (float v : {1, 2, 3, 4, 5, 6, 7, 8, 9}) expected.f32(v);
  EXPECT_EQ(out.getBuffer(), expected.bytes);
  EXPECT_EQ(out.getBuffer().size(), 36u);

  Util::CMatrix3 back;
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  in.serial(back);
  EXPECT_EQ(back, m);
  Util::CMemoryStream cut(false);
  // One byte short, 35 of 36, so the last float cannot be completed and the read must throw
  // instead of returning a partial matrix as if it were whole.
  cut.setBuffer(std::vector<uint8_t>(expected.bytes.begin(), expected.bytes.end() - 1));
  EXPECT_THROW(cut.serial(back), std::runtime_error);
}

}  // namespace
