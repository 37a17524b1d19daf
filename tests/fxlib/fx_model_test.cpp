// The FX model and instance without drawing: records, ".fx" files, registration, the built-in
// system and the instance's box.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver3d/texture_file.h"
#include "engine/linear_layout.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "fx_model_test_util.h"
#include "fxlib/fx_instance.h"
#include "fxlib/fx_register.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_particle_mixins.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/ps_texture_grouped.h"
#include "particle_draw_fixture.h"
#include "fxlib/register.h"
#include "stream_test_util.h"
#include "tests/fuzz/scene_seeds.h"
#include "tests/util/base/trace_capture.h"
#include "tools/demo_data/ball_texture.h"
#include "util/image/bitmap.h"
#include "util/base/class_registry.h"
#include "util/stream/memory_stream.h"

namespace {

using FXLIBTest::CBytes;
using FXLIBTest::readerOf;

// A quarter turn about z with a move. The matrix is not symmetric, so a record that transposed or
// dropped the rotation would not compare equal.
Util::CMatrix34 placement(float x, float y, float z) {
  Util::CMatrix34 m;
  m.m = Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1);
  m.t = Util::CVector(x, y, z);
  return m;
}

// The qualified call bypasses the override and writes the base class's part alone. The record
// tests splice these bytes between the version and the start date, so they do not depend on the
// base layout.
std::vector<uint8_t> baseInstanceBytes(Engine::CFXInstance& instance) {
  Util::CMemoryStream out(true);
  instance.CInstance::serial(out);
  return out.getBuffer();
}

// Fixes the layout as a version byte of 0, the path, then the key, and reads the same bytes back.
TEST(FXModelRecord, VersionPathAndNameByteForByte) {
  Util::CSmartPtr<Engine::CFX> model(new Engine::CFX("fx/fire.fx", "fire"));
  const std::vector<uint8_t> expected = CBytes().u8(0).str("fx/fire.fx").str("fire").bytes;
  EXPECT_EQ(FXLIBTest::writeBytes(*model), expected);

  // Starts with empty strings, so the values checked below can only come from the record.
  Util::CSmartPtr<Engine::CFX> read(new Engine::CFX("", ""));
  Util::CMemoryStream in(false);
  read->serial(readerOf(in, expected));
  EXPECT_EQ(read->getPath(), "fx/fire.fx");
  EXPECT_EQ(read->getKey(), "fire");

  // One above the version that is written; the reader must throw instead of reading fields it does
  // not know.
  const std::vector<uint8_t> newer = CBytes().u8(1).str("a.fx").str("a").bytes;
  EXPECT_THROW(read->serial(readerOf(in, newer)), Util::EVersionException);
}

// Fixes the layout as four tag bytes, the version, the base class's record and the start date as a
// float.
TEST(FXInstanceRecord, VersionTwoEndsWithTheStartDate) {
  Engine::CFXInstance instance;
  instance.setLocalMatrix(placement(1, 2, 3));
  instance.setStartDate(2.5f);
  const std::vector<uint8_t> expected = CBytes()
                                            .u8('n')
                                            .u8('i')
                                            .u8('x')
                                            .u8('f')
                                            .u8(2)
                                            .append(baseInstanceBytes(instance))
                                            .f32(2.5f)
                                            .bytes;
  EXPECT_EQ(FXLIBTest::writeBytes(instance), expected);

  Engine::CFXInstance read;
  Util::CMemoryStream in(false);
  read.serial(readerOf(in, expected));
  EXPECT_EQ(read.getMatrix(), placement(1, 2, 3));
  EXPECT_EQ(read.getStartDate(), 2.5f);
  // Nothing left over means that the reader took exactly what the writer put out, which matters
  // when further records follow in the same stream.
  EXPECT_EQ(in.getBytesLeft(), 0u);
}

TEST(FXInstanceRecord, VersionOneHasNoStartDateAndNewerOnesAreRefused) {
  Engine::CFXInstance source;
  source.setLocalMatrix(placement(4, 5, 6));
  const std::vector<uint8_t> base = baseInstanceBytes(source);
  Engine::CFXInstance read;
  // Set to a value other than the default 0, so that a reader which resets the date can be told
  // from one that leaves it alone.
  read.setStartDate(7.0f);
  Util::CMemoryStream in(false);
  // Four zero bytes take the place of the tag and the read must still succeed, so the reader does
  // not insist on the tag's value.
  read.serial(readerOf(in, CBytes().u32(0).u8(1).append(base).bytes));
  EXPECT_EQ(read.getMatrix(), placement(4, 5, 6));
  EXPECT_EQ(read.getStartDate(), 7.0f) << "a version 1 record leaves the start date alone";
  // The system reads the library-frame matrix in place.
  EXPECT_EQ(&read.getSystem()->getSysMat(), &read.getFXMatrix());
  // The test never calls updateWorldMatrix, so reading the record must itself bring the
  // library-frame matrix up to date.
  EXPECT_EQ(read.getFXMatrix(), FXLIB::swapFrameYZ(read.getWorldMatrix()));

  // Version 3 is one above the current version 2.
  EXPECT_THROW(read.serial(readerOf(in, CBytes().u32(0).u8(3).append(base).bytes)),
               Util::EVersionException);
}

// Fixes the file layout as SHAP, two 32-bit words written as 0, the class name, then the shape's
// own record. The last part is taken from the shape's serial, so only the header is spelled out
// here.
TEST(FXFile, TheWriterPutsTheHeaderBeforeTheShape) {
  Engine::registerFXClasses();  // the writer names only classes a reader can create
  Util::CSmartPtr<FXLIB::CParticleSystem> system = FXLIBTest::makeFallingBall(10.0f);
  FXLIB::CParticleSystemShape shape;
  shape.buildFromSystem(*system);
  Util::CMemoryStream out(true);
  FXLIB::writeFXFile(out, shape);
  const std::vector<uint8_t> expected = CBytes()
                                            .u8('S')
                                            .u8('H')
                                            .u8('A')
                                            .u8('P')
                                            .u32(0)
                                            .u32(0)
                                            .str("CParticleSystemShape")
                                            .append(FXLIBTest::writeBytes(shape))
                                            .bytes;
  EXPECT_EQ(out.getBuffer(), expected);

  FXLIB::CParticleSystemShape read;
  Util::CMemoryStream in(false);
  FXLIB::readFXFile(readerOf(in, expected), read);
  // Comparing the stored system bytes is enough to show that the reader found the start of the
  // record behind the header.
  EXPECT_EQ(read.getSystemBytes(), shape.getSystemBytes());
}

// Each instance must get a system of its own from the shared shape; with one system between them,
// stepping one effect would move the other.
TEST(FXFile, InstancesOfAWrittenFileRunTheirOwnSystems) {
  FXLIB::registerClasses();
  Util::CSmartPtr<FXLIB::CParticleSystem> source = FXLIBTest::makeFallingBall(10.0f);
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("ball.fx", *source);
  // These instances are added to no scene, so the test owns them.
  std::unique_ptr<Engine::CInstance> a(model->createInstance());
  std::unique_ptr<Engine::CInstance> b(model->createInstance());
  auto* fa = dynamic_cast<Engine::CFXInstance*>(a.get());
  auto* fb = dynamic_cast<Engine::CFXInstance*>(b.get());
  ASSERT_TRUE(fa && fb);
  ASSERT_NE(model->getShape(), nullptr);
  EXPECT_EQ(fa->getModel(), model.get());
  EXPECT_NE(fa->getSystem(), fb->getSystem());
  ASSERT_EQ(fa->getSystem()->getNumProcesses(), 1u);
  auto* balls = static_cast<FXLIB::CPSLocated*>(fa->getSystem()->getProcess(0));
  EXPECT_EQ(balls->getSize(), 1u);
  EXPECT_EQ(fa->getTimeThreshold(), fa->getSystem()->getTimeThreshold());

  // Stepping one leaves the other where it was; a step of 0 moves nothing.
  fa->simulate(0.0f);
  EXPECT_EQ(fa->getSystem()->getSystemDate(), 0.0f);
  // Half a second of gravity 10 from rest is a fall of about 1.25 units; the check below asks for
  // only 0.1, so it does not depend on how the step is integrated.
  fa->simulate(0.5f);
  EXPECT_GT(fa->getSystem()->getSystemDate(), 0.0f);
  EXPECT_LT(balls->getPos()[0].z, -0.1f) << "the ball falls along the library's z axis";
  auto* other = static_cast<FXLIB::CPSLocated*>(fb->getSystem()->getProcess(0));
  EXPECT_EQ(other->getPos()[0].z, 0.0f);
}

// Covers four ways for faces to have a texture: a file, a shared file plus a second texture, a
// group of files, and an image that comes from no file.
TEST(FXFile, ParticleTexturesOfAWrittenFileReadBack) {
  FXLIB::registerClasses();
  Util::CSmartPtr<FXLIB::CParticleSystem> source(new FXLIB::CParticleSystem);
  auto* located = new FXLIB::CPSLocated;
  source->attach(located);
  auto* fire = new Driver3D::CTexture2DFile("fire.tga", Driver3D::CTexture2DFile::ConvertRGBA);
  // Only U is changed, so that a reader mixing up or dropping the two wrap settings fails the
  // checks on U and V below.
  fire->setWrapU(0);
  auto* first = new FXLIB::CPSFaceLookAt(fire);
  auto* second = new FXLIB::CPSFaceLookAt(fire);
  second->setMultiTexturing(true);
  second->setSecondTexture(
      new Driver3D::CTexture2DFile("waves.tga", Driver3D::CTexture2DFile::ConvertDUDV));
  auto* third = new FXLIB::CPSFaceLookAt;
  third->setTextureGroup(new FXLIB::CTextureGrouped({"a.tga", "b.tga"}));
  auto* fourth = new FXLIB::CPSFaceLookAt(FXLIBTest::plainTexture(Util::CRGBA::White, "white"));
  // Bindables of one priority go before those bound earlier.
  for (FXLIB::CPSFaceLookAt* faces : {fourth, third, second, first}) located->bind(faces);

  // Capturing starts before the file is written and read, so the report about the texture without
  // a file is caught whichever step makes it.
  TraceTest::CTraceCapture trace;
  Util::CSmartPtr<Engine::CFX> model = FXLIBTest::writeModel("textures.fx", *source);
  std::unique_ptr<Engine::CInstance> instance(model->createInstance());
  ASSERT_NE(model->getShape(), nullptr);
  auto* read = static_cast<FXLIB::CPSLocated*>(
      static_cast<Engine::CFXInstance*>(instance.get())->getSystem()->getProcess(0));
  ASSERT_EQ(read->getNbBoundObjects(), 4u);
  // The faces were bound in reverse, so index 0 is first and index 3 is fourth. The cast is
  // unchecked and relies on the count asserted above.
  const auto facesAt = [&](uint32_t i) {
    return static_cast<FXLIB::CPSFaceLookAt*>(read->getBoundObject(i));
  };
  auto* readFire = dynamic_cast<Driver3D::CTexture2DFile*>(facesAt(0)->getTexture());
  ASSERT_NE(readFire, nullptr);
  EXPECT_STREQ(readFire->getFileName(), "fire.tga");
  EXPECT_EQ(readFire->getWrapU(), 0);
  EXPECT_EQ(readFire->getWrapV(), 1);
  // Compares pointers, not names: two faces that shared one texture object must share one after
  // reading, not hold two objects for the same file.
  EXPECT_EQ(facesAt(1)->getTexture(), readFire) << "one texture, shared as before";
  auto* waves = dynamic_cast<Driver3D::CTexture2DFile*>(facesAt(1)->getSecondTexture());
  ASSERT_NE(waves, nullptr);
  EXPECT_STREQ(waves->getFileName(), "waves.tga");
  EXPECT_EQ(waves->getConversion(), uint32_t(Driver3D::CTexture2DFile::ConvertDUDV));
  ASSERT_NE(facesAt(2)->getTextureGroup(), nullptr);
  EXPECT_EQ(facesAt(2)->getTextureGroup()->getFileNames(),
            (std::vector<std::string>{"a.tga", "b.tga"}));
  EXPECT_EQ(facesAt(3)->getTexture(), nullptr) << "an image of no file is not stored";
  bool reported = false;
  for (const std::string& line : trace.lines())
    reported = reported || line.find("has no record in effect files") != std::string::npos;
  EXPECT_TRUE(reported);
}

// The built-in system: an immortal omni emitter element at the origin of A feeding up to 50
// balls in B that live 1 s, have size 1, leave at speed 10 and fall with gravity 20.
void expectBuiltInSystem(const FXLIB::CParticleSystem& system) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. It stands before the
  // casts because they index processes 0 and 1.
  ASSERT_EQ(system.getNumProcesses(), 2u);
  auto* a = static_cast<FXLIB::CPSLocated*>(system.getProcess(0));
  auto* b = static_cast<FXLIB::CPSLocated*>(system.getProcess(1));
  EXPECT_EQ(a->getSize(), 1u);
  EXPECT_EQ(a->getMaxSize(), 1u);
  EXPECT_TRUE(a->getLastForever());
  EXPECT_EQ(a->getPos()[0], Util::CVector(0, 0, 0));
  EXPECT_EQ(a->getSpeed()[0], Util::CVector(0, 0, 0));
  // Holds only before the first step, so callers must check a system before they simulate it.
  EXPECT_EQ(b->getSize(), 0u);
  EXPECT_EQ(b->getMaxSize(), 50u);
  EXPECT_FALSE(b->getLastForever());
  EXPECT_EQ(b->getInitialLife(), 1.0f);
  ASSERT_EQ(a->getNbBoundObjects(), 2u);
  // The order of the bound objects is part of the check: the emitter first, then the gravity.
  auto* emitter = dynamic_cast<FXLIB::CPSEmitterOmni*>(a->getBoundObject(0));
  auto* gravity = dynamic_cast<FXLIB::CPSGravity*>(a->getBoundObject(1));
  ASSERT_TRUE(emitter && gravity);
  EXPECT_EQ(emitter->getEmittedType(), b);
  EXPECT_EQ(emitter->getEmitSpeed(), 10.0f);
  EXPECT_EQ(emitter->getEmitSpeedScheme(), nullptr);
  EXPECT_EQ(gravity->getIntensity(), 20.0f);
  ASSERT_EQ(gravity->getNumTargets(), 1u);
  EXPECT_EQ(gravity->getTarget(0), b);
  ASSERT_EQ(b->getNbBoundObjects(), 1u);
  auto* balls = dynamic_cast<FXLIB::CPSFaceLookAt*>(b->getBoundObject(0));
  ASSERT_NE(balls, nullptr);
  EXPECT_EQ(balls->getConstantSize(), 1.0f);
  auto* texture = dynamic_cast<Driver3D::CTexture2DFile*>(balls->getTexture());
  ASSERT_NE(texture, nullptr);
  EXPECT_STREQ(texture->getFileName(), "ball.tga");
  EXPECT_EQ(texture->getConversion(), uint32_t(Driver3D::CTexture2DFile::ConvertRGBA));
}

// The registry is shared by the whole process, so the test must leave it as it found it for the
// tests that run after it.
TEST(FXRegistry, RegistersOnceAndTheInstanceClassRunsTheBuiltInSystem) {
  Engine::registerFXClasses();
  for (const char* name : {"CFX", "CFXInstance", "CPSLocated", "CPSFaceLookAt", "CPSGravity",
                           "CPSEmitterOmni", "CPSZonePlane", "CPSFloatBlender"})
    EXPECT_TRUE(Util::isClassRegistered(name)) << name;

  // An instance created by class name has no model to take a shape from, so it falls back to the
  // built-in system.
  std::unique_ptr<Util::IClassable> made(Util::createClassInstance("CFXInstance"));
  auto* instance = dynamic_cast<Engine::CFXInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->getModel(), nullptr);
  EXPECT_EQ(instance->getMatrix(), Util::CMatrix34::Identity);
  EXPECT_FALSE(instance->isStarted());
  EXPECT_EQ(instance->getStartDate(), 0.0f);
  expectBuiltInSystem(*instance->getSystem());

  Util::CSmartPtr<Engine::CFX> model(dynamic_cast<Engine::CFX*>(Util::createClassInstance("CFX")));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getPath(), "");
  EXPECT_EQ(model->getKey(), "");

  // A second call leaves the registry alone: a factory put in since stays.
  Util::registerClass(
      "CFX", [] { return static_cast<Util::IClassable*>(new Engine::CFX("x", "marker")); });
  // Registering again would replace the marker factory with the usual one, and the key read below
  // would be empty.
  Engine::registerFXClasses();
  Util::CSmartPtr<Engine::CFX> after(dynamic_cast<Engine::CFX*>(Util::createClassInstance("CFX")));
  EXPECT_EQ(after->getKey(), "marker");
  // Puts a plain factory back, since the marker would otherwise stay for later tests.
  Util::registerClass("CFX",
                      [] { return static_cast<Util::IClassable*>(new Engine::CFX("", "")); });
}

// With 64 pixels the centre lies between indices 31 and 32, so pixel (32, 32) is one of the four
// nearest to it.
TEST(FXBuiltInBall, TheBallImageIsRoundAndFadesAtTheRim) {
  const Util::CBitmap ball = DemoData::makeBallTexture(64);
  ASSERT_EQ(ball.getWidth(), 64u);
  ASSERT_EQ(ball.getHeight(), 64u);
  EXPECT_EQ(ball.getPixel(32, 32), Util::CRGBA(255, 255, 255, 255));
  for (uint32_t x : {0u, 63u})
    for (uint32_t y : {0u, 32u, 63u}) EXPECT_EQ(ball.getPixel(x, y).a, 0) << x << ", " << y;
  // Round: the same at equal distances along both axes and both ways.
  for (uint32_t d = 0; d < 32; ++d) {
    // Both pixels lie d + 0.5 from the centre along one axis and 0.5 along the other. For d = 0
    // they are (32, 31) and (31, 32).
    EXPECT_EQ(ball.getPixel(32 + d, 31), ball.getPixel(31, 32 + d)) << d;
    // Mirrors left and right about 31.5. At d = 31 it compares columns 0 and 63, so the whole
    // width is covered.
    EXPECT_EQ(ball.getPixel(31 - d, 31), ball.getPixel(32 + d, 31)) << d;
  }
}

// The choice of pi shows most near the zeros. At i = 128 the angle is the float pi, whose sine is
// about -8.7e-8; with a double pi it would be about 1.2e-16, far outside the comparison's
// tolerance.
TEST(FXLibrary, TrigonometricTablesUseASinglePrecisionPi) {
  FXLIB::registerClasses();
  const float pi = 3.1415927f;
  for (int i = 0; i < 256; ++i) {
    const float angle = float(i) / 256.0f * 2.0f * pi;
    EXPECT_FLOAT_EQ(FXLIB::cosTable[i], float(std::cos(double(angle)))) << i;
    EXPECT_FLOAT_EQ(FXLIB::sinTable[i], float(std::sin(double(angle)))) << i;
  }
}

// Builds a file by hand so that a test can choose the class name and the version. The two header
// words are 7 and 9 where the writer puts zeros, which shows in the good file below that the
// reader does not depend on them.
std::vector<uint8_t> fileBytes(const FXLIB::CParticleSystemShape& shape, const char* className,
                               uint8_t shapeVersion) {
  std::vector<uint8_t> record =
      FXLIBTest::writeBytes(const_cast<FXLIB::CParticleSystemShape&>(shape));
  // The record begins with its version byte. Only that byte changes, and the fields behind it keep
  // the current layout.
  record[0] = shapeVersion;
  return CBytes().u8('S').u8('H').u8('A').u8('P').u32(7).u32(9).str(className).append(record).bytes;
}

// The stream is closed when the function returns, so the file is complete before a model opens it.
// Binary mode keeps the bytes from being translated.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Walks through the ways a file can fail to load. Each must give one report naming the path and
// the reason, a null shape, and an instance that runs the built-in system.
TEST(FXFile, UnreadableFilesGiveInstancesTheBuiltInSystem) {
  FXLIB::registerClasses();
  Util::CSmartPtr<FXLIB::CParticleSystem> source = FXLIBTest::makeFallingBall(10.0f);
  FXLIB::CParticleSystemShape shape;
  shape.buildFromSystem(*source);
  const uint8_t current = FXLIB::CParticleSystemShape::StreamVersion;
  const std::vector<uint8_t> good = fileBytes(shape, "CParticleSystemShape", current);
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;  // none: the file does not exist
    const char* reason;
  };
  // The reasons are searched for as parts of the traced line, so other text may stand around them.
  const Case cases[] = {
      {"missing.fx", {}, "unable to open file for reading"},
      {"other_class.fx", fileBytes(shape, "CParticleSystem", current), "Bad fx format"},
      {"newer_shape.fx", fileBytes(shape, "CParticleSystemShape", current + 1),
       "Version in file greater than max supported version"},
      // Cut inside the shape's fields after the system's bytes.
      {"cut.fx", std::vector<uint8_t>(good.begin(), good.end() - 40), "end of file"},
  };
  for (const Case& c : cases) {
    const std::string path = FXLIBTest::scratchPath(c.file);
    if (!c.bytes.empty()) writeFile(path, c.bytes);
    Util::CSmartPtr<Engine::CFX> model(new Engine::CFX(path, c.file));
    // A fresh capture for each case, so the count of reports starts at zero.
    TraceTest::CTraceCapture trace;
    std::unique_ptr<Engine::CInstance> instance(model->createInstance());
    // Goes through the captured lines anew on each call, so the same check can be repeated after
    // the second instance is made.
    const auto reports = [&] {
      std::vector<std::string> found;
      for (const std::string& line : trace.lines())
        if (line.find("not loaded") != std::string::npos) found.push_back(line);
      return found;
    };
    ASSERT_EQ(reports().size(), 1u) << c.file;
    const std::string line = reports()[0];
    EXPECT_NE(line.find(path), std::string::npos) << c.file << ": " << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << c.file << ": " << line;
    EXPECT_EQ(model->getShape(), nullptr) << c.file;
    auto* fx = dynamic_cast<Engine::CFXInstance*>(instance.get());
    ASSERT_NE(fx, nullptr) << c.file;
    // Must come before the simulate below, because it expects that no ball has been emitted yet.
    expectBuiltInSystem(*fx->getSystem());
    // A tenth of a second is enough for the emitter to throw at least one ball, which shows that
    // the fallback runs and is not just a set of values.
    fx->simulate(0.1f);
    EXPECT_GT(static_cast<FXLIB::CPSLocated*>(fx->getSystem()->getProcess(1))->getSize(), 0u)
        << c.file << ": the built-in system runs";
    // The file is not tried again, so the error is traced once.
    std::unique_ptr<Engine::CInstance> second(model->createInstance());
    EXPECT_EQ(reports().size(), 1u) << c.file;
  }
  // The good bytes, header words and all, read as they should.
  const std::string path = FXLIBTest::scratchPath("good.fx");
  writeFile(path, good);
  Util::CSmartPtr<Engine::CFX> model(new Engine::CFX(path, "good"));
  // Asks for the shape without creating an instance first.
  EXPECT_NE(model->getShape(), nullptr);
}

// A scene names its models' files: a pipe or a device there would hold the load up waiting for
// a writer. They are refused by name before they are opened. The pipe here holds a writer and a
// few bytes, so that opening and reading it would not wait.
TEST(FXFile, PathsThatAreNoRegularFilesAreRefusedByName) {
  FXLIB::registerClasses();
  const std::string fifo = FXLIBTest::scratchPath("pipe.fx");
  ::unlink(fifo.c_str());
  // The unlink above removes a pipe left by an earlier run, since mkfifo fails when the path
  // exists.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for both reading and writing, so the open need not wait for another process at the
  // other end. The descriptor stays open through the loop, which keeps the bytes in the pipe.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // The bytes begin like an effect file's header, so the refusal looked for below cannot be put
  // down to a wrong tag.
  const std::vector<uint8_t> bytes =
      CBytes().u8('S').u8('H').u8('A').u8('P').u32(0).u32(0).str("x").bytes;
  // A few bytes fit in the pipe's buffer, so they are written in one go with nobody reading.
  ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  // One path is a pipe and the other a character device; both must be refused with the same
  // message and leave the instance with the built-in system.
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    Util::CSmartPtr<Engine::CFX> model(new Engine::CFX(path, "special"));
    TraceTest::CTraceCapture trace;
    std::unique_ptr<Engine::CInstance> instance(model->createInstance());
    std::vector<std::string> reports;
    for (const std::string& line : trace.lines())
      if (line.find("not loaded") != std::string::npos) reports.push_back(line);
    ASSERT_EQ(reports.size(), 1u) << path;
    EXPECT_NE(reports[0].find("not a regular file: " + path), std::string::npos) << reports[0];
    EXPECT_EQ(model->getShape(), nullptr);
    auto* fx = dynamic_cast<Engine::CFXInstance*>(instance.get());
    ASSERT_NE(fx, nullptr) << path;
    expectBuiltInSystem(*fx->getSystem());
  }
  ::close(writer);
  ::unlink(fifo.c_str());
}

TEST(FXInstance, BoxSwapsYAndZBackIntoTheEngineFrame) {
  Util::CSmartPtr<FXLIB::CParticleSystem> system(new FXLIB::CParticleSystem);
  // Switches off the automatic box, so that the one set below is what the instance reports and no
  // particles are needed.
  system->setComputeBBoxAuto(false);
  system->setBBox(Util::CAABBox(Util::CVector(-1, 0, 5), Util::CVector(2, 1, 6)));
  Engine::CFXInstance instance(nullptr, system.get());
  Util::CAABBox box;
  instance.computeAABBox(box);
  // The library's corner (-1, 0, 5) is the engine's (-1, 5, 0): x stays, y and z change places.
  EXPECT_EQ(box.getMin(), Util::CVector(-1, 5, 0));
  EXPECT_EQ(box.getMax(), Util::CVector(2, 6, 1));

  // Placed at (1, 2, 3) in the engine: (1, 3, 2) in the library's frame.
  Util::CMatrix34 moved;
  moved.t = Util::CVector(1, 2, 3);
  instance.setLocalMatrix(moved);
  // Carries the local matrix into the world matrix, from which the library-frame matrix is made.
  instance.updateWorldMatrix();
  EXPECT_EQ(instance.getFXMatrix().t, Util::CVector(1, 3, 2));
  instance.computeAABBox(box);
  // The exchanged box plus the move: (-1 + 1, 5 + 2, 0 + 3) = (0, 7, 3), and likewise (2 + 1, 6 +
  // 2, 1 + 3) = (3, 8, 4) for the upper corner.
  EXPECT_EQ(box.getMin(), Util::CVector(0, 7, 3));
  EXPECT_EQ(box.getMax(), Util::CVector(3, 8, 4));
}

TEST(FXInstance, TheLibraryFrameExchangesYAndZ) {
  // S x M x S for a turn about the engine's y axis and a move: a library point (x, y, z) is the
  // engine point (x, z, y).
  Util::CMatrix34 engine;
  engine.m = Util::yRotation3(0.7f);
  engine.t = Util::CVector(1, 2, 3);
  const Util::CMatrix34 library = FXLIB::swapFrameYZ(engine);
  const Util::CVector p(0.25f, -2.0f, 4.0f);
  // Goes the long way round: the library point (0.25, -2, 4) is exchanged to (0.25, 4, -2) and
  // then moved by the engine's matrix.
  const Util::CVector inEngine = engine * Util::CVector(p.x, p.z, p.y);
  const Util::CVector inLibrary = library * p;
  EXPECT_NEAR(inLibrary.x, inEngine.x, 1e-5f);
  // The result of the library matrix is still in the library's frame, so its y is compared with
  // the engine's z and its z with the engine's y.
  EXPECT_NEAR(inLibrary.y, inEngine.z, 1e-5f);
  EXPECT_NEAR(inLibrary.z, inEngine.y, 1e-5f);
  // The driver's model matrix takes library points to engine points.
  const Util::CVector drawn = FXLIB::toEngineModelMatrix(library) * p;
  // Here the names match, because the model matrix exchanges the axes on the way out and its
  // result is already an engine point.
  EXPECT_NEAR(drawn.x, inEngine.x, 1e-5f);
  EXPECT_NEAR(drawn.y, inEngine.y, 1e-5f);
  EXPECT_NEAR(drawn.z, inEngine.z, 1e-5f);
}

}  // namespace

namespace {

// The bytes serve both as input for a load and as a value to compare, so two scenes with the same
// content must write the same bytes.
std::vector<uint8_t> writeScene(Engine::CScene& scene) {
  Util::CMemoryStream out(true);
  scene.serial(out);
  return out.getBuffer();
}

// Gives a scene its layouts and an empty model bank, both before it is filled and before it is
// loaded. The scene takes the new objects; the tests keep no pointers to them.
void prepareScene(Engine::CScene& scene) {
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  scene.setModelBank(new Engine::CModelBank);
}

// Sends one instance made from a model and one made by class through a scene file, because only
// the first has a model to find again after the load.
TEST(FXScene, ModelsAndInstancesTravelInSceneFiles) {
  // Loading creates objects from their class names, so the engine's own classes and the effect
  // classes both have to be registered first.
  Engine::registerClasses();
  Engine::registerFXClasses();
  Util::CSmartPtr<FXLIB::CParticleSystem> ball = FXLIBTest::makeFallingBall(10.0f);
  const std::string path = FXLIBTest::scratchPath("scene_ball.fx");
  FXLIB::writeFXFile(path, *ball);

  Engine::CScene source;
  prepareScene(source);
  // The second argument is the key by which createInstanceFromModel and the bank's find look the
  // model up.
  source.getModelBank()->insert(new Engine::CFX(path, "ball"));
  Engine::CInstance* fromModel = source.createInstanceFromModel("ball");
  ASSERT_NE(fromModel, nullptr);
  fromModel->setName("fountain");
  static_cast<Engine::CFXInstance*>(fromModel)->setStartDate(1.5f);
  auto* byClass = new Engine::CFXInstance;
  byClass->setName("balls");
  source.addInstance(byClass);
  const std::vector<uint8_t> bytes = writeScene(source);

  Engine::CScene scene;
  prepareScene(scene);
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  scene.load(in);
  Engine::CFXInstance* fountain = nullptr;
  Engine::CFXInstance* balls = nullptr;
  // The instances are told apart by name, so the test does not depend on the order in which the
  // scene returns them.
  Engine::CScene::CInstanceRange range;
  scene.getInstanceRange(range);
  while (range.hasMore()) {
    auto* instance = dynamic_cast<Engine::CFXInstance*>(range.next());
    ASSERT_NE(instance, nullptr);
    (instance->getName() == "fountain" ? fountain : balls) = instance;
  }
  ASSERT_TRUE(fountain && balls);
  // Every name other than fountain ends up in this pointer, so the name has to be checked as well.
  EXPECT_EQ(balls->getName(), "balls");
  auto* model = dynamic_cast<Engine::CFX*>(scene.getModelBank()->find("ball"));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getPath(), path);
  // The loaded instance must point at the model object in the loaded scene's own bank, not at a
  // copy.
  EXPECT_EQ(fountain->getModel(), model);
  EXPECT_EQ(fountain->getStartDate(), 1.5f);
  EXPECT_EQ(fountain->getSystem()->getNumProcesses(), 1u) << "the file's system";
  EXPECT_EQ(balls->getModel(), nullptr);
  expectBuiltInSystem(*balls->getSystem());
  // Writing the loaded scene again must give the same bytes, which also covers fields that the
  // checks above do not name.
  EXPECT_EQ(writeScene(scene), bytes);
}

// One cap over all the effects of a scene, its instances included: each instance takes its
// system's share (as the file's reader counts it) before the system is made; those past the cap
// are refused by name and run an empty system, the rest run their own. Each gives its share back
// when it dies.
TEST(FXScene, ASceneTakesItsEffectsUpToOneCapAndRefusesTheRestByName) {
  Engine::registerClasses();
  Engine::registerFXClasses();
  // Half a history of a system's cap: a hundred megabytes or so for each instance.
  Util::CSmartPtr<FXLIB::CParticleSystem> written =
      SceneSeeds::buildLongRibbonSystem(uint64_t(1) << 23);
  const std::string path = FXLIBTest::scratchPath("long_ribbon.fx");
  FXLIB::writeFXFile(path, *written);

  Engine::CScene source;
  prepareScene(source);
  source.getModelBank()->insert(new Engine::CFX(path, "ribbon"));
  // The source scene has the same cap, but an instance past it still comes back from the call and
  // is saved. Without that the file would hold fewer than eight.
  for (int i = 0; i < 8; ++i)
    source.createInstanceFromModel("ribbon")->setName("ribbon " + std::to_string(i));
  const std::vector<uint8_t> bytes = writeScene(source);
  const uint64_t each =
      static_cast<Engine::CFX*>(source.getModelBank()->find("ribbon"))->getInstanceMemory();
  ASSERT_GT(each, uint64_t(64) << 20);
  // Whole instances only, so the division rounds down. If the cap were 512 MB and each took 100
  // MB, 5 would fit and 3 would be refused.
  const uint64_t fit = Engine::CScene::EffectMemoryCap / each;
  // At least one of the eight has to be past the cap, or there would be no refusal to check.
  ASSERT_LT(fit, 8u);

  // Capturing starts after the source scene was filled, so that scene's own refusals are not
  // counted with those of the load.
  TraceTest::CTraceCapture trace;
  Engine::CScene scene;
  prepareScene(scene);
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  scene.load(in);
  std::vector<std::string> refusals;
  // A search from the end limited to position 0 matches only at the start of the line, so text
  // further inside a line does not count.
  for (const std::string& line : trace.lines())
    if (line.rfind("Effect instance '", 0) == 0) refusals.push_back(line);
  ASSERT_EQ(refusals.size(), 8 - fit);
  // Instances take their shares in the order of the file, so the first fit of them run and the
  // refused names start at ribbon fit. With 5 fitting, these are ribbon 5, 6 and 7.
  for (size_t i = 0; i < refusals.size(); ++i) {
    // Only the beginning of the line is compared; it stops before the amount the scene already
    // holds.
    EXPECT_EQ(refusals[i].rfind("Effect instance 'ribbon " + std::to_string(fit + i) + "' of '" +
                                    path + "' refused: its system takes " + std::to_string(each) +
                                    " bytes, and the scene's effects hold ",
                                0),
              0u)
        << refusals[i];
  }
  // Refused instances add nothing to the sum.
  EXPECT_EQ(scene.getEffectMemory(), fit * each);
  int running = 0;
  Engine::CScene::CInstanceRange range;
  scene.getInstanceRange(range);
  while (range.hasMore()) {
    auto* instance = static_cast<Engine::CFXInstance*>(range.next());
    running += !instance->isRefused();
    // A refused instance still has a system, one without processes, so code that asks for its
    // system need not check for null.
    EXPECT_EQ(instance->getSystem()->getNumProcesses(), instance->isRefused() ? 0u : 1u);
  }
  EXPECT_EQ(running, int(fit));
  // Clearing destroys the instances, and the sum must come back to exactly zero; a share not given
  // back would shrink what later effects can use.
  scene.clear();
  EXPECT_EQ(scene.getEffectMemory(), 0u);
}

}  // namespace
