/*
 * Gives callers many file streams with positions of their own, although SDL_mixer has a single
 * music channel to play them on. A created stream is read into memory, opened by a decoder and
 * kept under a handle; playing it takes the channel from whichever stream held it, whose position
 * is saved for later. One shared state holds the streams, the channel's owner and the last error.
 * Nothing signals the end of a stream: calls that depend on the play state poll the mixer for it
 * first. Streams can only be created between init and free, and free invalidates their handles.
 */
#include "platform/audio/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "platform/audio/mixer_library.h"
#include "platform/system/debug_output.h"
#include "platform/system/file_system.h"

namespace audio {
namespace {

// Loaded by init, before any other call can reach it: every other call needs a stream or an
// output that init made.
const MixerLibrary* loadedMixer = nullptr;

const MixerLibrary& mixer() { return *loadedMixer; }

struct StreamData {
  std::vector<std::uint8_t> bytes;  // the decoder reads the file from memory
  Mix_Music* music = nullptr;
  double position = 0;  // where it stopped, while it is not the music channel's stream
  bool playing = false;

  // Runs before the members are destroyed, so the decoder is gone before the bytes it reads from.
  ~StreamData() {
    if (music) mixer().freeMusic(music);
  }
};

struct Library {
  bool initialised = false;
  // Set by stop, cleared by start and init; while it is set, channelPlay refuses with ErrorStart.
  bool outputStopped = false;
  int error = ErrorOk;
  // 0 is never handed out: it means "no stream" in current and failure from streamCreateFile.
  Stream nextHandle = 1;
  Stream current = 0;  // the stream on the music channel
  std::map<Stream, std::unique_ptr<StreamData>> streams;
};

Library& library() {
  static Library state;
  return state;
}

// Returns false so that a bool function can leave with `return fail(code)`; functions with another
// result type use the comma form, as in `return fail(ErrorHandle), -1.0`.
bool fail(int code) {
  library().error = code;
  return false;
}

bool succeed() {
  library().error = ErrorOk;
  return true;
}

void trace(const std::string& text) { sys::outputDebugString(("audio: " + text + "\n").c_str()); }

// Opens SDL audio on the named driver (null: SDL's choice, which follows SDL_AUDIODRIVER).
// A named driver overrides the environment: the no-sound device must start even where the
// variable names a driver that cannot open. The earlier choice is put back after.
bool startSdlAudio(const char* driver) {
  const char* previous = SDL_GetHint(SDL_HINT_AUDIODRIVER);
  // Copied, because changing the hint can invalidate the pointer SDL returned.
  const std::string saved = previous ? previous : "";
  if (driver) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
  const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (driver) {
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);  // back to the environment's value
    const char* now = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    // Needed only when the earlier value was set in code and not by the environment, since the
    // reset has already brought the environment's value back.
    if (previous && saved != (now ? now : "")) SDL_SetHint(SDL_HINT_AUDIODRIVER, saved.c_str());
  }
  if (!started) trace(std::string("no audio driver: ") + SDL_GetError());
  return started;
}

StreamData* find(Stream stream) {
  const auto found = library().streams.find(stream);
  return found == library().streams.end() ? nullptr : found->second.get();
}

std::string lowerExtension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  // A separator after the last dot means the dot belongs to a directory: "music.d/intro" has no
  // extension.
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

Mix_MusicType typeFromExtension(const std::string& path) {
  const std::string extension = lowerExtension(path);
  if (extension == "mp3") return MUS_MP3;
  if (extension == "ogg") return MUS_OGG;
  if (extension == "wav") return MUS_WAV;
  return MUS_NONE;
}

// Reads [offset, offset + length) of the file; length 0 reads to the end.
bool readRange(const std::string& path, std::uint64_t offset, std::uint64_t length,
               std::vector<std::uint8_t>& bytes) {
  sys::FileStatus status;
  if (!sys::fileStatus(path, status) || status.isDirectory) return fail(ErrorFileOpen);
  // Also refuses an empty file, even at offset 0, so count below is at least 1.
  if (offset >= status.size) return fail(ErrorPosition);
  const std::uint64_t available = status.size - offset;
  // A length past the end is cut: for a 1000-byte file, offset 900 and length 200 give available
  // 100 and count 100.
  const std::uint64_t count = length == 0 ? available : std::min(length, available);
  // The decoder reads through a memory view whose size is a 32-bit int.
  if (count > static_cast<std::uint64_t>(INT32_MAX)) return fail(ErrorMemory);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(ErrorFileOpen);
  bool ok = false;
  try {
    bytes.resize(static_cast<std::size_t>(count));
    ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    return fail(ErrorMemory);
  }
  std::fclose(file);
  return ok ? true : fail(ErrorFileOpen);
}

// The memory view does not copy, so bytes must stay alive and unresized as long as the returned
// music. Returns null when neither attempt can decode it.
Mix_Music* openMusic(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  // Content first; a stream that starts inside the file has no header to recognise, so then
  // the extension decides.
  SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  Mix_Music* music = source ? mixer().loadMusic(source, 1) : nullptr;
  const Mix_MusicType byName = typeFromExtension(path);
  if (!music && byName != MUS_NONE) {
    // The first attempt was told to free its source (the argument 1), even on failure, so the
    // second needs a new view starting at the first byte.
    source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    music = source ? mixer().loadMusicOfType(source, byName, 1) : nullptr;
  }
  if (!music) trace("cannot decode " + path + ": " + SDL_GetError());
  return music;
}

// The music channel's stream reached its end (or was halted).
void noteFinished() {
  Library& lib = library();
  StreamData* current = find(lib.current);
  if (!current || !current->playing || lib.outputStopped) return;
  if (!mixer().playingMusic()) {
    current->playing = false;
    // A finished stream starts from the beginning on its next play, even without restart.
    current->position = 0;
    lib.current = 0;
  }
}

// Takes the stream off the music channel, remembering where it was.
void detachCurrent() {
  Library& lib = library();
  StreamData* current = find(lib.current);
  if (current) {
    // Read before the halt, after which the channel has no position to give. A negative answer
    // means the position is unknown and is stored as 0.
    const double position = mixer().getMusicPosition(current->music);
    current->position = position >= 0 ? position : 0;
    current->playing = false;
  }
  mixer().haltMusic();
  lib.current = 0;
}

}  // namespace

bool init(int device, std::uint32_t frequency, std::uint32_t /*flags*/, sys::Window* /*window*/) {
  Library& lib = library();
  if (lib.initialised) return fail(ErrorAlready);
  if (device < DefaultDevice || device > 1) return fail(ErrorDevice);
  if (frequency < 8000 || frequency > 192000) return fail(ErrorFormat);
  std::string loadError;
  // The library stays loaded after free, so a later init reuses it.
  if (!loadedMixer && !(loadedMixer = loadMixerLibrary(loadError))) {
    trace(loadError);
    return fail(ErrorDriver);
  }
  if (!startSdlAudio(device == NoSoundDevice ? "dummy" : nullptr)) return fail(ErrorDriver);
  const int decoders = mixer().init(MIX_INIT_MP3 | MIX_INIT_OGG);
  // A missing decoder is only traced: the other formats can still play, and a file that needs it
  // fails in streamCreateFile.
  if ((decoders & (MIX_INIT_MP3 | MIX_INIT_OGG)) != (MIX_INIT_MP3 | MIX_INIT_OGG)) {
    trace(std::string("decoders missing: ") + SDL_GetError());
  }
  if (mixer().openAudio(static_cast<int>(frequency), AUDIO_S16SYS, 2, 2048) != 0) {
    trace(std::string("cannot open the output: ") + SDL_GetError());
    // Undoes the earlier steps in reverse order; initialised is still false, so init can be tried
    // again.
    mixer().quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return fail(ErrorDriver);
  }
  lib.initialised = true;
  lib.outputStopped = false;
  return succeed();
}

bool start() {
  Library& lib = library();
  if (!lib.initialised) return fail(ErrorInit);
  // Output resumes; streams stopped by stop() wait for their own play call.
  lib.outputStopped = false;
  return succeed();
}

bool stop() {
  Library& lib = library();
  if (!lib.initialised) return fail(ErrorInit);
  // Saves the position, so after start a play call without restart resumes there.
  detachCurrent();
  lib.outputStopped = true;
  return succeed();
}

bool free() {
  Library& lib = library();
  if (!lib.initialised) return fail(ErrorInit);
  mixer().haltMusic();
  lib.current = 0;
  // Must come before the mixer closes, because destroying each stream frees its music through the
  // mixer.
  lib.streams.clear();
  mixer().closeAudio();
  mixer().quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  lib.initialised = false;
  return succeed();
}

int errorGetCode() { return library().error; }

Stream streamCreateFile(const std::string& path, std::uint64_t offset, std::uint64_t length,
                        std::uint32_t /*flags*/) {
  Library& lib = library();
  if (!lib.initialised) return fail(ErrorInit), 0;
  auto data = std::make_unique<StreamData>();
  if (!readRange(path, offset, length, data->bytes)) return 0;
  data->music = openMusic(data->bytes, path);
  if (!data->music) return fail(ErrorFileFormat), 0;
  const Stream handle = lib.nextHandle++;
  if (lib.nextHandle == 0) lib.nextHandle = 1;
  lib.streams[handle] = std::move(data);
  succeed();
  return handle;
}

bool streamFree(Stream stream) {
  Library& lib = library();
  if (!find(stream)) return fail(ErrorHandle);
  if (lib.current == stream) {
    // The channel must let go of the music before erase destroys it and its bytes.
    mixer().haltMusic();
    lib.current = 0;
  }
  lib.streams.erase(stream);
  return succeed();
}

// Without restart, a stream continues where it left the channel. If A is at 12.5 s when B is
// played, detachCurrent stores 12.5 in A; playing A again detaches B, starts A's music and seeks
// to 12.5.
bool channelPlay(Stream stream, bool restart) {
  Library& lib = library();
  StreamData* data = find(stream);
  if (!data) return fail(ErrorHandle);
  if (lib.outputStopped) return fail(ErrorStart);
  // Clears a stream that has ended, which would otherwise still count as playing and make the next
  // line return without starting it.
  noteFinished();
  if (lib.current == stream && data->playing && !restart) return succeed();
  if (lib.current != stream || restart) {
    const double from = restart ? 0 : data->position;
    if (lib.current != stream) detachCurrent();
    if (mixer().playMusic(data->music, 0) != 0) {
      trace(std::string("cannot play: ") + SDL_GetError());
      return fail(ErrorUnknown);
    }
    // Comes after playMusic because the mixer seeks in the music that is on the channel.
    if (from > 0) mixer().setMusicPosition(from);
  }
  lib.current = stream;
  data->playing = true;
  return succeed();
}

bool channelStop(Stream stream) {
  Library& lib = library();
  StreamData* data = find(stream);
  if (!data) return fail(ErrorHandle);
  // If the stream has already ended, this leaves its position at 0 and keeps detachCurrent from
  // overwriting it.
  noteFinished();
  if (lib.current == stream) detachCurrent();
  data->playing = false;
  return succeed();
}

ChannelState channelIsActive(Stream stream) {
  StreamData* data = find(stream);
  if (!data) return fail(ErrorHandle), ChannelState::Stopped;
  noteFinished();
  succeed();
  return data->playing ? ChannelState::Playing : ChannelState::Stopped;
}

double channelGetPosition(Stream stream) {
  StreamData* data = find(stream);
  if (!data) return fail(ErrorHandle), -1.0;
  noteFinished();
  succeed();
  // Off the channel, the stored position counts; the mixer only knows that of the music it is
  // playing.
  if (library().current != stream) return data->position;
  const double position = mixer().getMusicPosition(data->music);
  return position >= 0 ? position : 0;
}

bool channelSetPosition(Stream stream, double seconds) {
  StreamData* data = find(stream);
  if (!data) return fail(ErrorHandle);
  const double length = mixer().musicDuration(data->music);
  // Written as a negation so that NaN is refused too. The upper limit applies only when the length
  // is known: with 180 s, 180 is accepted and 180.5 refused.
  if (!(seconds >= 0) || (length > 0 && seconds > length)) return fail(ErrorPosition);
  if (library().current == stream) {
    if (mixer().setMusicPosition(seconds) != 0) return fail(ErrorPosition);
  } else {
    // Takes effect at the next play without restart; a restart ignores it.
    data->position = seconds;
  }
  return succeed();
}

double channelGetLength(Stream stream) {
  StreamData* data = find(stream);
  if (!data) return fail(ErrorHandle), -1.0;
  succeed();
  // Passed on unchanged, so a negative length can come with ErrorOk; only the error code tells it
  // from a bad handle's -1.
  return mixer().musicDuration(data->music);
}

}  // namespace audio
