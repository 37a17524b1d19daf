#pragma once
// The shader texture that stands for one eye's image while the red and cyan stereo composite is
// drawn: it reads the viewer's eye textures, which exist only during the composite.
#include "sl/shader_texture.h"

namespace Viewer {

class CSceneViewer;

class CShaderTextureAnaglyphEye
    : public SL::TShaderTexture<CShaderTextureAnaglyphEye, 1819826066u, 469777714u> {
 public:
  static constexpr const char* StreamName = "";
  enum : int { LeftEye = 0, RightEye = 1 };

  CShaderTextureAnaglyphEye(CSceneViewer& owner, int whichEye) : viewer(owner), eye(whichEye) {}

  bool equals(const SL::CShaderTexture& other) const override;
  int getTextureType() const override { return SL::TextureType2D; }
  Driver3D::CTexture* getTexture(const SL::CShadingContext& ctx) const override;
  void prepare(Driver3D::IDriver&) override {}
  void serial(Util::IMStream&) override {}
  int getEye() const { return eye; }

 private:
  CSceneViewer& viewer;
  int eye;
};

}  // namespace Viewer
