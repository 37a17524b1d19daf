#pragma pack_matrix (row_major) 
float4x4 MVP; 
struct VS_OUTPUT
{
    float4 Position  : POSITION;
    float4 TexCoord0 : TEXCOORD0; 
};
struct VS_INPUT 
{
    float4 Position;
   float3 TexCoord0;
};
float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); } 
float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 1);  } 
float4 toVector4(float4 v) { return v;  } 
float3 toVector3(float4 v) { return float3(v.x, v.y, v.z);  } 
float4 toPoint4(float3 v) { return float4(v.x, v.y, v.z, 1);  } 
float4 f0(VS_INPUT vertex)
{
   return toVector4(vertex.TexCoord0);
}
VS_OUTPUT main( 
float4 position : POSITION
, float3 texCoord0 : TEXCOORD1 

)
{
 VS_INPUT vertex;
vertex.Position = position;
vertex.TexCoord0 = texCoord0;

VS_OUTPUT output; 
output.TexCoord0 = f0(vertex);
output.Position = mul(MVP, vertex.Position);
return output;
}
