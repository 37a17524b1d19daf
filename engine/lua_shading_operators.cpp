/*
 * Builds the arithmetic nodes of a shade tree from Lua calls. One table maps each script name to a
 * template instance that carries the operator, operand count, channel mode and saturation as
 * constants; all instances end in luaOperator, which reads the operands and pushes the finished
 * node. The same table drives both registration and the list of names, so an entry added there
 * reaches both.
 */
#include "engine/lua_shading.h"
#include "engine/lua_shading_internal.h"
#include "util/lua/object.h"
#include "util/lua/state.h"

namespace Engine {

// The result type follows singleChannel alone: dp3 therefore yields a TypeFloat3 node, not a
// scalar one.
int luaOperator(Util::CLuaState& state, int operation, int operandCount, bool singleChannel,
                bool saturate) {
  // The smart pointer owns the node while operands are read, so a C++ exception from readOperand
  // releases the half-built node.
  Util::CSmartPtr<SL::CNode> node =
      newNode(SL::KindOperator, singleChannel ? SL::TypeScalar : SL::TypeFloat3);
  node->operation = operation;
  node->saturate = saturate;
  for (int i = 1; i <= operandCount; ++i) {
    SL::CNodeOperand operand;
    readOperand(state, operand, i);
    // Relies on SwizzleX to SwizzleW being consecutive values. A scalar node is read by w and
    // passes; a node read by xyz is rejected.
    if (singleChannel && (operand.swizzle < SL::SwizzleX || operand.swizzle > SL::SwizzleW))
      state.throwError("Alpha operation expect single channel operands.");
    node->inputs.push_back(operand);
  }
  state.pushRefCounter(node);
  return 1;
}

namespace {

// A table entry holds just a name and a plain function pointer, so the settings must be template
// arguments. "mad_sat" becomes luaOperator(state, OpMad, 3, false, true).
template <int Operation, int Operands, bool SingleChannel, bool Saturate>
int luaOperatorFunction(Util::CLuaState& state) {
  return luaOperator(state, Operation, Operands, SingleChannel, Saturate);
}

const Util::CLuaAPIEntry Operators[] = {
    {"mul", luaOperatorFunction<SL::OpMul, 2, false, false>},
    {"add", luaOperatorFunction<SL::OpAdd, 2, false, false>},
    {"sub", luaOperatorFunction<SL::OpSub, 2, false, false>},
    {"min", luaOperatorFunction<SL::OpMin, 2, false, false>},
    {"max", luaOperatorFunction<SL::OpMax, 2, false, false>},
    {"mad", luaOperatorFunction<SL::OpMad, 3, false, false>},
    {"lerp", luaOperatorFunction<SL::OpLerp, 3, false, false>},
    {"dp3", luaOperatorFunction<SL::OpDot3, 2, false, false>},
    {"mul_sat", luaOperatorFunction<SL::OpMul, 2, false, true>},
    {"add_sat", luaOperatorFunction<SL::OpAdd, 2, false, true>},
    {"sub_sat", luaOperatorFunction<SL::OpSub, 2, false, true>},
    {"min_sat", luaOperatorFunction<SL::OpMin, 2, false, true>},
    {"max_sat", luaOperatorFunction<SL::OpMax, 2, false, true>},
    {"mad_sat", luaOperatorFunction<SL::OpMad, 3, false, true>},
    {"dp3_sat", luaOperatorFunction<SL::OpDot3, 2, false, true>},
    {"alpha_mul", luaOperatorFunction<SL::OpMul, 2, true, false>},
    {"alpha_add", luaOperatorFunction<SL::OpAdd, 2, true, false>},
    {"alpha_sub", luaOperatorFunction<SL::OpSub, 2, true, false>},
    {"alpha_min", luaOperatorFunction<SL::OpMin, 2, true, false>},
    {"alpha_max", luaOperatorFunction<SL::OpMax, 2, true, false>},
    {"alpha_mad", luaOperatorFunction<SL::OpMad, 3, true, false>},
    {"alpha_lerp", luaOperatorFunction<SL::OpLerp, 3, true, false>},
    {"alpha_mul_sat", luaOperatorFunction<SL::OpMul, 2, true, true>},
    {"alpha_add_sat", luaOperatorFunction<SL::OpAdd, 2, true, true>},
    {"alpha_sub_sat", luaOperatorFunction<SL::OpSub, 2, true, true>},
    {"alpha_min_sat", luaOperatorFunction<SL::OpMin, 2, true, true>},
    {"alpha_max_sat", luaOperatorFunction<SL::OpMax, 2, true, true>},
    {"alpha_mad_sat", luaOperatorFunction<SL::OpMad, 3, true, true>},
    {"alpha_lerp_sat", luaOperatorFunction<SL::OpLerp, 3, true, true>},
};

}  // namespace

void registerLuaOperatorFunctions(Util::CLuaState& state) {
  for (const Util::CLuaAPIEntry& entry : Operators)
    state.registerFunction(entry.name, entry.function);
}

// Appends pointers to string literals, which live as long as the program, so the caller need not
// copy them.
void appendLuaOperatorFunctionNames(std::vector<const char*>& names) {
  for (const Util::CLuaAPIEntry& entry : Operators) names.push_back(entry.name);
}

}  // namespace Engine
