// The demo's music through the audio library, and the tracing resource listener.
#include <stdexcept>

#include "engine/scene_render_context.h"
#include "platform/audio/audio.h"
#include "util/base/string_util.h"
#include "util/base/trace.h"
#include "viewer/demo_api_internal.h"

namespace Viewer {

namespace {

const uint32_t SampleRate = 44100;

// Returns null for a code not listed here; startSound then logs just its general message.
const char* initFailureReason(int code) {
  switch (code) {
    case audio::ErrorMemory:
      return "Bass init failed : There is insufficent memory. ";
    case audio::ErrorDriver:
      return "Bass init failed : There is no available device driver... the device may already "
             "be in use. ";
    case audio::ErrorFormat:
      return "Bass init failed : The specified format is not supported by the device. Try "
             "changing the freq and flags parameters. ";
    case audio::ErrorAlready:
      return "Bass init failed : The device has already been initialized. You must call "
             "BASS_Free before you can initialize it again. ";
    case audio::ErrorNo3D:
      return "Bass init failed : The device has no 3D support. ";
    case audio::ErrorDevice:
      return "Bass init failed : The Sound device number specified is invalid. ";
    case audio::ErrorUnknown:
      return "Bass init failed : Unknown reason";
    default:
      return nullptr;
  }
}

}  // namespace

void CDemoPlayer::startSound() {
  sys::Window* window = nullptr;
  // The window stays null when there is no driver or its window is of another class, and the audio
  // library is then started without one.
  Driver3D::IDriver* driver = renderContext ? renderContext->getDriver() : nullptr;
  if (driver) {
    if (auto* record = dynamic_cast<Driver3D::CDrvWndWin*>(driver->getWindow()))
      window = record->window;
  }
  // If the default device can't be opened, the no-sound device takes its place. soundEnabled stays
  // true in that case, so streams are still created and played, but on a device without output.
  if (!audio::init(audio::DefaultDevice, SampleRate, 0, window)) {
    if (const char* reason = initFailureReason(audio::errorGetCode())) Util::debugLog("%s", reason);
    Util::debugLog("Couldn't initialize, sound, defaulting to no sound");
    audio::init(audio::NoSoundDevice, SampleRate, 0, window);
  }
  audio::start();
  // Set on both paths, so the player's destructor shuts the library down after the fallback as
  // well.
  soundStarted = true;
}

// Playback stops before the library is freed. Clearing the flag keeps the destructor's check from
// asking for a second shutdown.
void CDemoPlayer::stopSound() {
  audio::stop();
  audio::free();
  soundStarted = false;
}

CDemoPlayer::CMP3::~CMP3() {
  // Handle 0 means the object was made with sound off, so there is no stream to free.
  if (stream != 0) audio::streamFree(stream);
}

// ---------------------------------------------------------------------------------------------
// Library functions

int CDemoApi::loadMP3(Util::CLuaState& state) {
  // The second argument is the optional start time; without it the music begins at 0.
  const int count = state.checkArgCountRange(1, 2);
  const std::string file = fileNameArg(state, 1);
  double start = 0.0;
  if (count == 2) {
    state.checkNumber(2);
    start = state.toNumber(2);
  }
  CDemoPlayer& player = CDemoPlayer::fromLua(state);
  Util::CSmartPtr<CDemoPlayer::CMP3> mp3;
  // With sound off the file isn't opened, but the script still gets an MP3 object, so its later
  // play and stop calls work unchanged.
  if (!player.isSoundEnabled()) {
    mp3 = new CDemoPlayer::CMP3();
  } else {
    // The start is a time: it is sought on the decoded stream, never used as a byte position.
    const audio::Stream stream = audio::streamCreateFile(file, 0, 0, audio::StreamPrescan);
    if (stream == 0)
      throw std::runtime_error(Util::formatString("Unable to load %s", file.c_str()));
    // From here on the object owns the stream, so a failed seek below frees it when the exception
    // unwinds.
    mp3 = new CDemoPlayer::CMP3(stream);
    // A start of 0 or less skips the seek and plays from the beginning.
    if (start > 0.0 && !audio::channelSetPosition(stream, start))
      throw std::runtime_error(Util::formatString("Unable to load %s", file.c_str()));
  }
  state.pushRefCounter(mp3.get());
  return 1;
}

int CDemoApi::playMP3(Util::CLuaState& state) {
  state.checkArgCountRange(1, 2);
  CDemoPlayer::CMP3& mp3 = mp3Arg(state, 1);
  // The sound check keeps the handle 0 of a silent object away from the audio library; the
  // argument is still checked when sound is off.
  if (CDemoPlayer::fromLua(state).isSoundEnabled()) audio::channelPlay(mp3.getStream(), false);
  return 0;
}

int CDemoApi::stopMP3(Util::CLuaState& state) {
  state.checkArgCount(1);
  CDemoPlayer::CMP3& mp3 = mp3Arg(state, 1);
  // Guarded like playMP3, so a silent object is accepted and nothing is stopped.
  if (CDemoPlayer::fromLua(state).isSoundEnabled()) audio::channelStop(mp3.getStream());
  return 0;
}

CDemoPlayer::CMP3& CDemoApi::mp3Arg(Util::CLuaState& state, int i) {
  // Two steps: the value must be a reference-counted object at all, then one of class CMP3.
  // Another such object, a scene for instance, gets the bad-argument error naming "MP3".
  state.checkRefCounter(i);
  auto* mp3 = dynamic_cast<CDemoPlayer::CMP3*>(state.toRefCounter(i));
  if (!mp3) state.throwBadArgType(i, "MP3");
  return *mp3;
}

// ---------------------------------------------------------------------------------------------
// Resource listener

void CDemoPlayer::CRscUploadListener::onTextureCreated() { Util::debugLog("onTextureCreated"); }
// These callbacks write one trace line each and change no state. They run while the listener is
// attached to the driver, from CDemoPlayer::start until reset.
void CDemoPlayer::CRscUploadListener::onTextureUploaded() { Util::debugLog("onTextureUploaded"); }
void CDemoPlayer::CRscUploadListener::onPixelShaderCreated() {
  Util::debugLog("onPixelShaderCreated");
}
void CDemoPlayer::CRscUploadListener::onVertexShaderCreated() {
  Util::debugLog("onVertexShaderCreated");
}
void CDemoPlayer::CRscUploadListener::onPixelShaderCompiled() {
  Util::debugLog("onPixelShaderCompiled");
}
void CDemoPlayer::CRscUploadListener::onVertexShaderCompiled() {
  Util::debugLog("onVertexShaderCompiled");
}
void CDemoPlayer::CRscUploadListener::onDriverVertexBufferCreated() {
  Util::debugLog("onDriverVertexBufferCreated");
}
void CDemoPlayer::CRscUploadListener::onDriverIndexBufferCreated() {
  Util::debugLog("onDriverIndexBufferCreated");
}

}  // namespace Viewer
