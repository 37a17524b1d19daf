// Occlusion pass, vertex stage: a full-screen quad given in clip space. Each corner carries the
// view ray through it (at z = 1), so that a pixel's view-space point is ray * depth.

float RenderTargetWidth;
float RenderTargetHeight;
float invNear;
float fruLeft;
float fruRight;
float fruTop;
float fruBottom;

struct VS_OUTPUT
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;         // texel centre of the pixel
  float3 ray : TEXCOORD1;        // view-space direction with z = 1
  float2 halfTexel : TEXCOORD2;  // what the quad's coordinates add to reach texel centres
};

VS_OUTPUT main(float3 position : POSITION, float2 uv : TEXCOORD0)
{
  VS_OUTPUT o;
  o.position = float4(position, 1);
  o.uv = uv;
  o.halfTexel = 0.5 / float2(RenderTargetWidth, RenderTargetHeight);
  // The scene was drawn with pixel centres on the frustum's grid, the quad's coordinates are
  // shifted half a texel from it: take the shift off before building the ray.
  float2 t = uv - o.halfTexel;
  o.ray = float3(lerp(fruLeft, fruRight, t.x) * invNear, lerp(fruTop, fruBottom, t.y) * invNear, 1);
  return o;
}
