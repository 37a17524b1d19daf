// Serial operations of the math value types.
#include <algorithm>
#include <cstring>

#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"
#include "util/stream/held_reader.h"
#include "util/stream/stream.h"

namespace Util {

void IMStream::serial(CVector& v) {
  // From held bytes in one copy, as a matrix is read.
  if (const uint8_t* held = takeHeldBytes(sizeof(float) * 3)) {
    float values[3];
    std::memcpy(values, held, sizeof(values));
    v.set(values[0], values[1], values[2]);
    return;
  }
  serial(v.x);
  serial(v.y);
  serial(v.z);
}

void IMStream::serial(CVector& a, CVector& b) {
  serial(a);
  serial(b);
}

void IMStream::serial(CVector& v, uint32_t& word) {
  serial(v);
  serial(word);
}

void IMStream::serialPair(CVector2f& uv) {
  serial(uv.x);
  serial(uv.y);
}

void IMStream::serialVectorPair(CAABBox& box) {
  // Both corners from held bytes in one copy.
  if (const uint8_t* held = takeHeldBytes(StoredBoxBytes)) {
    storedBox(held, box);
    return;
  }
  serial(box.min);
  serial(box.max);
}

void IMStream::serial(CRGBA& colour) {
  // Red first, although memory holds blue first.
  serial(colour.r);
  serial(colour.g);
  serial(colour.b);
  serial(colour.a);
}

void IMStream::serial(CMatrix3& matrix) {
  for (float& element : matrix.m) serial(element);
}

void IMStream::serial(CMatrix34& matrix) {
  // The rotation's nine values by rows, then the translation: from held bytes in one copy.
  if (const uint8_t* held = takeHeldBytes(sizeof(float) * 12)) {
    storedMatrix(held, matrix);
    return;
  }
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) serial(matrix.m(row, col));
  serial(matrix.t);
}

void IMStream::serialElements(std::vector<CVector>& vectors) {
  uint32_t count = serialCount(vectors.size(), 12);
  if (reading) vectors.assign(count, CVector());
  for (CVector& v : vectors) serial(v);
}

}  // namespace Util
