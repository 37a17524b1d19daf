#pragma once
// SDL2_mixer, loaded when music is first asked for. Linked at start, the library and the
// decoders and sound-server clients it brings in (some forty libraries) were loaded and relocated
// at every start of every program, most of which play no music.
#include <SDL_mixer.h>

#include <string>

namespace audio {

struct MixerLibrary {
  decltype(&Mix_Init) init;
  decltype(&Mix_Quit) quit;
  decltype(&Mix_OpenAudio) openAudio;
  decltype(&Mix_CloseAudio) closeAudio;
  decltype(&Mix_LoadMUS_RW) loadMusic;
  decltype(&Mix_LoadMUSType_RW) loadMusicOfType;
  decltype(&Mix_FreeMusic) freeMusic;
  decltype(&Mix_PlayMusic) playMusic;
  decltype(&Mix_HaltMusic) haltMusic;
  decltype(&Mix_PlayingMusic) playingMusic;
  decltype(&Mix_GetMusicPosition) getMusicPosition;
  decltype(&Mix_SetMusicPosition) setMusicPosition;
  decltype(&Mix_MusicDuration) musicDuration;
};

// The library's functions, loaded at the first call; null, with the cause in `error`, when it
// cannot be loaded (it is not tried again).
const MixerLibrary* loadMixerLibrary(std::string& error);

}  // namespace audio
