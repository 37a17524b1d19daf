/*
 * Checks the merging that turns a list of parameters, generators or textures into a list without
 * duplicates, plus a map from each object to its index there. Objects are matched by their own
 * equality and not by address, and the first of several equal ones is kept. Results of an earlier
 * call are discarded, so the same map and list can be passed again.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fake_texture.h"
#include "sl/param_list.h"
#include "sl/shader_params.h"
#include "sl/tex_coord_gen.h"
#include "tests/util/base/trace_capture.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

// A parameter that claims equality with any constant: two classes found equal.
class CPermissiveParam : public CShaderParamConstant {
 public:
  bool equals(const CShaderParam&) const override { return true; }
  void getClassName(std::string& name) const override { name = "CPermissiveParam"; }
  CShaderParam* clone() const override { return new CPermissiveParam; }
};

}  // namespace

TEST(ParamListMerge, EqualParametersShareOneEntry) {
  CSmartPtr<CShaderParam> a = new CShaderParamConstant(1, 2, 3, 4);
  CSmartPtr<CShaderParam> b = new CShaderParamConstant(1, 2, 3, 4);
  CSmartPtr<CShaderParam> c = new CShaderParamLocalViewer;
  // Map and list start with leftovers. If they were not cleared, c would keep index 7 or stay in
  // front of a.
  std::map<const CShaderParam*, int> map = {{c, 7}};
  std::vector<CShaderParam*> out = {c};
  mergeParams(map, {a, c, b, a}, out);
  EXPECT_EQ(out, (std::vector<CShaderParam*>{a, c}));
  // Four inputs make three keys because a is passed twice; b has a key of its own but shares index
  // 0 with a.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map[a], 0);
  EXPECT_EQ(map[b], 0);
  EXPECT_EQ(map[c], 1);

  mergeParams(map, {}, out);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(out.empty());
}

TEST(ParamListMerge, EqualityAcrossClassesIsTracedAndStillMerged) {
  CSmartPtr<CShaderParam> a = new CPermissiveParam;
  CSmartPtr<CShaderParam> b = new CShaderParamLocalViewer;
  TraceTest::CTraceCapture trace;
  std::map<const CShaderParam*, int> map;
  std::vector<CShaderParam*> out;
  // The order matters: b is kept first, then a is asked and agrees. The other way round, the
  // viewer's own equality would decide.
  mergeParams(map, {b, a}, out);  // each new object is asked about the ones kept
  std::vector<std::string> lines = trace.lines();
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(map[a], 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Equality between 2 objects with different classes : CPermissiveParam, "
            "CShaderParamLocalViewer");
}

TEST(ParamListMerge, GeneratorsMergeWithTheProjectiveChoice) {
  CSmartPtr<CTexCoordGenStd> plain = new CTexCoordGenStd(24, 0);
  CSmartPtr<CTexCoordGenStd> projective = new CTexCoordGenStd(24, 0);
  projective->projective = true;
  CSmartPtr<CTexCoordGenStd> other = new CTexCoordGenStd(9, 0);
  std::map<const CTexCoordGen*, int> map;
  std::vector<CTexCoordGen*> out;
  // With true the projective flag does not count in the comparison, so the third generator falls
  // back on index 0. With false it counts, and the generator gets index 2, behind plain and other.
  mergeGenerators(map, {plain, other, projective}, out, true);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(map[projective], 0);
  mergeGenerators(map, {plain, other, projective}, out, false);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(map[projective], 2);
}

TEST(ParamListMerge, TexturesMergeByTheirEquality) {
  CSmartPtr<CShaderTexture> t = new CFakeShaderTexture(TextureType2D, 1);
  CSmartPtr<CShaderTexture> u = new CFakeShaderTexture(TextureType2D, 1);
  CSmartPtr<CShaderTexture> v = new CFakeShaderTexture(TextureTypeCube, 1);
  std::map<const CShaderTexture*, int> map;
  std::vector<CShaderTexture*> out;
  mergeTextures(map, {t, v, u}, out);
  EXPECT_EQ(out, (std::vector<CShaderTexture*>{t, v}));
  EXPECT_EQ(map[u], 0);
  EXPECT_EQ(map[v], 1);
}
