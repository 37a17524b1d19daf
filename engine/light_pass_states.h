#pragma once
// The render states every additive light pass draws with: depth tested for equality against
// the depth laid down before (never written), the first pass of an instance opaque and later
// ones added, optionally weighted by the shadow term in destination alpha or limited to the
// pixels no shadow volume marked.
namespace SL {
class CShader;
}

namespace Engine {

struct CLightPassOptions {
  bool fog = false;                  // the fogged variant's block takes the states
  bool firstDraw = true;             // nothing of the instance drawn yet in this render
  bool sourceFromDestAlpha = false;  // the source weighted by the shadow term in destination alpha
  bool stencilTest = false;          // only where the stencil buffer holds 0 (unshadowed)
};

void setLightPassStates(SL::CShader& shader, const CLightPassOptions& options);

}  // namespace Engine
