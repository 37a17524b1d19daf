/*
 * Computes the register values behind shader parameters: constants, time-driven colours, matrix
 * rows, texture-coordinate transforms, and light, shadow, bone and fog data. A getValue call
 * combines the parameter's own fields with the shading context and writes whole four-float
 * registers into the caller's array, which must have room for them. Parameters built from other
 * parameters evaluate those first and use their first register. The sameData methods compare
 * fields exactly, and the serial methods stream them in a fixed order, in many cases only when
 * storesFullRecord allows it.
 */
#include "sl/shader_params.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "driver3d/texture.h"
#include "sl/sl_stream.h"
#include "util/base/trace.h"
#include "util/math/matrix3.h"
#include "util/math/matrix4.h"
#include "util/math/rgba.h"

namespace SL {

namespace {

constexpr uint32_t ParamTag = Util::makeTag("shpm");

Util::CVector4 lerpColours(const Util::CVector4& c0, const Util::CVector4& c1, float f) {
  return Util::CVector4((1 - f) * c0.x + f * c1.x, (1 - f) * c0.y + f * c1.y,
                        (1 - f) * c0.z + f * c1.z, (1 - f) * c0.w + f * c1.w);
}

void writeRows(const Util::CMatrix34& m, Util::CVector4* out) { m.getRows(out[0], out[1], out[2]); }

// The first register of another parameter's value, for the parameters that combine others.
Util::CVector4 firstRegister(const CShaderParam& param, const CShadingContext& ctx) {
  constexpr int MaxRegisters = 256;
  // getValue writes the operand's whole value although one register is wanted, so all of it must
  // fit the local array. With 3 rows, 85 elements need 255 registers and pass, while 86 need 258
  // and throw.
  if (param.getArraySize() * param.getNumRows() > MaxRegisters)
    throw std::length_error("shader parameter larger than the constant registers");
  Util::CVector4 registers[MaxRegisters];
  param.getValue(ctx, registers);
  return registers[0];
}

// A missing operand counts as zero, so it adds nothing to a sum and turns a product into zero.
Util::CVector4 valueOrZero(const Util::CSmartPtr<CShaderParam>& param, const CShadingContext& ctx) {
  return param ? firstRegister(*param, ctx) : Util::CVector4(0, 0, 0, 0);
}

bool sameParam(const Util::CSmartPtr<CShaderParam>& a, const Util::CSmartPtr<CShaderParam>& b) {
  // Covers two null pointers as well as a shared object. Past this line at most one side is null,
  // and that makes the parameters unequal.
  if (a.get() == b.get()) return true;
  return a && b && a->equals(*b);
}

}  // namespace

double wrapValue(double x, double m) {
  // fmod keeps the sign of x, so negative results are shifted up by m: wrapValue(-0.25, 1) gets
  // -0.25 from fmod and returns 0.75. A negative multiple of m returns m itself.
  double r = std::fmod(x, m);
  return x < 0 ? r + m : r;
}

// ---- constant ----

void CShaderParamConstant::getValue(const CShadingContext&, Util::CVector4* out) const {
  out[0] = value;
}

void CShaderParamConstant::serial(Util::IMStream& stream) { serialVector4(stream, value); }

// ---- colour blenders ----

CShaderParamColorBlender::CShaderParamColorBlender(float s, const Util::CVector4& c0,
                                                   const Util::CVector4& c1, bool pp, bool lp,
                                                   bool local)
    : speed(s), colour0(c0), colour1(c1), pingPong(pp), loop(lp), useLocalTime(local) {}

bool CShaderParamColorBlender::sameData(const CShaderParamColorBlender& o) const {
  return speed == o.speed && colour0 == o.colour0 && colour1 == o.colour1 &&
         pingPong == o.pingPong && loop == o.loop && useLocalTime == o.useLocalTime;
}

void CShaderParamColorBlender::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  double t = useLocalTime ? ctx.LocalTime : ctx.Time;
  // The product stays in double until it has been wrapped, because a float would lose the fraction
  // once the time grows large.
  double a = speed * t;
  double f;
  if (pingPong) {
    // Looping runs a from 0 to 2 and the next line folds the second half back: speed 0.5 at time 3
    // gives 1.5, hence a factor of 0.5. Without looping a stops at 1, so the fold is not reached
    // and the colour rests at colour1.
    a = loop ? wrapValue(a, 2.0) : std::min(a, 1.0);
    f = a > 1.0 ? 2.0 - a : a;
  } else {
    // Looping jumps from colour1 straight back to colour0, so 1.5 becomes 0.5; without it the
    // blend stops at colour1.
    f = loop ? wrapValue(a, 1.0) : std::min(a, 1.0);
  }
  out[0] = lerpColours(colour0, colour1, float(f));
}

void CShaderParamColorBlender::serial(Util::IMStream& stream) {
  // Without a full record nothing is streamed and the fields keep their values. The calls below
  // define the field order, so reordering them would misread data stored earlier.
  if (!storesFullRecord()) return;
  stream.serial(speed);
  serialVector4(stream, colour0);
  serialVector4(stream, colour1);
  stream.serial(pingPong);
  stream.serial(loop);
  stream.serial(useLocalTime);
}

CShaderParamColorBlenderInOut::CShaderParamColorBlenderInOut(const Util::CVector4& c0,
                                                             const Util::CVector4& c1, float in,
                                                             float out)
    : colour0(c0), colour1(c1), fadeIn(in), fadeOut(out) {}

bool CShaderParamColorBlenderInOut::sameData(const CShaderParamColorBlenderInOut& o) const {
  return colour0 == o.colour0 && colour1 == o.colour1 && fadeIn == o.fadeIn && fadeOut == o.fadeOut;
}

void CShaderParamColorBlenderInOut::getValue(const CShadingContext& ctx,
                                             Util::CVector4* out) const {
  // The fades treat local time as running from 0 to 1, with fadeIn and fadeOut as fractions of
  // that span.
  float t = float(ctx.LocalTime);
  float f;
  // With fadeIn 0.25, time 0.1 gives 0.4; with fadeOut 0.2, time 0.9 gives 0.5. If the two ranges
  // overlap, the fade-in wins. A fadeIn of 0 skips this branch for times from 0 on, so there is no
  // division by zero at the start.
  if (fadeIn > t)
    f = t / fadeIn;
  else if (t > 1 - fadeOut)
    f = (1 - t) / fadeOut;
  else
    f = 1;
  // Past time 1 the fade-out turns negative, and minus infinity if fadeOut is 0; the clamp makes
  // both 0, which holds colour0.
  f = std::clamp(f, 0.0f, 1.0f);
  out[0] = lerpColours(colour0, colour1, f);
}

void CShaderParamColorBlenderInOut::serial(Util::IMStream& stream) {
  if (!storesFullRecord()) return;
  serialVector4(stream, colour0);
  serialVector4(stream, colour1);
  stream.serial(fadeIn);
  stream.serial(fadeOut);
}

// ---- viewer, matrix rows, indexed values ----

void CShaderParamLocalViewer::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // A w of 1 makes this a point, so matrix translations apply to it.
  out[0] = Util::CVector4(ctx.LocalViewer.x, ctx.LocalViewer.y, ctx.LocalViewer.z, 1);
}

// There are no fields to store, so the tag is the whole record.
void CShaderParamLocalViewer::serial(Util::IMStream& stream) { stream.serialTag(ParamTag); }

void CShaderParamMVPRow::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // The row may come from a stream, so it is checked before it indexes the four rows.
  checkMatrixRow(row, "model-view-projection matrix");
  out[0] = ctx.MVPRows[row];
}

void CShaderParamMVPRow::serial(Util::IMStream& stream) { stream.serial(row); }

void CShaderParamByIndex::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // The number of indexed values belongs to the context, so the index can't be checked before
  // evaluation.
  if (index < 0 || std::size_t(index) >= ctx.IndexedValues.size())
    throw std::out_of_range("indexed shader value " + std::to_string(index) +
                            " not in the shading context (it holds " +
                            std::to_string(ctx.IndexedValues.size()) + ")");
  out[0] = ctx.IndexedValues[index];
}

void CShaderParamByIndex::serial(Util::IMStream& stream) { stream.serial(index); }

void CShaderParamNormalModelRow::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // The context checks the row itself and recomputes the normal matrix if the model matrix has
  // changed.
  out[0] = ctx.getNormalModelRow(row);
}

void CShaderParamNormalModelRow::serial(Util::IMStream& stream) { stream.serial(row); }

void CShaderParamNormalModelViewRow::getValue(const CShadingContext& ctx,
                                              Util::CVector4* out) const {
  out[0] = ctx.getNormalModelViewRow(row);
}

void CShaderParamNormalModelViewRow::serial(Util::IMStream& stream) { stream.serial(row); }

void CShaderParamModelView3x4::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // Writes the first three rows and leaves out the fourth. ModelViewRows is filled by
  // loadDriverMatrices; refreshModelMatrix does not update it.
  for (int i = 0; i < 3; ++i) out[i] = ctx.ModelViewRows[i];
}

void CShaderParamModelView3x4::serial(Util::IMStream& stream) { stream.serialTag(ParamTag); }

// ---- light position and attenuation ----

namespace {

// Light sets are numbered from the first one used for lights: set 5 with a first set of 3 is slot
// 2, read as vertex.TexCoord2.
int lightSlot(const CVertexLightInput& light, int firstTexCoordSet) {
  return light.texCoordSet - firstTexCoordSet;
}

}  // namespace

void CShaderParamLightPos::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  out[0] = Util::CVector4(ctx.LocalLight.x, ctx.LocalLight.y, ctx.LocalLight.z, 1);
}

// An enabled light has its data in the vertices, so the shader text can read it there in place of
// a constant.
bool CShaderParamLightPos::isVertexExpression(const CVertexLightInput& light) const {
  return light.enabled;
}

std::string& CShaderParamLightPos::getVertexExpression(std::string& out,
                                                       const CVertexLightInput& light,
                                                       int firstTexCoordSet) const {
  int n = lightSlot(light, firstTexCoordSet);
  // Slot 2 yields an expression on vertex.TexCoord2. Its x, y and z hold the light position, while
  // CShaderParamLightAtten reads the w of the same set, so both must use the same slot.
  out = Util::formatString(
      "float4(vertex.TexCoord%d.x, vertex.TexCoord%d.y, vertex.TexCoord%d.z, 1.f)", n, n, n);
  return out;
}

void CShaderParamLightAtten::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // A zero radius gives a scale of 0 in place of a division by zero.
  float inv = ctx.LightRadius == 0 ? 0.0f : 1.0f / ctx.LightRadius;
  const Util::CMatrix34& m = ctx.ModelMatrix;
  // The length of each model axis converts local distance to world distance, and the inverse
  // radius then makes the light's edge equal 1. An axis scaled by 2 with radius 10 gives 0.2, so a
  // local offset of 5 reaches the edge.
  out[0] = Util::CVector4(m.getI().norm() * inv, m.getJ().norm() * inv, m.getK().norm() * inv, 0);
}

bool CShaderParamLightAtten::isVertexExpression(const CVertexLightInput& light) const {
  return light.enabled;
}

std::string& CShaderParamLightAtten::getVertexExpression(std::string& out,
                                                         const CVertexLightInput& light,
                                                         int firstTexCoordSet) const {
  // One w value serves all three axes, so this form can express only a uniform scale, unlike the
  // constant from getValue.
  out =
      Util::formatString("float4(vertex.TexCoord%d.www, 0.f)", lightSlot(light, firstTexCoordSet));
  return out;
}

// ---- combinations of parameters ----

CShaderParamMatrixMultiply::CShaderParamMatrixMultiply(const Util::CVector4& v, CShaderParam* r0,
                                                       CShaderParam* r1, CShaderParam* r2,
                                                       CShaderParam* r3)
    : vector(v), rows{r0, r1, r2, r3} {}

bool CShaderParamMatrixMultiply::sameData(const CShaderParamMatrixMultiply& o) const {
  if (!(vector == o.vector)) return false;
  for (int i = 0; i < 4; ++i)
    if (!sameParam(rows[i], o.rows[i])) return false;
  return true;
}

void CShaderParamMatrixMultiply::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // The result is the vector multiplied by the matrix whose rows are the operands, that is, a
  // weighted sum of rows. A vector of (1, 0, 0, 1) gives row 0 plus row 3.
  const float weights[4] = {vector.x, vector.y, vector.z, vector.w};
  Util::CVector4 sum(0, 0, 0, 0);
  for (int i = 0; i < 4; ++i) {
    Util::CVector4 r = valueOrZero(rows[i], ctx);
    sum = Util::CVector4(sum.x + weights[i] * r.x, sum.y + weights[i] * r.y,
                         sum.z + weights[i] * r.z, sum.w + weights[i] * r.w);
  }
  out[0] = sum;
}

void CShaderParamMatrixMultiply::serial(Util::IMStream& stream) {
  serialVector4(stream, vector);
  for (auto& row : rows) serialParamPtr(stream, row);
}

bool CShaderParamMultiply::sameData(const CShaderParamMultiply& o) const {
  // Multiplication is commutative, so swapped operands count as the same parameter.
  return (sameParam(a, o.a) && sameParam(b, o.b)) || (sameParam(a, o.b) && sameParam(b, o.a));
}

void CShaderParamMultiply::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  Util::CVector4 x = valueOrZero(a, ctx), y = valueOrZero(b, ctx);
  // The product is taken per component, not as a dot product: (2, 1, 0, 1) times (0.5, 3, 4, 1) is
  // (1, 3, 0, 1).
  out[0] = Util::CVector4(x.x * y.x, x.y * y.y, x.z * y.z, x.w * y.w);
}

void CShaderParamMultiply::serial(Util::IMStream& stream) {
  if (!storesFullRecord()) return;
  serialParamPtr(stream, a);
  serialParamPtr(stream, b);
}

// ---- texture-coordinate transforms ----

namespace {

void pannerOffsets(const CShadingContext& ctx, float speedU, float speedV, bool wrapped, float& u,
                   float& v) {
  double du = speedU * ctx.Time, dv = speedV * ctx.Time;
  // Wrapping happens before the narrowing to float, which keeps scrolling smooth over long times:
  // speed 0.25 at time 4001 gives 1000.25, wrapped to 0.25. The jump from 1 back to 0 is invisible
  // only on a texture that repeats.
  if (wrapped) {
    du = wrapValue(du, 1.0);
    dv = wrapValue(dv, 1.0);
  }
  u = float(du);
  v = float(dv);
}

// The offset sits in w, so it takes effect through a coordinate whose w is 1. For (0.5, 0, 0, 1)
// with scaleU 2 and an offset of 0.25, the first row gives 1.25, and the third row gives 1.
void writePannerRows(float scaleU, float scaleV, float u, float v, Util::CVector4* out) {
  out[0] = Util::CVector4(scaleU, 0, 0, u);
  out[1] = Util::CVector4(0, scaleV, 0, v);
  out[2] = Util::CVector4(0, 0, 1, 1);
}

}  // namespace

bool CShaderParamTexPanner::sameData(const CShaderParamTexPanner& o) const {
  return speedU == o.speedU && speedV == o.speedV && wrapped == o.wrapped;
}

void CShaderParamTexPanner::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  float u, v;
  pannerOffsets(ctx, speedU, speedV, wrapped, u, v);
  writePannerRows(1, 1, u, v, out);
}

void CShaderParamTexPanner::serial(Util::IMStream& stream) {
  if (!storesFullRecord()) return;
  stream.serial(speedU);
  stream.serial(speedV);
  stream.serial(wrapped);
}

bool CShaderParamTexPannerScaled::sameData(const CShaderParamTexPannerScaled& o) const {
  return speedU == o.speedU && speedV == o.speedV && scaleU == o.scaleU && scaleV == o.scaleV &&
         wrapped == o.wrapped;
}

void CShaderParamTexPannerScaled::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  float u, v;
  pannerOffsets(ctx, speedU, speedV, wrapped, u, v);
  writePannerRows(scaleU, scaleV, u, v, out);
}

void CShaderParamTexPannerScaled::serial(Util::IMStream& stream) {
  if (!storesFullRecord()) return;
  stream.serial(speedU);
  stream.serial(speedV);
  stream.serial(scaleU);
  stream.serial(scaleV);
  stream.serial(wrapped);
}

// The w entries are all 0, so the coordinate is scaled but not moved.
void CShaderParamTexScaler::getValue(const CShadingContext&, Util::CVector4* out) const {
  out[0] = Util::CVector4(scale.x, 0, 0, 0);
  out[1] = Util::CVector4(0, scale.y, 0, 0);
  out[2] = Util::CVector4(0, 0, scale.z, 0);
}

void CShaderParamConstantMatrix34::getValue(const CShadingContext&, Util::CVector4* out) const {
  matrix.getRows(out[0], out[1], out[2]);
}

void CShaderParamTexScaler::serial(Util::IMStream& stream) {
  if (storesFullRecord()) stream.serial(scale);
}

// ---- light-space matrices ----

void CShaderParamLocalLightMatrix::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // Reads from right to left: the model matrix takes a local point to world space, and the
  // inverted light matrix takes it on into the light's space.
  writeRows(ctx.LightMatrix.inverted() * ctx.ModelMatrix, out);
}

void CShaderParamLightSpinnerY::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // The spin is applied after the change to light space, so it turns about the light's own Y axis
  // and not the world's. The factor also shrinks the resulting coordinates to a hundredth.
  Util::CMatrix34 spin(Util::yRotation3(float(speed * ctx.Time)) * 0.01f, Util::CVector(0, 0, 0));
  writeRows(spin * ctx.LightMatrix.inverted() * ctx.ModelMatrix, out);
}

void CShaderParamLightSpinnerY::serial(Util::IMStream& stream) {
  if (storesFullRecord()) stream.serial(speed);
}

bool CColorWave::operator==(const CColorWave& o) const {
  return frequency == o.frequency && value0 == o.value0 && value1 == o.value1 && phase == o.phase;
}

void CColorWave::serial(Util::IMStream& stream) {
  stream.serial(frequency);
  stream.serial(value0);
  stream.serial(value1);
  stream.serial(phase);
}

void CShaderParamSinusLightColor::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // The angle uses pi, not two pi, so a full cycle lasts 2 / frequency: 4 time units at frequency
  // 0.5. The phase is in radians here, whereas CShaderParamPulseLightColor takes the same field as
  // a fraction of a cycle.
  double k = wave.value0 + 0.5 * (wave.value1 - wave.value0) *
                               std::sin(M_PI * ctx.LocalTime * wave.frequency + wave.phase);
  out[0] = ctx.LightColor * float(k);
}

void CShaderParamSinusLightColor::serial(Util::IMStream& stream) {
  if (storesFullRecord()) wave.serial(stream);
}

void CShaderParamPulseLightColor::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // A square wave: the first half of each cycle uses value0, the second value1. Frequency 2 at
  // local time 0.3 with phase 0 gives 0.6, so value1.
  double x = wrapValue(wave.frequency * ctx.LocalTime + wave.phase, 1.0);
  out[0] = ctx.LightColor * (x < 0.5 ? wave.value0 : wave.value1);
}

void CShaderParamPulseLightColor::serial(Util::IMStream& stream) {
  if (storesFullRecord()) wave.serial(stream);
}

bool CShaderParamPulseColor::sameData(const CShaderParamPulseColor& o) const {
  return frequency == o.frequency && colour0 == o.colour0 && colour1 == o.colour1;
}

void CShaderParamPulseColor::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // Maps the sine from -1..1 to 0..1. At local time 0 the blend is halfway, and at frequency 1 it
  // reaches 1 at time 0.5.
  double f = 0.5 * std::sin(M_PI * ctx.LocalTime * frequency) + 0.5;
  out[0] = Util::CVector4(Util::blend(colour0, colour1, float(f)));
}

void CShaderParamPulseColor::serial(Util::IMStream& stream) {
  if (!storesFullRecord()) return;
  stream.serial(colour0);
  stream.serial(colour1);
  stream.serial(frequency);
}

void CShaderParamLocalToSpotShadowMapHW::getValue(const CShadingContext& ctx,
                                                  Util::CVector4* out) const {
  // Multiplies the shadow texture matrix by the model matrix. The shadow matrix is held as rows,
  // so each output row is one of them times b. All four rows are written, as a projective lookup
  // needs the last one for its divide.
  Util::CMatrix4 b = ctx.ModelMatrix.toMatrix4();
  for (int i = 0; i < 4; ++i) {
    const Util::CVector4& a = ctx.ShadowTextureMatrix[i];
    float r[4];
    for (int j = 0; j < 4; ++j)
      r[j] = a.x * b(0, j) + a.y * b(1, j) + a.z * b(2, j) + a.w * b(3, j);
    out[i] = Util::CVector4(r[0], r[1], r[2], r[3]);
  }
}

void CShaderParamLocalToSpotCubeMap::getValue(const CShadingContext& ctx,
                                              Util::CVector4* out) const {
  writeRows(ctx.SpotMatrix * ctx.ModelMatrix, out);
}

namespace {

// Width and height of the context's shadow map; false without one.
bool shadowMapSize(const CShadingContext& ctx, float& width, float& height) {
  const Driver3D::CTexture* map = ctx.ShadowMap.get();
  if (!map) return false;
  width = float(map->getWidth());
  height = float(map->getHeight());
  return true;
}

}  // namespace

void CShaderParamLocalToSpotShadowMapRGB::getValue(const CShadingContext& ctx,
                                                   Util::CVector4* out) const {
  Util::CMatrix34 m = ctx.SpotMatrix * ctx.ModelMatrix;
  Util::CVector r0 = m.m.getRow(0), r1 = m.m.getRow(1), r2 = m.m.getRow(2);
  float t0 = m.t.x, t1 = m.t.y, t2 = m.t.z;
  // These stay 1 when there is no shadow map, because shadowMapSize leaves its outputs untouched
  // on failure and the divisions below still need a value.
  float width = 1, height = 1;
  shadowMapSize(ctx, width, height);
  // Half a texel (0.45 twice) towards the texel centres the depth comparison reads.
  float su = 1 + 0.9f / width, sv = 1 + 0.9f / height;
  // The lookup divides by the last row, 2z, so x/z is halved and shifted by su / 2, taking -1..1
  // to about 0..1. With a width of 450, su is 1.002 and the centre lands at 0.501.
  r0 += su * r2;
  t0 += t2;
  // Subtracting the row flips the vertical axis, so y/z of 1 lands near 0, the top of the texture.
  r1 = sv * r2 - r1;
  t1 = t2 - t1;
  // The doubling has to come after the two rows above, which use the undoubled r2.
  r2 = 2 * r2;
  t2 = 2 * t2;
  out[0] = Util::CVector4(r0.x, r0.y, r0.z, t0);
  out[1] = Util::CVector4(r1.x, r1.y, r1.z, t1);
  out[2] = Util::CVector4(r2.x, r2.y, r2.z, t2);
  // The fourth row is the divisor of the projective lookup, here equal to the third.
  out[3] = out[2];
}

void CShadowMapOffset::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  float width, height;
  // Without a map the offset is zero, and width and height are still unset, so the division below
  // must not be reached.
  if (!shadowMapSize(ctx, width, height)) {
    out[0] = Util::CVector4(0, 0, 0, 0);
    return;
  }
  // Converts texels to texture coordinates: an offset of 1 on a map 512 wide is 1/512.
  out[0] = Util::CVector4(float(offsetX) / width, float(offsetY) / height, 0, 0);
}

bool CShadowMapOffset::sameData(const CShadowMapOffset& o) const {
  return offsetX == o.offsetX && offsetY == o.offsetY;
}

void CShadowMapOffset::serial(Util::IMStream& stream) {
  if (!storesFullRecord()) return;
  stream.serial(offsetX);
  stream.serial(offsetY);
}

// ---- bones, screen, fog, indirect light ----

int CShaderParamBoneArray::getArraySize() const { return int(CShadingContext::MaxBoneMatrices); }

// Bones beyond the maximum are dropped, which keeps getValue within the declared array size.
int CShaderParamBoneArray::getUsedSize(const CShadingContext& ctx) const {
  return int(std::min(ctx.BoneMatrices.size(), CShadingContext::MaxBoneMatrices));
}

void CShaderParamBoneArray::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  int used = getUsedSize(ctx);
  // A bone takes three registers, so bone 2 starts at out + 6. Registers after the last used bone
  // are not written; bindingValues leaves them out of the upload through getUsedSize.
  for (int i = 0; i < used; ++i) writeRows(ctx.BoneMatrices[i], out + 3 * i);
}

void CShaderParamBiasedProjection::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  // Uses the same 0.9-texel bias as the spot shadow matrix, here for the back buffer: a width of
  // 900 gives 1.001.
  out[0] = Util::CVector4(2, 1, 1 + 0.9f / float(ctx.BackBufferWidth),
                          1 + 0.9f / float(ctx.BackBufferHeight));
}

void CShaderParamLocalVolumeFogGradient::getValue(const CShadingContext& ctx,
                                                  Util::CVector4* out) const {
  const Util::CVector4& g = ctx.VolumeFogGradient;
  // Rewrites the world-space plane for local points. Substituting the transformed point into the
  // plane equation moves the transposed matrix onto the normal and adds the translation to the
  // distance. A plane (0, 0, 1, -5) under a translation of 2 along z gets a distance of -3.
  Util::CVector n = ctx.ModelMatrix.m.transposed() * g.xyz();
  float d = Util::dotProduct(g.xyz(), ctx.ModelMatrix.t) + g.w;
  out[0] = Util::CVector4(n.x, n.y, n.z, d);
}

void CShaderParamLocalVolumeFogGradient::serial(Util::IMStream& stream) {
  stream.serialTag(ParamTag);
}

void CShaderParamInvSpotFarPlaneDist::getValue(const CShadingContext& ctx,
                                               Util::CVector4* out) const {
  out[0] = Util::CVector4(ctx.InvSpotFarPlaneDist, 0, 0, 0);
}

void CShaderParamInvSpotFarPlaneDist::serial(Util::IMStream& stream) { stream.serialTag(ParamTag); }

void CShaderParamScreenProjectionScale::getValue(const CShadingContext& ctx,
                                                 Util::CVector4* out) const {
  out[0] = ctx.ScreenProjectionScale;
}

void CShaderParamScreenProjectionScale::serial(Util::IMStream& stream) {
  stream.serialTag(ParamTag);
}

void CShaderParamIndirectLightFactor::getValue(const CShadingContext& ctx,
                                               Util::CVector4* out) const {
  out[0] = ctx.IndirectLightFactor;
}

void CShaderParamIndirectLightFactor::serial(Util::IMStream& stream) { stream.serialTag(ParamTag); }

}  // namespace SL
