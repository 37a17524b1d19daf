#pragma once
// Merging a tree's generators, parameters and textures into lists of distinct objects, so that
// equal objects share one interpolator, constant or sampler.
#include <map>
#include <vector>

namespace SL {

class CShaderParam;
class CShaderTexture;
class CTexCoordGen;

// Each merge clears map and output, then appends the first object of every equality class in
// order of first appearance and maps every input object to the index of its representative.
// Objects found equal across two classes are still merged; the trace reports it.

// Equal: same object, or CTexCoordGen::equals with ignoreProjective.
void mergeGenerators(std::map<const CTexCoordGen*, int>& map,
                     const std::vector<CTexCoordGen*>& input, std::vector<CTexCoordGen*>& output,
                     bool ignoreProjective);
// Equal: same object, or CShaderParam::equals.
void mergeParams(std::map<const CShaderParam*, int>& map, const std::vector<CShaderParam*>& input,
                 std::vector<CShaderParam*>& output);
// Equal: CShaderTexture::equals.
void mergeTextures(std::map<const CShaderTexture*, int>& map,
                   const std::vector<CShaderTexture*>& input, std::vector<CShaderTexture*>& output);

}  // namespace SL
