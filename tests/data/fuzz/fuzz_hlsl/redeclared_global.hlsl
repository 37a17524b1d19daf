float2 a;
float4 a;
float4 main() : COLOR0 { return a; }
