// Shader objects, compilation through the compile caches, the cache stream and device shaders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "driver3d/dx9/shader_record.h"
#include "driver3d/static_shaders.h"
#include "driver3d/util3d.h"
#include "platform/gfx/resource.h"
#include "shader_fixture.h"
#include "util/math/vector.h"
#include "util/stream/memory_stream.h"

namespace Driver3DTest {
namespace {

using Driver3D::CCompiledShader;
using Driver3D::CDriverDX9;
using Driver3D::CPixelShader;
using Driver3D::CShaderDesc;
using Driver3D::CShaderSetupException;
using Driver3D::CVertexShader;

// An Offset of zero leaves positions as they are, so a full-target strip still covers the target;
// any other value shifts it.
const char* const PassThroughVS = R"(
float4 Offset;
float4 main(float4 p : POSITION) : POSITION { return p + Offset; })";

// Both constants feed the result, so both get an entry in the constant table, and a test can set
// one and leave the other unset.
const char* const ColourPS = R"(
float4 Colour;
float4 Tint;
float4 main() : COLOR0 { return Colour * Tint; })";

// The sampler sits at s1 rather than s0, so a lookup that merely fell back to index 0 would show
// up in the tests.
const char* const SampledPS = R"(
float4 Colour;
float4 Tint;
sampler2D Base : register(s1);
float4 main(float2 uv : TEXCOORD0) : COLOR0 { return Colour * Tint * tex2D(Base, uv); })";

// Row-major packing puts one row of Bones in each register, so the 3x4 matrix takes three
// registers and a caller must supply exactly three rows.
const char* const MatrixVS = R"(
#pragma pack_matrix (row_major)
float3x4 Bones;
float4 Scale;
float4 main(float4 p : POSITION) : POSITION { return float4(mul(Bones, p), 1) * Scale; })";

// Call this before the driver info is created. A shader whose language is left at its default is
// treated as assembly, as the bare texts further down rely on.
void makeHLSL(Driver3D::CShaderBase& shader, const char* source, const char* profile) {
  shader.setSource(source);
  shader.setLanguage(Driver3D::ShaderHLSL);
  shader.setProfile(profile);
}

TEST(ShaderMacroText, SortedByNameWithTheLastValueOfEachName) {
  // Names and values are joined with '@' in name order. A is given twice, so its later value 3
  // replaces 1, and the result is A@3 followed by B@2.
  EXPECT_EQ("A@3@B@2", Driver3D::shaderMacroText({{"B", "2"}, {"A", "1"}, {"A", "3"}}));
  EXPECT_EQ("", Driver3D::shaderMacroText({}));
  // '@' is the separator, so a name or a value containing it would make two different macro lists
  // read the same; both are rejected.
  EXPECT_THROW(Driver3D::shaderMacroText({{"A@B", "1"}}), std::invalid_argument);
  EXPECT_THROW(Driver3D::shaderMacroText({{"A", "1@2"}}), std::invalid_argument);
}

TEST(ShaderCacheKey, NamesSourceKindLanguageMacrosProfileAndFlags) {
  CShaderDesc text;
  text.source = "src";
  text.language = Driver3D::ShaderHLSL;
  text.profile = "ps_2_0";
  text.macroText = "A@1";
  // The empty-looking run between macros and profile is a fixed separator, so a macro text cannot
  // run into the profile name.
  EXPECT_EQ("src%%IsText%%HLSL%%A@1@%@%ps_2_0", text.getCacheKey());
  text.compileFlags = 0x1a;
  // Flags are appended in lower-case hex after "@co@", and only when they are not zero: 0x1a
  // becomes "1a", while the key above has no such suffix.
  EXPECT_EQ("src%%IsText%%HLSL%%A@1@%@%ps_2_0@co@1a", text.getCacheKey());

  CShaderDesc precompiled;
  precompiled.source = "shadow.vso";
  precompiled.isFile = true;
  precompiled.language = Driver3D::ShaderHLSL;
  precompiled.profile = "vs_1_1";
  // For this object file the key ends after the language: the vs_1_1 set above does not appear in
  // it.
  EXPECT_EQ("shadow.vso%%IsFile%%HLSL%%", precompiled.getCacheKey());

  CShaderDesc assembly;
  assembly.source = "vs.1.1";
  assembly.compileFlags = 4;  // not part of an assembly key
  EXPECT_EQ("vs.1.1%%IsText%%ASM%%", assembly.getCacheKey());
}

// No driver info is ever created here, so this also shows that releaseDrvInfo can be called
// without one and still clears the description, including the file flag given to the constructor.
TEST(ShaderObject, ReleaseDrvInfoReturnsTheDescriptionToItsDefaults) {
  CVertexShader shader("text", true);
  makeHLSL(shader, "text", "vs_2_0");
  shader.setMacros({{"A", "1"}});
  EXPECT_EQ("A@1", shader.getDesc().macroText);
  shader.releaseDrvInfo();
  EXPECT_FALSE(shader.hasDrvInfo());
  EXPECT_EQ("", shader.getDesc().source);
  EXPECT_FALSE(shader.getDesc().isFile);
  EXPECT_EQ(0, shader.getDesc().language);
  EXPECT_EQ("", shader.getDesc().profile);
  EXPECT_TRUE(shader.getDesc().macros.empty());
  // A null text is accepted and read as an empty source.
  EXPECT_EQ("", CVertexShader(nullptr).getDesc().source);
}

using ShaderTest = ShaderFixture;

// Between beginSetupCheck and endSetupCheck the shader notes which names were set; the end
// compares them with the constants and samplers of its compiled table and throws a list of those
// left out.
TEST_F(ShaderTest, ConstantsAreSetByNameAndTheCheckListsWhatWasNot) {
  Util::CSmartPtr<CPixelShader> pixel = new CPixelShader;
  makeHLSL(*pixel, SampledPS, "ps_2_0");
  driver->createPixelShaderDrvInfo(*pixel);
  ASSERT_TRUE(pixel->hasDrvInfo());
  const CCompiledShader* table = pixel->getConstantTable();
  ASSERT_NE(nullptr, table);
  ASSERT_EQ(1u, table->constants.count("Colour"));

  pixel->beginSetupCheck();
  pixel->setConstant(*driver, "Colour", 1.0f, 0.5f, 0.25f, 1.0f);
  // A name missing from the table sends nothing to the driver and does not throw, which is why the
  // row count below stays at one.
  pixel->setConstant(*driver, "NotInTheShader", 2.0f);  // ignored, and not recorded
  ASSERT_EQ(1u, recording()->rows.size());
  EXPECT_TRUE(recording()->rows[0].pixel);
  // The register comes from the compiled table and is not assumed, since the compiler decides
  // where Colour goes.
  EXPECT_EQ(table->constants.at("Colour").firstRegister, recording()->rows[0].reg);
  EXPECT_EQ(0.25f, recording()->rows[0].values[2]);
  try {
    pixel->endSetupCheck();
    // FAIL returns from the test body, so a check that wrongly passes cannot reach the later
    // steps.
    FAIL() << "the check passed";
  } catch (const CShaderSetupException& error) {
    // Constants come first, then samplers, each under its own heading. Colour was set and is not
    // listed; Tint and Base were not.
    EXPECT_STREQ(
        "The following shader constant were not set :\n"
        "==============================================\n"
        "Tint\n"
        "The following shader samplers were not set :\n"
        "==============================================\n"
        "Base\n",
        error.what());
  }

  // A complete setup passes and leaves nothing behind for the next check.
  RecordingBlock block;
  pixel->beginSetupCheck();
  pixel->setConstant(*driver, "Colour", 1.0f);
  pixel->setConstant(*driver, "Tint", Util::CVector(1, 2, 3));
  // Binding a null texture still counts as setting the sampler, so the check passes without a real
  // texture.
  pixel->setTexture("Base", nullptr, block);
  pixel->setTexture("Unknown", nullptr, block);
  EXPECT_NO_THROW(pixel->endSetupCheck());
  // Only Base reached the block, under index 1 from register(s1); the name Unknown was dropped.
  EXPECT_EQ(1u, block.textures.size());
  EXPECT_EQ(1u, block.textures.count(1));
  // Nothing is set in this third round. It must throw although the previous round was complete,
  // because names noted in one check do not carry over to the next.
  pixel->beginSetupCheck();
  EXPECT_THROW(pixel->endSetupCheck(), CShaderSetupException);
}

TEST_F(ShaderTest, RowCountMismatchAndMissingTableAreErrors) {
  CVertexShader vertex;
  makeHLSL(vertex, MatrixVS, "vs_2_0");
  driver->createVertexShaderDrvInfo(vertex);
  // Three registers for a row-major float3x4 is the figure that the error text below reports as
  // expected.
  ASSERT_EQ(3u, vertex.getConstantTable()->constants.at("Bones").registerCount);
  const float rows[16] = {};
  try {
    vertex.setConstantRows(*driver, "Bones", rows, 4);
    FAIL() << "no exception";
  } catch (const CShaderSetupException& error) {
    EXPECT_STREQ("Tried to set constant Bones in a shader with 4 rows, but 3 rows where expected",
                 error.what());
  }
  vertex.setConstant(*driver, "Bones", Util::CMatrix34());
  // Three rows in total means the refused four-row call sent nothing at all, not even its first
  // rows; these all come from the matrix.
  ASSERT_EQ(3u, recording()->rows.size());
  EXPECT_FALSE(recording()->rows[0].pixel);
  // Row 1, column 1 is on the diagonal of a default matrix, so the value 1 shows that rows are
  // sent in order and not transposed into a wrong place.
  EXPECT_EQ(1.0f, recording()->rows[1].values[1]);

  CVertexShader assembly(Driver3D::ConstantColourShaderTexts[0]);
  driver->createVertexShaderDrvInfo(assembly);
  ASSERT_TRUE(assembly.hasDrvInfo());
  // Assembly has no constant table, so setting by name throws here, whereas an unknown name in an
  // HLSL shader is silently ignored.
  EXPECT_EQ(nullptr, assembly.getConstantTable());
  try {
    assembly.setConstant(*driver, "Colour", 1.0f);
    FAIL() << "no exception";
  } catch (const CShaderSetupException& error) {
    EXPECT_STREQ("Constant Colour not found", error.what());
  }
}

TEST_F(ShaderTest, CompilationIsCachedPerProfileAndToldOnce) {
  CountingListener listener;
  driver->addEventListener(&listener);
  std::string errors;
  CCompiledShader* first = driver->compileShader(ColourPS, false, {}, "ps_2_0", 0, errors);
  ASSERT_NE(nullptr, first) << errors;
  // The profile is matched without regard to case: "PS_2_0" returns the same entry and the compile
  // count stays at one.
  EXPECT_EQ(first, driver->compileShader(ColourPS, false, {}, "PS_2_0", 0, errors));
  EXPECT_EQ(1, listener.pixelCompiled);
  CCompiledShader* other = driver->compileShader(ColourPS, false, {}, "ps_3_0", 0, errors);
  EXPECT_NE(first, other);
  EXPECT_EQ(2, listener.pixelCompiled);
  EXPECT_EQ(0, listener.vertexCompiled);
  // X is not used by the source, yet the macro list alone is enough to make a separate entry.
  EXPECT_NE(first, driver->compileShader(ColourPS, false, {{"X", "1"}}, "ps_2_0", 0, errors));

  // Failures come back as a null pointer with the reason in errors; compileShader does not throw
  // for them.
  EXPECT_EQ(nullptr, driver->compileShader(ColourPS, false, {}, "ps_9_9", 0, errors));
  EXPECT_EQ("Unknown / unhandled shader model : ps_9_9", errors);
  EXPECT_EQ(nullptr, driver->compileShader("float4 main() : COLOR0 { return nope; }", false, {},
                                           "ps_2_0", 0, errors));
  EXPECT_NE(std::string::npos, errors.find("error")) << errors;
  // The listener is a local while the driver belongs to the fixture and outlives it, so it is
  // removed before this body ends.
  driver->removeEventListener(&listener);
}

TEST_F(ShaderTest, AFileIsCompiledOncePerProfileAndToldByItsStage) {
  const std::string path =
      (std::filesystem::path(testing::TempDir()) / "qarvel_shader_test_file.vs").string();
  {
    // The inner scope closes the stream, which flushes the text to disk before the compiler opens
    // the file.
    std::ofstream file(path);
    file << PassThroughVS;
  }
  CountingListener listener;
  driver->addEventListener(&listener);
  std::string errors;
  CCompiledShader* vs20 = driver->compileShader(path.c_str(), true, {}, "vs_2_0", 0, errors);
  ASSERT_NE(nullptr, vs20) << errors;
  CCompiledShader* vs30 = driver->compileShader(path.c_str(), true, {}, "vs_3_0", 0, errors);
  ASSERT_NE(nullptr, vs30) << errors;
  EXPECT_NE(vs20, vs30);
  EXPECT_NE(vs20->code, vs30->code);
  // The third request finds the vs_2_0 entry again by its path, so the count below is two, one for
  // each profile.
  EXPECT_EQ(vs20, driver->compileShader(path.c_str(), true, {}, "vs_2_0", 0, errors));
  EXPECT_EQ(2, listener.vertexCompiled);
  EXPECT_EQ(0, listener.pixelCompiled);
  // Files are never part of the cache stream.
  for (int model = 0; model < CDriverDX9::NumShaderModels; ++model)
    EXPECT_TRUE(dx9().getCompileCache(CDriverDX9::EShaderModel(model)).empty());
  // Assembly read from a file.
  const std::string asmPath =
      (std::filesystem::path(testing::TempDir()) / "qarvel_shader_test_file.vsh").string();
  {
    std::ofstream file(asmPath);
    file << Driver3D::ConstantColourShaderTexts[0];
  }
  // No language is set, so the file's content is assembled and not compiled as HLSL.
  CVertexShader fromFile(asmPath.c_str(), true);
  EXPECT_NO_THROW(driver->createVertexShaderDrvInfo(fromFile));
  EXPECT_TRUE(fromFile.hasDrvInfo());
  std::filesystem::remove(asmPath);
  CVertexShader missing("no_such_file.vsh", true);
  EXPECT_THROW(driver->createVertexShaderDrvInfo(missing), std::exception);

  // A missing file is reported through errors with its name when compiling directly, while
  // building a shader object from one throws, as shown above.
  EXPECT_EQ(nullptr, driver->compileShader("no_such_file.vs", true, {}, "vs_2_0", 0, errors));
  EXPECT_NE(std::string::npos, errors.find("no_such_file.vs")) << errors;
  driver->removeEventListener(&listener);
  std::filesystem::remove(path);
}

// Three layers are counted apart: one compilation for the shared text, two device shader records
// because c has other flags, and three driver infos, one for each shader object.
TEST_F(ShaderTest, EqualDescriptionsShareADeviceShaderAndFlagsMakeAnother) {
  CountingListener listener;
  driver->addEventListener(&listener);
  CVertexShader a, b, c;
  for (CVertexShader* shader : {&a, &b, &c}) makeHLSL(*shader, PassThroughVS, "vs_2_0");
  c.setCompileFlags(8);
  for (CVertexShader* shader : {&a, &b, &c}) driver->createVertexShaderDrvInfo(*shader);
  EXPECT_EQ(1, listener.vertexCompiled);  // c's text hits the compile cache
  EXPECT_EQ(2, listener.vertexCreated);
  EXPECT_EQ(2u, dx9().getNumShaderRecords(false));
  EXPECT_EQ(3u, dx9().getNumShaderDrvInfos(false));
  // The cast relies on the driver being the DX9 one, whose driver infos are of this type.
  auto record = [](CVertexShader& shader) {
    return static_cast<Driver3D::CDX9ShaderDrvInfo*>(shader.drvInfo.get())->getRecord();
  };
  EXPECT_EQ(record(a), record(b));
  EXPECT_NE(record(a), record(c));
  driver->removeEventListener(&listener);
}

// The bool passed to the counters picks the stage: false counts vertex shaders and true counts
// pixel shaders.
TEST_F(ShaderTest, AVertexShaderDeletesItsDrvInfoAndLossDeletesTheRest) {
  Util::CSmartPtr<CPixelShader> pixel = new CPixelShader;
  makeHLSL(*pixel, ColourPS, "ps_2_0");
  driver->createPixelShaderDrvInfo(*pixel);
  {
    // The scope ends the vertex shader's life, and its destructor must take the driver info with
    // it, so the count drops from one to zero.
    CVertexShader vertex;
    makeHLSL(vertex, PassThroughVS, "vs_2_0");
    driver->createVertexShaderDrvInfo(vertex);
    EXPECT_EQ(1u, dx9().getNumShaderDrvInfos(false));
  }
  EXPECT_EQ(0u, dx9().getNumShaderDrvInfos(false));

  device()->simulateDeviceLoss();
  // The loss is acted on when the state is checked. Driver infos and records go, but the shader
  // object keeps its description, so the same object can be built again after the reset.
  EXPECT_EQ(Driver3D::IDriver::DeviceLost, driver->checkDeviceState());
  EXPECT_FALSE(pixel->hasDrvInfo());
  EXPECT_EQ(0u, dx9().getNumShaderRecords(true));
  driver->resetDevice();
  driver->createPixelShaderDrvInfo(*pixel);
  EXPECT_TRUE(pixel->hasDrvInfo());

  // The driver's release deletes the driver infos: shaders that outlive it delete nothing.
  CVertexShader survivor(Driver3D::ConstantColourShaderTexts[1]);
  driver->createVertexShaderDrvInfo(survivor);
  // Both shader objects are still alive here. Release must clear their driver infos, or their
  // later destructors would delete through a driver that has already let go.
  driver->release();
  EXPECT_FALSE(survivor.hasDrvInfo());
  EXPECT_FALSE(pixel->hasDrvInfo());
  EXPECT_EQ(0, Driver3D::liveObjectCount(Driver3D::ELiveObject::VertexShaderDrvInfo));
  EXPECT_EQ(0, Driver3D::liveObjectCount(Driver3D::ELiveObject::PixelShaderRecord));
}

TEST_F(ShaderTest, ShadersThatCannotBeBuiltThrow) {
  CPixelShader broken("ps.1.4\n nonsense r0, t0\n");
  try {
    driver->createPixelShaderDrvInfo(broken);
    FAIL() << "a broken pixel shader was accepted";
  } catch (const std::exception& error) {
    // Only the first 23 characters, the fixed prefix, are compared, because the compiler's own
    // message follows and may vary.
    EXPECT_EQ(0, std::strncmp("Can't compile shader : ", error.what(), 23)) << error.what();
  }
  // A failed build leaves the object without a driver info, not with a half-made one.
  EXPECT_FALSE(broken.hasDrvInfo());

  CVertexShader hlsl;
  makeHLSL(hlsl, "float4 main() : POSITION { return undefined; }", "vs_2_0");
  EXPECT_THROW(driver->createVertexShaderDrvInfo(hlsl), std::exception);

  CVertexShader precompiled("shadow.vso", true);
  try {
    driver->createVertexShaderDrvInfo(precompiled);
    FAIL() << "precompiled code was accepted";
  } catch (const std::exception& error) {
    EXPECT_EQ(0, std::strncmp("Couldn't read shader object file shadow.vso", error.what(), 43));
  }
}

TEST_F(ShaderTest, EveryStaticAssemblyTextAssembles) {
  std::vector<const char*> texts = {Driver3D::OmniShadowVolumeShaderText};
  for (int i = 0; i < 4; ++i) {
    texts.push_back(Driver3D::ConstantColourShaderTexts[i]);
    texts.push_back(Driver3D::VertexColourShaderTexts[i]);
  }
  // Pins the length of the text, so an edit that adds or removes characters is noticed even if the
  // result still assembles.
  EXPECT_EQ(283u, std::strlen(Driver3D::OmniShadowVolumeShaderText));
  for (const char* text : texts) {
    CVertexShader shader(text);
    // Construction only stores the text; nothing is assembled until the driver is asked to create
    // the driver info.
    EXPECT_FALSE(shader.hasDrvInfo());
    EXPECT_NO_THROW(driver->createVertexShaderDrvInfo(shader)) << text;
    EXPECT_TRUE(shader.hasDrvInfo()) << text;
  }
  for (const char* text :
       {Driver3D::CUtil3D::AverageShaderText, Driver3D::CUtil3D::ScaleBiasShaderText}) {
    Util::CSmartPtr<CPixelShader> shader = new CPixelShader(text);
    EXPECT_NO_THROW(driver->createPixelShaderDrvInfo(*shader)) << text;
  }
  // Line directives are commented out before the text is assembled.
  CVertexShader withLines("#line 3 \"particles.vsh\"\nvs.1.1\ndcl_position v0\nmov oPos, v0\n");
  EXPECT_NO_THROW(driver->createVertexShaderDrvInfo(withLines));
}

// --- The cache stream ---

std::vector<uint8_t> writeCache(Driver3D::IDriver& driver) {
  // The same serialShaderCache call writes or reads depending on the stream's mode: true here
  // makes it write, false in readCache makes it read.
  Util::CMemoryStream stream(true);
  driver.serialShaderCache(stream);
  return stream.getBuffer();
}

void readCache(Driver3D::IDriver& driver, const std::vector<uint8_t>& bytes) {
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  driver.serialShaderCache(stream);
}

TEST_F(ShaderTest, CacheStreamLayout) {
  std::string errors;
  ASSERT_NE(nullptr, driver->compileShader(ColourPS, false, {{"A", "1"}}, "ps_2_0", 0, errors));
  const std::vector<uint8_t> bytes = writeCache(*driver);
  ASSERT_GT(bytes.size(), 40u);
  // Fourteen bytes: a four-byte tag and version 0 for the stream, then a tag, version 1 and a
  // four-byte count of zero for the first model cache. Tags are stored with their characters
  // reversed, so "shca" reads "achs".
  EXPECT_EQ(0, std::memcmp(bytes.data(), "achs\0mchs\x01\0\0\0\0", 14));
  // Five empty model caches of 9 bytes each come before ps_2_0's record.
  const size_t ps20 = 5 + 4 * 9;
  // The offset works out as 5 + 4 * 9 = 41. The record has version 1 and a little-endian count of
  // one entry.
  EXPECT_EQ(0, std::memcmp(&bytes[ps20], "mchs\x01\x01\0\0\0", 9));
  uint32_t length = 0;
  // The length is copied out because offset 50 is not aligned for a 32-bit read.
  std::memcpy(&length, &bytes[ps20 + 9], 4);
  EXPECT_EQ(std::strlen(ColourPS), length);
  // Nine bytes of record header and four of length precede the source, hence 13; the macro text
  // follows with its own length, here 3 for "A@1".
  const size_t macro = ps20 + 13 + length;
  EXPECT_EQ(0, std::memcmp(&bytes[macro], "\x03\0\0\0A@1ahsc\0", 12));
}

TEST_F(ShaderTest, CacheRoundTripRestoresEntriesByteForByteAndKeepsExistingOnes) {
  std::string errors;
  ASSERT_NE(nullptr, driver->compileShader(SampledPS, false, {}, "ps_2_0", 0, errors));
  ASSERT_NE(nullptr, driver->compileShader(PassThroughVS, false, {}, "vs_1_1", 0, errors));
  ASSERT_NE(nullptr, driver->compileShader(MatrixVS, false, {}, "vs_3_0", 0, errors));
  const std::vector<uint8_t> bytes = writeCache(*driver);

  CRecordingDriver fresh;
  // This driver gets no create call, so the cache is read and written without a display mode being
  // set up.
  fresh.createDirect3D();
  readCache(fresh, bytes);
  // Byte equality needs more than equal contents: entries must also be written in the same order
  // by both drivers.
  EXPECT_EQ(bytes, writeCache(fresh));
  const CCompiledShader& loaded = fresh.getCompileCache(CDriverDX9::PS_2_0).begin()->second;
  // The sampler index is rebuilt, so samplers of cached shaders bind by name.
  EXPECT_EQ(1, loaded.findSampler("Base"));

  // An entry the driver already has is kept.
  CCompiledShader& mine = *driver->compileShader(SampledPS, false, {}, "ps_2_0", 0, errors);
  // The marker is planted in the live cache entry. If reading the stream replaced an entry with
  // the same key, the marker would be lost.
  mine.constants["Marker"] = {7, 1};
  readCache(*driver, bytes);
  EXPECT_EQ(1u, mine.constants.count("Marker"));
}

TEST_F(ShaderTest, CacheRecordsOfVersionZeroAreSkippedAndNewerOnesRefused) {
  // shca v0, then six model caches of version 0 (nothing follows their version byte).
  std::vector<uint8_t> bytes = {'a', 'c', 'h', 's', 0};
  // Each version-zero cache is just five bytes, a tag and the version, so a reader that expected a
  // count after it would run into the next tag.
  for (int i = 0; i < 6; ++i) bytes.insert(bytes.end(), {'m', 'c', 'h', 's', 0});
  EXPECT_NO_THROW(readCache(*driver, bytes));
  bytes[4] = 1;
  EXPECT_THROW(readCache(*driver, bytes), Util::EVersionException);
  bytes[4] = 0;
  // Byte 9 is the version of the first model cache, after 5 stream bytes and a 4-byte tag. The
  // stream version is put back to 0 first, so this refusal can only come from the inner one.
  bytes[9] = 2;
  EXPECT_THROW(readCache(*driver, bytes), Util::EVersionException);
}

TEST_F(ShaderTest, CorruptOrStaleCacheEntriesAreRefusedAndCompiledAgain) {
  std::string errors;
  ASSERT_NE(nullptr, driver->compileShader(ColourPS, false, {}, "ps_2_0", 0, errors));
  std::vector<uint8_t> bytes = writeCache(*driver);

  // A pixel program filed as ps_2_0 but claiming another profile, and a huge count.
  std::vector<uint8_t> stale = bytes;
  // The header is 18 characters long, so size minus 3 is index 15, the major digit: ps_2_0 becomes
  // ps_3_0. The length is unchanged and the rest of the stream stays readable.
  const std::string header = "//! profile ps_2_0";
  auto at = std::search(stale.begin(), stale.end(), header.begin(), header.end());
  ASSERT_NE(stale.end(), at);
  *(at + header.size() - 3) = '3';
  std::vector<uint8_t> huge = bytes;
  const size_t ps20Count = 5 + 4 * 9 + 5;
  // The count occupies bytes 46 to 49, lowest first, so setting the last one turns 1 into
  // 0x7f000001, far more entries than the stream holds.
  huge[ps20Count + 3] = 0x7f;

  CountingListener listener;
  CRecordingDriver fresh;
  fresh.createDirect3D();
  fresh.addEventListener(&listener);
  readCache(fresh, stale);
  // The mismatched entry is dropped quietly, while an impossible count below makes the whole read
  // throw.
  EXPECT_TRUE(fresh.getCompileCache(CDriverDX9::PS_2_0).empty());
  EXPECT_THROW(readCache(fresh, huge), Util::EStreamFormatException);
  EXPECT_NE(nullptr, fresh.compileShader(ColourPS, false, {}, "ps_2_0", 0, errors));
  EXPECT_EQ(1, listener.pixelCompiled);
  fresh.removeEventListener(&listener);
}

TEST_F(ShaderTest, ACachedProgramTheDeviceRefusesIsCompiledAgainFromItsSource) {
  std::string errors;
  ASSERT_NE(nullptr, driver->compileShader(ColourPS, false, {}, "ps_2_0", 0, errors));
  std::vector<uint8_t> bytes = writeCache(*driver);
  // A well-formed header over a program body that does not compile.
  const std::string body = "void main";
  auto at = std::search(bytes.begin(), bytes.end(), body.begin(), body.end());
  ASSERT_NE(bytes.end(), at);
  // Same length as the text it replaces, so the stored lengths still hold. The HLSL source says
  // "float4 main", so the search lands in the compiled code and the source stays usable.
  const std::string upper = "VOID MAIN";
  std::copy(upper.begin(), upper.end(), at);

  CRecordingDriver fresh;
  fresh.createDirect3D();
  fresh.create(mode(), "second driver", false, 0);
  CountingListener listener;
  fresh.addEventListener(&listener);
  readCache(fresh, bytes);
  // Reading accepts the entry because its profile header is intact; the damage only shows when the
  // device is asked to build the program.
  ASSERT_EQ(1u, fresh.getCompileCache(CDriverDX9::PS_2_0).size());
  fresh.createCachedShaders();  // refused with a trace, nothing thrown
  // Without a source to fall back on, a pixel program the device refuses is an error, not a
  // draw that silently runs the fixed-function stages.
  Util::CSmartPtr<CPixelShader> refused =
      new CPixelShader(fresh.getCompileCache(CDriverDX9::PS_2_0).begin()->second.code.c_str());
  try {
    fresh.createPixelShaderDrvInfo(*refused);
    FAIL() << "the device's refusal was not reported";
  } catch (const std::exception& error) {
    EXPECT_STREQ("FATAL : Unable to create pixel shader", error.what());
  }
  EXPECT_FALSE(refused->hasDrvInfo());
  EXPECT_EQ(0u, fresh.getNumShaderRecords(true));
  // Whoever holds the entry keeps it: it is compiled again in place.
  const CCompiledShader* held = fresh.compileShader(ColourPS, false, {}, "ps_2_0", 0, errors);
  Util::CSmartPtr<CPixelShader> pixel = new CPixelShader;
  makeHLSL(*pixel, ColourPS, "ps_2_0");
  EXPECT_NO_THROW(fresh.createPixelShaderDrvInfo(*pixel));
  EXPECT_TRUE(pixel->hasDrvInfo());
  EXPECT_EQ(1, listener.pixelCompiled);
  // The pointer obtained before the rebuild still names the entry, so callers may keep it; only
  // the code inside was replaced.
  EXPECT_EQ(held, fresh.compileShader(ColourPS, false, {}, "ps_2_0", 0, errors));
  EXPECT_EQ(std::string::npos, held->code.find("VOID MAIN"));
  fresh.removeEventListener(&listener);
  pixel = nullptr;
  fresh.release();
}

// A device of pixel model 2 and vertex model 1.
class OlderModelDriver : public CRecordingDriver {
 public:
  // Caps are returned by reference, so the altered copy lives in a member. Each call refreshes it,
  // which overwrites what an earlier caller's reference sees.
  const Driver3D::CDriverCaps& getCaps() override {
    olderCaps = CRecordingDriver::getCaps();
    olderCaps.pixelShaderMajor = 2;
    olderCaps.vertexShaderMajor = 1;
    return olderCaps;
  }
  Driver3D::CDriverCaps olderCaps;
};

TEST_F(ShaderTest, CachedShadersAreMadeForTheModelsTheDeviceRuns) {
  std::string errors;
  for (const char* profile : {"ps_1_4", "ps_2_0", "ps_3_0"})
    ASSERT_NE(nullptr, driver->compileShader(ColourPS, false, {}, profile, 0, errors)) << errors;
  for (const char* profile : {"vs_1_1", "vs_2_0"})
    ASSERT_NE(nullptr, driver->compileShader(PassThroughVS, false, {}, profile, 0, errors))
        << errors;
  const std::vector<uint8_t> bytes = writeCache(*driver);
  driver->release();
  driver.reset(new OlderModelDriver);
  // The static cast inside recording() still holds, because the replacement driver derives from
  // CRecordingDriver.
  recording()->createDirect3D();
  driver->create(mode(), "shader test", false, 0);
  readCache(*driver, bytes);
  CountingListener listener;
  driver->addEventListener(&listener);
  // Only programs within the device's major models are built: pixel models 1 and 2 fit a limit of
  // 2 and ps_3_0 does not; vs_1_1 fits a limit of 1 and vs_2_0 does not.
  driver->createCachedShaders();
  EXPECT_EQ(2, listener.pixelCreated);   // ps_1_4 and ps_2_0
  EXPECT_EQ(1, listener.vertexCreated);  // vs_1_1
  driver->removeEventListener(&listener);
}

TEST_F(ShaderTest, CachedShadersDrawTheSamePixelsWithoutTheCompiler) {
  // The draw and the read-back go through the fixture's own driver, so target must be that same
  // driver.
  auto drawWith = [this](Driver3D::IDriver& target) {
    CVertexShader vertex;
    makeHLSL(vertex, PassThroughVS, "vs_2_0");
    Util::CSmartPtr<CPixelShader> pixel = new CPixelShader;
    makeHLSL(*pixel, ColourPS, "ps_2_0");
    target.createVertexShaderDrvInfo(vertex);
    target.createPixelShaderDrvInfo(*pixel);
    // Constants are set after both shaders are built, because names are resolved through the table
    // that comes with the compiled code.
    vertex.setConstant(target, "Offset", 0.0f, 0.0f, 0.0f, 0.0f);
    pixel->setConstant(target, "Colour", 0.2f, 0.4f, 0.6f, 1.0f);
    pixel->setConstant(target, "Tint", 1.0f, 1.0f, 1.0f, 1.0f);
    drawFullScreen(static_cast<gfx::VertexShader*>(deviceShader(vertex)),
                   static_cast<gfx::PixelShader*>(deviceShader(*pixel)));
    return readBackBuffer();
  };
  const std::vector<uint32_t> compiled = drawWith(*driver);
  ASSERT_FALSE(compiled.empty());
  // With Tint at 1, Colour scales by 255 to 51, 102, 153 and 255, which is 33, 66, 99 and FF in
  // hex, with alpha in the top byte.
  EXPECT_EQ(0xFF336699u, compiled[FixtureWidth * 10 + 10]);
  const std::vector<uint8_t> bytes = writeCache(*driver);
  driver->release();
  // The old driver is destroyed before the next is constructed; a reset with a new object alone
  // would have both alive for a moment.
  driver.reset();

  driver.reset(new CRecordingDriver);
  recording()->createDirect3D();
  driver->create(mode(), "shader test", false, 0);
  CountingListener listener;
  driver->addEventListener(&listener);
  readCache(*driver, bytes);
  driver->createCachedShaders();
  EXPECT_EQ(0, listener.vertexCompiled + listener.pixelCompiled);
  EXPECT_EQ(1, listener.vertexCreated);
  EXPECT_EQ(1, listener.pixelCreated);
  EXPECT_EQ(compiled, drawWith(*driver));
  // The listener was added before the cache was read, so a zero here covers loading, device shader
  // creation and the draw together.
  EXPECT_EQ(0, listener.vertexCompiled + listener.pixelCompiled);
  // The HLSL descriptions found the device shaders made from the cache.
  EXPECT_EQ(1, listener.vertexCreated);
  EXPECT_EQ(1, listener.pixelCreated);
  driver->removeEventListener(&listener);
}

}  // namespace
}  // namespace Driver3DTest
