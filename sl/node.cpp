#include "sl/node.h"

#include "sl/sl_stream.h"

namespace SL {

namespace {

int serialCounter = 0;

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

CNode::~CNode() = default;

int CNode::getNextSerialNumber() { return serialCounter; }

CNode* CNode::clone(TCloneMap& copies) const {
  auto known = copies.find(this);
  if (known != copies.end()) return known->second;
  CNode* copy = new CNode(".\\sl", 1562);
  copies[this] = copy;
  copy->kind = kind;
  copy->type = type;
  copy->operation = operation;
  copy->scale = scale;
  copy->biasX2 = biasX2;
  copy->negate = negate;
  copy->complement = complement;
  copy->saturate = saturate;
  copy->texture = texture;
  if (generator) copy->generator = generator->clone();
  copy->params = params;
  copy->inputs = inputs;
  for (CNodeOperand& input : copy->inputs)
    if (input.node) input.node = input.node->clone(copies);
  return copy;
}

uint32_t CNode::getPlaceholderMask() const {
  uint32_t mask = 0;
  switch (kind) {
    case KindAmbientPlaceholder:
      mask = PlaceholderAmbient;
      break;
    case KindDiffusePlaceholder:
      mask = PlaceholderDiffuse;
      break;
    case KindDiffuseAlphaPlaceholder:
      mask = PlaceholderDiffuseAlpha;
      break;
    case KindNormalPlaceholder:
      mask = PlaceholderNormal;
      break;
    default:
      break;
  }
  for (const CNodeOperand& input : inputs)
    if (input.node) mask |= input.node->getPlaceholderMask();
  return mask;
}

void CNode::replacePlaceholders(int placeholderKind, CNode* replacement) {
  for (CNodeOperand& input : inputs) {
    if (!input.node) continue;
    if (input.node->kind == placeholderKind)
      input.node = replacement;
    else
      input.node->replacePlaceholders(placeholderKind, replacement);
  }
}

void CNode::collectTextures(std::set<CShaderTexture*>& textures) const {
  if (texture) textures.insert(texture.get());
  for (const CNodeOperand& input : inputs)
    if (input.node) input.node->collectTextures(textures);
}

void CNode::prepareTextures(Driver3D::IDriver& driver) const {
  std::set<CShaderTexture*> textures;
  collectTextures(textures);
  for (CShaderTexture* t : textures) t->prepare(driver);
}

void CNode::collectNodes(std::vector<CNode*>& nodes, std::set<CNode*>& visited) {
  if (visited.insert(this).second) nodes.push_back(this);
  for (CNodeOperand& input : inputs)
    if (input.node) input.node->collectNodes(nodes, visited);
}

}  // namespace SL
