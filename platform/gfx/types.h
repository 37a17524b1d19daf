/*
 * Defines the values that callers and the device layer exchange. Scoped enums name a single
 * choice, while the unscoped enums inside structs such as Usage, Lock and Fvf name bits that are
 * joined with | into a plain uint32_t. State values travel as 32-bit numbers, so a float goes
 * through floatBits first. Enumerations that end in Count are numbered from 0, which makes Count
 * the size of a table indexed by them. The vertex types feed the declaration and vertex format
 * functions, which rely on the order of DeclType and DeclUsage.
 */
#pragma once
// Enumerations and plain structures of the graphics device layer: the Direct3D 9 concepts
// (formats, pools, usages, states, results) under the layer's own names.
#include <cstdint>

struct SDL_Window;

namespace gfx {

// Call results, as a Direct3D 9 device reports them. `False` is a success that means
// "not yet" (a query whose answer is not ready).
enum class Result {
  Ok,
  False,
  DeviceLost,
  DeviceNotReset,
  WasStillDrawing,
  OutOfVideoMemory,
  NotAvailable,
  InvalidCall,
  InvalidData,
  OutOfMemory,
};

// False counts as success, so a caller waiting for a query must compare with Result::Ok to know
// that the answer is there.
inline bool failed(Result result) { return result != Result::Ok && result != Result::False; }
inline bool succeeded(Result result) { return !failed(result); }
const char* resultName(Result result);

// Numbered from 0 in this order, not with Direct3D's D3DFORMAT values, so a raw D3DFORMAT cannot
// be cast to this type. A new format goes before Count.
enum class Format {
  Unknown,
  R8G8B8,
  A8R8G8B8,
  X8R8G8B8,
  R5G6B5,
  X1R5G5B5,
  A1R5G5B5,
  A4R4G4B4,
  R3G3B2,
  A8,
  A8R3G3B2,
  X4R4G4B4,
  A2B10G10R10,
  A8B8G8R8,
  X8B8G8R8,
  G16R16,
  A2R10G10B10,
  A16B16G16R16,
  L8,
  V8U8,
  DXT1,
  DXT3,
  DXT5,
  D24S8,
  D16,
  R16F,
  G16R16F,
  A16B16G16R16F,
  R32F,
  G32R32F,
  A32B32G32R32F,
  Multi2ARGB8,
  Index16,
  Index32,
  Count
};

enum class Pool { Default, Managed, SystemMem, Scratch };

enum class ResourceType {
  Surface,
  Volume,
  Texture,
  VolumeTexture,
  CubeTexture,
  VertexBuffer,
  IndexBuffer
};

enum class DeviceType { Hal, Ref };

// An unscoped enum inside a struct gives qualified names that still convert to uint32_t without a
// cast. The values are Direct3D 9's bits: Dynamic | WriteOnly is 0x208.
struct Usage {
  enum : uint32_t {
    RenderTarget = 0x1,
    DepthStencil = 0x2,
    WriteOnly = 0x8,
    Points = 0x40,
    Dynamic = 0x200,
    AutoGenMipMap = 0x400,
    // Format-check queries only.
    QueryFilter = 0x20000,
    QueryVertexTexture = 0x100000,
  };
};

struct Lock {
  enum : uint32_t {
    ReadOnly = 0x10,
    Discard = 0x2000,
    NoOverwrite = 0x1000,
    NoSysLock = 0x800,
    DoNotWait = 0x4000,
  };
};

struct ClearFlags {
  enum : uint32_t { Target = 0x1, ZBuffer = 0x2, Stencil = 0x4 };
};

struct CreateFlags {
  enum : uint32_t {
    SoftwareVertexProcessing = 0x20,
    HardwareVertexProcessing = 0x40,
    MixedVertexProcessing = 0x80,
    PureDevice = 0x10,
  };
};

struct ColorWrite {
  enum : uint32_t { Red = 0x1, Green = 0x2, Blue = 0x4, Alpha = 0x8, All = 0xF };
};

enum class MultiSample { None = 0, NonMaskable = 1 };  // 2..16 mean that many samples

enum class SwapEffect { Discard, Flip, Copy };

enum class CubeFace { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

enum class BackBufferType { Mono };

enum class TransformType { World, View, Projection, Count };

enum class PrimitiveType {
  PointList,
  LineList,
  LineStrip,
  TriangleList,
  TriangleStrip,
  TriangleFan
};

enum class QueryType { Occlusion, Event };

struct Issue {
  enum : uint32_t { End = 0x1, Begin = 0x2 };
};

struct GetData {
  enum : uint32_t { Flush = 0x1 };
};

// Render states. Values are 32-bit; float states (fog start and end, depth bias) carry the
// float's bits, as Direct3D 9 does.
enum class RenderState {
  ZEnable,
  FillMode,
  ZWriteEnable,
  AlphaTestEnable,
  SrcBlend,
  DestBlend,
  CullMode,
  ZFunc,
  AlphaRef,
  AlphaFunc,
  AlphaBlendEnable,
  FogEnable,
  FogColor,
  FogTableMode,
  FogVertexMode,
  FogStart,
  FogEnd,
  FogDensity,
  RangeFogEnable,
  StencilEnable,
  StencilFail,
  StencilZFail,
  StencilPass,
  StencilFunc,
  StencilRef,
  StencilMask,
  StencilWriteMask,
  TextureFactor,
  Lighting,
  Ambient,
  SpecularEnable,
  ColorVertex,
  ClipPlaneEnable,
  ColorWriteEnable,
  ColorWriteEnable1,
  ColorWriteEnable2,
  ColorWriteEnable3,
  BlendOp,
  ScissorTestEnable,
  DepthBias,
  SlopeScaleDepthBias,
  ShadeMode,
  DitherEnable,
  Count
};

enum class FillMode : uint32_t { Point = 1, Wireframe = 2, Solid = 3 };
// None draws both faces; Cw culls faces that are clockwise on screen (y down), Ccw the others.
enum class CullMode : uint32_t { None = 1, Cw = 2, Ccw = 3 };
// Numbered 1..8: the pixel stage's dx9_alphaTest.x carries these values.
enum class Compare : uint32_t {
  Never = 1,
  Less,
  Equal,
  LessEqual,
  Greater,
  NotEqual,
  GreaterEqual,
  Always
};
// Numbered without gaps, so BlendFactor is 12 and InvBlendFactor 13, where D3DBLEND has 14 and 15.
// Raw Direct3D numbers for those two need translating.
enum class Blend : uint32_t {
  Zero = 1,
  One,
  SrcColor,
  InvSrcColor,
  SrcAlpha,
  InvSrcAlpha,
  DestAlpha,
  InvDestAlpha,
  DestColor,
  InvDestColor,
  SrcAlphaSat,
  BlendFactor,
  InvBlendFactor
};
enum class BlendOp : uint32_t { Add = 1, Subtract, RevSubtract, Min, Max };
enum class StencilOp : uint32_t { Keep = 1, Zero, Replace, IncrSat, DecrSat, Invert, Incr, Decr };
enum class FogMode : uint32_t { None = 0, Exp, Exp2, Linear };
enum class ZBufferType : uint32_t { False = 0, True = 1 };

enum class SamplerState {
  AddressU,
  AddressV,
  AddressW,
  BorderColor,
  MagFilter,
  MinFilter,
  MipFilter,
  MipMapLodBias,
  MaxMipLevel,
  MaxAnisotropy,
  Count
};

enum class TextureAddress : uint32_t { Wrap = 1, Mirror, Clamp, Border, MirrorOnce };
enum class TextureFilter : uint32_t { None = 0, Point, Linear, Anisotropic };

enum class TextureStageState {
  ColorOp,
  ColorArg1,
  ColorArg2,
  AlphaOp,
  AlphaArg1,
  AlphaArg2,
  BumpEnvMat00,
  BumpEnvMat01,
  BumpEnvMat10,
  BumpEnvMat11,
  TexCoordIndex,
  BumpEnvLScale,
  BumpEnvLOffset,
  TextureTransformFlags,
  ColorArg0,
  AlphaArg0,
  ResultArg,
  Count
};

enum class TextureOp : uint32_t {
  Disable = 1,
  SelectArg1,
  SelectArg2,
  Modulate,
  Modulate2x,
  Modulate4x,
  Add,
  AddSigned,
  AddSigned2x,
  Subtract,
  AddSmooth,
  BlendDiffuseAlpha,
  BlendTextureAlpha,
  BlendFactorAlpha,
  BlendTextureAlphaPM,
  BlendCurrentAlpha,
  PreModulate,
  ModulateAlphaAddColor,
  ModulateColorAddAlpha,
  ModulateInvAlphaAddColor,
  ModulateInvColorAddAlpha,
  BumpEnvMap,
  BumpEnvMapLuminance,
  DotProduct3,
  MultiplyAdd,
  Lerp,
};

// Texture stage arguments: one source, optionally with the modifier bits.
struct TextureArg {
  enum : uint32_t {
    Diffuse = 0,
    Current = 1,
    Texture = 2,
    TFactor = 3,
    Specular = 4,
    Temp = 5,
    // Separates the source from the modifiers: 0x12 is Texture | Complement, and 0x12 & SelectMask
    // gives 2, which is Texture.
    SelectMask = 0xF,
    Complement = 0x10,
    AlphaReplicate = 0x20,
  };
};

struct TextureTransform {
  enum : uint32_t {
    Disable = 0,
    Count1 = 1,
    Count2 = 2,
    Count3 = 3,
    Count4 = 4,
    // A flag added to a count: Count3 | Projected is 0x103, which in Direct3D 9 divides the
    // coordinates by the third one.
    Projected = 0x100
  };
};

// Flexible vertex format bits.
struct Fvf {
  enum : uint32_t {
    // The position is a code, not a set of flags: XyzB1 (6) has the bits of both Xyz (2) and
    // XyzRhw (4). Mask first and compare the whole value instead of testing single bits.
    PositionMask = 0x400E,
    Xyz = 0x002,
    XyzRhw = 0x004,
    XyzB1 = 0x006,
    XyzB2 = 0x008,
    XyzB3 = 0x00A,
    XyzB4 = 0x00C,
    XyzB5 = 0x00E,
    XyzW = 0x4002,
    Normal = 0x010,
    PSize = 0x020,
    Diffuse = 0x040,
    Specular = 0x080,
    TexCountMask = 0xF00,
    TexCountShift = 8,
    // Turns the last blend weight into packed indices: XyzB4 with this bit holds three weights and
    // one four-byte index element.
    LastBetaUByte4 = 0x1000,
    LastBetaD3DColor = 0x8000,
  };
  // The shift is TexCountShift written out, so tex(2) is 0x200. fvfElements refuses more than 8
  // sets.
  static constexpr uint32_t tex(int count) { return static_cast<uint32_t>(count) << 8; }
  // Coordinate count of set `index`: 1..4 components.
  static constexpr uint32_t texCoordSize1(int index) { return 3u << (index * 2 + 16); }
  // Two components is code 0, so a set without size bits has two. Codes 0, 1, 2 and 3 mean 2, 3, 4
  // and 1 components, with two bits per set from bit 16 up: texCoordSize3(1) is 1 << 18.
  static constexpr uint32_t texCoordSize2(int) { return 0u; }
  static constexpr uint32_t texCoordSize3(int index) { return 1u << (index * 2 + 16); }
  static constexpr uint32_t texCoordSize4(int index) { return 2u << (index * 2 + 16); }
};

// readDeclaration accepts values up to Unused, so Unused must stay last. A new type also needs a
// case in declTypeSize and a look at declTypeComponents, whose defaults answer 0 bytes and 4
// components.
enum class DeclType : uint8_t {
  Float1,
  Float2,
  Float3,
  Float4,
  D3DColor,
  UByte4,
  Short2,
  Short4,
  UByte4N,
  Short2N,
  Short4N,
  UShort2N,
  UShort4N,
  UDec3,
  Dec3N,
  Float16_2,
  Float16_4,
  Unused
};
enum class DeclMethod : uint8_t { Default };
// Sample must stay last, because readDeclaration uses it as the upper bound for a known usage.
enum class DeclUsage : uint8_t {
  Position,
  BlendWeight,
  BlendIndices,
  Normal,
  PSize,
  TexCoord,
  Tangent,
  Binormal,
  TessFactor,
  PositionT,
  Color,
  Fog,
  Depth,
  Sample
};

struct VertexElement {
  uint16_t stream;  // 0xFF ends a declaration
  uint16_t offset;
  DeclType type;
  DeclMethod method;
  DeclUsage usage;
  uint8_t usageIndex;
};

// readDeclaration recognises the marker by its stream of 0xFF alone; the other fields are filled
// as in D3DDECL_END.
constexpr VertexElement declEnd() {
  return VertexElement{0xFF, 0, DeclType::Unused, DeclMethod::Default, DeclUsage::Position, 0};
}

struct Rect {
  int32_t left, top, right, bottom;
};

struct Box {
  uint32_t left, top, right, bottom, front, back;
};

struct LockedRect {
  // Bytes from the start of one row to the next, which can be more than the pixels take; step by
  // it and not by the width.
  int32_t pitch;
  void* bits;
};

struct LockedBox {
  int32_t rowPitch;
  int32_t slicePitch;
  void* bits;
};

struct Viewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

struct ColorValue {
  float r, g, b, a;
};

struct Material {
  ColorValue diffuse, ambient, specular, emissive;
  float power;
};

// A row-vector matrix (v * M), stored row by row: m[row][column].
struct Matrix {
  float m[4][4];
};

struct DisplayMode {
  uint32_t width, height, refreshRate;
  Format format;
};

struct PresentParameters {
  uint32_t backBufferWidth = 0;
  uint32_t backBufferHeight = 0;
  Format backBufferFormat = Format::A8R8G8B8;
  uint32_t backBufferCount = 1;
  // An int and not a MultiSample, because the sample counts 2 to 16 have no enumerators.
  int multiSampleType = 0;
  uint32_t multiSampleQuality = 0;
  SwapEffect swapEffect = SwapEffect::Discard;
  SDL_Window* deviceWindow = nullptr;
  bool windowed = true;
  bool enableAutoDepthStencil = true;
  Format autoDepthStencilFormat = Format::D24S8;
  uint32_t flags = 0;
  uint32_t fullScreenRefreshRate = 0;
  uint32_t presentationInterval = 0;  // 0: immediate, 1: wait for the vertical blank
};

struct SurfaceDesc {
  Format format;
  ResourceType type;
  uint32_t usage;
  Pool pool;
  int multiSampleType;
  uint32_t width, height;
};

struct VolumeDesc {
  Format format;
  uint32_t usage;
  Pool pool;
  uint32_t width, height, depth;
};

struct Caps {
  uint32_t maxTextureWidth, maxTextureHeight, maxVolumeExtent;
  uint32_t maxTextureBlendStages;
  uint32_t maxSimultaneousTextures;
  uint32_t maxStreams;
  uint32_t maxVertexShaderConst;
  uint32_t vertexShaderVersion;  // major << 8 | minor
  uint32_t pixelShaderVersion;
  uint32_t numSimultaneousRTs;
  uint32_t maxUserClipPlanes;
  uint32_t maxPrimitiveCount;
  uint32_t maxVertexIndex;
  bool volumeMap, mipCubeMap, cubeMap, mipMap, volumeMipMap;
  bool volumeAddressMirrorOnce, textureAddressMirrorOnce;
  bool separateAlphaBlend, twoSidedStencil, stencilWrap;
  bool scissorTest, occlusionQuery;
  // Anisotropic minification and magnification; without it the anisotropic filter samples
  // linearly and maxAnisotropy is 1.
  bool anisotropicFilter;
  uint32_t maxAnisotropy;
};

// Major sits above minor, so versions compare as numbers: 2.1 is 0x201 and 3.0 is 0x300. Minor
// must stay below 256.
inline uint32_t shaderVersion(uint32_t major, uint32_t minor) { return major << 8 | minor; }

// The braces initialise the union's first member, so f has to come first here and u first in
// bitsFloat. Example: 1.0f gives 0x3F800000, and bitsFloat turns that back into 1.0f.
inline uint32_t floatBits(float value) {
  union {
    float f;
    uint32_t u;
  } bits{value};
  return bits.u;
}
inline float bitsFloat(uint32_t value) {
  union {
    uint32_t u;
    float f;
  } bits{value};
  return bits.f;
}

// Packed colour as in memory: bytes B, G, R, A (0xAARRGGBB as a number).
constexpr uint32_t colorArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  // Keeps the low byte of a channel, so 256 becomes 0 and is not clamped to 255. The arguments
  // 255, 255, 128, 0 give 0xFFFF8000.
  return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

}  // namespace gfx
