#pragma once
// Shade-tree nodes: a directed acyclic graph of counted records whose root yields a pixel colour.
// Leaves are parameters, texture lookups, interpolants and vertex colours; inner nodes are
// operators, vectors and modifiers.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "sl/tex_coord_gen.h"
#include "util/base/smart_ptr.h"

namespace Driver3D {
class IDriver;
}

namespace SL {

class CNode;
class CShader;
struct CHlslContext;
struct CShaderBuildOptions;
struct CShaderPass;

// Value types.
enum : int { TypeFloat4 = 0, TypeFloat3 = 1, TypeScalar = 2 };

// Components an operand reads.
enum : int {
  SwizzleXYZW = 0,
  SwizzleXYZ = 1,
  SwizzleX = 2,
  SwizzleY = 3,
  SwizzleZ = 4,
  SwizzleW = 5,
  SwizzleAuto = 6,  // resolved from the node's type when the operand is made
};

// Node kinds.
enum : int {
  KindParam = 0,
  KindOperator = 1,
  KindLookup = 2,            // through the node's own generator
  KindInterpolant = 3,       // the generator's value, interpolated
  KindDependentLookup = 4,   // input 0 (as float3) gives the coordinates
  KindProjectiveLookup = 5,  // input 0 (as float4) gives projective coordinates
  KindVector = 6,            // float4 of up to four scalar inputs
  KindModifier = 7,          // input 0 at the node's type, with flags and scale
  KindVertexColor0 = 8,
  KindVertexColor1 = 9,
  KindAmbientPlaceholder = 10,
  KindDiffusePlaceholder = 11,
  KindDiffuseAlphaPlaceholder = 12,
  KindNormalPlaceholder = 13,
  KindUnset = 15,
};

// Operations of operator nodes.
enum : int {
  OpMul = 0,
  OpAdd = 1,
  OpSub = 2,
  OpDot3 = 3,
  OpDot4 = 4,
  OpLerp = 5,
  OpMad = 6,
  OpMin = 7,
  OpMax = 8,
  OpCmp = 9,
  OpNormalize = 10,
  OpLength = 11,
  OpPow = 12,
  OpCross = 13,
};

// Scale codes, applied last.
enum : int { ScaleNone = 0, ScaleX2, ScaleX4, ScaleX8, ScaleHalf, ScaleQuarter, ScaleEighth };

// Placeholder bits of getPlaceholderMask.
enum : uint32_t {
  PlaceholderDiffuseAlpha = 1,
  PlaceholderDiffuse = 2,
  PlaceholderAmbient = 4,
  PlaceholderNormal = 8,
};

// The HLSL function an operation calls; "" for an unknown code.
const char* operationName(int operation);

// The value type an operand of this swizzle code delivers.
int swizzleType(int swizzle);

// widest(a, b): float4 if either is, else float3 if either is, else scalar.
int widestType(int a, int b);
// broadcast(a, b): b if a is scalar, a if b is scalar, else float3 if either is, else float4.
int broadcastType(int a, int b);

struct CNodeOperand {
  CNodeOperand() = default;
  // SwizzleAuto resolves at once from the node's type (xyz for a null node).
  CNodeOperand(CNode* input, int swizzleCode);

  int swizzle = SwizzleXYZ;
  Util::CSmartPtr<CNode> node;
};

class CNode : public Util::CRefCounter {
 public:
  using TCloneMap = std::map<const CNode*, CNode*>;

  // Records where the node was made; takes the next process-wide serial number.
  CNode(const char* file = "", int line = 0);
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;
  ~CNode() override;

  // The node's HLSL expression; statements it needs are appended to statements.
  virtual std::string& emitHlsl(std::string& out, CHlslContext& ctx, std::string& statements);
  // Deep copy; nodes reached along several paths are copied once (map: source to copy).
  virtual CNode* clone(TCloneMap& copies) const;

  // Compiles the tree below this root into the pass. False when a program did not compile: the
  // pass then draws an error tree instead (see error_shade_tree.h) and the trace says why.
  bool buildProgram(CShaderPass& pass, Driver3D::IDriver& driver, bool fog,
                    const CShaderBuildOptions& options);
  // A new shade-tree shader with its fogged and unfogged passes built from this root; stored in
  // shader even when a build failed. True when both compiled.
  bool buildShader(Util::CSmartPtr<CShader>& shader, Driver3D::IDriver& driver,
                   const CShaderBuildOptions& options);

  uint32_t getPlaceholderMask() const;
  // Below this node, every input whose node is of the given kind is made to read replacement.
  void replacePlaceholders(int placeholderKind, CNode* replacement);
  void collectTextures(std::set<CShaderTexture*>& textures) const;
  void prepareTextures(Driver3D::IDriver& driver) const;
  // Pre-order, each node once at its first visit.
  void collectNodes(std::vector<CNode*>& nodes, std::set<CNode*>& visited);

  // The node record (without tag); nested nodes go through node pointers.
  void serial(Util::IMStream& stream);

  static int getNextSerialNumber();

  int scale = ScaleNone;
  int kind = KindUnset;
  int type = TypeFloat4;
  int operation = 0;
  std::vector<CNodeOperand> inputs;
  Util::CSmartPtr<CShaderTexture> texture;
  bool biasX2 = false;
  bool negate = false;
  bool complement = false;
  bool saturate = false;
  TParamList params;
  Util::CSmartPtr<CTexCoordGen> generator;
  std::string sourceFile;
  int sourceLine;
  int serialNumber;

 private:
  std::string& emitOwnExpression(std::string& out, CHlslContext& ctx, std::string& statements);
  std::string emitOperator(CHlslContext& ctx, std::string& statements);
  // op(var<n>, var<n + 1>, ...) with one temporary per operand, declared at operandType.
  std::string emitThroughTemporaries(unsigned operands, int operandType, CHlslContext& ctx,
                                     std::string& statements);
  std::string emitInterpolant(const CHlslContext& ctx) const;
  std::string emitVector(CHlslContext& ctx, std::string& statements);
  std::string emitLookup(CHlslContext& ctx, std::string& statements);
  void wrapExpression(std::string& e) const;
};

// Text of input i delivered as type t, with the statements the input needs.
std::string operandText(const CNode& node, std::size_t i, int t, CHlslContext& ctx,
                        std::string& statements);

}  // namespace SL
