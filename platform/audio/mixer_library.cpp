/*
 * Opens the shared library by one of two names and fills a table with its functions, reporting
 * failure as a null pointer and a text. The first call to loadMixerLibrary does the work and later
 * calls return the kept outcome.
 */
#include "platform/audio/mixer_library.h"

#include "platform/system/shared_library.h"

namespace audio {
namespace {

struct Loaded {
  MixerLibrary functions{};
  std::string error;
  bool ok = false;
};

Loaded load() {
  Loaded loaded;
  sys::SharedLibrary library;
  std::string& e = loaded.error;
  if (!library.open({"libSDL2_mixer-2.0.so.0", "libSDL2_mixer.so"}, e)) return loaded;
  MixerLibrary& f = loaded.functions;
  // The chain stops at the first name that does not resolve, and the table is then withheld whole.
  loaded.ok = library.resolve("Mix_Init", f.init, e) && library.resolve("Mix_Quit", f.quit, e) &&
              library.resolve("Mix_OpenAudio", f.openAudio, e) &&
              library.resolve("Mix_CloseAudio", f.closeAudio, e) &&
              library.resolve("Mix_LoadMUS_RW", f.loadMusic, e) &&
              library.resolve("Mix_LoadMUSType_RW", f.loadMusicOfType, e) &&
              library.resolve("Mix_FreeMusic", f.freeMusic, e) &&
              library.resolve("Mix_PlayMusic", f.playMusic, e) &&
              library.resolve("Mix_HaltMusic", f.haltMusic, e) &&
              library.resolve("Mix_PlayingMusic", f.playingMusic, e) &&
              library.resolve("Mix_GetMusicPosition", f.getMusicPosition, e) &&
              library.resolve("Mix_SetMusicPosition", f.setMusicPosition, e) &&
              library.resolve("Mix_MusicDuration", f.musicDuration, e);
  return loaded;
}

}  // namespace

const MixerLibrary* loadMixerLibrary(std::string& error) {
  // A function-local static is initialised once, even when threads race, and the returned pointer
  // into it stays valid until exit.
  static const Loaded loaded = load();
  error = loaded.error;
  return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace audio
