// A quad whose corners are given in clip space when the matrix is the identity.
#ifndef DIRECT3D
#error the driver macro is missing
#endif
#ifndef VS_2_0
#error the vertex model macro is missing
#endif

float4x4 WorldViewProj;

float4 main(float4 position : POSITION) : POSITION
{
    return mul(position, WorldViewProj);
}
