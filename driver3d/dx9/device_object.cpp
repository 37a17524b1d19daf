#include "driver3d/dx9/device_object.h"

#include <set>

namespace Driver3D {

namespace {

int liveCounts[static_cast<int>(ELiveObject::Count)] = {};

struct CVertexBufferNumbers {
  uint32_t last = 0;
  std::set<uint32_t> live;
};

CVertexBufferNumbers& vertexBufferNumbers() {
  // Never destroyed: vertex data that lives for the whole process may delete its buffer at
  // exit, after a function-local table would already be gone.
  static auto* const numbers = new CVertexBufferNumbers;
  return *numbers;
}

uint32_t takeVertexBufferNumber() {
  CVertexBufferNumbers& numbers = vertexBufferNumbers();
  const uint32_t number = ++numbers.last;
  numbers.live.insert(number);
  return number;
}

}  // namespace

int liveObjectCount(ELiveObject kind) { return liveCounts[static_cast<int>(kind)]; }

void changeLiveObjectCount(ELiveObject kind, int delta) {
  liveCounts[static_cast<int>(kind)] += delta;
}

CVertexBufferNumber::CVertexBufferNumber() : number(takeVertexBufferNumber()) {}

CVertexBufferNumber::CVertexBufferNumber(const CVertexBufferNumber&)
    : number(takeVertexBufferNumber()) {}

CVertexBufferNumber::~CVertexBufferNumber() { vertexBufferNumbers().live.erase(number); }

std::vector<uint32_t> liveVertexBufferNumbers() {
  const std::set<uint32_t>& live = vertexBufferNumbers().live;
  return std::vector<uint32_t>(live.begin(), live.end());
}

}  // namespace Driver3D
