sampler2D tex : register(s0);
float4 tint;
float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(tex, uv) * tint; }
