/*
 * Transposes, inverts, multiplies and compares 4x4 matrices. Each operation fills a local result
 * and returns it, so the in-place forms can assign over their own source. The inverse is written
 * out by hand: it needs its products of pairs computed in two rounds, each consumed before the
 * next overwrites it.
 */
#include "util/math/matrix4.h"

namespace Util {

CMatrix4 CMatrix4::transposed() const {
  CMatrix4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) r(row, col) = (*this)(col, row);
  return r;
}

CMatrix4 CMatrix4::inverted() const {
  // Cramer's rule on the transposed matrix, sharing the 2x2 sub-determinants.
  float src[16];
  // Copies m transposed, so src[0..3] is the first column of m. The cofactors of src then land
  // directly in adjugate order, and dst needs no transpose at the end.
  for (int i = 0; i < 4; ++i) {
    src[i] = m[i * 4];
    src[i + 4] = m[i * 4 + 1];
    src[i + 8] = m[i * 4 + 2];
    src[i + 12] = m[i * 4 + 3];
  }
  float p[12];
  float dst[16];

  // Pairs of the last two rows.
  p[0] = src[10] * src[15];
  p[1] = src[11] * src[14];
  p[2] = src[9] * src[15];
  p[3] = src[11] * src[13];
  p[4] = src[9] * src[14];
  p[5] = src[10] * src[13];
  p[6] = src[8] * src[15];
  p[7] = src[11] * src[12];
  p[8] = src[8] * src[14];
  p[9] = src[10] * src[12];
  p[10] = src[8] * src[13];
  p[11] = src[9] * src[12];

  // Each even p minus the following odd p is one 2x2 determinant of the last two rows of src: p[0]
  // - p[1] takes columns 2 and 3, p[10] - p[11] columns 0 and 1. These eight cofactors belong to
  // the first two rows and must be finished before p is refilled below.
  dst[0] = (p[0] * src[5] + p[3] * src[6] + p[4] * src[7]) -
           (p[1] * src[5] + p[2] * src[6] + p[5] * src[7]);
  dst[1] = (p[1] * src[4] + p[6] * src[6] + p[9] * src[7]) -
           (p[0] * src[4] + p[7] * src[6] + p[8] * src[7]);
  dst[2] = (p[2] * src[4] + p[7] * src[5] + p[10] * src[7]) -
           (p[3] * src[4] + p[6] * src[5] + p[11] * src[7]);
  dst[3] = (p[5] * src[4] + p[8] * src[5] + p[11] * src[6]) -
           (p[4] * src[4] + p[9] * src[5] + p[10] * src[6]);
  dst[4] = (p[1] * src[1] + p[2] * src[2] + p[5] * src[3]) -
           (p[0] * src[1] + p[3] * src[2] + p[4] * src[3]);
  dst[5] = (p[0] * src[0] + p[7] * src[2] + p[8] * src[3]) -
           (p[1] * src[0] + p[6] * src[2] + p[9] * src[3]);
  dst[6] = (p[3] * src[0] + p[6] * src[1] + p[11] * src[3]) -
           (p[2] * src[0] + p[7] * src[1] + p[10] * src[3]);
  dst[7] = (p[4] * src[0] + p[9] * src[1] + p[10] * src[2]) -
           (p[5] * src[0] + p[8] * src[1] + p[11] * src[2]);

  // Pairs of the first two rows.
  p[0] = src[2] * src[7];
  p[1] = src[3] * src[6];
  p[2] = src[1] * src[7];
  p[3] = src[3] * src[5];
  p[4] = src[1] * src[6];
  p[5] = src[2] * src[5];
  p[6] = src[0] * src[7];
  p[7] = src[3] * src[4];
  p[8] = src[0] * src[6];
  p[9] = src[2] * src[4];
  p[10] = src[0] * src[5];
  p[11] = src[1] * src[4];

  // Cofactors of the last two rows, from the refilled p: dst[8..11] combine it with row 3 of src,
  // and dst[12..15] with row 2, since a cofactor leaves out its own row.
  dst[8] = (p[0] * src[13] + p[3] * src[14] + p[4] * src[15]) -
           (p[1] * src[13] + p[2] * src[14] + p[5] * src[15]);
  dst[9] = (p[1] * src[12] + p[6] * src[14] + p[9] * src[15]) -
           (p[0] * src[12] + p[7] * src[14] + p[8] * src[15]);
  dst[10] = (p[2] * src[12] + p[7] * src[13] + p[10] * src[15]) -
            (p[3] * src[12] + p[6] * src[13] + p[11] * src[15]);
  dst[11] = (p[5] * src[12] + p[8] * src[13] + p[11] * src[14]) -
            (p[4] * src[12] + p[9] * src[13] + p[10] * src[14]);
  dst[12] = (p[2] * src[10] + p[5] * src[11] + p[1] * src[9]) -
            (p[4] * src[11] + p[0] * src[9] + p[3] * src[10]);
  dst[13] = (p[8] * src[11] + p[0] * src[8] + p[7] * src[10]) -
            (p[6] * src[10] + p[9] * src[11] + p[1] * src[8]);
  dst[14] = (p[6] * src[9] + p[11] * src[11] + p[3] * src[8]) -
            (p[10] * src[11] + p[2] * src[8] + p[7] * src[9]);
  dst[15] = (p[10] * src[10] + p[4] * src[8] + p[9] * src[9]) -
            (p[8] * src[9] + p[11] * src[10] + p[5] * src[8]);

  // Expands along the first row of src, reusing its cofactors. For the diagonal 2, 4, 5, 1, dst[0]
  // is 4 * 5 * 1 = 20, det is 2 * 20 = 40, and the first element of the inverse is 20 / 40 = 0.5.
  float det = src[0] * dst[0] + src[1] * dst[1] + src[2] * dst[2] + src[3] * dst[3];
  float inv = 1.0f / det;
  CMatrix4 r;
  for (int i = 0; i < 16; ++i) r.m[i] = dst[i] * inv;
  return r;
}

CMatrix4 operator*(const CMatrix4& a, const CMatrix4& b) {
  CMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j) + a(i, 3) * b(3, j);
  return r;
}

// Exact comparison with no tolerance: a matrix holding a NaN differs even from itself.
bool operator==(const CMatrix4& a, const CMatrix4& b) {
  for (int i = 0; i < 16; ++i)
    if (a.m[i] != b.m[i]) return false;
  return true;
}

}  // namespace Util
