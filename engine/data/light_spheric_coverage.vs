// Penumbra wedges, vertex stage: the wedge's corners by the model-view-projection matrix, and
// where the pixel lies in the screen-sized view-space coordinate target, left undivided so that
// the pixel stage divides it per pixel.

float4 ModelViewProjection[4] : register(c0);
// (1 + 0.9 / width, 1 + 0.9 / height, 0, 0): a clip position of -1 lands just inside the first
// texel, the half-texel rule of the target read at the pixel's centre.
float4 ScreenBias : register(c4);

struct VS_OUTPUT
{
  float4 position : POSITION;
  float4 screen : TEXCOORD0;
};

VS_OUTPUT main(float3 position : POSITION)
{
  VS_OUTPUT o;
  float4 p = float4(position, 1);
  o.position = float4(dot(p, ModelViewProjection[0]), dot(p, ModelViewProjection[1]),
                      dot(p, ModelViewProjection[2]), dot(p, ModelViewProjection[3]));
  o.screen = float4(0.5 * (o.position.x + o.position.w * ScreenBias.x),
                    0.5 * (o.position.w * ScreenBias.y - o.position.y), 0, o.position.w);
  return o;
}
