/*
 * Exercises the nodes of a shade tree, first in memory and then as a stream record. The in-memory
 * tests build small trees with the helper functions and mostly compare pointers, because one node
 * may be reached along several paths and cloning, replacing and collecting have to respect that
 * sharing. The stream tests write a tree to bytes, read it back and write it again, pin the record
 * to a literal byte list, and feed records assembled by hand, both older and malformed ones. Tests
 * that read parameters back by class name register the classes first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_texture.h"
#include "matrix_driver.h"
#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "sl_test_util.h"
#include "tree_bytes.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

TEST(Node, ConstructionRecordsWhereAndWhen) {
  CSmartPtr<CNode> a = new CNode("here.cpp", 12);
  CSmartPtr<CNode> b = new CNode;
  // Serial numbers are compared with each other and not with fixed values, since the counter
  // belongs to the class and nodes of earlier tests may have advanced it.
  EXPECT_EQ(b->serialNumber, a->serialNumber + 1);
  EXPECT_EQ(CNode::getNextSerialNumber(), b->serialNumber + 1);
  EXPECT_EQ(a->sourceFile, "here.cpp");
  EXPECT_EQ(a->sourceLine, 12);
  EXPECT_EQ(a->kind, KindUnset);
  EXPECT_EQ(a->type, TypeFloat4);
  EXPECT_EQ(a->scale, ScaleNone);
  EXPECT_FALSE(a->biasX2 || a->negate || a->complement || a->saturate);
}

TEST(Node, AutomaticSwizzlesFollowTheInputType) {
  CSmartPtr<CNode> n = new CNode;
  // The swizzle is settled when the operand is constructed, from the type the node has at that
  // moment. That is why each change of type is followed by a new operand: float4 gives xyzw,
  // float3 gives xyz and a scalar gives w.
  EXPECT_EQ(CNodeOperand(n, SwizzleAuto).swizzle, SwizzleXYZW);
  n->type = TypeFloat3;
  EXPECT_EQ(CNodeOperand(n, SwizzleAuto).swizzle, SwizzleXYZ);
  n->type = TypeScalar;
  EXPECT_EQ(CNodeOperand(n, SwizzleAuto).swizzle, SwizzleW);
  // Without a node there is no type to follow, and xyz is the result. An explicit swizzle is kept
  // as given: n is still a scalar in the last check, yet y does not turn into w.
  EXPECT_EQ(CNodeOperand(nullptr, SwizzleAuto).swizzle, SwizzleXYZ);
  EXPECT_EQ(CNodeOperand(n, SwizzleY).swizzle, SwizzleY);
}

TEST(Node, TypeRules) {
  EXPECT_EQ(widestType(TypeScalar, TypeFloat3), TypeFloat3);
  EXPECT_EQ(widestType(TypeFloat3, TypeFloat4), TypeFloat4);
  EXPECT_EQ(broadcastType(TypeScalar, TypeFloat3), TypeFloat3);
  EXPECT_EQ(broadcastType(TypeFloat4, TypeScalar), TypeFloat4);
  // This is where the two rules part: widestType takes float4 over float3, while broadcastType
  // narrows the pair to float3. A scalar stretches to the other type on either side.
  EXPECT_EQ(broadcastType(TypeFloat4, TypeFloat3), TypeFloat3);
  EXPECT_EQ(broadcastType(TypeFloat4, TypeFloat4), TypeFloat4);
  EXPECT_STREQ(operationName(OpDot4), "dot");
  EXPECT_STREQ(operationName(OpCross), "cross");
  // An operation number without a name yields an empty string and not a null pointer, so the
  // result can be printed as it is.
  EXPECT_STREQ(operationName(14), "");
}

TEST(Node, CloneCopiesADagAsADag) {
  CSmartPtr<CShaderTexture> texture = new CFakeShaderTexture;
  CSmartPtr<CNode> shared = screenProjectTex(texture, new CShaderParamScreenProjectionScale);
  shared->scale = ScaleX4;
  // These settings differ from the constructor's defaults, so a clone that forgot one of them
  // would show up below.
  shared->negate = shared->complement = shared->biasX2 = true;
  CSmartPtr<CNode> root = add(mul(shared, constantNode(2)), shared);
  root->saturate = true;

  CNode::TCloneMap copies;
  CSmartPtr<CNode> copy = root->clone(copies);
  // The entries stand for the sum, the product, the constant and the shared node. The shared node
  // is reached twice but copied once, because the second path finds the first copy in the map.
  // Without the map the copy would become a tree of five nodes.
  EXPECT_EQ(copies.size(), 4u);
  CNode* copiedShared = copy->inputs[1].node;
  EXPECT_EQ(copy->inputs[0].node->inputs[0].node.get(), copiedShared);
  EXPECT_NE(copiedShared, shared.get());
  EXPECT_EQ(copiedShared->sourceFile, ".\\sl");
  EXPECT_EQ(copiedShared->sourceLine, 1562);
  // A copy is a new node with a number of its own. The root was created after its inputs, so a
  // number above the root's lies above those of the originals.
  EXPECT_GT(copiedShared->serialNumber, root->serialNumber);
  EXPECT_EQ(copiedShared->kind, shared->kind);
  EXPECT_EQ(copiedShared->scale, ScaleX4);
  EXPECT_TRUE(copiedShared->negate && copiedShared->complement && copiedShared->biasX2);
  EXPECT_TRUE(copy->saturate);
  EXPECT_EQ(copy->operation, OpAdd);
  EXPECT_EQ(copy->inputs[0].swizzle, root->inputs[0].swizzle);
  // Textures and parameters are shared, generators copied.
  EXPECT_EQ(copiedShared->texture.get(), texture.get());
  EXPECT_NE(copiedShared->generator.get(), shared->generator.get());
  EXPECT_TRUE(copiedShared->generator->equals(*shared->generator, false));
  CNode* constant = copy->inputs[0].node->inputs[1].node;
  EXPECT_EQ(constant->params[0].get(), root->inputs[0].node->inputs[1].node->params[0].get());
}

TEST(Node, PlaceholderMaskAndReplacement) {
  CSmartPtr<CNode> diffuse = diffusePlaceholder();
  CSmartPtr<CNode> root =
      add(mul(diffuse, ambientPlaceholder()), mul(diffuse, normalPlaceholder()));
  EXPECT_EQ(root->getPlaceholderMask(),
            PlaceholderDiffuse | PlaceholderAmbient | PlaceholderNormal);
  // The helpers return a raw pointer, so the temporary smart pointer owns the small tree and
  // releases it at the end of the statement.
  EXPECT_EQ(CSmartPtr<CNode>(mul(constantNode(1), diffuseAlphaPlaceholder()))->getPlaceholderMask(),
            uint32_t(PlaceholderDiffuseAlpha));
  EXPECT_EQ(CSmartPtr<CNode>(constantNode(1))->getPlaceholderMask(), 0u);
  CSmartPtr<CNode> ambientAndNormal = add(ambientPlaceholder(), normalPlaceholder());
  // The literal pins the bit values themselves: ambient and normal together make 4 | 8 = 12.
  EXPECT_EQ(ambientAndNormal->getPlaceholderMask(), 12u);

  CSmartPtr<CNode> colour = constantNode(0.5f);
  // The diffuse node hangs below two different products, so both inputs must be redirected to the
  // same new node. Missing one would leave the diffuse bit in the mask checked last.
  root->replacePlaceholders(KindDiffusePlaceholder, colour);
  EXPECT_EQ(root->inputs[0].node->inputs[0].node.get(), colour.get());
  EXPECT_EQ(root->inputs[1].node->inputs[0].node.get(), colour.get());
  EXPECT_EQ(root->getPlaceholderMask(), uint32_t(PlaceholderAmbient | PlaceholderNormal));
}

TEST(Node, CollectNodesIsPreOrderAndSkipsNullInputs) {
  CSmartPtr<CNode> a = constantNode(1), b = constantNode(2), c = constantNode(3);
  CSmartPtr<CNode> left = mul(a, b);
  CSmartPtr<CNode> vector = combineXYZW(a, nullptr, c);
  CSmartPtr<CNode> root = add(left, vector);
  std::vector<CNode*> nodes;
  std::set<CNode*> visited;
  root->collectNodes(nodes, visited);
  // The left product and its inputs come before anything under the vector. When the walk enters
  // the vector, a is already in the visited set and is not listed again, and the null second input
  // is passed over, which leaves c.
  std::vector<CNode*> expected = {root, left, a, b, vector, c};
  EXPECT_EQ(nodes, expected);
}

TEST(Node, PrepareTexturesPreparesEachTextureOnce) {
  CSmartPtr<CFakeShaderTexture> t = new CFakeShaderTexture;
  CSmartPtr<CFakeShaderTexture> u = new CFakeShaderTexture(TextureTypeCube);
  CSmartPtr<CNode> root = add(texLookup(t, 0), mul(texLookup(t, 1), texLookup(u, 0)));
  std::set<CShaderTexture*> textures;
  root->collectTextures(textures);
  // The tree has three lookups on two textures. The set is keyed by pointer, so the two lookups of
  // t with different coordinate sets leave one entry.
  EXPECT_EQ(textures.size(), 2u);
  SLTest::CMatrixDriver driver;
  root->prepareTextures(driver);
  EXPECT_EQ(t->prepared, 1);
  EXPECT_EQ(u->prepared, 1);
}

// ---- stream record ----

namespace {

// Builds a tree with the things a record could lose: one parameter object held by two nodes, a
// generator with a parameter of its own, modifier flags and a scale.
CSmartPtr<CNode> sampleTree() {
  CSmartPtr<CShaderParam> shared =
      new CShaderParamColorBlender(2, {1, 0, 0, 1}, {0, 1, 0, 1}, true, false, true);
  CSmartPtr<CNode> a = paramNode(shared);
  CSmartPtr<CNode> b = paramNode(shared);
  CSmartPtr<CNode> lookup = vertexTexCoord(3);
  lookup->generator->params.push_back(new CShaderParamTexPanner(0.5f, 0.25f, true));
  CSmartPtr<CNode> root = lerp(scale2x(a), negate(complement(b)), lookup);
  // Overwrites the scale on the node made by scale2x, which the lerp has as its first input.
  root->inputs[0].node->scale = ScaleQuarter;
  return root;
}

}  // namespace

TEST(NodeStream, ATreeReadBackKeepsEverythingAndItsSharing) {
  SLTest::registerSLClasses();
  CSmartPtr<CNode> root = sampleTree();
  CSmartPtr<CNode> back = SLTest::readTree(SLTest::rawTreeBytes(root));
  // Writing the tree again and comparing the bytes covers the whole record at once; the loop below
  // then tells which field of which node differs.
  EXPECT_EQ(SLTest::treeBytes(back), SLTest::treeBytes(root));

  std::vector<CNode*> nodes, backNodes;
  std::set<CNode*> visited, backVisited;
  root->collectNodes(nodes, visited);
  back->collectNodes(backNodes, backVisited);
  // An assertion, because the loop indexes both lists. Equal lengths also speak for the sharing,
  // as a shared node is collected once.
  ASSERT_EQ(nodes.size(), backNodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(backNodes[i]->kind, nodes[i]->kind);
    EXPECT_EQ(backNodes[i]->type, nodes[i]->type);
    EXPECT_EQ(backNodes[i]->operation, nodes[i]->operation);
    EXPECT_EQ(backNodes[i]->scale, nodes[i]->scale);
    EXPECT_EQ(backNodes[i]->negate, nodes[i]->negate);
    EXPECT_EQ(backNodes[i]->complement, nodes[i]->complement);
    // The place where a node was created is not part of the record, so a node that was read has
    // none.
    EXPECT_EQ(backNodes[i]->sourceFile, "");
    EXPECT_EQ(backNodes[i]->sourceLine, 0);
  }
  // The blender is one object shared by both parameter nodes, with its settings.
  CNode* backScaled = back->inputs[0].node;  // lerp is add(a, ...)
  ASSERT_EQ(backScaled->kind, KindModifier);
  const CShaderParam* blender = backScaled->inputs[0].node->params.at(0);
  EXPECT_TRUE(blender->equals(*root->inputs[0].node->inputs[0].node->params[0]));
  // The path goes through the second half of the lerp and then the negate and complement nodes
  // down to b. Comparing pointers shows that both nodes hold the same blender and not two equal
  // ones.
  CNode* backB =
      back->inputs[1].node->inputs[1].node->inputs[0].node->inputs[0].node->inputs[0].node;
  EXPECT_EQ(backB->params.at(0).get(), blender);
}

TEST(NodeStream, TheNodeRecordFieldsAreInStreamOrder) {
  CSmartPtr<CNode> n = new CNode;
  n->kind = KindVertexColor1;
  n->type = TypeFloat3;
  n->operation = 7;
  n->saturate = true;
  n->biasX2 = true;
  n->scale = ScaleX2;
  n->negate = true;
  std::vector<uint8_t> bytes = SLTest::treeBytes(n);
  // Integers are little-endian, so the kind word is 0x01000009, the kind 9 with the version 1
  // shifted up by 24 bits. Scale, negate and complement stand at the end, behind the generator,
  // where the original form of the record stops. Moving a field would make stored trees
  // unreadable.
  std::vector<uint8_t> expected = {
      1,           // node id
      9, 0, 0, 1,  // kind 9, record version 1 in the top byte
      1, 0, 0, 0,  // type
      7, 0, 0, 0,  // operation
      1,           // saturate
      0, 0, 0, 0,  // no inputs
      0,           // no texture
      1,           // biasX2
      0, 0, 0, 0,  // no parameters
      0,           // no generator
      1, 0, 0, 0,  // scale
      1,           // negate
      0,           // complement
  };
  EXPECT_EQ(bytes, expected);
}

TEST(NodeStream, OriginalRecordsStillReadWithTheirOwnDefaults) {
  SLTest::registerSLClasses();
  // A parameter node with a colour blender, in the original form: no version in the kind
  // word, no scale or flags after the generator, no blender settings; pointers wide.
  const auto wide = Util::IMStream::EPointerFormat::Wide;
  std::vector<uint8_t> bytes = SLTest::writeBytes(
      [](Util::IMStream& s) {
        // In the wide format a pointer is an eight-byte number, with 0 for null. The class name
        // follows the parameter's id because the object itself is stored at that point.
        uint64_t nodeId = 1, paramId = 2, none = 0;
        int32_t kind = KindParam, type = TypeFloat4, operation = 0;
        uint32_t count0 = 0, count1 = 1;
        uint8_t flag = 1;
        std::string name = "CShaderParamColorBlender";
        s.serial(nodeId);
        s.serial(kind);
        s.serial(type);
        s.serial(operation);
        s.serial(flag);
        s.serial(count0);
        s.serial(none);
        s.serial(flag);
        s.serial(count1);
        s.serial(paramId);
        s.serial(name);
        s.serial(none);
      },
      wide);
  CSmartPtr<CNode> node = SLTest::readTree(bytes, wide);
  EXPECT_EQ(node->kind, KindParam);
  EXPECT_TRUE(node->saturate);
  EXPECT_TRUE(node->biasX2);
  EXPECT_EQ(node->scale, ScaleNone);
  ASSERT_EQ(node->params.size(), 1u);
  // Equal to a default-constructed blender: settings that the old record lacks keep the
  // constructor's values.
  EXPECT_TRUE(node->params[0]->equals(CShaderParamColorBlender()));
}

TEST(NodeStream, BadRecordsAreRefused) {
  // Makes a minimal record in the original form, in which the caller can spoil one field at a
  // time. Data for an input is written for a count of 1 alone, so the count of 1000000 below has
  // nothing behind it.
  auto nodeRecord = [](uint32_t kindWord, int32_t type, uint32_t inputs, int32_t swizzle) {
    return SLTest::writeBytes([=](Util::IMStream& s) {
      // The captured values are const in the lambda, while serial takes a reference it could also
      // read into, hence the local copies.
      uint64_t id = 1, none = 0;
      uint32_t k = kindWord;
      int32_t t = type, operation = 0, sw = swizzle;
      uint32_t n = inputs;
      uint8_t flag = 0;
      s.serialId(id);
      s.serial(k);
      s.serial(t);
      s.serial(operation);
      s.serial(flag);
      s.serial(n);
      if (n == 1) {
        s.serial(sw);
        s.serialId(none);
      }
      s.serialId(none);
      s.serial(flag);
      uint32_t zero = 0;
      s.serial(zero);
      s.serialId(none);
    });
  };
  // The well-formed record comes first: it shows that the refusals below are due to the field that
  // was changed. A null input node is accepted.
  EXPECT_NO_THROW(SLTest::readTree(nodeRecord(KindOperator, TypeScalar, 1, SwizzleW)));
  // Version 2 lies above the version 1 that is written today and has its own exception, so a newer
  // file can be told from a damaged one.
  EXPECT_THROW(SLTest::readTree(nodeRecord(KindOperator | (2u << 24), 0, 0, 0)),
               Util::EVersionException);
  EXPECT_THROW(SLTest::readTree(nodeRecord(16, 0, 0, 0)), Util::EStreamFormatException);
  EXPECT_THROW(SLTest::readTree(nodeRecord(KindOperator, 3, 0, 0)), Util::EStreamFormatException);
  EXPECT_THROW(SLTest::readTree(nodeRecord(KindOperator, 0, 1, 6)), Util::EStreamFormatException);
  EXPECT_THROW(SLTest::readTree(nodeRecord(KindOperator, 0, 1000000, 0)),
               Util::EStreamFormatException);
}
