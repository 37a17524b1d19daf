#pragma once
// The music library: start the output, stream MP3 and OGG files, play, stop and free them.
// Handles are 32-bit and 0 means none; every call that fails leaves its reason for errorGetCode.
//
// Streams play through SDL2_mixer's music channel, so one stream sounds at a time: playing a
// stream pauses the one that was playing (it keeps its position). Device 0 is the no-sound
// device: streams open, play and advance in time, silently; so does the default device on a
// machine whose audio driver is SDL's dummy driver.
#include <cstdint>
#include <string>

namespace sys {
class Window;
}

namespace audio {

// Codes 1, 3, 6, 14, 21, 23 and -1 are the ones start-up traces by number.
enum ErrorCode : int {
  ErrorOk = 0,
  ErrorMemory = 1,
  ErrorFileOpen = 2,
  ErrorDriver = 3,  // no available device driver, or the device is in use
  ErrorHandle = 5,
  ErrorFormat = 6,  // output format not supported
  ErrorPosition = 7,
  ErrorInit = 8,      // init has not succeeded
  ErrorStart = 9,     // output stopped: start() first
  ErrorAlready = 14,  // init called twice without free
  ErrorIllegalParam = 20,
  ErrorNo3D = 21,
  ErrorDevice = 23,      // no such device number
  ErrorFileFormat = 41,  // the file is not a stream the library can decode
  ErrorUnknown = -1,
};

using Stream = std::uint32_t;

constexpr int DefaultDevice = -1;
constexpr int NoSoundDevice = 0;

enum StreamFlags : std::uint32_t {
  StreamPrescan = 0x20000,  // accepted; lengths and positions are exact without it
};

enum class ChannelState { Stopped, Playing };

// device: DefaultDevice, NoSoundDevice, or 1 for the first real device (the default one);
// frequency in Hz (8000..192000); flags and window are accepted for the caller's sake.
bool init(int device, std::uint32_t frequency, std::uint32_t flags, sys::Window* window);
// Resumes output after stop().
bool start();
// Stops output: every playing stream stops where it is.
bool stop();
// Frees every stream and closes the output.
bool free();

// The reason of the last failed call (ErrorOk after a call that succeeded).
int errorGetCode();

// Opens a file as a stream from byte offset on, length bytes long (0: to the end). The decoder
// is chosen by content, or by the .mp3 / .ogg / .wav extension when the offset skips the
// header. 0 on failure: ErrorInit, ErrorFileOpen, ErrorPosition (offset past the end),
// ErrorFileFormat.
Stream streamCreateFile(const std::string& path, std::uint64_t offset, std::uint64_t length,
                        std::uint32_t flags);
bool streamFree(Stream stream);

// Plays from where the stream stopped, or from the start when restart is true or it had ended.
bool channelPlay(Stream stream, bool restart);
// Stops the stream where it is.
bool channelStop(Stream stream);
ChannelState channelIsActive(Stream stream);

// Seconds from the start of the stream; -1 on failure.
double channelGetPosition(Stream stream);
bool channelSetPosition(Stream stream, double seconds);
double channelGetLength(Stream stream);

}  // namespace audio
