// Volumetric spot, coordinate pass, vertex stage: the cone's back faces, carrying their
// view-space positions to the pixel stage.
#pragma pack_matrix (row_major)

float4x4 ModelViewProj;
float4x4 ModelView;

struct VS_OUTPUT
{
  float4 position : POSITION;
  float3 viewPos : TEXCOORD0;
};

VS_OUTPUT main(float3 position : POSITION)
{
  VS_OUTPUT o;
  float4 p = float4(position, 1);
  o.position = mul(ModelViewProj, p);
  o.viewPos = mul(ModelView, p).xyz;
  return o;
}
