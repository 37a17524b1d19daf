// Screen rectangles: union, clipping and corners, with empty operands on either side.
#include <gtest/gtest.h>

#include "engine/screen_rect.h"

namespace {

using Engine::CScreenRect;

// Builds rectangles from two corner points, applies one operation and compares the result. One
// helper makes the rectangle, the other checks origin and size and insists it is not empty, so an
// emptied result is tested by its flag alone.
CScreenRect corners(float x0, float y0, float x1, float y1) {
  CScreenRect rect;
  rect.setCorners(x0, y0, x1, y1);
  return rect;
}

void expectRect(const CScreenRect& rect, float x, float y, float width, float height) {
  EXPECT_FALSE(rect.empty);
  EXPECT_FLOAT_EQ(rect.x, x);
  EXPECT_FLOAT_EQ(rect.y, y);
  EXPECT_FLOAT_EQ(rect.width, width);
  EXPECT_FLOAT_EQ(rect.height, height);
}

TEST(ScreenRectTest, CornersInEitherOrderGiveOneRectangle) {
  // The corners are sorted on each axis: x runs from 0.25 to 0.5, a width of 0.25, and y from 0.25
  // to 0.75, a height of 0.5.
  expectRect(corners(0.5f, 0.75f, 0.25f, 0.25f), 0.25f, 0.25f, 0.25f, 0.5f);
  CScreenRect rect = corners(0.1f, 0.1f, 0.2f, 0.2f);
  rect.reset();
  EXPECT_TRUE(rect.empty);
}

TEST(ScreenRectTest, UnionHoldsBothAndIgnoresAnEmptyOperand) {
  CScreenRect rect = corners(0.1f, 0.2f, 0.3f, 0.4f);
  rect.unite(corners(0.5f, 0.0f, 0.6f, 0.25f));
  // Right is max(0.3, 0.6) and bottom max(0.4, 0.25), so the size is 0.6 − 0.1 by 0.4 − 0.
  expectRect(rect, 0.1f, 0.0f, 0.5f, 0.4f);
  rect.unite(CScreenRect());
  expectRect(rect, 0.1f, 0.0f, 0.5f, 0.4f);
  CScreenRect empty;
  empty.unite(corners(0.5f, 0.5f, 1.0f, 1.0f));
  expectRect(empty, 0.5f, 0.5f, 0.5f, 0.5f);
}

TEST(ScreenRectTest, ClipKeepsTheOverlapOrEmpties) {
  struct Case {
    const char* what;
    CScreenRect rect, other;
    bool empty;
    float x, y, width, height;
  };
  const CScreenRect screen = corners(0, 0, 1, 1);
  // Rectangles that only share the edge x = 0.5 overlap in zero width, which counts as empty. The
  // zeros in the emptied rows are not compared.
  const Case cases[] = {
      {"inside", corners(0.2f, 0.2f, 0.4f, 0.4f), screen, false, 0.2f, 0.2f, 0.2f, 0.2f},
      {"overhanging", corners(-0.5f, 0.5f, 0.5f, 1.5f), screen, false, 0, 0.5f, 0.5f, 0.5f},
      {"apart", corners(1.5f, 0, 2, 1), screen, true, 0, 0, 0, 0},
      {"edge to edge", corners(0, 0, 0.5f, 1), corners(0.5f, 0, 1, 1), true, 0, 0, 0, 0},
      {"empty clipper", corners(0, 0, 1, 1), CScreenRect(), true, 0, 0, 0, 0},
      {"empty rectangle", CScreenRect(), screen, true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScreenRect rect = c.rect;
    rect.clip(c.other);
    if (c.empty)
      EXPECT_TRUE(rect.empty);
    else
      expectRect(rect, c.x, c.y, c.width, c.height);
  }
}

}  // namespace
