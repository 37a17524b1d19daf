// Shade trees of any shape a script can make: walks that take no stack per node and see each
// node once, and the limits past which a tree is refused before anything else walks it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fake_texture.h"
#include "sl/node.h"
#include "sl/shade_tree_limits.h"
#include "sl/sl_util.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

// A chain of add nodes over a bottom node, each adding the same constant.
CNode* addChain(CNode* bottom, std::size_t links, CNode* addend) {
  CSmartPtr<CNode> n = bottom;
  for (std::size_t i = 0; i < links; ++i) n = add(n, addend);
  CNode* top = n.get();
  top->addRef();
  n = nullptr;
  top->releaseWithoutDelete();
  return top;
}

// n = add(n, n), levels times: levels + 1 nodes, 2^levels paths down to the bottom.
CNode* doubling(CNode* bottom, int levels) {
  CSmartPtr<CNode> n = bottom;
  for (int i = 0; i < levels; ++i) n = add(n, n);
  CNode* top = n.get();
  top->addRef();
  n = nullptr;
  top->releaseWithoutDelete();
  return top;
}

// A balanced sum of leaves distinct constants.
CNode* wideSum(std::size_t leaves) {
  std::vector<CSmartPtr<CNode>> level;
  for (std::size_t i = 0; i < leaves; ++i) level.push_back(constantNode(float(i)));
  while (level.size() > 1) {
    std::vector<CSmartPtr<CNode>> next;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2)
      next.push_back(add(level[i], level[i + 1]));
    if (level.size() % 2) next.push_back(level.back());
    level.swap(next);
  }
  CNode* top = level[0].get();
  top->addRef();
  level.clear();
  top->releaseWithoutDelete();
  return top;
}

CNode* textured() {
  CNode* lookup = new CNode;
  lookup->kind = KindDependentLookup;
  lookup->texture = new CFakeShaderTexture;
  lookup->inputs.emplace_back(constantNode(0.5f), SwizzleAuto);
  return lookup;
}

}  // namespace

// Deeper than any stack holds frames for: every walk, the copy and the freeing of the tree.
TEST(ShadeTreeWalks, AChainDeeperThanTheStackIsWalkedCopiedAndFreed) {
  constexpr std::size_t Links = 200000;
  CSmartPtr<CNode> addend = constantNode(1);
  CSmartPtr<CNode> bottom = add(textured(), diffusePlaceholder());
  CSmartPtr<CNode> root = addChain(bottom, Links, addend);

  std::vector<CNode*> nodes;
  std::set<CNode*> visited;
  root->collectNodes(nodes, visited);
  ASSERT_EQ(nodes.size(), Links + 1 + 4);  // the chain, the addend, the bottom and its inputs
  EXPECT_EQ(nodes[0], root.get());
  EXPECT_EQ(nodes[1], root->inputs[0].node.get());
  EXPECT_EQ(nodes[Links], bottom.get());
  EXPECT_EQ(nodes[Links + 1], bottom->inputs[0].node.get()) << "pre-order";
  EXPECT_EQ(nodes.back(), addend.get());
  std::set<CShaderTexture*> textures;
  root->collectTextures(textures);
  EXPECT_EQ(textures.size(), 1u);
  EXPECT_EQ(root->getPlaceholderMask(), uint32_t(PlaceholderDiffuse));

  CNode::TCloneMap copies;
  CSmartPtr<CNode> copy = root->clone(copies);
  EXPECT_EQ(copies.size(), nodes.size());
  CSmartPtr<CNode> colour = constantNode(0.25f);
  copy->replacePlaceholders(KindDiffusePlaceholder, colour);
  EXPECT_EQ(copy->getPlaceholderMask(), 0u);
  EXPECT_EQ(root->getPlaceholderMask(), uint32_t(PlaceholderDiffuse)) << "the source is kept";
  EXPECT_EQ(copies.at(bottom.get())->inputs[1].node.get(), colour.get());
  EXPECT_EQ(copies.at(addend.get())->getRefCount(), int32_t(Links));  // shared as in the source
  bottom = nullptr;
  copy = nullptr;
  root = nullptr;  // freed link by link without a nested destructor per link
  EXPECT_EQ(addend->getRefCount(), 1);
}

// 65 nodes, each read twice by the one above: 2^64 paths, each node walked once.
TEST(ShadeTreeWalks, NodesSharedAlongEveryPathAreWalkedOnce) {
  CSmartPtr<CNode> bottom = add(textured(), normalPlaceholder());
  CSmartPtr<CNode> root = doubling(bottom, 64);
  std::vector<CNode*> nodes;
  std::set<CNode*> visited;
  root->collectNodes(nodes, visited);
  EXPECT_EQ(nodes.size(), 65u + 3);
  std::set<CShaderTexture*> textures;
  root->collectTextures(textures);
  EXPECT_EQ(textures.size(), 1u);
  EXPECT_EQ(root->getPlaceholderMask(), uint32_t(PlaceholderNormal));
  CNode::TCloneMap copies;
  CSmartPtr<CNode> copy = root->clone(copies);
  EXPECT_EQ(copies.size(), nodes.size());
  EXPECT_EQ(copy->inputs[0].node.get(), copy->inputs[1].node.get()) << "copied as a DAG";
  CSmartPtr<CNode> normal = constantNode(0, 0, 1, 0);
  copy->replacePlaceholders(KindNormalPlaceholder, normal);
  EXPECT_EQ(copy->getPlaceholderMask(), 0u);
  EXPECT_EQ(normal->getRefCount(), 2);  // the one placeholder input, replaced once
}

TEST(ShadeTreeLimits, WhatPassesALimitIsNamedAndWhatIsWithinIsKept) {
  const CShadeTreeLimits& limits = ScriptShadeTreeLimits;
  struct Case {
    const char* name;
    CNode* (*tree)();
    const char* overrun;  // nullptr: within the limits
  };
  const Case cases[] = {
      {"a material's tree",
       [] { return mul(add(textured(), constantNode(0.2f)), saturate(diffusePlaceholder())); },
       nullptr},
      {"a chain as deep as the cap",
       [] {
         return addChain(constantNode(1), ScriptShadeTreeLimits.maxDepth - 1, constantNode(2));
       },
       nullptr},
      {"a chain one node deeper",
       [] { return addChain(constantNode(1), ScriptShadeTreeLimits.maxDepth, constantNode(2)); },
       "a shade tree deeper than 256 nodes"},
      {"a chain of 300,000 links",
       [] { return addChain(constantNode(1), 300000, constantNode(2)); },
       "a shade tree deeper than 256 nodes"},
      {"a deep chain reached late",
       [] { return add(wideSum(200), addChain(constantNode(1), 300, constantNode(2))); },
       "a shade tree deeper than 256 nodes"},
      {"9 doublings, written as 1023 nodes", [] { return doubling(constantNode(1), 9); }, nullptr},
      {"10 doublings", [] { return doubling(constantNode(1), 10); },
       "a shade tree written out as more than 1024 nodes"},
      {"64 doublings", [] { return doubling(constantNode(1), 64); },
       "a shade tree written out as more than 1024 nodes"},
      {"512 leaves summed", [] { return wideSum(512); }, nullptr},
      {"513 leaves summed", [] { return wideSum(513); }, "a shade tree of more than 1024 nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSmartPtr<CNode> tree = c.tree();
    const std::string overrun = findShadeTreeOverrun(*tree, limits);
    if (!c.overrun)
      EXPECT_EQ(overrun, "");
    else
      EXPECT_EQ(overrun.rfind(c.overrun, 0), 0u) << overrun;
  }
}

// Nodes made by scripts do not change once made, but a tree read or built by hand might.
TEST(ShadeTreeLimits, ANodeThatIsItsOwnInputIsRefused) {
  CSmartPtr<CNode> a = constantNode(1);
  CSmartPtr<CNode> b = add(a, constantNode(2));
  CSmartPtr<CNode> top = mul(b, b);
  a->inputs.emplace_back(top, SwizzleAuto);
  EXPECT_EQ(findShadeTreeOverrun(*top, ScriptShadeTreeLimits),
            "a shade tree in which a node is its own input");
  a->inputs.clear();
  EXPECT_EQ(findShadeTreeOverrun(*top, ScriptShadeTreeLimits), "");
}
