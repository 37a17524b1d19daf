/*
 * Reduces lists of generators, parameters and textures to their distinct members and numbers them.
 * The three public functions share one merge and differ only in the equality test they hand it.
 * Both results are rebuilt on each call: the output list holds one representative per group, and
 * the map leads every input pointer to its representative's index.
 */
#include "sl/param_list.h"

#include <string>
#include <typeinfo>

#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "sl/tex_coord_gen.h"
#include "util/base/trace.h"

namespace SL {

namespace {

template <class T>
std::string classNameOf(const T& object) {
  std::string name;
  object.getClassName(name);
  return name.empty() ? typeid(object).name() : name;
}

// Keeps the first of each equal group, in input order. For A, B and A2, where A2 equals A, output
// is {A, B} and the map holds A:0, B:1, A2:0.
template <class T, class TEqual>
void merge(std::map<const T*, int>& map, const std::vector<T*>& input, std::vector<T*>& output,
           TEqual equal) {
  map.clear();
  output.clear();
  for (T* e : input) {
    std::size_t j = 0;
    while (j < output.size() && !equal(*e, *output[j])) ++j;
    if (j < output.size()) {
      // Differing classes are only logged; the two objects still share one number.
      if (typeid(*e) != typeid(*output[j]))
        Util::debugLog("Equality between 2 objects with different classes : %s, %s",
                       classNameOf(*e).c_str(), classNameOf(*output[j]).c_str());
    } else {
      output.push_back(e);
    }
    map[e] = int(j);
  }
}

}  // namespace

void mergeGenerators(std::map<const CTexCoordGen*, int>& map,
                     const std::vector<CTexCoordGen*>& input, std::vector<CTexCoordGen*>& output,
                     bool ignoreProjective) {
  merge(map, input, output, [ignoreProjective](const CTexCoordGen& a, const CTexCoordGen& b) {
    return &a == &b || a.equals(b, ignoreProjective);
  });
}

void mergeParams(std::map<const CShaderParam*, int>& map, const std::vector<CShaderParam*>& input,
                 std::vector<CShaderParam*>& output) {
  merge(map, input, output,
        [](const CShaderParam& a, const CShaderParam& b) { return &a == &b || a.equals(b); });
}

void mergeTextures(std::map<const CShaderTexture*, int>& map,
                   const std::vector<CShaderTexture*>& input,
                   std::vector<CShaderTexture*>& output) {
  merge(map, input, output,
        [](const CShaderTexture& a, const CShaderTexture& b) { return a.equals(b); });
}

}  // namespace SL
