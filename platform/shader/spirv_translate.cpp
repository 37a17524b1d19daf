/*
 * Turns the SPIR-V of one vertex or pixel shader into desktop GLSL that reads constants, samplers
 * and stage variables through Direct3D 9 registers. translateSpirv builds a Translator for one
 * program and turns its exceptions into an error string. Translator::run first rewrites the
 * module's names, decorations and storage classes, then has SPIRV-Cross compile it, then patches
 * the resulting text. Along the way the methods collect prologue statements, varyings, colours and
 * helper names in the shared shell_, which buildStageGlsl finally wraps around the patched body.
 * The order matters: source names are looked up before they are replaced, and compilation sees
 * only the changed module.
 */
#include "platform/shader/spirv_translate.h"

#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/shader/stage_shell.h"

namespace shadercc {
namespace {

using spirv_cross::SPIRType;

// Thrown from any depth of the translation for input that has no mapping here. It has its own type
// so that translateSpirv can tell it from a SPIRV-Cross error and report its text without the
// "translation failed" prefix.
class UnsupportedConstruct : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers of one constant element, and how its GLSL value is rebuilt from them.
struct ConstantLayout {
  // The product of the two fields is the number of consecutive registers claimed. An array of 3
  // elements with 4 registers each takes 12.
  int registersPerElement = 1;
  int elements = 1;
};

// Good for one run only: the counters, pending_ and shell_ build up during the run and are not
// reset.
class Translator : public spirv_cross::CompilerGLSL {
 public:
  // The stage has to be in shell_ before run starts, because the register limit, the register
  // array name and the semantic rules all depend on it.
  Translator(std::vector<unsigned> spirv, Stage stage, const RegisterHints& hints, bool clampColors,
             bool fixedFog)
      : CompilerGLSL(std::move(spirv)), hints_(hints) {
    shell_.stage = stage;
    shell_.clampColors = clampColors;
    shell_.fixedFog = fixedFog;
  }

  void run(const std::string& entryPoint, ProgramText& program) {
    // The execution model goes with the name because SPIR-V identifies an entry point by both.
    const spv::ExecutionModel model =
        shell_.stage == Stage::Vertex ? spv::ExecutionModelVertex : spv::ExecutionModelFragment;
    // Set before bindInterfaces, which reads it to choose where a pixel shader's texture
    // coordinates come from.
    texCrd_ = shell_.stage == Stage::Pixel && program.profile.rfind("ps_1", 0) == 0;
    rename_entry_point(entryPoint, "dx9_main", model);
    set_entry_point("dx9_main", model);
    // The set of active variables depends on the entry point, so it is taken after
    // set_entry_point. Limiting the resources to it keeps unused ones from claiming registers or
    // failing on an unsupported semantic.
    const auto active = get_active_interface_variables();
    // The resource list copies the names as they are now. The layout functions rename the
    // variables later but can still look up hints by these copies.
    const spirv_cross::ShaderResources resources = get_shader_resources(active);
    set_enabled_interface_variables(active);
    // All blocks are gathered before any register is given out, so that explicit registers and the
    // largest-first order apply across blocks.
    for (const auto& block : resources.uniform_buffers) layoutConstants(block);
    assignConstantRegisters(program.constants);
    layoutSamplers(resources.sampled_images, program.samplers);
    if (!resources.separate_images.empty() || !resources.storage_buffers.empty() ||
        !resources.storage_images.empty())
      throw UnsupportedConstruct("only sampler1D/2D/3D/CUBE resources are supported");
    bindInterfaces(resources.stage_inputs, true);
    bindInterfaces(resources.stage_outputs, false);

    spirv_cross::CompilerGLSL::Options glsl;
    // At version 450 a sampler's layout(binding) is core GLSL, so the 420pack extension is not
    // needed to carry the units set by layoutSamplers.
    glsl.version = 450;
    glsl.es = false;
    glsl.vulkan_semantics = false;
    glsl.enable_420pack_extension = false;
    // Direct3D 9 starts static variables, locals among them, at zero.
    glsl.force_zero_initialized_variables = true;
    set_common_options(glsl);
    // The order of these steps counts. compile runs the emit overrides, which add helper names to
    // shell_. splitDirectives ends every line with a newline, which the text searches of the next
    // two rely on. declareMissing may still add declarations to shell_, so buildStageGlsl comes
    // last.
    std::string body = declareMissing(renameEntry(splitDirectives(compile())));
    program.inputs = shell_.inputs;
    for (int index : shell_.texCoordReads) program.texCoordReads.push_back({index, false});
    program.glsl = buildStageGlsl(shell_, body);
  }

 protected:
  // Loop and branch hints ([loop], [unroll], [branch], [flatten]) would need an extension that
  // OpenGL drivers do not offer; they only steer optimisation, so they are left out.
  void emit_block_hints(const spirv_cross::SPIRBlock&) override {}

  // Component-wise functions of matrices, which HLSL allows and GLSL does not, go column by
  // column; atan2 reads a zero of either sign as Direct3D 9 does.
  void emit_glsl_op(uint32_t resultType, uint32_t id, uint32_t op, const uint32_t* args,
                    uint32_t count) override {
    if (op == GLSLstd450Atan2 && count == 2 && expression_type(args[0]).columns == 1) {
      shell_.helpers.insert("dx9_atan2");
      emit_binary_func_op(resultType, id, args[0], args[1], "dx9_atan2");
      return;
    }
    const SPIRType& result = get<SPIRType>(resultType);
    // A null name means the operation is not known to work per component, and SPIRV-Cross then
    // handles it as usual.
    const char* name = componentWiseName(op);
    if (result.columns <= 1 || !name) {
      CompilerGLSL::emit_glsl_op(resultType, id, op, args, count);
      return;
    }
    // Builds a matrix constructor with one call per column. For a two-column m, clamp(m, 0.0, 1.0)
    // becomes mat2(clamp(m[0], 0.0, 1.0), clamp(m[1], 0.0, 1.0)).
    std::string expression = type_to_glsl(result) + "(";
    for (uint32_t column = 0; column < result.columns; ++column) {
      expression += std::string(column ? ", " : "") + name + "(";
      for (uint32_t a = 0; a < count; ++a) {
        // Only matrix arguments are indexed by column; a scalar such as a clamp bound goes whole
        // into each call.
        const bool matrix = expression_type(args[a]).columns > 1;
        expression += (a ? ", " : "") + to_enclosed_expression(args[a]) +
                      (matrix ? "[" + std::to_string(column) + "]" : std::string());
      }
      expression += ")";
    }
    // Passing false for forwarding stores the result in a temporary, so this long expression is
    // not repeated at every use.
    emit_op(resultType, id, expression + ")", false);
  }

  static const char* componentWiseName(uint32_t op) {
    // Only operations that treat each component on its own belong here, since a column is computed
    // without sight of the others. Determinant or inverse would give wrong results this way.
    static const std::map<uint32_t, const char*> kNames = {{GLSLstd450FAbs, "abs"},
                                                           {GLSLstd450FSign, "sign"},
                                                           {GLSLstd450Floor, "floor"},
                                                           {GLSLstd450Ceil, "ceil"},
                                                           {GLSLstd450Fract, "fract"},
                                                           {GLSLstd450Round, "round"},
                                                           {GLSLstd450Trunc, "trunc"},
                                                           {GLSLstd450Sqrt, "sqrt"},
                                                           {GLSLstd450InverseSqrt, "inversesqrt"},
                                                           {GLSLstd450Exp, "exp"},
                                                           {GLSLstd450Exp2, "exp2"},
                                                           {GLSLstd450Log, "log"},
                                                           {GLSLstd450Log2, "log2"},
                                                           {GLSLstd450Sin, "sin"},
                                                           {GLSLstd450Cos, "cos"},
                                                           {GLSLstd450Tan, "tan"},
                                                           {GLSLstd450Asin, "asin"},
                                                           {GLSLstd450Acos, "acos"},
                                                           {GLSLstd450Atan, "atan"},
                                                           {GLSLstd450Atan2, "dx9_atan2"},
                                                           {GLSLstd450Pow, "pow"},
                                                           {GLSLstd450FMin, "min"},
                                                           {GLSLstd450FMax, "max"},
                                                           {GLSLstd450FClamp, "clamp"},
                                                           {GLSLstd450FMix, "mix"},
                                                           {GLSLstd450Step, "step"},
                                                           {GLSLstd450SmoothStep, "smoothstep"},
                                                           {GLSLstd450Radians, "radians"},
                                                           {GLSLstd450Degrees, "degrees"},
                                                           {GLSLstd450Fma, "fma"}};
    auto found = kNames.find(op);
    return found == kNames.end() ? nullptr : found->second;
  }

  // Models 2 and 3 have no integers and no floored modulo: `%` and fmod truncate toward zero,
  // and integer division is float division truncated, which also keeps the driver clear of
  // integer division traps (by zero, or of the lowest integer by -1).
  void emit_instruction(const spirv_cross::Instruction& instruction) override {
    // Stays null for instructions that need no helper, which then go to the base class.
    const char* function = nullptr;
    switch (static_cast<spv::Op>(instruction.op)) {
      // SPIR-V's OpFMod is floored, so -7 by 3 gives 2, where truncation gives -1. It therefore
      // shares the helper of OpFRem instead of becoming GLSL's mod.
      case spv::OpFMod:
      case spv::OpFRem:
        function = "dx9_fmod";
        break;
      case spv::OpSDiv:
      case spv::OpUDiv:
        function = "dx9_idiv";
        break;
      case spv::OpSMod:
      case spv::OpSRem:
      case spv::OpUMod:
        function = "dx9_irem";
        break;
      default:
        break;
    }
    // The operand words follow the opcode: ops[0] is the result type, ops[1] the result id, and
    // the arguments start at ops[2]. The length checks below guard these reads, three words for a
    // unary and four for a binary operation.
    const uint32_t* ops = stream(instruction);
    const spv::Op op = static_cast<spv::Op>(instruction.op);
    // GLSL's any and all accept only boolean vectors of two or more components, so a scalar
    // operand would not compile.
    if ((op == spv::OpAny || op == spv::OpAll) && instruction.length >= 3 &&
        expression_type(ops[2]).vecsize == 1) {
      // Of one component, as Direct3D 9 allows: the value itself.
      emit_op(ops[0], ops[1], "bool(" + to_expression(ops[2]) + ")", false);
      return;
    }
    if (!function || instruction.length < 4) {
      CompilerGLSL::emit_instruction(instruction);
      return;
    }
    shell_.helpers.insert(function);
    emit_binary_func_op(ops[0], ops[1], ops[2], ops[3], function);
  }

 private:
  // One constant that the program uses, from its discovery in layoutConstants until
  // assignConstantRegisters places it and writes its fill code.
  struct PendingConstant {
    std::string name;
    std::string access;  // GLSL lvalue of the constant
    uint32_t typeId = 0;
    // Kept here because layoutConstants removes the decoration from the module. Both the register
    // count and the fill code still need it.
    bool rowMajorDecorated = false;
    ConstantLayout layout;
    // Stays -1 until claim succeeds; a negative value marks the constant as still to be placed.
    int firstRegister = -1;
  };

  // The array that elementValue indexes for constants; each stage has its own name and its own
  // limit.
  const char* registerFile() const { return shell_.stage == Stage::Vertex ? "dx9_vc" : "dx9_pc"; }
  int registerLimit() const {
    return shell_.stage == Stage::Vertex ? kVertexRegisters : kPixelRegisters;
  }

  std::string typeName(const SPIRType& type) {
    // Works on a copy, since the type itself belongs to the compiler and is shared by other users
    // of it.
    SPIRType plain = type;
    plain.array.clear();
    plain.array_size_literal.clear();
    return type_to_glsl(plain);
  }

  // GLSL vector names put the scalar kind in front: ivec3, uvec3, bvec3, and plain vec3 for float,
  // hence the empty string. Other base types, such as double, are refused.
  std::string scalarPrefix(const SPIRType& type) const {
    switch (type.basetype) {
      case SPIRType::Int:
        return "i";
      case SPIRType::UInt:
        return "u";
      case SPIRType::Boolean:
        return "b";
      case SPIRType::Float:
        return "";
      default:
        throw UnsupportedConstruct("constant of unsupported type");
    }
  }

  std::string vectorType(const SPIRType& type, uint32_t size) const {
    static const char* kScalar[] = {"float", "int", "uint", "bool"};
    const std::string prefix = scalarPrefix(type);
    // GLSL has no one-component vector names, so size 1 needs the scalar word: an int gives "int"
    // at size 1 and "ivec3" at size 3.
    if (size == 1) {
      const int which = prefix.empty() ? 0 : prefix == "i" ? 1 : prefix == "u" ? 2 : 3;
      return kScalar[which];
    }
    return prefix + "vec" + std::to_string(size);
  }

  // Renames one constant block, strips its buffer layout and queues the members in use for
  // register assignment. Every member is renamed and stripped, even unused ones, because the
  // struct is still declared whole.
  void layoutConstants(const spirv_cross::Resource& block) {
    const SPIRType& blockType = get_type(block.base_type_id);
    // The number makes the name unique, and declareMissing rebuilds the same "dx9_cb" names from
    // blockCount_, so the two must agree.
    const std::string instance = "dx9_cb" + std::to_string(blockCount_++);
    set_name(block.id, instance);
    set_name(block.base_type_id, instance + "_t");
    std::set<unsigned> used;
    // Only members the shader really reads get registers, which keeps unused constants from using
    // up the limited space.
    for (const auto& range : get_active_buffer_ranges(block.id)) used.insert(range.index);
    for (uint32_t i = 0; i < blockType.member_types.size(); ++i) {
      PendingConstant constant;
      // The source name is saved before the member is renamed, since hints and the reported
      // constant list go by it.
      constant.name = get_member_name(block.base_type_id, i);
      if (constant.name.empty()) throw UnsupportedConstruct("unnamed constant");
      const std::string member = "dx9_" + constant.name;
      set_member_name(block.base_type_id, i, member);
      constant.access = instance + "." + member;
      constant.typeId = blockType.member_types[i];
      // Must be read before the next lines remove it.
      constant.rowMajorDecorated =
          has_member_decoration(block.base_type_id, i, spv::DecorationRowMajor);
      // A plain struct cannot carry buffer offsets, strides or matrix packing. With the packing
      // gone, the struct holds ordinary GLSL matrices, and elementValue turns row-major data
      // around while filling them.
      unset_member_decoration(block.base_type_id, i, spv::DecorationRowMajor);
      unset_member_decoration(block.base_type_id, i, spv::DecorationColMajor);
      unset_member_decoration(block.base_type_id, i, spv::DecorationOffset);
      unset_member_decoration(block.base_type_id, i, spv::DecorationMatrixStride);
      if (!used.count(i)) continue;
      const SPIRType& type = get_type(constant.typeId);
      if (type.array.size() > 1)
        throw UnsupportedConstruct("multi-dimensional constant array '" + constant.name + "'");
      // Registers are counted for one element and multiplied by the array length later, so the
      // element type is needed here rather than the array type.
      const uint32_t elementType =
          type.array.empty() ? constant.typeId : uint32_t(type.parent_type);
      constant.layout.registersPerElement =
          registersOf(elementType, constant.rowMajorDecorated, constant.name);
      constant.layout.elements = type.array.empty() ? 1 : static_cast<int>(type.array[0]);
      if (constant.layout.elements < 1)
        throw UnsupportedConstruct("unsized constant array '" + constant.name + "'");
      pending_.push_back(constant);
    }
    // The block becomes a plain global that the shell fills from the register file.
    unset_decoration(block.base_type_id, spv::DecorationBlock);
    unset_decoration(block.id, spv::DecorationBinding);
    unset_decoration(block.id, spv::DecorationDescriptorSet);
    get<spirv_cross::SPIRVariable>(block.id).storage = spv::StorageClassPrivate;
  }

  // Explicit registers first, then the rest.
  void assignConstantRegisters(std::vector<ConstantRange>& constants) {
    std::vector<bool> taken(registerLimit(), false);
    // Takes a range of registers whole or not at all. The range is checked completely before it is
    // marked, so a failed attempt leaves nothing behind and the caller can try the next start.
    auto claim = [&](PendingConstant& constant, int first) {
      const int count = constant.layout.registersPerElement * constant.layout.elements;
      if (first < 0 || first + count > registerLimit()) return false;
      for (int r = first; r < first + count; ++r)
        if (taken[r]) return false;
      for (int r = first; r < first + count; ++r) taken[r] = true;
      constant.firstRegister = first;
      return true;
    };
    // Explicit registers are claimed before anything is placed freely; otherwise a free constant
    // could sit on a register that a later declaration asks for by number.
    for (PendingConstant& constant : pending_) {
      auto hint = hints_.constants.find(constant.name);
      if (hint == hints_.constants.end()) continue;
      if (!claim(constant, hint->second))
        throw UnsupportedConstruct("constant '" + constant.name + "' does not fit at register c" +
                                   std::to_string(hint->second));
    }
    // The rest as Direct3D 9's compiler places them: largest first, equal sizes in
    // declaration order, each into the first free range.
    std::vector<PendingConstant*> rest;
    // These pointers lead into pending_, so nothing may be added to it while they are in use.
    for (PendingConstant& constant : pending_)
      if (constant.firstRegister < 0) rest.push_back(&constant);
    // The stable sort keeps declaration order among equal sizes. With c0 taken and free constants
    // A, B and C of 1, 4 and 4 registers, B goes to c1, C to c5 and A to c9.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const PendingConstant* a, const PendingConstant* b) {
                       return a->layout.registersPerElement * a->layout.elements >
                              b->layout.registersPerElement * b->layout.elements;
                     });
    for (PendingConstant* pointer : rest) {
      PendingConstant& constant = *pointer;
      int first = 0;
      while (first < registerLimit() && !claim(constant, first)) ++first;
      // The search ran past the last register without a successful claim, so firstRegister is
      // still -1.
      if (constant.firstRegister < 0)
        throw UnsupportedConstruct("out of constant registers for '" + constant.name + "'");
    }
    // Runs once all constants are placed. The list and the fill statements follow declaration
    // order, not register order.
    for (const PendingConstant& constant : pending_) {
      constants.push_back({constant.name, constant.firstRegister,
                           constant.layout.registersPerElement * constant.layout.elements});
      emitConstantFill(constant);
    }
  }

  // Registers of one value: a register per vector, per matrix row or column as packed, and
  // struct members each from a new register, as Direct3D 9 lays out constants.
  int registersOf(uint32_t typeId, bool rowMajor, const std::string& name) {
    // Recurses through arrays and structs. A scalar still takes a whole register, so float[8]
    // needs 8. An array of 3 structs, each holding a column-major 4x4 matrix and a float3, needs
    // (4 + 1) * 3 = 15.
    const SPIRType& type = get_type(typeId);
    int elements = 1;
    uint32_t elementType = typeId;
    if (!type.array.empty()) {
      if (type.array.size() > 1 || !type.array_size_literal[0] || type.array[0] < 1)
        throw UnsupportedConstruct("constant array in '" + name + "' has no single fixed size");
      elements = static_cast<int>(type.array[0]);
      elementType = type.parent_type;
    }
    const SPIRType& element = get_type(elementType);
    int registers = 1;
    if (element.basetype == SPIRType::Struct) {
      registers = 0;
      for (uint32_t m = 0; m < element.member_types.size(); ++m) {
        // Packing is a property of each struct member, so the value passed in by the caller does
        // not apply below this point.
        const bool memberRowMajor = has_member_decoration(element.self, m, spv::DecorationRowMajor);
        registers += registersOf(element.member_types[m], memberRowMajor, name);
        // Checked after each member so the sum stays small: every nested result is already within
        // the limit.
        if (registers > registerLimit())
          throw UnsupportedConstruct("constant '" + name + "' is too large");
      }
    } else if (element.columns > 1) {
      // A matrix of 4 columns and 3 rows takes 3 registers when row-major and 4 when column-major.
      // elementValue must read the same number.
      registers = rowMajor ? element.vecsize : element.columns;
    }
    // The product is formed in 64 bits because a huge array could wrap a 32-bit int: 4 registers
    // times 1073741824 elements would come out as 0.
    if (static_cast<long long>(registers) * elements > registerLimit())
      throw UnsupportedConstruct("constant '" + name + "' is too large");
    return registers * elements;
  }

  // Writes the GLSL expression for one scalar, vector or matrix starting at register `base`.
  // Arrays and structs must already be taken apart by fillValue. `base` is text and may contain
  // loop indices.
  std::string elementValue(uint32_t typeId, bool rowMajor, const std::string& base) {
    const SPIRType& type = get_type(typeId);
    const std::string file = registerFile();
    auto reg = [&](int offset) {
      return file + "[" + base + (offset ? " + " + std::to_string(offset) : "") + "]";
    };
    if (type.columns <= 1) return fromVec4(vectorType(type, type.vecsize), reg(0));
    std::ostringstream value;
    value << "mat" << type.columns << "x" << type.vecsize << "(";
    for (uint32_t column = 0; column < type.columns; ++column) {
      if (column) value << ", ";
      // GLSL matrices are built from columns, so a column-major matrix takes one register per
      // column as it is.
      if (!rowMajor) {
        value << fromVec4("vec" + std::to_string(type.vecsize), reg(column));
        continue;
      }
      // Each register holds one of the program's columns: gather this row across them.
      value << "vec" << type.vecsize << "(";
      // For 2 columns and 3 rows at base 8, column 0 is vec3(dx9_vc[8][0], dx9_vc[8 + 1][0],
      // dx9_vc[8 + 2][0]) and column 1 takes component [1] of the same three registers.
      for (uint32_t row = 0; row < type.vecsize; ++row)
        value << (row ? ", " : "") << reg(row) << "[" << column << "]";
      value << ")";
    }
    value << ")";
    return value.str();
  }

  // Statements filling `access` of type `typeId` from the registers from `base` on.
  std::string fillValue(const std::string& access, uint32_t typeId, bool rowMajor,
                        const std::string& base, int depth) {
    const SPIRType& type = get_type(typeId);
    if (!type.array.empty()) {
      // Each level of array nesting needs its own index name, because the register expression of
      // an inner loop still uses the outer index.
      const std::string index = depth == 0 ? "i" : "i" + std::to_string(depth);
      const uint32_t elementType = type.parent_type;
      const std::string stride = std::to_string(registersOf(elementType, rowMajor, access));
      // The register index grows as a plain sum. An array at register 10 with stride 5 gives base
      // "10 + i * 5", and a member at offset 4 then reads "10 + i * 5 + 4". No brackets are
      // needed, as only sums are appended.
      return "for (int " + index + " = 0; " + index + " < " + std::to_string(type.array[0]) +
             "; ++" + index + ") { " +
             fillValue(access + "[" + index + "]", elementType, rowMajor,
                       base + " + " + index + " * " + stride, depth + 1) +
             " }";
    }
    if (type.basetype != SPIRType::Struct)
      return access + " = " + elementValue(typeId, rowMajor, base) + ";";
    std::string statements;
    int offset = 0;
    for (uint32_t m = 0; m < type.member_types.size(); ++m) {
      const bool memberRowMajor = has_member_decoration(type.self, m, spv::DecorationRowMajor);
      const uint32_t memberType = type.member_types[m];
      statements += (m ? " " : "") +
                    fillValue(access + "." + to_member_name(type, m), memberType, memberRowMajor,
                              base + (offset ? " + " + std::to_string(offset) : ""), depth);
      // Must advance exactly as registersOf counts struct members, or later members would read the
      // wrong registers.
      offset += registersOf(memberType, memberRowMajor, access);
    }
    return statements;
  }

  void emitConstantFill(const PendingConstant& constant) {
    shell_.prologue.push_back(fillValue(constant.access, constant.typeId,
                                        constant.rowMajorDecorated,
                                        std::to_string(constant.firstRegister), 0));
  }

  void layoutSamplers(const spirv_cross::SmallVector<spirv_cross::Resource>& images,
                      std::vector<SamplerBinding>& samplers) {
    // Samplers without a register are numbered in declaration order, as Direct3D 9's compiler
    // does; names the source does not show (from macros) follow in order of appearance.
    auto rank = [&](const spirv_cross::Resource& image) {
      // Ranks are pairs: samplers with a known declaration order get 0 and come first, the rest
      // get 1 and sort by id.
      auto found = hints_.declarationOrder.find(image.name);
      return std::make_pair(
          found == hints_.declarationOrder.end() ? 1 : 0,
          found == hints_.declarationOrder.end() ? int(uint32_t(image.id)) : found->second);
    };
    std::vector<spirv_cross::Resource> ordered(images.begin(), images.end());
    std::sort(ordered.begin(), ordered.end(),
              [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    std::set<int> units;
    // A sampler array takes consecutive registers, one per element.
    struct Bound {
      spirv_cross::Resource image;
      SamplerBinding binding;
      int count = 1;
    };
    // Same all-or-nothing rule as for constants, on sampler units.
    auto claim = [&](int first, int count) {
      if (first < 0 || first + count > kSamplerUnits) return false;
      for (int unit = first; unit < first + count; ++unit)
        if (units.count(unit)) return false;
      for (int unit = first; unit < first + count; ++unit) units.insert(unit);
      return true;
    };
    std::vector<Bound> bound;
    for (const auto& image : ordered) {
      const SPIRType& type = get_type(image.type_id);
      Bound entry{image, SamplerBinding(), 1};
      if (!type.array.empty()) {
        if (type.array.size() > 1 || !type.array_size_literal[0] || type.array[0] < 1 ||
            type.array[0] > kSamplerUnits)
          throw UnsupportedConstruct("sampler array '" + image.name + "' has no fitting size");
        entry.count = static_cast<int>(type.array[0]);
      }
      SamplerBinding& binding = entry.binding;
      binding.name = image.name;
      switch (type.image.dim) {
        case spv::Dim2D:
          binding.kind = SamplerKind::Tex2D;
          break;
        case spv::DimCube:
          binding.kind = SamplerKind::Cube;
          break;
        case spv::Dim3D:
          binding.kind = SamplerKind::Volume;
          break;
        default:
          throw UnsupportedConstruct("sampler '" + image.name + "' has an unsupported kind");
      }
      auto hint = hints_.samplers.find(image.name);
      // Explicit units are claimed in this first pass, while -1 leaves the sampler to the second.
      // If A has no register and B asks for s0, A gets s1 even when declared first.
      binding.unit = hint != hints_.samplers.end() ? hint->second : -1;
      if (binding.unit >= 0 && !claim(binding.unit, entry.count))
        throw UnsupportedConstruct("sampler '" + image.name + "' does not fit at register s" +
                                   std::to_string(binding.unit));
      bound.push_back(entry);
    }
    for (Bound& entry : bound) {
      if (entry.binding.unit >= 0) continue;
      // Lowest start where the whole array fits. With only s1 taken, an array of 3 fails at 0 and
      // 1 and lands on s2 to s4. Claims beyond the last unit fail too, so running out ends the
      // loop at kSamplerUnits.
      int unit = 0;
      while (unit < kSamplerUnits && !claim(unit, entry.count)) ++unit;
      if (unit >= kSamplerUnits) throw UnsupportedConstruct("too many samplers");
      entry.binding.unit = unit;
    }
    for (Bound& entry : bound) {
      // An array stays one GLSL variable bound at its first unit, and its elements use the units
      // after it.
      set_name(entry.image.id, "dx9_s" + std::to_string(entry.binding.unit));
      set_decoration(entry.image.id, spv::DecorationBinding, entry.binding.unit);
      unset_decoration(entry.image.id, spv::DecorationDescriptorSet);
      // The caller gets one entry per element, all with the same name and rising units: 3 elements
      // at s2 are listed as 2, 3 and 4.
      for (int element = 0; element < entry.count; ++element) {
        samplers.push_back(entry.binding);
        samplers.back().unit += element;
      }
    }
    std::sort(samplers.begin(), samplers.end(),
              [](const SamplerBinding& a, const SamplerBinding& b) { return a.unit < b.unit; });
  }

  // Element k of a struct member array "name[k]", which glslang splits into variables that all
  // carry the array's semantic; -1 when the name has no element suffix.
  static int elementOf(const std::string& name) {
    // Accepts "uv[2]" and "uv_2_", both giving 2. "uv2" has no closing mark and "uv_" has no
    // digits, so both give -1, as does an empty name.
    size_t end = name.size();
    char close = end ? name[end - 1] : '\0';
    if (close != ']' && close != '_') return -1;
    size_t start = end - 1;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    const char open = start > 0 ? name[start - 1] : '\0';
    if (start == end - 1 || (close == ']' && open != '[') || (close == '_' && open != '_'))
      return -1;
    return std::stoi(name.substr(start, end - 1 - start));
  }

  void bindInterfaces(const spirv_cross::SmallVector<spirv_cross::Resource>& variables,
                      bool input) {
    // Counts how often each semantic occurs. The name suffix is used only when several variables
    // share a semantic, so a lone variable that happens to be called "v_1_" keeps its own index.
    std::map<std::string, int> uses;
    for (const auto& variable : variables)
      ++uses[get_decoration_string(variable.id, spv::DecorationUserSemantic)];
    for (const auto& variable : variables) {
      const std::string semantic = get_decoration_string(variable.id, spv::DecorationUserSemantic);
      // Read here because bindInterface replaces the name. Elements uv[0] to uv[2] that all carry
      // TEXCOORD1 end up as TEXCOORD1, TEXCOORD2 and TEXCOORD3.
      const int element = uses[semantic] > 1 ? elementOf(get_name(variable.id)) : -1;
      bindInterface(variable, input, std::max(element, 0));
    }
  }

  // Turns one stage input or output into a private global and ties it to the shell by its
  // semantic. Inputs become prologue statements that assign the global; outputs are recorded as
  // expressions that read it.
  void bindInterface(const spirv_cross::Resource& variable, bool input, int element) {
    const SPIRType& type = get_type(variable.type_id);
    if (!type.array.empty() || type.columns > 1 || type.basetype == SPIRType::Struct)
      throw UnsupportedConstruct("stage variable '" + variable.name +
                                 "' must be a scalar or vector");
    std::string semanticText = get_decoration_string(variable.id, spv::DecorationUserSemantic);
    if (semanticText.empty()) throw UnsupportedConstruct("'" + variable.name + "' has no semantic");
    // Inputs and outputs share the counter, so their names cannot clash.
    const std::string name = "dx9_io" + std::to_string(interfaceCount_++);
    const std::string type4 = typeName(type);
    set_name(variable.id, name);
    interfaceTypes_.emplace_back(name, type4);
    unset_decoration(variable.id, spv::DecorationLocation);
    // As a private variable it is no longer written as a GLSL in or out, which would conflict with
    // the interface that the shell provides.
    get<spirv_cross::SPIRVariable>(variable.id).storage = spv::StorageClassPrivate;

    std::string upper = semanticText;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SemanticRef semantic = parseSemantic(upper);
    semantic.index += element;
    // Only error messages use this text from here on, apart from `upper`, which was copied
    // earlier; they should name the shifted semantic.
    if (element > 0) semanticText = semanticName(semantic);
    const bool vertex = shell_.stage == Stage::Vertex;
    auto unsupported = [&]() {
      return UnsupportedConstruct(std::string(vertex ? "vertex" : "pixel") +
                                  (input ? " input" : " output") + " semantic '" + semanticText +
                                  "' is not supported");
    };
    if (vertex && input) {
      const int location = attributeLocation(semantic.semantic, semantic.index);
      if (location < 0) throw unsupported();
      bool known = false;
      // Two inputs may share an attribute location. The location is listed once, but each variable
      // still gets its own assignment.
      for (const InputBinding& binding : shell_.inputs) known |= binding.location == location;
      if (!known) shell_.inputs.push_back({location, semantic});
      shell_.prologue.push_back(name + " = " +
                                fromVec4(type4, StageShell::attributeName(location)) + ";");
    } else if (vertex) {
      // Only index 0 is the clip position; a position with another index is treated as a varying
      // like other semantics.
      if (semantic.semantic == Semantic::Position && semantic.index == 0) {
        shell_.position = toVec4(type4, name);
      } else if (semantic.semantic == Semantic::PointSize) {
        shell_.pointSize = "float(" + name + ")";
      } else {
        const int location = varyingLocation(semantic.semantic, semantic.index);
        if (location < 0) throw unsupported();
        // emplace refuses a location that is already filled, which catches two outputs aimed at
        // the same varying.
        if (!shell_.varyings.emplace(location, toVec4(type4, name)).second)
          throw UnsupportedConstruct("semantic '" + semanticText + "' written twice");
      }
    } else if (input) {
      if (upper.rfind("VPOS", 0) == 0) {
        // gl_FragCoord lies at pixel centres while VPOS counts whole pixels, so (10.5, 20.5)
        // becomes (10, 20).
        shell_.prologue.push_back(name + " = " +
                                  fromVec4(type4, "vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0)") + ";");
        return;
      }
      if (semantic.semantic == Semantic::Position) {
        shell_.prologue.push_back(name + " = " + fromVec4(type4, "gl_FragCoord") + ";");
        return;
      }
      const int location = varyingLocation(semantic.semantic, semantic.index);
      if (location < 0) throw unsupported();
      std::string source = StageShell::varyingInName(location);
      // For ps_1 profiles the low coordinate sets are read from separate dx9_tc variables instead
      // of the varying.
      if (texCrd_ && semantic.semantic == Semantic::TexCoord && semantic.index < kTexCrdSets) {
        auto& reads = shell_.texCoordReads;
        // Each index is recorded once even if several inputs read it; run later copies the list
        // into the program.
        if (std::find(reads.begin(), reads.end(), semantic.index) == reads.end())
          reads.push_back(semantic.index);
        source = "dx9_tc" + std::to_string(semantic.index);
      }
      shell_.prologue.push_back(name + " = " + fromVec4(type4, source) + ";");
    } else if (semantic.semantic == Semantic::Color && semantic.index >= 0 && semantic.index < 4) {
      // Keyed by colour index, so a second write to the same target is refused.
      if (!shell_.colors.emplace(semantic.index, toVec4(type4, name)).second)
        throw UnsupportedConstruct("semantic '" + semanticText + "' written twice");
    } else if (semantic.semantic == Semantic::Depth) {
      shell_.depth = "float(" + name + ")";
    } else {
      throw unsupported();
    }
  }

  // GLSL's entry must be `main`, so SPIRV-Cross always writes that name; the shell owns `main`.
  static std::string renameEntry(std::string body) {
    // The newlines on both sides make this match the whole definition line and not a longer name
    // or a call.
    const std::string entry = "\nvoid main()\n";
    const size_t at = body.find(entry);
    if (at == std::string::npos) throw UnsupportedConstruct("translated program has no entry");
    body.replace(at, entry.size(), "\nvoid dx9_main()\n");
    return body;
  }

  static bool declares(const std::string& body, const std::string& type, const std::string& name) {
    // The leading newline skips indented locals, and the text after the name keeps dx9_io1 from
    // matching dx9_io10. The " = " form is needed because zero initialisation adds a value to the
    // declaration.
    const std::string declaration = "\n" + type + " " + name;
    return body.find(declaration + ";\n") != std::string::npos ||
           body.find(declaration + " = ") != std::string::npos;
  }

  // Variables moved out of the interface are not always declared by SPIRV-Cross.
  std::string declareMissing(std::string body) {
    for (int block = 0; block < blockCount_; ++block) {
      const std::string instance = "dx9_cb" + std::to_string(block);
      const std::string type = instance + "_t";
      if (declares(body, type, instance)) continue;
      // The variable can only be declared after its struct, so it is inserted into the body just
      // behind it. Interface variables have built-in types and can go into the shell's
      // declarations instead.
      const size_t start = body.find("struct " + type + "\n");
      const size_t end = start == std::string::npos ? start : body.find("\n};\n", start);
      if (end == std::string::npos) throw UnsupportedConstruct("constant block not found");
      // The 4 is the length of "\n};\n", which puts the new line right after the struct's end.
      body.insert(end + 4, "\n" + type + " " + instance + ";\n");
    }
    for (const auto& variable : interfaceTypes_) {
      if (!declares(body, variable.second, variable.first))
        shell_.declarations.push_back(variable.second + " " + variable.first + ";");
    }
    return body;
  }

  // SPIRV-Cross writes its own #version; extensions must stay ahead of any declaration.
  std::string splitDirectives(const std::string& glsl) {
    std::istringstream in(glsl);
    std::ostringstream body;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("#version", 0) == 0) continue;
      if (line.rfind("#extension", 0) == 0) {
        // Kept aside rather than dropped, because the body may depend on them and they must come
        // before its first declaration.
        shell_.extensions.push_back(line);
        continue;
      }
      body << line << "\n";
    }
    return body.str();
  }

  RegisterHints hints_;
  // Everything the wrapper needs besides the body. The constructor, the bind and layout functions
  // and the emit overrides all write to it before buildStageGlsl reads it.
  StageShell shell_;
  std::vector<PendingConstant> pending_;
  bool texCrd_ = false;
  int blockCount_ = 0;
  int interfaceCount_ = 0;
  // Pairs of variable name and GLSL type, in that order, for declareMissing to check against the
  // compiled text.
  std::vector<std::pair<std::string, std::string>> interfaceTypes_;
};

}  // namespace

bool translateSpirv(std::vector<unsigned> spirv, const std::string& entryPoint,
                    const RegisterHints& hints, bool clampColors, bool fixedFog,
                    ProgramText& program, std::string& errors) {
  try {
    // run appends to the constant and sampler lists as it goes and sets the GLSL last, so after a
    // false return `program` may be partly filled and should not be used.
    Translator translator(std::move(spirv), program.stage, hints, clampColors, fixedFog);
    translator.run(entryPoint, program);
    return true;
  } catch (const UnsupportedConstruct& error) {
    errors = std::string("error: ") + error.what() + "\n";
  } catch (const spirv_cross::CompilerError& error) {
    errors = std::string("error: translation failed: ") + error.what() + "\n";
  }
  return false;
}

}  // namespace shadercc
