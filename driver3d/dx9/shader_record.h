#pragma once
// The device side of shader objects: one record per distinct description (the device shader
// that equal shader objects share) and the driver infos that attach a record to a shader
// object.
#include <list>

#include "driver3d/dx9/device_object.h"
#include "driver3d/shader.h"
#include "util/base/obs_ptr.h"

namespace gfx {
class Shader;
}

namespace Driver3D {

class CDriverDX9;

class CDX9ShaderRecord {
 public:
  // Takes over one reference to `shader` (may be null: a pixel shader the device refused).
  CDX9ShaderRecord(bool pixel, gfx::Shader* shader, const CCompiledShader* table);
  ~CDX9ShaderRecord();
  CDX9ShaderRecord(const CDX9ShaderRecord&) = delete;
  CDX9ShaderRecord& operator=(const CDX9ShaderRecord&) = delete;

  gfx::Shader* getDeviceShader() const { return shader; }
  bool isPixel() const { return pixel; }
  // Null when the code came from assembly.
  const CCompiledShader* getTable() const { return hasTable ? &table : nullptr; }

 private:
  bool pixel;
  gfx::Shader* shader;
  bool hasTable;
  CCompiledShader table;
};

class CDX9ShaderDrvInfo : public IShaderDrvInfo {
 public:
  CDX9ShaderDrvInfo(CDriverDX9& driver, CDX9ShaderRecord* record, bool pixel);
  ~CDX9ShaderDrvInfo() override;

  const CCompiledShader* getConstantTable() const override;
  CDX9ShaderRecord* getRecord() const { return record; }
  void setListPosition(std::list<IShaderDrvInfo*>::iterator position) { listPosition = position; }

 private:
  Util::CObsPtr<IDriver> driver;
  CDX9ShaderRecord* record;
  bool pixel;
  std::list<IShaderDrvInfo*>::iterator listPosition;
};

class CDX9VertexShaderDrvInfo : public CDX9ShaderDrvInfo,
                                CLiveObject<ELiveObject::VertexShaderDrvInfo> {
 public:
  CDX9VertexShaderDrvInfo(CDriverDX9& owner, CDX9ShaderRecord* shaderRecord)
      : CDX9ShaderDrvInfo(owner, shaderRecord, false) {}
};

class CDX9PixelShaderDrvInfo : public CDX9ShaderDrvInfo,
                               CLiveObject<ELiveObject::PixelShaderDrvInfo> {
 public:
  CDX9PixelShaderDrvInfo(CDriverDX9& owner, CDX9ShaderRecord* shaderRecord)
      : CDX9ShaderDrvInfo(owner, shaderRecord, true) {}
};

}  // namespace Driver3D
