#include "sl/node.h"

#include <set>
#include <vector>

#include "sl/sl_stream.h"

namespace SL {

namespace {

int serialCounter = 0;

// Nodes reached from the root, each once, in pre-order: a node before its inputs, inputs left
// to right, each node at its first visit. The pending stack is on the heap, so a chain as deep
// as memory allows is walked without a frame per node; visited holds what earlier walks saw.
template <class TNode, class TVisit>
void walkOnce(TNode& root, std::set<TNode*>& visited, TVisit visit) {
  std::vector<TNode*> pending{&root};
  while (!pending.empty()) {
    TNode* node = pending.back();
    pending.pop_back();
    if (!visited.insert(node).second) continue;
    visit(*node);
    for (auto input = node->inputs.rbegin(); input != node->inputs.rend(); ++input)
      if (input->node && !visited.count(input->node.get())) pending.push_back(input->node.get());
  }
}

}  // namespace

const char* operationName(int operation) {
  static const char* const Names[] = {"mul", "add", "sub", "dot",       "dot",    "lerp", "mad",
                                      "min", "max", "cmp", "normalize", "length", "pow",  "cross"};
  if (operation < 0 || operation >= int(sizeof(Names) / sizeof(Names[0]))) return "";
  return Names[operation];
}

int swizzleType(int swizzle) {
  switch (swizzle) {
    case SwizzleXYZW:
      return TypeFloat4;
    case SwizzleXYZ:
      return TypeFloat3;
    default:
      return TypeScalar;
  }
}

int widestType(int a, int b) {
  if (a == TypeFloat4 || b == TypeFloat4) return TypeFloat4;
  if (a == TypeFloat3 || b == TypeFloat3) return TypeFloat3;
  return TypeScalar;
}

int broadcastType(int a, int b) {
  if (a == TypeScalar) return b;
  if (b == TypeScalar) return a;
  if (a == TypeFloat3 || b == TypeFloat3) return TypeFloat3;
  return TypeFloat4;
}

CNodeOperand::CNodeOperand(CNode* input, int swizzleCode) : swizzle(swizzleCode), node(input) {
  if (swizzle != SwizzleAuto) return;
  if (!input) {
    swizzle = SwizzleXYZ;
    return;
  }
  switch (input->type) {
    case TypeFloat4:
      swizzle = SwizzleXYZW;
      break;
    case TypeFloat3:
      swizzle = SwizzleXYZ;
      break;
    default:
      swizzle = SwizzleW;
      break;
  }
}

CNode::CNode(const char* file, int line)
    : sourceFile(file), sourceLine(line), serialNumber(serialCounter++) {}

// Freeing a node frees the inputs only it held, and theirs: done one nested destructor per
// link, a long chain would run out of stack. The inputs are taken here instead, and a node
// whose last count is on this list gives up its own inputs to it before it goes.
CNode::~CNode() {
  std::vector<Util::CSmartPtr<CNode>> dying;
  auto takeInputs = [&dying](CNode& node) {
    for (CNodeOperand& input : node.inputs) {
      if (!input.node) continue;
      dying.push_back(input.node);
      input.node = nullptr;
    }
  };
  takeInputs(*this);
  while (!dying.empty()) {
    Util::CSmartPtr<CNode> node = dying.back();
    dying.pop_back();
    if (node->getRefCount() == 1) takeInputs(*node);
  }
}

int CNode::getNextSerialNumber() { return serialCounter; }

// Copies are made in the pre-order of the source, as a recursive copy would number them; their
// inputs are linked once every node below has its copy.
CNode* CNode::clone(TCloneMap& copies) const {
  auto known = copies.find(this);
  if (known != copies.end()) return known->second;
  std::vector<const CNode*> made;
  std::set<const CNode*> visited;
  for (const auto& entry : copies) visited.insert(entry.first);
  walkOnce(*this, visited, [&](const CNode& source) {
    CNode* copy = new CNode(".\\sl", 1562);
    copies[&source] = copy;
    made.push_back(&source);
    copy->kind = source.kind;
    copy->type = source.type;
    copy->operation = source.operation;
    copy->scale = source.scale;
    copy->biasX2 = source.biasX2;
    copy->negate = source.negate;
    copy->complement = source.complement;
    copy->saturate = source.saturate;
    copy->texture = source.texture;
    if (source.generator) copy->generator = source.generator->clone();
    copy->params = source.params;
  });
  for (const CNode* source : made) {
    CNode* copy = copies[source];
    copy->inputs = source->inputs;
    for (CNodeOperand& input : copy->inputs)
      if (input.node) input.node = copies.at(input.node.get());
  }
  return copies.at(this);
}

uint32_t CNode::getPlaceholderMask() const {
  uint32_t mask = 0;
  std::set<const CNode*> visited;
  walkOnce(*this, visited, [&mask](const CNode& node) {
    switch (node.kind) {
      case KindAmbientPlaceholder:
        mask |= PlaceholderAmbient;
        break;
      case KindDiffusePlaceholder:
        mask |= PlaceholderDiffuse;
        break;
      case KindDiffuseAlphaPlaceholder:
        mask |= PlaceholderDiffuseAlpha;
        break;
      case KindNormalPlaceholder:
        mask |= PlaceholderNormal;
        break;
      default:
        break;
    }
  });
  return mask;
}

// An input that is replaced is not walked into: the replacement is the caller's, not the tree's.
void CNode::replacePlaceholders(int placeholderKind, CNode* replacement) {
  std::set<CNode*> visited;
  std::vector<CNode*> pending{this};
  while (!pending.empty()) {
    CNode* node = pending.back();
    pending.pop_back();
    if (!visited.insert(node).second) continue;
    for (CNodeOperand& input : node->inputs) {
      if (!input.node) continue;
      if (input.node->kind == placeholderKind)
        input.node = replacement;
      else if (!visited.count(input.node.get()))
        pending.push_back(input.node.get());
    }
  }
}

void CNode::collectTextures(std::set<CShaderTexture*>& textures) const {
  std::set<const CNode*> visited;
  walkOnce(*this, visited, [&textures](const CNode& node) {
    if (node.texture) textures.insert(node.texture.get());
  });
}

void CNode::prepareTextures(Driver3D::IDriver& driver) const {
  std::set<CShaderTexture*> textures;
  collectTextures(textures);
  for (CShaderTexture* t : textures) t->prepare(driver);
}

// Below a node seen before, every node was seen with it: the walk does not go there again.
void CNode::collectNodes(std::vector<CNode*>& nodes, std::set<CNode*>& visited) {
  walkOnce(*this, visited, [&nodes](CNode& node) { nodes.push_back(&node); });
}

}  // namespace SL
