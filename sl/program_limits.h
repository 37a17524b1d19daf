#pragma once
// What the two programs of a numbered shade tree ask of the targets they are compiled for,
// counted before any text is written and checked against what the driver's compiler allows for
// each profile: a tree past one of them is refused by that limit instead of failing in the
// compiler with the program's whole text.
#include <string>

#include "sl/hlsl_program_internal.h"

namespace Driver3D {
class IDriver;
}

namespace SL {

class CNode;
struct CShadeTreeSize;

// Empty when both programs fit; otherwise the first limit passed, as a sentence ("its pixel
// program needs 300 constant registers, ps_2_0 has 224"), a texture-coordinate channel the vertex
// lacks first.
std::string findProgramOverrun(const CShadeTreeSize& size, const CProgramLayout& layout, bool fog,
                               const CShaderBuildOptions& options, Driver3D::IDriver& driver,
                               const std::string& pixelProfile);

}  // namespace SL
