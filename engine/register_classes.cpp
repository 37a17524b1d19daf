/*
 * Fills the class registry with pairs of a name and a function that makes an object of that class,
 * so that stored data can be turned into objects by name. Classes built without arguments use a
 * shared template; those whose constructors take arguments get a small lambda. Material and light
 * material classes are entered by functions of their own. The wider entry point runs the engine's
 * list first, then the shading library's and the driver's.
 */
#include "engine/register_classes.h"

#include "driver3d/driver_textures.h"
#include "engine/bone.h"
#include "engine/camera.h"
#include "engine/indirect_static_light.h"
#include "engine/lens_flare.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/material.h"
#include "engine/mesh_instance.h"
#include "engine/mesh.h"
#include "engine/metaball.h"
#include "engine/omni_light.h"
#include "engine/probe.h"
#include "engine/volume_fog.h"
#include "sl/sl_stream.h"
#include "util/base/class_registry.h"

namespace Engine {

void registerClasses() {
  // The constructor takes an argument, so a lambda supplies it. The cast gives the factory the
  // base pointer type the registry works with.
  Util::registerClassOf<CPlanarProbe>(
      "CPlanarProbe", [] { return static_cast<Util::IClassable*>(new CPlanarProbe("")); });
  Util::registerClassOf<CCubicProbe>(
      "CCubicProbe", [] { return static_cast<Util::IClassable*>(new CCubicProbe("")); });
  // The string is the key, apart from the C++ name: a renamed class must keep its string for as
  // long as stored data uses it.
  Util::registerClass("CCubicProbeInstance", &Util::createInstanceOf<CCubicProbeInstance>);
  Util::registerClass("CPlanarProbeInstance", &Util::createInstanceOf<CPlanarProbeInstance>);
  registerMaterialClasses();
  Util::registerClass("CMesh", &Util::createInstanceOf<CMesh>);
  Util::registerClassOf<CLuaMaterial>(
      "CLuaMaterial", [] { return static_cast<Util::IClassable*>(new CLuaMaterial("", "")); });
  registerLightMaterialClasses();
  Util::registerClass("CBone", &Util::createInstanceOf<CBone>);
  Util::registerClass("CMeshInstance", &Util::createInstanceOf<CMeshInstance>);
  Util::registerClass("CCamera", &Util::createInstanceOf<CCamera>);
  Util::registerClassOf<CLensFlare>(
      "CLensFlare", [] { return static_cast<Util::IClassable*>(new CLensFlare("")); });
  Util::registerClass("CLensFlareInstance", &Util::createInstanceOf<CLensFlareInstance>);
  Util::registerClass("CMetaball", &Util::createInstanceOf<CMetaball>);
  Util::registerClass("CMetaballSystem", &Util::createInstanceOf<CMetaballSystem>);
  Util::registerClass("CMetaballSystemAuto", &Util::createInstanceOf<CMetaballSystemAuto>);
  Util::registerClass("COmniLight", &Util::createInstanceOf<COmniLight>);
  Util::registerClass("CIndirectStaticLight", &Util::createInstanceOf<CIndirectStaticLight>);
  Util::registerClass("CVolumeFogLight", &Util::createInstanceOf<CVolumeFogLight>);
}

// A class missing from all three lists cannot be made by name from a scene.
void registerSceneClasses() {
  registerClasses();
  SL::registerClasses();
  Driver3D::registerTextureClasses();
}

}  // namespace Engine
