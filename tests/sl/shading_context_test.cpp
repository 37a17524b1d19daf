/*
 * Checks how CShadingContext copies the driver's matrices and derives others from them.
 * refreshModelMatrix reads the model matrix and makes earlier results stale; getMVP then fetches
 * on first use, and the normal rows follow the refreshed matrix. loadDriverMatrices instead takes
 * model, model-view and model-view-projection in a single driver read. A change in the driver goes
 * unseen until one of these two calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "matrix_driver.h"
#include "sl/shading_context.h"
#include "sl_test_util.h"
#include "util/math/matrix3.h"
#include "util/math/matrix34.h"

using SL::CShadingContext;
using SLTest::expectNear;
using Util::CVector4;

namespace {

// Sixteen different values make a swapped row or a transpose show up: rowMatrix(1) has 5, 6, 7, 8
// as row 1.
Util::CMatrix4 rowMatrix(float first) {
  Util::CMatrix4 m;
  for (int i = 0; i < 16; ++i) m.m[i] = first + float(i);
  return m;
}

}  // namespace

TEST(ShadingContext, StartsEmpty) {
  CShadingContext ctx;
  EXPECT_EQ(ctx.BackBufferWidth, 0u);
  EXPECT_EQ(ctx.Time, 0.0);
  EXPECT_EQ(ctx.InvSpotFarPlaneDist, 0.0f);
  EXPECT_TRUE(ctx.VolumeFogGradient == CVector4(0, 0, 0, 0));
  EXPECT_TRUE(ctx.IndexedValues.empty());
  EXPECT_TRUE(ctx.BoneMatrices.empty());
  for (const auto& map : ctx.SpecularCubeMaps) EXPECT_EQ(map.get(), nullptr);
  EXPECT_EQ(ctx.ShadowMap.isNull(), true);
  EXPECT_EQ(ctx.getDriver(), nullptr);
}

TEST(ShadingContext, ModelRowsAndMVPComeFromTheDriverOncePerModelMatrix) {
  SLTest::CMatrixDriver driver;
  driver.model = rowMatrix(1);
  driver.modelViewProj = rowMatrix(100);
  CShadingContext ctx;
  ctx.setDriver(&driver);
  ctx.refreshModelMatrix();
  expectNear(ctx.ModelRows[1], CVector4(5, 6, 7, 8), "model row 1");
  EXPECT_TRUE(ctx.getMVP() == driver.modelViewProj);
  // The second call must be served from the cache, so the fetch count stays at one.
  ctx.getMVP();
  EXPECT_EQ(driver.mvpFetches, 1);

  driver.modelViewProj = rowMatrix(200);
  EXPECT_FALSE(ctx.getMVP() == driver.modelViewProj);  // still the cached value
  ctx.refreshModelMatrix();
  EXPECT_TRUE(ctx.getMVP() == driver.modelViewProj);
  EXPECT_EQ(driver.mvpFetches, 2);
}

TEST(ShadingContext, ADrawsMatricesComeFromTheDriverInOneRead) {
  SLTest::CMatrixDriver driver;
  Util::CMatrix34 scale4, scale2;
  scale4.setScale(4, 4, 4);
  scale2.setScale(2, 2, 2);
  driver.model = scale4.toMatrix4();
  CShadingContext ctx;
  ctx.setDriver(&driver);
  ctx.refreshModelMatrix();
  // Asking for a normal row here fills any cached inverse from scale 4, so that the later check
  // shows it is dropped: 1/4 before the read, 1/2 after.
  expectNear(ctx.getNormalModelRow(1), CVector4(0, 0.25f, 0, 0), "before the read");
  driver.model = scale2.toMatrix4();
  driver.modelView = rowMatrix(50);
  driver.modelViewProj = rowMatrix(100);
  const int mvpFetchesBefore = driver.mvpFetches;
  ctx.loadDriverMatrices();
  EXPECT_EQ(driver.shaderMatrixFetches, 1);
  auto row = [](const Util::CMatrix4& m, int r) {
    return CVector4(m(r, 0), m(r, 1), m(r, 2), m(r, 3));
  };
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(ctx.MVPRows[r] == row(driver.modelViewProj, r));
    EXPECT_TRUE(ctx.ModelViewRows[r] == row(driver.modelView, r));
    EXPECT_TRUE(ctx.ModelRows[r] == row(driver.model, r));
  }
  // The model-view-projection read is the one getMVP gives, with no read of its own; the
  // normal rows follow the new model matrix.
  EXPECT_TRUE(ctx.getMVP() == driver.modelViewProj);
  EXPECT_EQ(driver.mvpFetches, mvpFetchesBefore);
  expectNear(ctx.getNormalModelRow(1), CVector4(0, 0.5f, 0, 0), "after the read");

  CShadingContext alone;
  alone.loadDriverMatrices();
  // Without a driver the load changes nothing: getMVP gives the identity, while MVPRows keep their
  // initial zeros.
  EXPECT_TRUE(alone.getMVP() == Util::CMatrix4());
  EXPECT_TRUE(alone.MVPRows[0] == CVector4(0, 0, 0, 0));
}

TEST(ShadingContext, WithoutADriverTheMVPStaysTheIdentity) {
  CShadingContext ctx;
  ctx.refreshModelMatrix();
  EXPECT_TRUE(ctx.getMVP() == Util::CMatrix4());
}

TEST(ShadingContext, NormalRowsAreTheInverseTransposeOfTheModelMatrix) {
  SLTest::CMatrixDriver driver;
  // The shear makes the matrix asymmetric, so a forgotten transpose would give (0, 1, 0) as row 1
  // in place of (-2, 1, 0). The translation must leave no trace in the rows.
  Util::CMatrix34 model(Util::CMatrix3(1, 2, 0, 0, 1, 0, 0, 0, 4), Util::CVector(5, 6, 7));
  driver.model = model.toMatrix4();
  CShadingContext ctx;
  ctx.setDriver(&driver);
  ctx.refreshModelMatrix();
  // inverse = (1, -2, 0; 0, 1, 0; 0, 0, 0.25); its transpose's rows:
  expectNear(ctx.getNormalModelRow(0), CVector4(1, 0, 0, 0), "row 0");
  expectNear(ctx.getNormalModelRow(1), CVector4(-2, 1, 0, 0), "row 1");
  expectNear(ctx.getNormalModelRow(2), CVector4(0, 0, 0.25f, 0), "row 2");
  expectNear(ctx.getNormalModelRow(3), CVector4(0, 0, 0, 1), "row 3");

  // The view-space rows put the view rotation in front.
  ctx.ViewMatrix.setRot(Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1));
  expectNear(ctx.getNormalModelViewRow(0), CVector4(2, -1, 0, 0), "view row 0");
  expectNear(ctx.getNormalModelViewRow(1), CVector4(1, 0, 0, 0), "view row 1");
  expectNear(ctx.getNormalModelViewRow(3), CVector4(0, 0, 0, 1), "view row 3");
}

TEST(ShadingContext, NormalRowsFollowAModelMatrixChangeOnlyAfterTheRefresh) {
  SLTest::CMatrixDriver driver;
  Util::CMatrix34 scale2;
  scale2.setScale(2, 2, 2);
  driver.model = scale2.toMatrix4();
  CShadingContext ctx;
  ctx.setDriver(&driver);
  ctx.refreshModelMatrix();
  expectNear(ctx.getNormalModelRow(1), CVector4(0, 0.5f, 0, 0), "scale 2");
  Util::CMatrix34 scale4;
  scale4.setScale(4, 4, 4);
  driver.model = scale4.toMatrix4();
  // The driver already holds scale 4, but the rows still come from the matrix read at the last
  // refresh.
  expectNear(ctx.getNormalModelRow(1), CVector4(0, 0.5f, 0, 0), "before the refresh");
  ctx.refreshModelMatrix();
  expectNear(ctx.getNormalModelRow(1), CVector4(0, 0.25f, 0, 0), "after the refresh");
}

TEST(ShadingContext, RowsOutsideTheMatrixAreRefused) {
  CShadingContext ctx;
  EXPECT_THROW(ctx.getNormalModelRow(4), std::out_of_range);
  // The index is signed, so both ends need a check; valid rows are 0 to 3.
  EXPECT_THROW(ctx.getNormalModelRow(-1), std::out_of_range);
  EXPECT_THROW(ctx.getNormalModelViewRow(4), std::out_of_range);
}
