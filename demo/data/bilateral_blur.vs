// Edge detection and bilateral blur, vertex stage: a full-screen quad given in clip space with
// the texture coordinates of the texel centres.

struct VS_OUTPUT
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

VS_OUTPUT main(float3 position : POSITION, float2 uv : TEXCOORD0)
{
  VS_OUTPUT o;
  o.position = float4(position, 1);
  o.uv = uv;
  return o;
}
