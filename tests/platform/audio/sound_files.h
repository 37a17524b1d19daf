#pragma once
// Short sound files written at test time, so no binary fixture is needed.
#include <string>

namespace soundfiles {

// One second of a 440 Hz tone, mono, 44.1 kHz, Vorbis in Ogg.
void writeOggTone(const std::string& path, double seconds = 1.0);

// Silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, mono), 1152 samples each.
constexpr int Mp3FrameBytes = 417;
void writeSilentMp3(const std::string& path, int frames);

}  // namespace soundfiles
