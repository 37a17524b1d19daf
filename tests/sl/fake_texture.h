#pragma once
// A shader texture of a chosen type that names no driver texture.
#include <string>

#include "sl/shader_texture.h"

namespace SLTest {

class CFakeShaderTexture : public SL::CShaderTexture {
 public:
  static constexpr Util::CClassId ClassId{0x0BADF00D, 0x7E57C0DE};
  explicit CFakeShaderTexture(int textureType = SL::TextureType2D, int tag = 0)
      : type(textureType), label(tag) {}

  bool equals(const SL::CShaderTexture& other) const override {
    return other.getClassId() == ClassId &&
           static_cast<const CFakeShaderTexture&>(other).label == label &&
           static_cast<const CFakeShaderTexture&>(other).type == type;
  }
  Util::CClassId getClassId() const override { return ClassId; }
  int getTextureType() const override { return type; }
  Driver3D::CTexture* getTexture(const SL::CShadingContext&) const override { return nullptr; }
  void prepare(Driver3D::IDriver&) override { ++prepared; }
  void getClassName(std::string& name) const override { name = "CFakeShaderTexture"; }

  int type;
  int label;  // textures of equal label and type are equal
  int prepared = 0;
};

}  // namespace SLTest
