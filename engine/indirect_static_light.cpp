/*
 * Lights animated and skinned instances from a grid of six-colour samples. updateGridMatrices
 * turns the world matrix, the box and the resolution into worldToGrid and worldToLightRotation, so
 * it has to run again whenever one of these changes. onInstanceStillLit then interpolates the grid
 * at the instance's origin and evaluates the result along the instance's axes in both directions.
 * checkGrid and checkBox serve the setters and the stream alike, and they throw before the grid
 * members change.
 */
#include "engine/indirect_static_light.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/light_info.h"
#include "util/math/scalar.h"
#include "util/stream/stream.h"

namespace Engine {

namespace {

Util::CVector toVector(Util::CRGBA colour) {
  return Util::CVector(colour.r, colour.g, colour.b) / 255.0f;
}

// The whole part and the fraction of a grid coordinate. Coordinates beyond the grid by more
// than a cell sample the boundary alone, so they are brought near it first: far or broken
// positions never reach the integer conversion.
void splitCoordinate(float g, int resolution, int& whole, float& fraction) {
  if (!std::isfinite(g)) g = 0.0f;
  g = Util::clamp(g, -1.0f, float(resolution));
  whole = int(std::floor(g));
  // fmod keeps the sign of g, so a negative rest is counted up from the cell below: -0.25 gives
  // whole -1 and fraction 0.75. Exactly -1 gives fraction 1, which changes nothing, since the
  // neighbours -1 and 0 both clamp to the first sample.
  const float rest = std::fmod(g, 1.0f);
  fraction = g >= 0.0f ? rest : 1.0f + rest;
}

}  // namespace

// The identity matrices of the member initialisers do not fit the default box: from -1 to 1 at
// resolution 1, x maps to x / 2.
CIndirectStaticLight::CIndirectStaticLight() { updateGridMatrices(); }

bool CIndirectStaticLight::isDynamic(const CInstance& instance) {
  // An animated ancestor counts as well, since it carries the instance along.
  return instance.isAnimatedInHierarchy() || instance.isSkinned();
}

// ---- grid ----

void CIndirectStaticLight::checkGrid(int32_t resolution, uint64_t count) {
  if (resolution <= 0 || resolution > MaxGridResolution)
    throw std::invalid_argument("indirect light grid resolution " + std::to_string(resolution) +
                                " is not between 1 and " + std::to_string(MaxGridResolution));
  // At the highest resolution the product is 6,442,450,944, more than 32 bits hold, so it is
  // formed in 64.
  const uint64_t n = uint64_t(resolution);
  if (count != n * n * n * 6)
    throw std::invalid_argument("indirect light grid of " + std::to_string(resolution) +
                                " points a side holds " + std::to_string(count) + " colours, not " +
                                std::to_string(n * n * n * 6));
}

void CIndirectStaticLight::checkBox(const Util::CAABBox& sampledBox) {
  const Util::CVector size = sampledBox.max - sampledBox.min;
  // Written as a negated test so that NaN sizes fail too. A zero size would become a division by
  // zero in updateGridMatrices.
  if (!(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f))
    throw std::invalid_argument("indirect light box has no volume");
}

void CIndirectStaticLight::setGrid(int32_t resolution, const std::vector<Util::CRGBA>& colours) {
  checkGrid(resolution, colours.size());
  samples = colours;
  gridResolution = resolution;
  updateGridMatrices();
}

void CIndirectStaticLight::setBox(const Util::CAABBox& sampledBox) {
  checkBox(sampledBox);
  box = sampledBox;
  updateGridMatrices();
  invalidateAABBox();
}

void CIndirectStaticLight::updateGridMatrices() {
  const Util::CMatrix34& world = getWorldMatrix();
  Util::CMatrix3 axes;
  // The axes lose their scale here, because this matrix turns directions and must not weight them
  // by the light's size.
  axes.setRot(world.getI().normed(), world.getJ().normed(), world.getK().normed());
  worldToLightRotation = axes.inverted();

  const Util::CVector size = box.max - box.min;
  Util::CMatrix34 unit = Util::CMatrix34::Identity;
  unit.setScale(1.0f / size.x, 1.0f / size.y, 1.0f / size.z);
  unit.setTrans(-box.min.x / size.x, -box.min.y / size.y, -box.min.z / size.z);
  Util::CMatrix34 grid = Util::CMatrix34::Identity;
  const float n = float(gridResolution);
  grid.setScale(n, n, n);
  // Samples sit at cell centres, half a cell in from the box faces. With a box from -1 to 1 and
  // resolution 4, x = -0.75 becomes 0.125 in the unit box, then 0.125 * 4 - 0.5 = 0, the first
  // sample.
  grid.setTrans(-0.5f, -0.5f, -0.5f);
  worldToGrid = grid * unit * getInvertedWorldMatrix();
  gridToWorld = worldToGrid.inverted();
}

void CIndirectStaticLight::updateWorldMatrix() {
  CLight::updateWorldMatrix();
  // Has to follow the base call, since the grid matrices are derived from the new world matrix.
  updateGridMatrices();
}

void CIndirectStaticLight::getLightBox(Util::CAABBox& out) { box.transform(getWorldMatrix(), out); }

CIndirectStaticLight::TSample CIndirectStaticLight::getSample(int i, int j, int k) const {
  const int last = gridResolution - 1;
  i = Util::clamp<int>(i, 0, last);
  j = Util::clamp<int>(j, 0, last);
  k = Util::clamp<int>(k, 0, last);
  const size_t n = size_t(gridResolution);
  // x runs fastest, then y, then z, with six colours a point. At resolution 4 the point 1, 2, 3 is
  // number 1 + 8 + 48 = 57 and starts at colour 342.
  const size_t first = (size_t(i) + size_t(j) * n + size_t(k) * n * n) * 6;
  TSample sample{};
  // A grid set up by hand may have no samples yet; it lights with black.
  if (first + 6 > samples.size()) return sample;
  for (size_t d = 0; d < 6; ++d) sample[d] = samples[first + d];
  return sample;
}

Util::CVector CIndirectStaticLight::evaluate(const Util::CVector& d, const TColours& c) {
  // The sign of each component picks one of the two opposite colours and its size is the weight:
  // the direction (0.6, -0.8, 0) gives 0.6 * c[0] + 0.8 * c[3].
  return (d.x > 0 ? c[0] * d.x : c[1] * -d.x) + (d.y > 0 ? c[2] * d.y : c[3] * -d.y) +
         (d.z > 0 ? c[4] * d.z : c[5] * -d.z);
}

CIndirectStaticLight::TColours CIndirectStaticLight::interpolate(const Util::CVector& g) const {
  int i0, j0, k0;
  float fx, fy, fz;
  splitCoordinate(g.x, gridResolution, i0, fx);
  splitCoordinate(g.y, gridResolution, j0, fy);
  splitCoordinate(g.z, gridResolution, k0, fz);
  // The cell's corners may have index -1 or one past the last sample; getSample clamps them, which
  // extends the boundary colours outward.
  TSample corner[2][2][2];
  for (int di = 0; di < 2; ++di)
    for (int dj = 0; dj < 2; ++dj)
      for (int dk = 0; dk < 2; ++dk) corner[di][dj][dk] = getSample(i0 + di, j0 + dj, k0 + dk);
  TColours colours;
  for (size_t n = 0; n < 6; ++n) {
    Util::CRGBA plane[2];
    // Seven blends per colour: four along y, two along x and the last along z.
    for (int dk = 0; dk < 2; ++dk) {
      const Util::CRGBA low = Util::blend(corner[0][0][dk][n], corner[0][1][dk][n], fy);
      const Util::CRGBA high = Util::blend(corner[1][0][dk][n], corner[1][1][dk][n], fy);
      plane[dk] = Util::blend(low, high, fx);
    }
    colours[n] = toVector(Util::blend(plane[0], plane[1], fz));
  }
  return colours;
}

// ---- relations ----

void CIndirectStaticLight::onInstanceAdded(CLightInfo* relation) {
  if (isDynamic(*relation->getInstance())) relation->getInstance()->incIndirectLightCount();
}

void CIndirectStaticLight::onInstanceRemoved(CLightInfo* relation) {
  if (isDynamic(*relation->getInstance())) relation->getInstance()->decIndirectLightCount();
}

void CIndirectStaticLight::onInstanceStillLit(CLightInfo* relation) {
  CInstance& instance = *relation->getInstance();
  if (!isDynamic(instance)) {
    // Removes what an earlier call may have stored while the instance was still dynamic.
    relation->clearIndirectLight();
    return;
  }
  const Util::CMatrix34& world = instance.getWorldMatrix();
  // One grid position, the instance's origin, stands for the whole instance, however large it is.
  const TColours colours = interpolate(worldToGrid * world.getTrans());
  const Util::CVector i = worldToLightRotation * world.getI().normed();
  const Util::CVector j = worldToLightRotation * world.getJ().normed();
  const Util::CVector k = worldToLightRotation * world.getK().normed();
  // Same order as a sample: the positive, then the negative direction of each axis, here the
  // instance's own.
  const Util::CVector lit[6] = {evaluate(i, colours), evaluate(-i, colours),
                                evaluate(j, colours), evaluate(-j, colours),
                                evaluate(k, colours), evaluate(-k, colours)};
  relation->setIndirectLight(lit, colorScale);
}

// ---- stream ----

void CIndirectStaticLight::serial(Util::IMStream& stream) {
  stream.serialVersion(0);
  CLight::serial(stream);
  uint32_t stored = uint32_t(samples.size());
  stream.serial(stored);
  std::vector<Util::CRGBA> read;
  // Reading fills a separate list so that a refused grid leaves the current samples alone; writing
  // walks the samples without copying them.
  std::vector<Util::CRGBA>& colours = stream.isReading() ? read : samples;
  if (stream.isReading()) {
    stream.checkCount(stored, 4);
    read.resize(stored);
  }
  // Stored as in memory: blue, green, red, alpha.
  for (Util::CRGBA& colour : colours) {
    stream.serial(colour.b);
    stream.serial(colour.g);
    stream.serial(colour.r);
    stream.serial(colour.a);
  }
  int32_t resolution = gridResolution;
  Util::CVector scale = colorScale;
  Util::CAABBox sampledBox = box;
  stream.serial(resolution);
  stream.serial(scale);
  stream.serialVectorPair(sampledBox);
  if (!stream.isReading()) return;
  try {
    checkGrid(resolution, read.size());
    checkBox(sampledBox);
  } catch (const std::invalid_argument& e) {
    // Rethrown as a stream error, so a reader meets bad grid values as a format failure and not as
    // a wrong argument.
    throw Util::EStreamFormatException(std::string("corrupt indirect light: ") + e.what());
  }
  samples = std::move(read);
  gridResolution = resolution;
  colorScale = scale;
  box = sampledBox;
  // Needs the resolution and the box assigned above.
  updateGridMatrices();
  invalidateAABBox();
}

}  // namespace Engine
