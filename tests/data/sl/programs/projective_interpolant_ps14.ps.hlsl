struct VS_OUTPUT
{
    float4 Position  : POSITION;
    float4 TexCoord0 : TEXCOORD0; 
};
struct PS_OUTPUT            
			    {                           
				    float4 color : COLOR0;  
				};                          
float4 toSeparateAlpha(float3 rgb, float alpha) { return float4(rgb.x, rgb.y, rgb.z, alpha);  } 
float3 add(const float3 arg0, const float3 arg1) { return arg0 + arg1; } 
float3 mul(const float3 arg0, const float3 arg1) { return arg0 * arg1; } 
float3 sub(const float3 arg0, const float3 arg1) { return arg0 - arg1; } 
float3 mad(const float3 arg0, const float3 arg1, float3 arg2) { return arg0 * arg1 + arg2; } 
float4 add(const float4 arg0, const float4 arg1) { return arg0 + arg1; } 
float4 mul(const float4 arg0, const float4 arg1) { return arg0 * arg1; } 
float4 sub(const float4 arg0, const float4 arg1) { return arg0 - arg1; } 
float4 mad(const float4 arg0, const float4 arg1, float4 arg2) { return arg0 * arg1 + arg2; } 
float add(const float arg0, const float arg1) { return arg0 + arg1; } 
float mul(const float arg0, const float arg1) { return arg0 * arg1; } 
float sub(const float arg0, const float arg1) { return arg0 - arg1; } 
float mad(const float arg0, const float arg1, float arg2) { return arg0 * arg1 + arg2; } 
float cmp(const float arg0, const float arg1, float arg2) { return arg0 >= 0 ? arg1 : arg2; } 
float3 cmp(const float arg0, const float3 arg1, float3 arg2) { return arg0 >= 0 ? arg1 : arg2; } 
float4 cmp(const float arg0, const float4 arg1, float4 arg2) { return arg0 >= 0 ? arg1 : arg2; } 
float cmp(const float3 arg0, const float arg1, float arg2) { return float3(arg0.x >= 0 ? arg1 : arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2); } 
float3 cmp(const float3 arg0, const float3 arg1, float3 arg2) { return float3(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } 
float3 cmp(const float3 arg0, const float4 arg1, float4 arg2) { return float3(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } 
float4 cmp(const float4 arg0, const float arg1, float arg2) { return float4(arg0.x >= 0 ? arg1 : arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2, arg0.w>= 0 ? arg1 : arg2); } 
float4 cmp(const float4 arg0, const float4 arg1, float4 arg2) { return float4(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z, arg0.w>= 0 ? arg1.w : arg2.w); } 
float2 toFloat2(const float3 v) { return v.xy; } 
float2 toFloat2(const float4 v) { return v.xy; } 
float3 toFloat3(const float4 v) { return v.xyz; } 
float3 toFloat3(const float3 v) { return v; }; 
float3 toFloat3(const float v) { return v.xxx; } 
float4 toFloat4(const float4 v) { return v; }; 
float4 toFloat4(const float3 v) { return float4(v.xyz, 1); } 
float4 toFloat4(const float v) { return float4(v.xxx, 1); } 
float4 biasX2(const float4 v) { return 2 * (v - 0.5); } 
float3 biasX2(const float3 v) { return 2 * (v - 0.5); } 
PS_OUTPUT main(VS_OUTPUT input) 
 { 
PS_OUTPUT output;
;
 output.color = toFloat4(toFloat3(toFloat3(input.TexCoord0)));
return output;
} 
