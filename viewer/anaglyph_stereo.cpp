// Anaglyph stereo: the scene drawn from two eyes side by side into two screen-sized targets,
// then combined so that red carries the left eye's luminance and green and blue the right's.
#include <stdexcept>

#include "driver3d/render_target_pool.h"
#include "driver3d/util3d.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/math/matrix34.h"
#include "viewer/anaglyph_eye.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

namespace {

// Position and one 2D texture coordinate.
const uint32_t QuadVertexFormat = 129;

// The weights add up to 1, so white gives 1 and no colour within 0 to 1 goes above it.
SL::CNode* luminance(SL::CNode* colour) {
  return SL::dp3(SL::constantNode(0.3f, 0.59f, 0.11f, 0.0f), colour);
}

}  // namespace

// The class id is compared first because the cast is valid only for this class. Two textures are
// then equal when they stand for the same eye, whichever viewer they belong to.
bool CShaderTextureAnaglyphEye::equals(const SL::CShaderTexture& other) const {
  return other.getClassId() == ClassId &&
         static_cast<const CShaderTextureAnaglyphEye&>(other).eye == eye;
}

Driver3D::CTexture* CShaderTextureAnaglyphEye::getTexture(const SL::CShadingContext&) const {
  return viewer.getEyeTexture(eye);
}

void CSceneViewer::buildAnaglyphMaterial() {
  SL::CNode* left =
      SL::texLookup(new CShaderTextureAnaglyphEye(*this, CShaderTextureAnaglyphEye::LeftEye), 0);
  SL::CNode* right =
      SL::texLookup(new CShaderTextureAnaglyphEye(*this, CShaderTextureAnaglyphEye::RightEye), 0);
  Engine::CMaterialDesc desc;
  desc.lighted = false;
  desc.double_sided = true;
  // The two masks share no colour channel, so neither eye leaks into the other's: luminances of
  // 0.8 left and 0.3 right give red 0.8, green 0.3 and blue 0.3.
  desc.diffuse = SL::add(SL::mul(luminance(left), SL::constantNode(1, 0, 0, 1)),
                         SL::mul(luminance(right), SL::constantNode(0, 1, 1, 1)));
  anaglyphMaterial = new Engine::CMaterial(desc);
  // The quad's only coordinate set carries the eye images.
  anaglyphMaterial->firstFreeTexCoord = 0;
}

// Leaves the camera at the eye and the target bound; renderStereo resets both after the second
// eye.
void CSceneViewer::renderEye(Driver3D::CTexture* target, const Util::CMatrix34& eye) {
  selectedCamera()->setMatrix(eye);
  driver->setRenderTarget(target, nullptr, 0);
  driver->beginScene();
  driver->setViewport(Driver3D::CViewport());
  driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearStencil |
                    Driver3D::IDriver::ClearDepth,
                backgroundColor, 1.0f, 0);
  drawScene(*scene);
  driver->endScene();
}

void CSceneViewer::renderStereo() {
  Engine::CFrustum* camera = selectedCamera();
  // A copy, because renderEye overwrites the camera's own matrix: both eyes are placed from this
  // one, and it is put back afterwards.
  const Util::CMatrix34 centre = camera->getMatrix();
  Driver3D::CRenderTargetPool& pool = renderContext.getRenderTargetPool();
  Driver3D::CRenderTargetLease left(&pool, pool.allocScreenSizedRT(1, 0, false));
  Driver3D::CRenderTargetLease right(&pool, pool.allocScreenSizedRT(1, 0, false));
  // Both are checked before the camera moves, so this throw leaves it where it was.
  if (!left.get() || !right.get())
    throw std::runtime_error("Failed to allocate render targets for stereo render");
  const Util::CVector half = centre.getI() * (binocularDistance / 2.0f);
  Util::CMatrix34 eye = centre;
  eye.t = centre.t - half;
  renderEye(left.get(), eye);
  eye.t = centre.t + half;
  renderEye(right.get(), eye);
  // The eye targets are unbound before the composite reads them as textures.
  driver->setRenderTarget(nullptr, nullptr, 0);
  camera->setMatrix(centre);
  composeAnaglyph(left.get(), right.get());
}

void CSceneViewer::composeAnaglyph(Driver3D::CTexture* left, Driver3D::CTexture* right) {
  Driver3D::COrtho2DScope scope(driver.get(), 1.0f, 1.0f, true);
  driver->setModelMatrix(Util::CMatrix34::Identity);
  renderContext.readBackModelMatrices();
  SL::CShader* shader = anaglyphMaterial->getUnlitPass(renderContext, QuadVertexFormat, 0, nullptr);
  // The eye textures exist for the shader only while the composite draws, even when it throws.
  struct CEyeBinding {
    Driver3D::CTexture*& left;
    Driver3D::CTexture*& right;
    ~CEyeBinding() { left = right = nullptr; }
  } binding{leftEye, rightEye};
  leftEye = left;
  rightEye = right;
  const uint32_t width = driver->getBackBufferWidth();
  const uint32_t height = driver->getBackBufferHeight();
  // Half a pixel in texture units, added to both ends of the rectangle's coordinates: a width of
  // 1000 makes them run from 0.0005 to 1.0005. A zero size gives no shift instead of a division by
  // zero.
  const float du = width == 0 ? 0.0f : 0.5f / static_cast<float>(width);
  const float dv = height == 0 ? 0.0f : 0.5f / static_cast<float>(height);
  driver->beginScene();
  shader->setup(*driver, renderContext.getShadingContext());
  driver->getUtil3D()->drawTexturedRect(0.0f, 0.0f, 1.0f, 1.0f, du, 1.0f + du, dv, 1.0f + dv);
  driver->endScene();
}

}  // namespace Viewer
