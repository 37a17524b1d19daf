/*
 * Puts the effect classes in the class registry by name; CFX gets a factory of its own because its
 * constructor needs a path and a name.
 */
#include "fxlib/fx_register.h"

#include "fxlib/fx_instance.h"
#include "fxlib/fx_model.h"
#include "fxlib/register.h"
#include "util/base/class_registry.h"

namespace Engine {

void registerFXClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Util::registerClassOf<CFX>("CFX", [] { return static_cast<Util::IClassable*>(new CFX("", "")); });
  Util::registerClass("CFXInstance", &Util::createInstanceOf<CFXInstance>);
  FXLIB::registerClasses();
}

}  // namespace Engine
