#include "platform/audio/mixer_library.h"

#include <dlfcn.h>

namespace audio {
namespace {

struct Loaded {
  MixerLibrary functions{};
  std::string error;
  bool ok = false;
};

template <class Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (!function) error = std::string("SDL2_mixer has no ") + name;
  return function != nullptr;
}

Loaded load() {
  Loaded loaded;
  void* handle = nullptr;
  for (const char* name : {"libSDL2_mixer-2.0.so.0", "libSDL2_mixer.so"})
    if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
  if (!handle) {
    const char* reason = dlerror();
    loaded.error = std::string("cannot load SDL2_mixer: ") + (reason ? reason : "not found");
    return loaded;
  }
  MixerLibrary& f = loaded.functions;
  std::string& e = loaded.error;
  loaded.ok = resolve(handle, "Mix_Init", f.init, e) && resolve(handle, "Mix_Quit", f.quit, e) &&
              resolve(handle, "Mix_OpenAudio", f.openAudio, e) &&
              resolve(handle, "Mix_CloseAudio", f.closeAudio, e) &&
              resolve(handle, "Mix_LoadMUS_RW", f.loadMusic, e) &&
              resolve(handle, "Mix_LoadMUSType_RW", f.loadMusicOfType, e) &&
              resolve(handle, "Mix_FreeMusic", f.freeMusic, e) &&
              resolve(handle, "Mix_PlayMusic", f.playMusic, e) &&
              resolve(handle, "Mix_HaltMusic", f.haltMusic, e) &&
              resolve(handle, "Mix_PlayingMusic", f.playingMusic, e) &&
              resolve(handle, "Mix_GetMusicPosition", f.getMusicPosition, e) &&
              resolve(handle, "Mix_SetMusicPosition", f.setMusicPosition, e) &&
              resolve(handle, "Mix_MusicDuration", f.musicDuration, e);
  // The library stays loaded for the process: decoders it started may hold its code.
  return loaded;
}

}  // namespace

const MixerLibrary* loadMixerLibrary(std::string& error) {
  static const Loaded loaded = load();
  error = loaded.error;
  return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace audio
