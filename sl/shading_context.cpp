/*
 * Keeps the matrices that shader parameters read and derives the normal matrices from them on
 * demand. refreshModelMatrix and loadDriverMatrices pull from the driver and mark derived data
 * stale; the const getters recompute it at the next read. A driver must be set first, or the
 * pulled matrices stay as they were.
 */
#include "sl/shading_context.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "util/math/matrix3.h"

namespace SL {

namespace {

Util::CMatrix3 upperRows(const Util::CVector4 (&rows)[4]) {
  return Util::CMatrix3(rows[0].x, rows[0].y, rows[0].z, rows[1].x, rows[1].y, rows[1].z, rows[2].x,
                        rows[2].y, rows[2].z);
}

// The rows of a matrix are its sixteen values in order: one copy, not sixteen stores.
static_assert(sizeof(Util::CVector4[4]) == sizeof(Util::CMatrix4::m),
              "four rows hold exactly a matrix");
void toRows(const Util::CMatrix4& m, Util::CVector4 (&rows)[4]) {
  std::memcpy(rows, m.m, sizeof(m.m));
}

void toRows(const Util::CMatrix3& m, Util::CVector4 (&rows)[4]) {
  for (int i = 0; i < 3; ++i) rows[i].set(m(i, 0), m(i, 1), m(i, 2), 0.0f);
  // Completes the 3x3 matrix with an identity row, so row 3 is valid to ask for.
  rows[3].set(0.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace

void checkMatrixRow(int row, const char* what) {
  if (row < 0 || row > 3)
    throw std::out_of_range(std::string(what) + ": row " + std::to_string(row) +
                            " outside the rows 0 to 3");
}

CShadingContext::CShadingContext() = default;
CShadingContext::~CShadingContext() = default;

void CShadingContext::setDriver(Driver3D::IDriver* newDriver) { driver = newDriver; }

Driver3D::IDriver* CShadingContext::getDriver() const { return driver.get(); }

void CShadingContext::refreshModelMatrix() {
  if (Driver3D::IDriver* d = driver.get()) {
    Util::CMatrix4 model;
    d->getModelMatrix4(model);
    toRows(model, ModelRows);
  }
  // Set even without a driver, so the normal rows are rebuilt from whatever ModelRows holds.
  // MVPRows is not refreshed here.
  mvpStale = normalRowsStale = normalModelViewRowsStale = true;
}

void CShadingContext::loadDriverMatrices() {
  Driver3D::IDriver* d = driver.get();
  if (!d) return;
  Util::CMatrix4 modelView, model;
  d->getShaderMatrices(mvp, modelView, model);
  toRows(mvp, MVPRows);
  toRows(modelView, ModelViewRows);
  toRows(model, ModelRows);
  // The driver has just filled mvp itself, so only the normal matrices need recomputing.
  mvpStale = false;
  normalRowsStale = normalModelViewRowsStale = true;
}

const Util::CMatrix4& CShadingContext::getMVP() const {
  // Without a driver the flag stays set: the last matrix is returned and the next call tries
  // again.
  if (mvpStale) {
    if (Driver3D::IDriver* d = driver.get()) {
      d->getModelViewProjMatrix(mvp);
      mvpStale = false;
    }
  }
  return mvp;
}

void CShadingContext::updateNormalRows() const {
  // The inverse transpose keeps normals perpendicular to surfaces under uneven scaling: a scale of
  // 2 along x becomes 0.5.
  toRows(upperRows(ModelRows).inverted().transposed(), normalRows);
  normalRowsStale = false;
}

void CShadingContext::updateNormalModelViewRows() const {
  // Works from ModelRows rather than normalRows, so it doesn't depend on whether those are
  // current.
  Util::CMatrix3 normal = upperRows(ModelRows).inverted().transposed();
  toRows(ViewMatrix.m * normal, normalModelViewRows);
  normalModelViewRowsStale = false;
}

const Util::CVector4& CShadingContext::getNormalModelRow(int row) const {
  checkMatrixRow(row, "normal matrix");
  if (normalRowsStale) updateNormalRows();
  return normalRows[row];
}

const Util::CVector4& CShadingContext::getNormalModelViewRow(int row) const {
  checkMatrixRow(row, "view-space normal matrix");
  if (normalModelViewRowsStale) updateNormalModelViewRows();
  return normalModelViewRows[row];
}

}  // namespace SL
