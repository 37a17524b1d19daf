// Device creation, the adapter's answers, loss and reset, and how resources refuse bad
// requests.
#include "gfx_fixture.h"

namespace gfxtest {
namespace {

// The adapter is asked its questions through the Direct3D object alone, with no device created:
// capabilities first, then a table of format queries, sample counts and display modes.
// Capabilities that may be better on stronger hardware are checked against a lower bound, while
// the ones compared for equality must come out the same on any system that runs the test.
TEST(GfxAdapterTest, AnswersAsAShaderModelThreeDevice) {
  Ref<Direct3D> d3d(createDirect3D());
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(createDirect3D(31), nullptr) << "other SDK versions are refused";
  Caps caps{};
  ASSERT_EQ(d3d->getDeviceCaps(0, DeviceType::Hal, &caps), Result::Ok);
  EXPECT_GE(caps.pixelShaderVersion, shaderVersion(3, 0));
  EXPECT_GE(caps.vertexShaderVersion, shaderVersion(3, 0));
  EXPECT_EQ(caps.maxTextureBlendStages, 8u);
  EXPECT_EQ(caps.numSimultaneousRTs, 4u);
  EXPECT_EQ(caps.maxUserClipPlanes, 6u);
  EXPECT_GE(caps.maxVertexShaderConst, 256u);
  EXPECT_TRUE(caps.volumeMap && caps.mipCubeMap && caps.volumeAddressMirrorOnce);

  struct Case {
    uint32_t usage;
    ResourceType type;
    Format format;
    Result expected;
  };
  // The answer depends on the use as much as on the format: D24S8 is refused as a depth texture
  // but accepted as a depth surface, and L8 is refused as a render target but accepted as a cube
  // texture. The plain DXT5 row takes its expected answer from limits().s3tc, so the table holds
  // with and without that compression; a DXT5 volume is refused either way.
  const Case cases[] = {
      {Usage::RenderTarget, ResourceType::Texture, Format::A8R8G8B8, Result::Ok},
      {Usage::RenderTarget, ResourceType::Texture, Format::A16B16G16R16F, Result::Ok},
      {Usage::RenderTarget, ResourceType::Texture, Format::R16F, Result::Ok},
      {Usage::RenderTarget, ResourceType::Texture, Format::R32F, Result::Ok},
      {Usage::RenderTarget, ResourceType::Texture, Format::G16R16F, Result::Ok},
      {Usage::RenderTarget, ResourceType::Texture, Format::A32B32G32R32F, Result::Ok},
      {Usage::RenderTarget, ResourceType::Texture, Format::R8G8B8, Result::NotAvailable},
      {Usage::RenderTarget, ResourceType::Texture, Format::Multi2ARGB8, Result::NotAvailable},
      {Usage::RenderTarget, ResourceType::Texture, Format::L8, Result::NotAvailable},
      {Usage::DepthStencil, ResourceType::Texture, Format::D24S8, Result::NotAvailable},
      {Usage::DepthStencil, ResourceType::Surface, Format::D24S8, Result::Ok},
      {Usage::QueryFilter, ResourceType::Texture, Format::A16B16G16R16F, Result::Ok},
      {0, ResourceType::Texture, Format::DXT5,
       d3d->limits().s3tc ? Result::Ok : Result::NotAvailable},
      {0, ResourceType::VolumeTexture, Format::DXT5, Result::NotAvailable},
      {0, ResourceType::VolumeTexture, Format::A8R8G8B8, Result::Ok},
      {0, ResourceType::CubeTexture, Format::L8, Result::Ok},
  };
  // The rows share one expectation, so the format name and usage in the failure text are what
  // tells a failing row from the others.
  for (const Case& c : cases)
    EXPECT_EQ(
        d3d->checkDeviceFormat(0, DeviceType::Hal, Format::X8R8G8B8, c.usage, c.type, c.format),
        c.expected)
        << formatInfo(c.format).name << " usage " << c.usage;

  // Type 0 asks for no multisampling, so it must be accepted whatever the system can do.
  EXPECT_EQ(d3d->checkDeviceMultiSampleType(0, DeviceType::Hal, Format::A8R8G8B8, true, 0, nullptr),
            Result::Ok);
  EXPECT_EQ(
      d3d->checkDeviceMultiSampleType(0, DeviceType::Hal, Format::A8R8G8B8, true, 17, nullptr),
      Result::NotAvailable);
  // One more sample than the system's own maximum is refused. With a maximum of 8 this asks for 9,
  // so the check follows the hardware instead of a fixed number.
  EXPECT_EQ(d3d->checkDeviceMultiSampleType(0, DeviceType::Hal, Format::A8R8G8B8, true,
                                            d3d->limits().maxSamples + 1, nullptr),
            Result::NotAvailable);
  // A count of 1 is not another way to say "none": it is refused although 0 is accepted.
  EXPECT_EQ(d3d->checkDeviceMultiSampleType(0, DeviceType::Hal, Format::A8R8G8B8, true, 1, nullptr),
            Result::NotAvailable);

  // The X8R8G8B8 count serves as the reference: A8R8G8B8 must report the same number of modes,
  // while L8, which is no display format, has none.
  const uint32_t modes = d3d->getAdapterModeCount(0, Format::X8R8G8B8);
  EXPECT_GT(modes, 0u);
  EXPECT_EQ(d3d->getAdapterModeCount(0, Format::A8R8G8B8), modes);
  EXPECT_EQ(d3d->getAdapterModeCount(0, Format::L8), 0u);
  DisplayMode mode{};
  EXPECT_EQ(d3d->enumAdapterModes(0, Format::R5G6B5, 0, &mode), Result::Ok);
  EXPECT_EQ(mode.format, Format::R5G6B5);
  // Valid indices run from 0 to modes - 1, so `modes` is the first one past the end. The count was
  // taken for X8R8G8B8, so this line also relies on R5G6B5 having equally many modes.
  EXPECT_EQ(d3d->enumAdapterModes(0, Format::R5G6B5, modes, &mode), Result::InvalidCall);
  EXPECT_EQ(d3d->getAdapterDisplayMode(0, &mode), Result::Ok);
}

// Two kinds of refusal are told apart here. A back buffer format or sample count the system cannot
// provide gives NotAvailable, while a colour format passed as the depth format gives InvalidCall
// because the request itself makes no sense.
TEST(GfxAdapterTest, CreateDeviceRefusesBadPresentParameters) {
  Ref<Direct3D> d3d(createDirect3D());
  ASSERT_NE(d3d, nullptr);
  struct Case {
    Format backBuffer;
    int multiSample;
    Format depth;
    Result expected;
  };
  // Whether three samples exist depends on the system, so that row's expected answer is computed
  // from supportsSampleCount. A count of 99 needs no such question.
  const Case cases[] = {{Format::L8, 0, Format::D24S8, Result::NotAvailable},
                        {Format::A8R8G8B8, 3, Format::D24S8,
                         d3d->supportsSampleCount(3) ? Result::Ok : Result::NotAvailable},
                        {Format::A8R8G8B8, 99, Format::D24S8, Result::NotAvailable},
                        {Format::A8R8G8B8, 0, Format::A8R8G8B8, Result::InvalidCall},
                        {Format::R5G6B5, 0, Format::D24S8, Result::Ok}};
  for (const Case& c : cases) {
    // The parameters are built anew for each row, so nothing a row or a createDevice call leaves
    // in them can reach the next one.
    PresentParameters pp;
    pp.backBufferWidth = pp.backBufferHeight = 8;
    pp.backBufferFormat = c.backBuffer;
    pp.multiSampleType = c.multiSample;
    pp.autoDepthStencilFormat = c.depth;
    // The reference lives inside the loop, so a device that was created is released before the
    // next row asks for its own.
    Ref<Device> device;
    EXPECT_EQ(d3d->createDevice(0, DeviceType::Hal, nullptr, CreateFlags::HardwareVertexProcessing,
                                &pp, device.out()),
              c.expected)
        << formatInfo(c.backBuffer).name << " x" << c.multiSample;
  }
}

// A frame past what the system can draw is refused, saying so in a user's terms; a device made
// afterwards leaves no cause behind.
TEST(GfxAdapterTest, ABackBufferPastTheSizeLimitIsRefusedNamingBothSizes) {
  Ref<Direct3D> d3d(createDirect3D());
  ASSERT_NE(d3d, nullptr);
  // The cause has to be empty at the start; otherwise the text compared further down could not be
  // tied to the refusal made here.
  EXPECT_EQ(lastFailureCause(), "");
  // The limit comes from the running system. If it is 16384, the request is 16385 x 8 and the
  // message must name "16385 x 8" and "16384 x 16384". Only the width is too large, so checking
  // the height alone would not be enough to refuse it.
  const uint32_t largest = static_cast<uint32_t>(d3d->limits().maxTextureSize);
  PresentParameters pp;
  pp.backBufferWidth = largest + 1;
  pp.backBufferHeight = 8;
  Ref<Device> device;
  EXPECT_EQ(d3d->createDevice(0, DeviceType::Hal, nullptr, CreateFlags::HardwareVertexProcessing,
                              &pp, device.out()),
            Result::InvalidCall);
  const std::string size = std::to_string(largest);
  EXPECT_EQ(lastFailureCause(), "The window (" + std::to_string(largest + 1) +
                                    " x 8) is larger than the largest frame the system draws (" +
                                    size + " x " + size + ").");
  // Only the width changes between the two calls, so the success shows that the width was the sole
  // reason for the refusal. The successful creation must also empty the cause again.
  pp.backBufferWidth = 8;
  EXPECT_EQ(d3d->createDevice(0, DeviceType::Hal, nullptr, CreateFlags::HardwareVertexProcessing,
                              &pp, device.out()),
            Result::Ok);
  EXPECT_EQ(lastFailureCause(), "");
}

// OpenGL rounds a sample count it lacks up to one it has; a count the adapter accepts must
// give surfaces with exactly that many samples (the device refuses storage with another
// count), or the caller's list of modes would name one mode twice under different counts.
TEST_F(GfxDeviceTest, AcceptedSampleCountsAreExact) {
  int accepted = 0;
  for (int type = 2; type <= 16; ++type) {
    // The answer for the colour format becomes the reference for three more checks: the depth
    // format query and the creation of both surfaces. If they disagreed, a caller could pick a
    // count from the query and then fail to build a matching pair of colour and depth buffers.
    const bool ok = d3d_->checkDeviceMultiSampleType(0, DeviceType::Hal, Format::A8R8G8B8, true,
                                                     type, nullptr) == Result::Ok;
    EXPECT_EQ(d3d_->checkDeviceMultiSampleType(0, DeviceType::Hal, Format::D24S8, true, type,
                                               nullptr) == Result::Ok,
              ok)
        << type;
    Ref<Surface> color, depth;
    EXPECT_EQ(device_->createRenderTarget(8, 8, Format::A8R8G8B8, type, 0, false, color.out()) ==
                  Result::Ok,
              ok)
        << type;
    EXPECT_EQ(device_->createDepthStencilSurface(8, 8, Format::D24S8, type, 0, false,
                                                 depth.out()) == Result::Ok,
              ok)
        << type;
    // A refused count leaves no surface to look at, so null entries are skipped. For the others
    // the description must repeat the requested count: asking for 3 may be refused, but it must
    // not succeed with 4.
    for (Surface* surface : {color.get(), depth.get()}) {
      if (!surface) continue;
      SurfaceDesc desc{};
      ASSERT_EQ(surface->getDesc(&desc), Result::Ok);
      EXPECT_EQ(desc.multiSampleType, type);
    }
    accepted += ok;
  }
  // If each count were refused, the comparisons above would still agree with one another and pass.
  // This check keeps the test from succeeding on nothing when the system reports at least two
  // samples.
  if (d3d_->limits().maxSamples >= 2) {
    EXPECT_GT(accepted, 0);
  }
}

// A clear gives the samples of a pixel one and the same colour, so combining them into a single
// value must return exactly that colour. Any other result means the resolve went wrong or was left
// out.
TEST(GfxAdapterTest, MultisampledBackBufferResolvesForReadBack) {
  Ref<Direct3D> d3d(createDirect3D());
  ASSERT_NE(d3d, nullptr);
  // GTEST_SKIP leaves the test at once, so on a system without four samples no device is created.
  if (!d3d->supportsSampleCount(4)) GTEST_SKIP() << "no 4x multisampling here";
  PresentParameters pp;
  pp.backBufferWidth = pp.backBufferHeight = 8;
  pp.multiSampleType = 4;
  Ref<Device> device;
  ASSERT_EQ(d3d->createDevice(0, DeviceType::Hal, nullptr, 0, &pp, device.out()), Result::Ok);
  ASSERT_EQ(device->clear(0, nullptr, ClearFlags::Target, 0xFF336699, 1, 0), Result::Ok);
  Ref<Surface> back, copy;
  device->getBackBuffer(0, 0, BackBufferType::Mono, back.out());
  // The copy has the back buffer's size and lies in system memory, where the test can lock it and
  // read the pixels.
  device->createOffscreenPlainSurface(8, 8, Format::A8R8G8B8, Pool::SystemMem, copy.out());
  ASSERT_EQ(device->getRenderTargetData(back, copy), Result::Ok);
  LockedRect locked{};
  // Only the first texel is compared, so the row pitch plays no part here.
  copy->lockRect(&locked, nullptr, Lock::ReadOnly);
  EXPECT_EQ(*static_cast<uint32_t*>(locked.bits), 0xFF336699u);
  copy->unlockRect();
  EXPECT_EQ(device->present(), Result::Ok);
}

// The states must follow in order: DeviceLost right after the loss, a present that fails as well,
// then DeviceNotReset, which asking again does not change. Only a successful reset brings the
// answer back to Ok.
TEST_F(GfxDeviceTest, LossAndResetCycle) {
  EXPECT_EQ(device_->testCooperativeLevel(), Result::Ok);
  device_->simulateDeviceLoss();
  EXPECT_EQ(device_->testCooperativeLevel(), Result::DeviceLost);
  EXPECT_EQ(device_->present(), Result::DeviceLost);
  EXPECT_EQ(device_->testCooperativeLevel(), Result::DeviceNotReset);
  EXPECT_EQ(device_->testCooperativeLevel(), Result::DeviceNotReset);

  // Starting from the current parameters leaves everything but the size as it was. Width and
  // height differ, so swapping them by mistake would show in the checks below.
  PresentParameters pp = device_->presentParameters();
  pp.backBufferWidth = 24;
  pp.backBufferHeight = 12;

  // Refused while a default-pool object, a query or a back-buffer reference is alive.
  Ref<Texture> target;
  ASSERT_EQ(device_->createTexture(4, 4, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                   target.out()),
            Result::Ok);
  // Each blocking object is released before the next one is created, so a refusal here has one
  // possible cause, and an object that failed to block the reset would be noticed.
  EXPECT_EQ(device_->reset(pp), Result::InvalidCall);
  target.reset();
  Ref<Query> query;
  device_->createQuery(QueryType::Occlusion, query.out());
  EXPECT_EQ(device_->reset(pp), Result::InvalidCall);
  query.reset();
  Ref<Surface> back;
  device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out());
  EXPECT_EQ(device_->reset(pp), Result::InvalidCall);
  back.reset();
  // The three refused resets must leave the device waiting as before, neither lost again nor half
  // restored.
  EXPECT_EQ(device_->testCooperativeLevel(), Result::DeviceNotReset);

  // Managed and system-memory objects survive.
  Ref<Texture> managed(solidTexture(0xFF112233));
  // The managed texture is alive during this reset and must not block it. Its colour is read back
  // through a draw at the end, which shows that its contents survived too.
  ASSERT_EQ(device_->reset(pp), Result::Ok);
  EXPECT_EQ(device_->testCooperativeLevel(), Result::Ok);
  ASSERT_EQ(device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out()), Result::Ok);
  SurfaceDesc desc{};
  back->getDesc(&desc);
  EXPECT_EQ(desc.width, 24u);
  EXPECT_EQ(desc.height, 12u);
  back.reset();
  // The test never sets a viewport, so a width of 24 can only come from the reset fitting the
  // viewport to the new back buffer.
  Viewport viewport{};
  device_->getViewport(&viewport);
  EXPECT_EQ(viewport.width, 24u);

  // States are back to their defaults and drawing works at the new size.
  uint32_t lighting = 0;
  // The fixed-function default has lighting on. It is turned off right after this check because
  // the quad's vertices carry final colours and no normals.
  device_->getRenderState(RenderState::Lighting, &lighting);
  EXPECT_EQ(lighting, 1u);
  rs(RenderState::Lighting, 0);
  device_->setTexture(0, managed);
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  clear(0);
  // In Direct3D 9 pixel centres lie on whole coordinates, so the quad is moved by half a pixel:
  // from -0.5 to 23.5 it covers columns 0 to 23, and from -0.5 to 11.5 rows 0 to 11.
  const ScreenTexVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                   {23.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                   {-0.5f, 11.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                                   {23.5f, 11.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  device_->setFVF(kScreenTexFvf);
  ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(quad[0])),
            Result::Ok);
  device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out());
  const std::vector<uint8_t> bytes = readSurface(back);
  back.reset();
  uint32_t corner = 0;
  // Column 23 of row 11 is the last pixel: 11 * 24 + 23 = 287, so it starts at byte 1148 of 1152.
  // A draw still limited to a smaller size would not reach it. The index assumes that the rows
  // follow each other without gaps.
  std::memcpy(&corner, bytes.data() + (11 * 24 + 23) * 4, 4);
  EXPECT_EQ(corner, 0xFF112233u);
  device_->setTexture(0, nullptr);
}

TEST_F(GfxDeviceTest, BuffersCheckUsagesAndLockRanges) {
  Ref<VertexBuffer> vb;
  EXPECT_EQ(device_->createVertexBuffer(64, 0x10000, 0, Pool::Default, vb.out()),
            Result::InvalidCall)
      << "unknown usage";
  // A refused creation must leave the caller's pointer null, so that it cannot be taken for a
  // usable buffer.
  EXPECT_EQ(vb, nullptr);
  EXPECT_EQ(device_->createVertexBuffer(0, 0, 0, Pool::Default, vb.out()), Result::InvalidCall)
      << "empty";
  EXPECT_EQ(device_->createVertexBuffer(64, Usage::Dynamic, 0, Pool::Managed, vb.out()),
            Result::InvalidCall)
      << "dynamic managed";
  ASSERT_EQ(device_->createVertexBuffer(64, Usage::Dynamic | Usage::WriteOnly, 0, Pool::Default,
                                        vb.out()),
            Result::Ok);
  void* data = nullptr;
  // The offset lies inside the buffer, but 60 + 8 = 68 passes its 64 bytes, so the end of the
  // range has to be checked as well. The refused lock must also leave the data pointer null.
  EXPECT_EQ(vb->lock(60, 8, &data, 0), Result::InvalidCall);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(vb->unlock(), Result::InvalidCall) << "not locked";
  // Offset 0 with size 0 locks the whole buffer, which makes `data` the base address for the
  // comparison below.
  ASSERT_EQ(vb->lock(0, 0, &data, Lock::Discard), Result::Ok);
  void* second = nullptr;
  // The second lock is taken while the first is still open. Both must point into the same memory,
  // 16 bytes apart, and each needs its own unlock, hence the two successful calls that follow.
  ASSERT_EQ(vb->lock(16, 16, &second, Lock::NoOverwrite), Result::Ok);
  EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(data), 16);
  EXPECT_EQ(vb->unlock(), Result::Ok);
  EXPECT_EQ(vb->unlock(), Result::Ok);
  vb.reset();

  Ref<IndexBuffer> ib;
  // A8R8G8B8 is a colour format and cannot say how wide an index is, so it is refused here.
  EXPECT_EQ(device_->createIndexBuffer(64, 0, Format::A8R8G8B8, Pool::Default, ib.out()),
            Result::InvalidCall);
  // Twelve bytes hold six 16-bit indices, numbered 0 to 5.
  ASSERT_EQ(
      device_->createIndexBuffer(12, Usage::Dynamic, Format::Index16, Pool::Default, ib.out()),
      Result::Ok);
  uint16_t* indices = nullptr;
  ASSERT_EQ(ib->lock(0, 0, reinterpret_cast<void**>(&indices), 0), Result::Ok);
  for (uint16_t i = 0; i < 6; ++i) indices[i] = i;
  ib->unlock();
  device_->setIndices(ib);
  device_->setFVF(kScreenFvf);
  // Starting at index 3, two triangles need indices 3 to 8, but the buffer ends at 5.
  EXPECT_EQ(device_->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 6, 3, 2),
            Result::InvalidCall)
      << "indices past the end";
  device_->setIndices(nullptr);
}

TEST_F(GfxDeviceTest, IndexedDrawsAddTheBaseVertex) {
  // Eight vertices: two quads; indices 0..3 with base vertex 4 draw the second (green) one.
  const ScreenVertex vertices[8] = {
      {-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000}, {15.5f, -0.5f, 0.5f, 1, 0xFFFF0000},
      {-0.5f, 15.5f, 0.5f, 1, 0xFFFF0000}, {15.5f, 15.5f, 0.5f, 1, 0xFFFF0000},
      {-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00}, {15.5f, -0.5f, 0.5f, 1, 0xFF00FF00},
      {-0.5f, 15.5f, 0.5f, 1, 0xFF00FF00}, {15.5f, 15.5f, 0.5f, 1, 0xFF00FF00}};
  // The second triangle runs 2, 1, 3 instead of 1, 2, 3 to keep the winding of the first;
  // otherwise culling could remove one half of the quad.
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  Ref<VertexBuffer> vb;
  Ref<IndexBuffer> ib;
  ASSERT_EQ(device_->createVertexBuffer(sizeof(vertices), Usage::WriteOnly, kScreenFvf,
                                        Pool::Managed, vb.out()),
            Result::Ok);
  ASSERT_EQ(device_->createIndexBuffer(sizeof(indices), Usage::WriteOnly, Format::Index16,
                                       Pool::Managed, ib.out()),
            Result::Ok);
  void* data = nullptr;
  vb->lock(0, 0, &data, 0);
  std::memcpy(data, vertices, sizeof(vertices));
  vb->unlock();
  ib->lock(0, 0, &data, 0);
  std::memcpy(data, indices, sizeof(indices));
  ib->unlock();
  device_->setStreamSource(0, vb, 0, sizeof(ScreenVertex));
  device_->setIndices(ib);
  device_->setFVF(kScreenFvf);
  // With base 0 the indices reach the red vertices 0 to 3, and with base 4 the green vertices 4 to
  // 7. The range arguments stay the same because they are counted before the base is added.
  // Clearing on each pass keeps an earlier quad from passing for the new one.
  for (int base : {0, 4}) {
    clear(0);
    ASSERT_EQ(device_->drawIndexedPrimitive(PrimitiveType::TriangleList, base, 0, 4, 0, 2),
              Result::Ok);
    EXPECT_EQ(pixel(8, 8), base ? 0xFF00FF00u : 0xFFFF0000u);
  }
  clear(0);
  // Without indices the start vertex does the same job: a strip of two triangles uses four
  // vertices, here 4 to 7.
  ASSERT_EQ(device_->drawPrimitive(PrimitiveType::TriangleStrip, 4, 2), Result::Ok);
  EXPECT_EQ(pixel(8, 8), 0xFF00FF00u) << "start vertex";
  // Starting at 7 would need vertices 7 to 10, while the buffer holds only 0 to 7.
  EXPECT_EQ(device_->drawPrimitive(PrimitiveType::TriangleStrip, 7, 2), Result::InvalidCall)
      << "past the end";
  // Line and point lists.
  clear(0);
  // The coordinates are whole numbers this time, which puts the line and the point right on pixel
  // centres.
  const ScreenVertex line[2] = {{0, 5, 0.5f, 1, 0xFFFFFFFF}, {16, 5, 0.5f, 1, 0xFFFFFFFF}};
  device_->drawPrimitiveUP(PrimitiveType::LineList, 1, line, sizeof(ScreenVertex));
  const ScreenVertex point = {3, 9, 0.5f, 1, 0xFF0000FF};
  device_->drawPrimitiveUP(PrimitiveType::PointList, 1, &point, sizeof(ScreenVertex));
  EXPECT_EQ(pixel(7, 5), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(3, 9), 0xFF0000FFu);
  // The neighbour must keep the cleared value, which shows that the point does not spread to the
  // right.
  EXPECT_EQ(pixel(4, 9), 0u);
  device_->setStreamSource(0, nullptr, 0, 0);
  device_->setIndices(nullptr);
}

TEST_F(GfxDeviceTest, DeclarationsAndVertexFormatCodes) {
  // The two elements occupy separate bytes, 0 to 11 and 12 to 23, so the only thing wrong is that
  // both claim position 0.
  const VertexElement duplicate[] = {
      {0, 0, DeclType::Float3, DeclMethod::Default, DeclUsage::Position, 0},
      {0, 12, DeclType::Float3, DeclMethod::Default, DeclUsage::Position, 0},
      declEnd()};
  VertexDeclaration* declaration = nullptr;
  EXPECT_EQ(device_->createVertexDeclaration(duplicate, &declaration), Result::InvalidCall);
  // Streams are numbered from 0 to 15, so 16 is the first one that does not exist.
  const VertexElement badStream[] = {
      {16, 0, DeclType::Float3, DeclMethod::Default, DeclUsage::Position, 0}, declEnd()};
  EXPECT_EQ(device_->createVertexDeclaration(badStream, &declaration), Result::InvalidCall);
  EXPECT_EQ(device_->setFVF(Fvf::Xyz | Fvf::tex(9)), Result::InvalidCall);

  struct Case {
    uint32_t fvf, stride;
  };
  // The strides are sums of the parts: the third row is 12 for the position, 12 for the normal, 4
  // + 4 for two colours and 2 * 8 for two texture coordinates, 48 in all. In the fifth row the
  // packed last weight takes 4 bytes like the float it replaces, giving 12 + 16 + 12 = 40. The
  // last row is 12 + 4 + 16 = 32.
  const Case cases[] = {
      {Fvf::Xyz, 12},
      {Fvf::XyzRhw | Fvf::Diffuse, 20},
      {Fvf::Xyz | Fvf::Normal | Fvf::Diffuse | Fvf::Specular | Fvf::tex(2), 48},
      {Fvf::XyzB1 | Fvf::tex(1) | Fvf::texCoordSize3(0), 28},
      {Fvf::XyzB4 | Fvf::LastBetaUByte4 | Fvf::Normal, 40},
      {Fvf::Xyz | Fvf::tex(2) | Fvf::texCoordSize1(0) | Fvf::texCoordSize4(1), 32}};
  for (const Case& c : cases) EXPECT_EQ(fvfStride(c.fvf), c.stride) << std::hex << c.fvf;
}

TEST_F(GfxDeviceTest, ShadersFromCodeTextAndTheirErrors) {
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  EXPECT_EQ(device_->createVertexShader(std::string("not a program"), &vs), Result::InvalidCall);
  // The program is well formed but of the wrong kind, so the vertex function must look at the kind
  // of program as well as its text.
  EXPECT_EQ(device_->createVertexShader(constantColorPixel(), &vs), Result::InvalidCall)
      << "pixel code";
  EXPECT_EQ(device_->createPixelShader(pixelProgram("void main() { undefined(); }\n"), &ps),
            Result::InvalidCall)
      << "GLSL error";
  std::string outside = vertexProgram("void main() { gl_Position = vec4(0); }\n");
  // The replaced text is 17 characters long, and the new line claims nine registers from 250, up
  // to 258, in a file that ends at 255. If vertexProgram ever words its line differently, find
  // returns npos and replace throws std::out_of_range, so the two must be changed together.
  outside.replace(outside.find("//! const c 0 256"), 17, "//! const c 250 9");
  EXPECT_EQ(device_->createVertexShader(outside, &vs), Result::InvalidCall)
      << "registers past the file";
  EXPECT_EQ(vs, nullptr);

  // Constants reach the program by register, and later changes reach it too.
  ASSERT_EQ(
      device_->createPixelShader(
          pixelProgram(
              "layout(location = 0) out vec4 c;\nvoid main() { c = dx9_pc[5] + dx9_pc[200]; }\n"),
          &ps),
      Result::Ok);
  hold(ps);
  ASSERT_NO_FATAL_FAILURE(useClipSpaceVertexShader());
  device_->setPixelShader(ps);
  // Each vertex is four floats, already in clip space, which is why the draws below pass a stride
  // of 16.
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 0}, none[4] = {0, 0, 0, 0};
  // Two registers from 223 would also write 224, but the pixel constants end at 223. The start
  // alone is valid, so the count has to be part of the check.
  EXPECT_EQ(device_->setPixelShaderConstantF(223, red, 2), Result::InvalidCall);
  // The program adds registers 5 and 200: (1, 0, 0, 1) + (0, 0, 1, 0) = (1, 0, 1, 1), which reads
  // back as 0xFFFF00FF. Each register supplies a channel the other lacks, so a value that fails to
  // arrive changes the colour.
  device_->setPixelShaderConstantF(5, red, 1);
  device_->setPixelShaderConstantF(200, blue, 1);
  clear(0);
  device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16);
  EXPECT_EQ(pixel(1, 1), 0xFFFF00FFu);
  // Only register 200 changes before this second draw. The shader stays bound and register 5 keeps
  // its value, so the sum falls back to plain red.
  device_->setPixelShaderConstantF(200, none, 1);
  device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16);
  EXPECT_EQ(pixel(1, 1), 0xFFFF0000u);
  float back[4] = {};
  device_->getPixelShaderConstantF(5, back, 1);
  EXPECT_EQ(back[0], 1.0f);
}

TEST_F(GfxDeviceTest, TextureLocksLevelsAndRectangles) {
  Texture* texture = nullptr;
  // A level count of 0 asks for the full chain: 4 x 4, 2 x 2 and 1 x 1. That makes three levels,
  // with 2 the last valid index and 3 the first invalid one.
  ASSERT_EQ(device_->createTexture(4, 4, 0, 0, Format::A8R8G8B8, Pool::Managed, &texture),
            Result::Ok);
  hold(texture);  // the refused creation below clears the pointer
  EXPECT_EQ(texture->levelCount(), 3u);
  SurfaceDesc desc{};
  texture->getLevelDesc(2, &desc);
  EXPECT_EQ(desc.width, 1u);
  LockedRect locked{};
  EXPECT_EQ(texture->lockRect(3, &locked, nullptr, 0), Result::InvalidCall);
  // The right and bottom edges are exclusive, so a right edge of 5 reaches one column past the
  // width of 4 while the rows stay within the level.
  const Rect outside{2, 2, 5, 3};
  EXPECT_EQ(texture->lockRect(0, &locked, &outside, 0), Result::InvalidCall);
  // Fill the whole level, then change one texel through a rectangle lock.
  ASSERT_EQ(texture->lockRect(0, &locked, nullptr, 0), Result::Ok);
  // The pitch counts bytes and may be larger than a row of texels, so a row starts at y * pitch /
  // 4 in 32-bit texels and not at y * 4.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      static_cast<uint32_t*>(locked.bits)[y * locked.pitch / 4 + x] = 0xFF000080;
  texture->unlockRect(0);
  // This rectangle is the single texel in column 2 of row 1. The pointer from a rectangle lock
  // starts at the rectangle's own corner, so the texel is written without an offset.
  const Rect one{2, 1, 3, 2};
  ASSERT_EQ(texture->lockRect(0, &locked, &one, 0), Result::Ok);
  *static_cast<uint32_t*>(locked.bits) = 0xFFFFFF00;
  texture->unlockRect(0);
  EXPECT_EQ(texture->unlockRect(0), Result::InvalidCall) << "not locked";

  device_->setTexture(0, texture);
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  clear(0);
  drawTexturedFull();
  // Each texel covers 4 x 4 pixels, so texel (2, 1) fills columns 8 to 11 and rows 4 to 7, and (9,
  // 5) lies inside it. The next check reads texel (0, 0), which must still hold the value from the
  // full lock.
  EXPECT_EQ(pixel(2 * 4 + 1, 1 * 4 + 1), 0xFFFFFF00u);
  EXPECT_EQ(pixel(1, 1), 0xFF000080u);
  device_->setTexture(0, nullptr);

  Ref<Texture> target;
  device_->createTexture(4, 4, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                         target.out());
  EXPECT_EQ(target->lockRect(0, &locked, nullptr, 0), Result::InvalidCall)
      << "render targets do not lock";
  EXPECT_EQ(device_->createTexture(4, 4, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Managed,
                                   &texture),
            Result::InvalidCall);
}

TEST_F(GfxDeviceTest, CompressedTexturesLockInBlocks) {
  if (failed(d3d_->checkDeviceFormat(0, DeviceType::Hal, Format::X8R8G8B8, 0, ResourceType::Texture,
                                     Format::DXT5)))
    GTEST_SKIP() << "no DXT compression here";
  Ref<Texture> texture;
  ASSERT_EQ(device_->createTexture(8, 4, 1, 0, Format::DXT5, Pool::Managed, texture.out()),
            Result::Ok);
  LockedRect locked{};
  // Blocks are 4 x 4 texels, and the edges at columns 2 and 6 would cut through them, so the lock
  // is refused.
  const Rect unaligned{2, 0, 6, 4};
  EXPECT_EQ(texture->lockRect(0, &locked, &unaligned, 0), Result::InvalidCall);
  ASSERT_EQ(texture->lockRect(0, &locked, nullptr, 0), Result::Ok);
  EXPECT_EQ(locked.pitch, 32) << "two 16-byte blocks per block row";
  // Block 0 solid opaque red, block 1 solid half-transparent blue (RGB565 colours).
  const uint8_t blocks[32] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0,
                              0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
  std::memcpy(locked.bits, blocks, sizeof(blocks));
  ASSERT_EQ(texture->unlockRect(0), Result::Ok);
  const Rect second{4, 0, 8, 4};
  ASSERT_EQ(texture->lockRect(0, &locked, &second, Lock::ReadOnly), Result::Ok);
  // The rectangle starts at column 4, which is the second block, so the pointer must lie 16 bytes
  // into the level, where 0x80 was written.
  EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[0], 0x80);
  texture->unlockRect(0);

  device_->setTexture(0, texture);
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  // The comparison below includes alpha, so the alpha stage must pass the texture's value through
  // as well as the colour stage.
  tss(0, TextureStageState::AlphaOp, TextureOp::SelectArg1);
  clear(0);
  drawTexturedFull();
  // Eight texels are spread over 16 pixels, so the first block covers columns 0 to 7 and the
  // second 8 to 15. Reading at 2 and 12 stays clear of the border between them.
  EXPECT_EQ(pixel(2, 8), 0xFFFF0000u);
  EXPECT_EQ(pixel(12, 8), 0x800000FFu);
  device_->setTexture(0, nullptr);
}

TEST_F(GfxDeviceTest, VolumeTexturesSampleBySlice) {
  Ref<VolumeTexture> volume;
  ASSERT_EQ(
      device_->createVolumeTexture(1, 1, 2, 1, 0, Format::A8R8G8B8, Pool::Managed, volume.out()),
      Result::Ok);
  LockedBox box{};
  ASSERT_EQ(volume->lockBox(0, &box, nullptr, 0), Result::Ok);
  static_cast<uint32_t*>(box.bits)[0] = 0xFFFF0000;
  // The second slice starts slicePitch bytes after the first; dividing by 4 turns that into an
  // index of 32-bit texels.
  static_cast<uint32_t*>(box.bits)[box.slicePitch / 4] = 0xFF00FF00;
  volume->unlockBox(0);
  device_->setTexture(0, volume);
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  // The members must follow the order of the vertex format set below: a transformed position of
  // four floats, then one set of three texture coordinates.
  struct V {
    float x, y, z, rhw;
    float s, t, r;
  };
  device_->setFVF(Fvf::XyzRhw | Fvf::tex(1) | Fvf::texCoordSize3(0));
  // With two slices, 0.25 and 0.75 are the centres of the first and second, so each read gets one
  // slice's colour with no share of the other.
  for (float r : {0.25f, 0.75f}) {
    const V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0.5f, 0.5f, r},
                       {15.5f, -0.5f, 0.5f, 1, 0.5f, 0.5f, r},
                       {-0.5f, 15.5f, 0.5f, 1, 0.5f, 0.5f, r},
                       {15.5f, 15.5f, 0.5f, 1, 0.5f, 0.5f, r}};
    clear(0);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V));
    EXPECT_EQ(pixel(5, 5), r < 0.5f ? 0xFFFF0000u : 0xFF00FF00u);
  }
  device_->setTexture(0, nullptr);
}

TEST_F(GfxDeviceTest, ClientMemoryDrawsOutgrowingTheStreamingBuffers) {
  // A small draw binds the streaming buffers; the large ones that follow need more room
  // than they first had, and the small draw after them must still find its data.
  drawFull(0xFFFF0000);
  EXPECT_EQ(pixel(8, 8), 0xFFFF0000u);

  const float w = kWidth, h = kHeight;
  const ScreenVertex corners[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00},
                                   {w - 0.5f, -0.5f, 0.5f, 1, 0xFF00FF00},
                                   {-0.5f, h - 0.5f, 0.5f, 1, 0xFF00FF00},
                                   {w - 0.5f, h - 0.5f, 0.5f, 1, 0xFF00FF00}};
  const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
  // Each quad is six vertices of 20 bytes, so the first large draw sends 2000 * 6 * 20 = 240000
  // bytes. The quads lie on top of each other, which makes the volume of data grow without
  // changing the expected picture.
  constexpr uint32_t kQuads = 2000;  // 240 KB of vertices, then 72 KB of indices
  std::vector<ScreenVertex> list;
  for (uint32_t q = 0; q < kQuads; ++q)
    for (uint16_t i : quad) list.push_back(corners[i]);
  ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleList, kQuads * 2, list.data(),
                                     sizeof(ScreenVertex)),
            Result::Ok);
  EXPECT_EQ(pixel(8, 8), 0xFF00FF00u);

  // Here the indices are the large part: 3 * 2000 * 6 = 36000 of two bytes each, for 12000
  // triangles, while the draw has only four vertices. The quad is blue, so green left over from
  // the draw before cannot pass for success.
  std::vector<uint16_t> indices;
  for (uint32_t q = 0; q < 3 * kQuads; ++q)
    for (uint16_t i : quad) indices.push_back(i);
  std::vector<ScreenVertex> blue(corners, corners + 4);
  for (ScreenVertex& v : blue) v.color = 0xFF0000FF;
  ASSERT_EQ(
      device_->drawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 4, 6 * kQuads, indices.data(),
                                      Format::Index16, blue.data(), sizeof(ScreenVertex)),
      Result::Ok);
  EXPECT_EQ(pixel(8, 8), 0xFF0000FFu);

  // The small draw covers only a corner. That corner must turn white, and pixel (8, 8) must stay
  // blue, so reading the wrong vertices would show in one place or the other.
  drawRect(0, 0, 4, 4, 0xFFFFFFFF);
  EXPECT_EQ(pixel(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(8, 8), 0xFF0000FFu);
}

}  // namespace
}  // namespace gfxtest
