// The lighting textures every omni light's lit shaders share.
#include "driver3d/driver.h"
#include "driver3d/driver_textures.h"
#include "driver3d/texture_file.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "sl/shader_texture.h"

namespace Engine {

namespace {
constexpr uint32_t AttenMapSize = 64;
constexpr uint32_t NormalizerSize = 128;
constexpr unsigned SpecularSize = 128;
}  // namespace

void COmniLight::initSharedTextures(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  // The slot is filled even without a driver; only the upload is skipped then. The slot numbers
  // are the contract with whoever reads the shared textures, so the order below must not be
  // shuffled.
  auto share = [&](int slot, Driver3D::CTexture* texture) {
    context.setSharedTexture(slot, texture);
    if (driver) driver->uploadTexture(texture);
  };
  share(0, Driver3D::attenMap(AttenMapSize));
  Driver3D::CTexture* specularTable =
      new Driver3D::CTexture2DFile(SpecularTableFile, Driver3D::CTexture2DFile::ConvertRGBA);
  // A lookup table: compression would blur its steps.
  specularTable->setCompressible(false);
  // Shared only after the compression flag is set, because share uploads the texture at once and a
  // later change would miss that upload.
  share(1, specularTable);
  share(2, Driver3D::normalizerCubeMap(NormalizerSize));
  share(3, SL::specularCubeMap(SpecularSize, 1.0f));
}

}  // namespace Engine
