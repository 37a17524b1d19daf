#pragma pack_matrix (row_major) 
float4x4 MVP; 
float3x4 BoneMatrixArray[40];
struct VS_OUTPUT
{
    float4 Position  : POSITION;
};
struct VS_INPUT 
{
    float4 Position;
    float3 Normal;
    int4 SkinPalette;
    float3 SkinWeight;
    float3 Tangent;
};
float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); } 
float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 1);  } 
float4 toVector4(float4 v) { return v;  } 
float3 toVector3(float4 v) { return float3(v.x, v.y, v.z);  } 
float4 toPoint4(float3 v) { return float4(v.x, v.y, v.z, 1);  } 
VS_OUTPUT main( 
float4 position : POSITION
, float3 normal : NORMAL 
, int4 skinPalette : BLENDINDICES 
, float3 skinWeight : BLENDWEIGHT 
, float3 tangent : TEXCOORD0 

)
{
 VS_INPUT vertex;
vertex.Position = position;
vertex.Normal = normal;
vertex.SkinPalette = skinPalette;
vertex.SkinWeight = skinWeight;
vertex.Tangent = tangent;
float3 skinned = vertex.SkinWeight[0] * mul(BoneMatrixArray[vertex.SkinPalette.x], vertex.Position)
               + vertex.SkinWeight[1] * mul(BoneMatrixArray[vertex.SkinPalette.y], vertex.Position);
vertex.Position = float4(skinned, 1.f);

VS_OUTPUT output; 
output.Position = mul(MVP, vertex.Position);
return output;
}
