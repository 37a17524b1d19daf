#pragma once
// A record of one call the driver made on the device, for tests and diagnostics that check
// what the driver's caches let through.
#include <cstdint>

namespace Driver3D {

struct CDeviceCall {
  enum EKind : uint8_t {
    RenderState,   // index: the state, value: the value
    SamplerState,  // index: sampler, state, value
    StageState,    // index: stage, state, value
    Texture,       // index: sampler, value: 1 bound, 0 none
    Transform,     // state: world, view or projection
    ClipPlane,     // index: plane
    Material,
    Scissor,
    Viewport,
    PixelShader,  // value: 1 a shader, 0 none
    VertexShader,
    StreamSource,  // index: stream, value: stride
    Indices,
    Fvf,  // value: the code
    Declaration,
    Draw,         // state: primitive type, index: start vertex, value: primitive count
    DrawIndexed,  // state: primitive type, index: base vertex, value: primitive count
    VertexConstant,
    PixelConstant,
  };
  EKind kind;
  uint32_t index;
  uint32_t state;
  uint32_t value;
};

inline bool operator==(const CDeviceCall& a, const CDeviceCall& b) {
  return a.kind == b.kind && a.index == b.index && a.state == b.state && a.value == b.value;
}

}  // namespace Driver3D
