/*
 * Answers matrix queries from public fields that a test fills in beforehand, and counts the two
 * queries that involve the model-view-projection matrix, so a test can check how often they are
 * made.
 */
#pragma once
// A driver that hands out set matrices and records uploads, without a device.
#include <vector>

#include "driver3d/dx9/driver_dx9.h"
#include "util/math/matrix4.h"

namespace SLTest {

class CMatrixDriver : public Driver3D::CDriverDX9 {
 public:
  void getModelMatrix4(Util::CMatrix4& matrix) override { matrix = model; }
  void getModelViewProjMatrix(Util::CMatrix4& matrix) override {
    ++mvpFetches;
    matrix = modelViewProj;
  }
  void getShaderMatrices(Util::CMatrix4& mvp, Util::CMatrix4& modelViewOut,
                         Util::CMatrix4& modelOut) override {
    ++shaderMatrixFetches;
    mvp = modelViewProj;
    modelViewOut = modelView;
    modelOut = model;
  }
  void uploadTexture(Driver3D::CTexture* texture) override { uploads.push_back(texture); }

  Util::CMatrix4 model;
  Util::CMatrix4 modelViewProj;
  Util::CMatrix4 modelView;
  int mvpFetches = 0;
  int shaderMatrixFetches = 0;
  // In call order, repeats included; these are raw pointers for comparing, which keep no texture
  // alive.
  std::vector<Driver3D::CTexture*> uploads;
};

}  // namespace SLTest
