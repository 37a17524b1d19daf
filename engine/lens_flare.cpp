/*
 * Draws a flare as additive quads whose brightness follows a per-view intensity between 0 and 1.
 * renderLate projects the source to a pixel, lets advanceFrame read an older occlusion query and
 * move the intensity, queues the instance when a new query is due, and calls draw if there is
 * something to show. testOcclusion draws the invisible point that the new query counts. The query
 * slots, intensity and frame numbers sit in a CViewState shared by these steps, so renderLate and
 * testOcclusion must run with the same view current.
 */
#include "engine/lens_flare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "driver3d/driver.h"
#include "driver3d/font_query.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "engine/frustum.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/stream/stream.h"

namespace Engine {

namespace {

// Texture times the flare colour, added to the frame, over everything.
const Driver3D::CStateBlock& flareBlock(Util::CRGBA colour, Driver3D::CTexture* texture) {
  // Built on the first call and reused, so each call rewrites the colour and texture of the same
  // object. The returned reference must reach the driver before the next call changes it.
  static Driver3D::CStateBlock block = [] {
    Driver3D::CStateBlock b;
    b.setAdditiveBlend();
    b.setModulatedConstantColor(0, Util::CRGBA(255, 255, 255, 255));
    b.setZTest(false);
    b.setZWrite(false);
    b.setCullMode(Driver3D::CullNone);
    return b;
  }();
  block.setTextureFactor(colour);
  block.setTexture(0, texture);
  return block;
}

// Turns fog off for the flare and back on however the drawing ends.
class CFogOff {
 public:
  explicit CFogOff(Driver3D::IDriver& target) : driver(target), wasOn(target.isFogEnabled()) {
    if (wasOn) driver.enableFog(false);
  }
  // A copy would run the destructor a second time and could switch fog back on in the middle of
  // the drawing.
  CFogOff(const CFogOff&) = delete;
  CFogOff& operator=(const CFogOff&) = delete;
  ~CFogOff() {
    if (wasOn) driver.enableFog(true);
  }

 private:
  Driver3D::IDriver& driver;
  bool wasOn;
};

// Writes two triangles, c1 c2 c3 and c1 c3 c4, as six vertices of five floats, so the buffer needs
// room for 30 floats. With unit axes, a is half the side: a = 2 gives a quad 4 wide. Texture t is
// 0 on the +v side.
void writeQuad(Driver3D::IVertexBuffer& buffer, const Util::CVector& p, const Util::CVector& u,
               const Util::CVector& v, float a) {
  const Util::CVector c1 = p + (u + v) * a, c2 = p + (u - v) * a, c3 = p + (-u - v) * a,
                      c4 = p + (-u + v) * a;
  const struct {
    Util::CVector position;
    float s, t;
  } corners[6] = {{c1, 1, 0}, {c2, 1, 1}, {c3, 0, 1}, {c1, 1, 0}, {c3, 0, 1}, {c4, 0, 0}};
  auto* out = static_cast<float*>(buffer.lock(0));
  for (const auto& corner : corners) {
    *out++ = corner.position.x;
    *out++ = corner.position.y;
    *out++ = corner.position.z;
    *out++ = corner.s;
    *out++ = corner.t;
  }
  buffer.unlock();
}

}  // namespace

CLensFlare::CLensFlare(const std::string& flareName) : name(flareName) {
  sizes.fill(1.0f);
  for (int i = 0; i < NumElements; ++i) positions[size_t(i)] = float(i) * 0.1f;
}

// The order of the calls is the stream layout. Each flag comes before the values that depend on
// it, because those values are in the stream only when the flag is set; otherwise the members keep
// what they had.
void CLensFlare::serial(Util::IMStream& stream) {
  stream.serial(color);
  stream.serial(fadeTime);
  stream.serial(spread);
  stream.serial(fadeWithScreenDistance);
  if (fadeWithScreenDistance) stream.serial(maxScreenDistance);
  stream.serial(scaleWithDepth);
  for (int i = 0; i < NumElements; ++i) {
    stream.serialPtr(textures[size_t(i)]);
    stream.serial(sizes[size_t(i)]);
    stream.serial(positions[size_t(i)]);
  }
  stream.serial(auxColorEnabled);
  if (auxColorEnabled) {
    stream.serial(auxColor);
    stream.serial(auxValue);
  }
  stream.serial(blendSizeWithIntensity);
  stream.serial(fadedSize);
  stream.serial(rotationDegrees);
  stream.serial(cameraFacing);
  stream.serial(name);
}

CInstance* CLensFlare::createInstance() { return new CLensFlareInstance(this); }

int CLensFlare::uploadTextures(CSceneRenderContext& context) {
  if (Driver3D::IDriver* driver = context.getDriver())
    for (auto& texture : textures)
      if (texture) driver->uploadTexture(texture.get());
  return 0;
}

CLensFlareInstance::~CLensFlareInstance() { dropQueries(true); }

// The driver is only observed, so living is null once it is gone, and the queries are then
// forgotten without a call on it. The slots are cleared either way, while the view states and
// their intensities stay.
void CLensFlareInstance::dropQueries(bool release) {
  Driver3D::IDriver* living = driver.get();
  for (auto& view : views)
    for (Driver3D::IOcclusionQuery*& query : view.second.queries) {
      if (query && release && living) living->releaseOcclusionQuery(query);
      query = nullptr;
    }
}

void CLensFlareInstance::computeAABBox(Util::CAABBox& box) {
  // The box is a single point, the source itself, and does not include the extent of the glow.
  const Util::CVector position = getWorldMatrix().getTrans();
  box.setMinMax(position, position);
}

CLensFlareInstance::CViewState& CLensFlareInstance::getViewState() {
  CScene* owner = getScene();
  // The lookup adds a default state for an unknown view id, and an instance outside a scene uses
  // id 0. References into an unordered_map survive later insertions, so a caller may hold on to
  // the result.
  return views[owner ? owner->getCurrentViewId() : 0];
}

void CLensFlareInstance::resetDriverState(CSceneRenderContext& context) {
  Driver3D::IDriver* target = context.getDriver();
  if (!target) return;
  target->setVertexShader(nullptr);
  target->setModelMatrix(Util::CMatrix34::Identity);
}

// Results are read two frames late. For a run starting at frame 10, frame 10 issues a query, frame
// 11 moves it to slot 1 without polling, and frame 12 polls it. A pending result holds the
// intensity where it is and keeps both slots as they are, so the same query is polled again in the
// next frame.
bool CLensFlareInstance::advanceFrame(CViewState& s, int64_t frame, const TPoll& poll,
                                      float fadeTime, double elapsedMilliseconds) {
  bool polled = false, issue = true;
  float target = 0.0f;
  // In the second frame of a run slot 1 can still hold a query from an earlier run, whose answer
  // is out of date. Excluding runStartFrame skips it.
  if (s.lastFrame + 1 == frame && s.lastFrame != s.runStartFrame && s.queries[1]) {
    const int status = poll();
    if (status == Driver3D::IOcclusionQuery::Pending) {
      issue = false;
      ++s.framesSinceResult;
    } else {
      // A count lost to a device reset is taken as visible: draw what was tested.
      target = status == Driver3D::IOcclusionQuery::Hidden ? 0.0f : 1.0f;
      polled = true;
    }
  }
  // After the swap slot 1 holds the most recently issued query, to be polled next, and slot 0 the
  // older one, free for testOcclusion to reuse.
  if (issue) std::swap(s.queries[0], s.queries[1]);
  // Any gap in the frame numbers restarts the fade from zero, so a flare that was away does not
  // reappear at its old brightness.
  if (s.lastFrame + 1 != frame) {
    s.intensity = 0.0f;
    s.runStartFrame = frame;
  }
  s.lastFrame = frame;
  if (polled) {
    if (fadeTime == 0.0f) {
      s.intensity = target;
    } else {
      // The step covers all the frames waited for this result. With 16 ms elapsed, a fadeTime of
      // 160 and two pending polls before it, framesSinceResult is 3 and the step is 0.3. The min
      // and max below stop the intensity at the target.
      const float step =
          float(elapsedMilliseconds / double(fadeTime) * double(s.framesSinceResult));
      s.intensity = s.intensity < target ? std::min(target, s.intensity + step)
                                         : std::max(target, s.intensity - step);
    }
    s.framesSinceResult = 1;
  }
  return issue;
}

// Expects renderLate to have run first with the same driver, since that is where the driver later
// used for releasing queries is recorded. The point is written in world space, so the model matrix
// must be the identity, as resetDriverState leaves it.
void CLensFlareInstance::testOcclusion(CSceneRenderContext& context) {
  Driver3D::IDriver* target = context.getDriver();
  Driver3D::IVertexBuffer* point = context.getPointVertexBuffer();
  if (!target || !point) return;
  CViewState& s = getViewState();
  if (!s.queries[0]) s.queries[0] = target->createOcclusionQuery();
  // Without a query object slot 1 stays empty after the next swap, and advanceFrame then does not
  // poll.
  if (!s.queries[0]) return;
  const Util::CVector position = getWorldMatrix().getTrans();
  auto* out = static_cast<float*>(point->lock(0));
  out[0] = position.x;
  out[1] = position.y;
  out[2] = position.z;
  point->unlock();
  target->setVertexBuffer(point);
  target->setupStateBlock(context.getInvisibleBlock());
  s.queries[0]->begin();
  target->drawPoints(0, 1);
  s.queries[0]->end();
}

void CLensFlareInstance::renderLate(CSceneRenderContext& context) {
  Driver3D::IDriver* target = context.getDriver();
  CFrustum* f = context.getFrustum();
  auto* m = dynamic_cast<CLensFlare*>(getModel());
  if (!target || !f || !m) return;
  if (driver.get() != target) {
    // Queries of a replaced driver are released while it still lives.
    dropQueries(true);
    driver = target;
  }
  CViewState& s = getViewState();
  const Util::CVector view = f->getViewMatrix() * getWorldMatrix().getTrans();
  const float nearDist = f->getNear();
  // A source at or in front of the near plane cannot be projected. Returning before advanceFrame
  // leaves lastFrame behind, so the flare starts a new run when it comes back.
  if (nearDist >= view.z) return;

  const int w = int(target->getBackBufferWidth()), h = int(target->getBackBufferHeight());
  const float cx = (f->getLeft() + f->getRight()) / 2.0f,
              cy = (f->getTop() + f->getBottom()) / 2.0f;
  // u and v are offsets from the centre of the view as fractions of its width and height, so the
  // edges lie at -0.5 and 0.5. In an 800 by 600 back buffer u = v = 0.25 gives px = 400 + 200 =
  // 600 and py = 300 - 150 = 150; v is subtracted because pixel rows count downwards.
  const float u = (nearDist * view.x / view.z - cx) / (f->getRight() - f->getLeft());
  const float v = (nearDist * view.y / view.z - cy) / (f->getTop() - f->getBottom());
  const int px = w / 2 + int(float(w) * u), py = h / 2 - int(float(h) * v);

  // Taken before advanceFrame swaps the slots. The poll runs only if slot 1 was filled, so the
  // pointer is not null when it is used.
  Driver3D::IOcclusionQuery* pending = s.queries[1];
  const bool issue = advanceFrame(
      s, int64_t(target->getFrameCount()), [pending] { return pending->getStatus(false); },
      m->fadeTime, context.getElapsedTime());
  // While a result is pending no new test is queued, because slot 0 still holds an issued query
  // that has not been read.
  if (issue) {
    if (auto* lists = context.getCurrentRenderLists()) lists->lateQueue.push_back(this);
  }
  // A back buffer narrower than two pixels has no half width to measure distances by.
  if (s.intensity == 0.0f || w / 2 == 0) return;
  draw(context, s, *m, px, py);
}

void CLensFlareInstance::draw(CSceneRenderContext& context, CViewState& s, const CLensFlare& m,
                              int px, int py) {
  Driver3D::IDriver& target = *context.getDriver();
  CFrustum& f = *context.getFrustum();
  Driver3D::IVertexBuffer* quad = context.getQuadVertexBuffer();
  if (!quad) return;
  const int w = int(target.getBackBufferWidth()), h = int(target.getBackBufferHeight());
  const int halfW = w / 2, halfH = h / 2;

  // Distance from the screen centre in half widths: with halfW = 400, a source 200 pixels to the
  // side gives 0.5.
  const float d =
      std::sqrt(float((px - halfW) * (px - halfW) + (py - halfH) * (py - halfH))) / float(halfW);
  int k;
  if (m.fadeWithScreenDistance) {
    // The zero test also protects the division below, and d within the maximum keeps k from going
    // negative.
    if (d > m.maxScreenDistance || m.maxScreenDistance == 0.0f) return;
    k = int((1.0f - d / m.maxScreenDistance) * 256.0f * s.intensity);
  } else {
    k = int(256.0f * s.intensity);
  }
  // k runs from 0 to 256, so full intensity leaves a byte unchanged: 255 * 256 >> 8 is 255, while
  // k = 128 gives 127.
  auto scaled = [k](uint8_t byte) { return uint8_t((int(byte) * k) >> 8); };
  const Util::CRGBA colour(scaled(m.color.r), scaled(m.color.g), scaled(m.color.b),
                           scaled(m.color.a));
  // Black adds nothing under additive blending, so the driver state is left untouched.
  if (colour.r == 0 && colour.g == 0 && colour.b == 0) return;

  CFogOff fog(target);
  target.setVertexShader(nullptr);
  // Camera-facing corners are computed in world space. Otherwise the quad lies in the instance's
  // own xz plane around its origin, and the world matrix places it.
  target.setModelMatrix(m.cameraFacing ? Util::CMatrix34::Identity : getWorldMatrix());

  const float left = f.getLeft(), right = f.getRight(), top = f.getTop(), bottom = f.getBottom();
  // The glares lie on a plane halfway between near and far, and scale carries near-plane lengths
  // to it. With near 1, far 999 and a near-plane width of 2, mid and scale are 500 and the plane
  // is 1000 wide, so a pixel of an 800-wide buffer measures 1.25.
  const float nearDist = f.getNear(), mid = (nearDist + f.getFar()) / 2.0f, scale = mid / nearDist;
  const float cx = (left + right) / 2.0f, cy = (top + bottom) / 2.0f;
  const float pixelWidth = (right - left) / float(w) * scale;
  const float pixelHeight = -(top - bottom) / float(h) * scale;
  const float leftMid = (cx - (right - left) / 2.0f) * scale;
  const float topMid = ((top - bottom) / 2.0f + cy) * scale;
  const Util::CMatrix34& camera = f.getMatrix();
  const Util::CVector I = camera.getI(), J = camera.getJ(), K = camera.getK();
  const Util::CVector eye = camera.getTrans();
  // The vector from the source to the screen centre in pixels, times spread. With spread 1,
  // position 0 is the source, 1 the centre and 2 the mirrored point: px = 600 and halfW = 400 give
  // 600, 400 and 200.
  const float ax = m.spread * float(halfW - px), ay = m.spread * float(halfH - py);

  // All elements share one vertex buffer and one state block, so each quad must be drawn before
  // the next is written.
  auto drawElement = [&](Driver3D::CTexture* texture, const Util::CVector& centre,
                         const Util::CVector& axisU, const Util::CVector& axisV, float a) {
    writeQuad(*quad, centre, axisU, axisV, a);
    target.setupStateBlock(flareBlock(colour, texture));
    target.setVertexBuffer(quad);
    target.drawTriangles(0, 2);
  };

  if (Driver3D::CTexture* glow = m.textures[0].get()) {
    float a = m.sizes[0];
    // Size 4 and fadedSize 8 at intensity 0.25 give 1 + 6 = 7.
    if (m.blendSizeWithIntensity) a = m.sizes[0] * s.intensity + m.fadedSize * (1.0f - s.intensity);
    const Util::CVector source = getWorldMatrix().getTrans();
    if (m.scaleWithDepth) {
      const Util::CVector toSource = source - eye;
      // Growing the quad in proportion to its depth along the view axis cancels the perspective
      // shrinking, so the glow keeps its size on screen.
      a = a * nearDist * (toSource.x * K.x + toSource.y * K.y + toSource.z * K.z);
    }
    Util::CVector axisU = m.cameraFacing ? I : Util::CVector(1, 0, 0);
    Util::CVector axisV = m.cameraFacing ? J : Util::CVector(0, 0, 1);
    if (m.rotationDegrees != 0.0f) {
      // The glow is unrotated at full intensity and turns as it fades: 90 degrees at intensity 0.5
      // gives 45.
      const float angle = m.rotationDegrees * (1.0f - s.intensity) * 3.14159265f / 180.0f;
      const float c = std::cos(angle), n = std::sin(angle);
      if (m.cameraFacing) {
        axisU = I * c + J * n;
        axisV = J * c - I * n;
      } else {
        axisU = Util::CVector(c, 0, n);
        axisV = Util::CVector(-n, 0, c);
      }
    }
    drawElement(glow, m.cameraFacing ? source : Util::CVector(0, 0, 0), axisU, axisV, a);
  }

  // The glares are in world space, whatever matrix the glow used. Element 0 is the glow, so the
  // loop starts at 1.
  target.setModelMatrix(Util::CMatrix34::Identity);
  for (int i = 1; i < CLensFlare::NumElements; ++i) {
    Driver3D::CTexture* texture = m.textures[size_t(i)].get();
    if (!texture) continue;
    const float qx = float(px) + m.positions[size_t(i)] * ax;
    const float qy = float(py) + m.positions[size_t(i)] * ay;
    const Util::CVector centre =
        eye + I * (qx * pixelWidth + leftMid) + J * (qy * pixelHeight + topMid) + K * mid;
    drawElement(texture, centre, I, J, m.sizes[size_t(i)] * mid * nearDist);
  }
}

}  // namespace Engine
