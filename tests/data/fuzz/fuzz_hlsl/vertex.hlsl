float4x4 worldViewProj;
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };
VOut main(float4 pos : POSITION, float2 uv : TEXCOORD0) {
  VOut o; o.pos = mul(pos, worldViewProj); o.uv = uv; o.col = float4(uv, 0, 1); return o;
}
