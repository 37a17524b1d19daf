// Volumetric spot, march pass, vertex stage: the cone's front faces in the light's space. The
// pixel stage needs each point's view-space position (where its ray enters the cone) and its
// clip-space position (to find its pixel in the coordinate target).
#pragma pack_matrix (row_major)

float4x4 ModelViewProj;
float4x4 ModelView;

struct VS_OUTPUT
{
  float4 position : POSITION;
  float3 viewPos : TEXCOORD0;
  float4 clipPos : TEXCOORD1;
};

VS_OUTPUT main(float3 position : POSITION)
{
  VS_OUTPUT o;
  float4 p = float4(position, 1);
  o.position = mul(ModelViewProj, p);
  o.viewPos = mul(ModelView, p).xyz;
  o.clipPos = o.position;
  return o;
}
