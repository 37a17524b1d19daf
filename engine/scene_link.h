#pragma once
// Pointers of a scene's second pass (an instance's linked transformables, a light map's
// instance, a mesh instance's lights and bones, a probe's light) name objects that the scene
// holds: they are links to instances the stream met before, and own nothing. A record of a new
// object there would belong to nobody, so reading refuses it before anything is made, as it
// refuses an object of another scene; writing refuses what the reader would refuse.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/instance.h"
#include "util/stream/stream.h"

namespace Engine {

// The scene of a transformable that is an instance, else null.
inline const CScene* sceneOf(const CTransformable* transformable) {
  const auto* instance = dynamic_cast<const CInstance*>(transformable);
  return instance ? instance->getScene() : nullptr;
}

// scene: the scene the object must belong to, or null when the record is read outside a
// scene (then any object the stream met before will do). what names the link in messages.
template <class T>
void serialSceneLink(Util::IMStream& stream, T*& ptr, const CScene* scene,
                     const std::string& what) {
  if (!stream.isReading()) {
    if (ptr && scene && sceneOf(ptr) != scene)
      throw std::invalid_argument("CScene: " + what + " '" + ptr->getName() +
                                  "' is not in the scene");
    // The reader takes an id alone: a record here would belong to nobody.
    if (ptr && !stream.isWritten(ptr))
      throw std::invalid_argument("CScene: " + what + " '" + ptr->getName() +
                                  "' was not written before the link to it");
    stream.serialLinkPtr(ptr);
    return;
  }
  uint64_t id = 0;
  stream.serialId(id);
  ptr = nullptr;
  if (id == 0) return;
  T* found = stream.template findSharedObject<T>(id);
  if (!found)
    throw Util::EStreamFormatException("corrupt scene stream: " + what + " id " +
                                       std::to_string(id) + " names no instance read before it");
  if (scene && sceneOf(found) != scene)
    throw Util::EStreamFormatException("corrupt scene stream: " + what + " '" + found->getName() +
                                       "' is not in the scene");
  ptr = found;
}

}  // namespace Engine
