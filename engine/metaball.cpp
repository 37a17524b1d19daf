/*
 * Turns balls into a triangle mesh, at most once per driver frame. render() calls the virtual
 * update(), which maps the box to the sample grid, adds the CMetaball children to the field and
 * walks the cells to fill the vertex list; render() then copies that list to the vertex buffer and
 * draws it. The automatic system first makes and moves its balls, then hands over to the same
 * update. Nothing appears until a resolution is set, since the field is empty before. Vertices are
 * in the system's own space, while balls enter by their world positions.
 */
#include "engine/metaball.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "driver3d/driver.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/base/random.h"
#include "util/math/scalar.h"
#include "util/stream/stream.h"

namespace Engine {

namespace {

constexpr uint32_t PositionNormalFormat = 17;
constexpr uint32_t DynamicUsage = 3;
// Balls an auto system may be asked to make from a record.
constexpr int32_t MaxAutoBalls = 65536;

// The grid point of cube corner c of the cell at (x, y, z).
void cornerPoint(int32_t x, int32_t y, int32_t z, int c, int32_t& cx, int32_t& cy, int32_t& cz) {
  // Bits 0, 1 and 2 of c step along x, y and z, so corner 5 (binary 101) is (x + 1, y, z + 1). The
  // mask in polygoniseCell numbers its bits the same way.
  cx = x + (c & 1);
  cy = y + ((c >> 1) & 1);
  cz = z + ((c >> 2) & 1);
}

}  // namespace

void CMetaball::computeAABBox(Util::CAABBox& box) {
  // Only the translation of the matrix counts, and the radius is a world length; addBall reads the
  // ball the same way, so a scale in its matrix changes neither.
  box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(radius, radius, radius));
}

void CMetaball::serial(Util::IMStream& stream) {
  CInstance::serial(stream);
  stream.serial(radius);
}

CMetaballSystem::CMetaballSystem() {
  vertexData.init(PositionNormalFormat, DynamicUsage, 0, false);
}

void CMetaballSystem::computeAABBox(Util::CAABBox& out) {
  // The box bounds the surface wherever the balls are, because triangles come only from grid cells
  // inside it.
  box.transform(getWorldMatrix(), out);
}

void CMetaballSystem::setResolution(int32_t resolution) {
  if (resolution < 0)
    throw std::invalid_argument("metaball system: negative grid resolution " +
                                std::to_string(resolution));
  const uint64_t n = uint64_t(resolution);
  if (n * n * n > MaxFieldSamples)
    throw std::invalid_argument("metaball system: grid resolution " + std::to_string(resolution) +
                                " exceeds the field limit of " + std::to_string(MaxFieldSamples) +
                                " samples");
  gridResolution = resolution;
  // A resolution of 0 leaves the field empty; update() then returns before computeGridMapping
  // could divide by 0.
  field.assign(size_t(n * n * n), 0.0f);
  buildCaseTable(caseTable);
}

void CMetaballSystem::setBox(const Util::CAABBox& newBox) {
  // A flat box can't be used, as computeGridMapping divides by each extent.
  const Util::CVector size = newBox.getMax() - newBox.getMin();
  // Written so that NaN extents fail as well.
  if (!(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f))
    throw std::invalid_argument("metaball system: the box has a zero or negative extent");
  box = newBox;
}

void CMetaballSystem::serial(Util::IMStream& stream) {
  CSingleMaterialInstance::serial(stream);
  // Copies are used so that values read pass through the setters and their checks.
  Util::CAABBox stored = box;
  stream.serialVectorPair(stored);
  int32_t resolution = gridResolution;
  stream.serial(resolution);
  if (!stream.isReading()) return;
  // A bad value here comes from the stream, so the setters' exception is passed on as a format
  // error.
  try {
    setBox(stored);
    setResolution(resolution);
  } catch (const std::invalid_argument& error) {
    throw Util::EStreamFormatException(error.what());
  }
}

void CMetaballSystem::render(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  if (!driver) return;
  update(*driver);
  if (vertices.empty()) return;
  const uint32_t count = uint32_t(vertices.size());
  auto* out = static_cast<float*>(vertexData.lock(count));
  for (const TVertex& vertex : vertices) {
    // Six floats, 24 bytes a vertex, position before normal; this must match the format given to
    // vertexData in the constructor.
    const float values[6] = {vertex.first.x,  vertex.first.y,  vertex.first.z,
                             vertex.second.x, vertex.second.y, vertex.second.z};
    std::memcpy(out, values, sizeof(values));
    out += 6;
  }
  vertexData.unlock();
  vertexData.activate(driver);
  driver->drawTriangles(0, count / 3);
}

void CMetaballSystem::update(Driver3D::IDriver& driver) {
  const int64_t frame = int64_t(driver.getFrameCount());
  // lastUpdateFrame starts at -1, so frame 0 is built too. A threshold, box or resolution changed
  // after the update shows only from the next frame.
  if (frame == lastUpdateFrame) return;
  lastUpdateFrame = frame;
  if (field.empty()) return;
  computeGridMapping();
  // Samples start at three quarters of the threshold, so balls add only the last quarter. At the
  // default 0.5 they start at 0.375 and need 0.125 more, which a single ball gives where w is 0.5,
  // at about 0.71 of its radius.
  std::fill(field.begin(), field.end(), 0.75f * threshold);
  for (uint32_t i = 0; i < getNumChildren(); ++i)
    if (auto* ball = dynamic_cast<CMetaball*>(getChild(i))) addBall(*ball);
  polygonise();
}

void CMetaballSystem::computeGridMapping() {
  const float n = float(gridResolution);
  const Util::CVector size = box.getMax() - box.getMin();
  const Util::CVector scale(n / size.x, n / size.y, n / size.z);
  cellSize = Util::CVector(size.x / n, size.y / n, size.z / n);
  const Util::CVector lo = box.getMin();
  // Maps p to (p - lo) * scale on each axis. With a box from -1 to 1 and n of 4 the scale is 2, so
  // 0.5 lands on 3. polygoniseCell goes back by 3 * 0.5 - 1 = 0.5, so cellSize and gridOffset must
  // stay the inverse of this.
  const Util::CMatrix34 boxToGrid(Util::CMatrix3(scale.x, 0, 0, 0, scale.y, 0, 0, 0, scale.z),
                                  Util::CVector(-lo.x * scale.x, -lo.y * scale.y, -lo.z * scale.z));
  worldToGrid = boxToGrid * getInvertedWorldMatrix();
  gridOffset = -lo;
}

void CMetaballSystem::addBall(CMetaball& ball) {
  const Util::CVector world = ball.getWorldMatrix().getTrans();
  const Util::CVector p = worldToGrid * world;
  // The radius in grid units is the mapped length of a world step along x. It serves all three
  // axes, so the ball is round in grid space.
  const float r = (worldToGrid * (world + Util::CVector(ball.getRadius(), 0.0f, 0.0f)) - p).norm();
  const float n = float(gridResolution);
  const float centre[3] = {p.x, p.y, p.z};
  int32_t low[3], high[3];
  for (int axis = 0; axis < 3; ++axis) {
    const float lo = std::floor(centre[axis] - r), hi = std::ceil(centre[axis] + r);
    // Balls far outside the grid (or not finite) touch no sample.
    if (!(lo < n) || !(hi >= 0.0f)) return;
    // Clamped before the cast, because converting a float that doesn't fit an int is undefined.
    // With n of 32, a span from -3 to 40 becomes 0 to 31.
    low[axis] = int32_t(std::max(lo, 0.0f));
    high[axis] = int32_t(std::min(hi, n - 1.0f));
  }
  const float r2 = r * r;
  for (int32_t z = low[2]; z <= high[2]; ++z)
    for (int32_t y = low[1]; y <= high[1]; ++y)
      for (int32_t x = low[0]; x <= high[0]; ++x) {
        const float dx = float(x) - p.x, dy = float(y) - p.y, dz = float(z) - p.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        // The strict test also means r2 is above 0 from here on, so a radius of 0 never divides.
        if (!(r2 > d2)) continue;
        // w falls from 1 at the centre to 0 at the radius, and its cube fades out smoothly there:
        // at half the radius w is 0.75 and adds about 0.42.
        const float w = (r2 - d2) / r2;
        field[size_t(x) + size_t(gridResolution) * (size_t(y) + size_t(gridResolution) * z)] +=
            w * w * w;
      }
}

void CMetaballSystem::polygonise() {
  vertices.clear();
  // Corners reach one sample beyond a cell's origin and their gradients one more. With n of 8 the
  // last cell is 5, its corners go up to 6 and the gradients read sample 7. Below n of 4 there are
  // no cells.
  const int32_t last = gridResolution - 3;
  for (int32_t z = 1; z <= last; ++z)
    for (int32_t y = 1; y <= last; ++y)
      for (int32_t x = 1; x <= last; ++x) polygoniseCell(x, y, z);
}

void CMetaballSystem::polygoniseCell(int32_t x, int32_t y, int32_t z) {
  float v[8];
  uint32_t mask = 0;
  for (int c = 0; c < 8; ++c) {
    int32_t cx, cy, cz;
    cornerPoint(x, y, z, c, cx, cy, cz);
    v[c] = sample(cx, cy, cz);
    if (v[c] > threshold) mask |= 1u << c;
  }
  const CCubeCase& e = caseTable[mask];
  // Cells of these two cases emit nothing, which spares them the 48 samples read for the
  // gradients.
  if (e.baseCase == 0 || e.baseCase == 22) return;

  Util::CVector gradient[8], position[8];
  for (int c = 0; c < 8; ++c) {
    int32_t cx, cy, cz;
    cornerPoint(x, y, z, c, cx, cy, cz);
    // Points towards decreasing field: outwards from the balls.
    gradient[c] = Util::CVector(sample(cx - 1, cy, cz) - sample(cx + 1, cy, cz),
                                sample(cx, cy - 1, cz) - sample(cx, cy + 1, cz),
                                sample(cx, cy, cz - 1) - sample(cx, cy, cz + 1));
    position[c] =
        Util::CVector(float(cx) * cellSize.x - gridOffset.x, float(cy) * cellSize.y - gridOffset.y,
                      float(cz) * cellSize.z - gridOffset.z);
  }
  // The pair names corners of the base case; e.corners turns them into corners of this cell.
  auto emit = [&](int8_t a, int8_t b) {
    const int32_t p = e.corners[size_t(a)], q = e.corners[size_t(b)];
    // The field is taken as linear between the corners: values 0.375 and 0.875 with a threshold of
    // 0.5 give t = 0.125 / 0.5 = 0.25. The pair must span the threshold, or the two values could
    // be equal and the division fail.
    const float t = (threshold - v[p]) / (v[q] - v[p]);
    vertices.emplace_back(Util::lerp(position[p], position[q], t),
                          Util::lerp(gradient[p], gradient[q], t).normed());
  };
  for (const auto& triangle : getBaseTriangles(e.baseCase)) {
    emit(triangle[0], triangle[1]);
    // Mirroring turns a triangle's winding around, and swapping its last two vertices turns it
    // back.
    if (e.flipped) {
      emit(triangle[4], triangle[5]);
      emit(triangle[2], triangle[3]);
    } else {
      emit(triangle[2], triangle[3]);
      emit(triangle[4], triangle[5]);
    }
  }
}

void CMetaballSystemAuto::serial(Util::IMStream& stream) {
  CMetaballSystem::serial(stream);
  stream.serialVersion(1);
  stream.serialVersion(0);
  // The count is checked on this copy, so a refused one never reaches params. No balls are made
  // here; that is left to update().
  CParams stored = params;
  stream.serial(stored.count);
  stream.serial(stored.seed);
  for (float* value : {&stored.radiusMin, &stored.radiusMax, &stored.frequencyMin,
                       &stored.frequencyMax, &stored.amplitudeMin, &stored.amplitudeMax})
    stream.serial(*value);
  if (stream.isReading() && (stored.count < 0 || stored.count > MaxAutoBalls))
    throw Util::EStreamFormatException("metaball system: ball count " +
                                       std::to_string(stored.count) + " out of range 0.." +
                                       std::to_string(MaxAutoBalls));
  params = stored;
}

void CMetaballSystemAuto::remakeBalls() {
  CScene* owner = getScene();
  for (CAutoBall& record : balls)
    if (CMetaball* ball = record.ball.get()) {
      if (owner) owner->deleteInstance(ball);
    }
  balls.clear();
  // Balls live in the scene; a system outside any scene has none.
  if (!owner) return;
  // Seeding just before the loop ties the balls to the seed. Each takes ten draws in a fixed
  // order: the radius, then z, y and x of frequency, phase and amplitude. Another order gives
  // other balls, and so could drawing inside one argument list, whose evaluation order C++ leaves
  // open.
  Util::seedRand15(unsigned(params.seed));
  auto draw = [](float lo, float hi) { return Util::lerp(lo, hi, Util::randFloat()); };
  for (int32_t i = 0; i < params.count; ++i) {
    auto* ball = new CMetaball;
    ball->setRadius(draw(params.radiusMin, params.radiusMax));
    owner->addInstance(ball);
    addChild(ball);
    CAutoBall record;
    record.ball = ball;
    record.frequency.z = draw(params.frequencyMin, params.frequencyMax);
    record.frequency.y = draw(params.frequencyMin, params.frequencyMax);
    record.frequency.x = draw(params.frequencyMin, params.frequencyMax);
    record.phase.z = Util::randFloat() * 6.2831855f;
    record.phase.y = Util::randFloat() * 6.2831855f;
    record.phase.x = Util::randFloat() * 6.2831855f;
    record.amplitude.z = draw(params.amplitudeMin, params.amplitudeMax);
    record.amplitude.y = draw(params.amplitudeMin, params.amplitudeMax);
    record.amplitude.x = draw(params.amplitudeMin, params.amplitudeMax);
    balls.push_back(record);
  }
}

void CMetaballSystemAuto::update(Driver3D::IDriver& driver) {
  // Only the number is compared, so a new seed or range keeps the present balls until the count
  // changes. A negative count is taken as 0, matching the loop in remakeBalls.
  if (balls.size() != size_t(std::max(params.count, 0))) remakeBalls();
  CScene* owner = getScene();
  CSceneRenderContext* context = owner ? owner->getCurrentRenderContext() : nullptr;
  const double t = context ? context->getCurrentTime() : 0.0;
  constexpr double TwoPi = 6.28318530717958;
  auto wave = [t](float amplitude, float frequency, float phase) {
    // Frequency is in turns per unit of time: amplitude 2, frequency 0.5 and phase 0 at time 1
    // give 2 * cos(pi) = -2. Double keeps the angle precise as the time grows.
    return float(double(amplitude) * std::cos(TwoPi * double(frequency) * t + double(phase)));
  };
  for (CAutoBall& record : balls) {
    CMetaball* ball = record.ball.get();
    if (!ball) continue;
    Util::CMatrix34 local = Util::CMatrix34::Identity;
    local.t = Util::CVector(wave(record.amplitude.x, record.frequency.x, record.phase.x),
                            wave(record.amplitude.y, record.frequency.y, record.phase.y),
                            wave(record.amplitude.z, record.frequency.z, record.phase.z));
    ball->setLocalMatrix(local);
    // addBall reads world matrices, so they must be current before the base update. Balls move at
    // each call, while the surface is still rebuilt once per frame.
    ball->updateWorldMatrix();
  }
  CMetaballSystem::update(driver);
}

}  // namespace Engine
