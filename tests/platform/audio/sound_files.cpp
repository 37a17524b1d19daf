/*
 * Generates the sound files for the audio tests. The tone passes as float samples through the
 * Vorbis encoder, which turns them into blocks and then packets; the Ogg stream gathers the
 * packets into pages and writePages stores them. The MP3 file is one prepared frame written
 * repeatedly. Both writers throw if the file cannot be opened.
 */
#include "sound_files.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace soundfiles {
namespace {

// Without flush only pages that are already full come out, and with it the remaining packets are
// forced into a last page. The loop runs until the stream has no page to give.
void writePages(ogg_stream_state& stream, std::FILE* file, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
    std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file);
    std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file);
  }
}

}  // namespace

void writeOggTone(const std::string& path, double seconds) {
  const int rate = 44100;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, 1, rate, 0.2f) != 0) throw std::runtime_error("vorbis encoder");
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  // The file holds a single logical stream, so any fixed serial number will do.
  ogg_stream_init(&stream, 1234);

  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &headerComment);
  ogg_stream_packetin(&stream, &headerCode);
  // Flushing here makes the audio packets begin on a new page, as Vorbis in Ogg requires.
  writePages(stream, file, true);

  const int total = static_cast<int>(seconds * rate);
  // The <= allows one extra pass with a count of 0, which signals the end. For one second that
  // means 43 chunks of 1024 samples, one of 68, then the empty pass, which moves done past total.
  for (int done = 0; done <= total;) {
    const int count = std::min(1024, total - done);
    if (count > 0) {
      float** buffer = vorbis_analysis_buffer(&dsp, count);
      for (int i = 0; i < count; ++i) {
        // The phase comes from the overall sample index, so the wave continues without a jump
        // between chunks.
        buffer[0][i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (done + i) / rate));
      }
    }
    vorbis_analysis_wrote(&dsp, count);  // 0 marks the end
    done += count > 0 ? count : 1;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      // No packet is passed because the bitrate calls below deliver the packets instead.
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        writePages(stream, file, false);
      }
    }
  }
  writePages(stream, file, true);
  // The encoder states are cleared in reverse order of their creation, because the block refers to
  // the DSP state and that refers to the info.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  std::fclose(file);
}

void writeSilentMp3(const std::string& path, int frames) {
  // Sync word, MPEG-1 layer III without CRC; 128 kbit/s at 44.1 kHz; mono. The zero side
  // information that follows says every granule is empty: the decoder yields silence.
  std::vector<unsigned char> frame(Mp3FrameBytes, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFB;
  frame[2] = 0x90;
  frame[3] = 0xC4;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  // All frames have the same size, so a multiple of Mp3FrameBytes is always a frame boundary in
  // the file.
  for (int i = 0; i < frames; ++i) std::fwrite(frame.data(), 1, frame.size(), file);
  std::fclose(file);
}

}  // namespace soundfiles
