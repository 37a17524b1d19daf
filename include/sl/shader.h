#pragma once
// What everything that draws with a material holds: an object that, set up for one draw, binds
// the programs, uploads their constants, binds their textures and applies their render states.
#include "driver3d/state_block.h"
#include "sl/shader_pass.h"
#include "util/base/smart_ptr.h"

namespace Driver3D {
class IDriver;
}

namespace SL {

class CShadingContext;

class CShader : public Util::CRefCounter {
 public:
  CShader() = default;
  CShader(const CShader&) = delete;
  CShader& operator=(const CShader&) = delete;
  ~CShader() override;

  // Makes the shader current for the next draws.
  virtual void setup(Driver3D::IDriver& driver, CShadingContext& context) = 0;
  // Creates the device shaders ahead of the first draw.
  virtual void compile(Driver3D::IDriver& driver) = 0;
  virtual bool hasSingleVariant() const;
  virtual bool hasAlternateVariants() const;
  virtual void enableSingleVariant();
  virtual void disableSingleVariant();
  virtual void enableAlternateVariants();
  virtual void disableAlternateVariants();
  // The render states a draw with (unfogged false) or without (true) fog uses.
  virtual Driver3D::CStateBlock& getStateBlock(bool unfogged) = 0;
  // One process-wide block of default states.
  virtual Driver3D::CStateBlock& getBaseStateBlock();
};

// The shader compiled from a shade tree, in five pass variants: 0 with fog, 1 without, 2 the
// single variant (fog or not), 3 and 4 the alternate variants with and without fog. The tree
// fills 0 and 1; a light may fill the others for its own passes.
class CShaderShadeTree : public CShader {
 public:
  enum : int {
    Fogged = 0,
    Unfogged = 1,
    Single = 2,
    AlternateFogged = 3,
    AlternateUnfogged = 4,
    NumVariants = 5,
  };
  // Constant registers one setup fills per parameter at most.
  static constexpr int ScratchSize = 256;

  CShaderShadeTree() = default;
  ~CShaderShadeTree() override;

  // Throws std::logic_error when the chosen variant was never built.
  void setup(Driver3D::IDriver& driver, CShadingContext& context) override;
  void compile(Driver3D::IDriver& driver) override;
  bool hasSingleVariant() const override;
  bool hasAlternateVariants() const override;
  void enableSingleVariant() override { singleVariantOn = true; }
  void disableSingleVariant() override { singleVariantOn = false; }
  void enableAlternateVariants() override { alternateVariantsOn = true; }
  void disableAlternateVariants() override { alternateVariantsOn = false; }
  Driver3D::CStateBlock& getStateBlock(bool unfogged) override;
  // The single variant's block.
  Driver3D::CStateBlock& getBaseStateBlock() override;

  CShaderPass variants[NumVariants];
  bool singleVariantOn = false;
  bool alternateVariantsOn = false;

 private:
  // The variant setup uses with the driver's fog switch as given.
  int chooseVariant(bool fogEnabled) const;
  void setupPass(CShaderPass& pass, Driver3D::IDriver& driver, CShadingContext& context);
};

}  // namespace SL
