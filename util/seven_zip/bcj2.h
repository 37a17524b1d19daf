#pragma once
// BCJ2, the x86 branch converter of 7z archives that takes a folder's data apart into four
// streams: the code with its calls and jumps taken out, the calls' targets, the jumps' targets,
// and a range coder's stream that tells, for each call or jump opcode of the code, whether its
// target was taken out. Each of the first three may be packed with a method of its own; the range
// coder's is stored. The data is put together again here, held as the 7-Zip tool holds it: the
// range coder's stream must start with a zero byte and a value its coder can write, and end where
// its decoder does; every stream must be taken whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/seven_zip/decoder.h"
#include "util/seven_zip/errors.h"

namespace Util {

class CBcj2Decoder {
 public:
  // Starts on a folder's four streams (the code, the calls, the jumps and the range coder's, in
  // that order). False on failure, which failure() tells.
  bool start(const CSevenZipSource& archive, const CSevenZipCoderStream* streams);
  // Fills out with the next n bytes; false when a stream is damaged, ends first or cannot be
  // read.
  bool read(uint8_t* out, size_t n);
  // Once every byte was read: whether the range coder ends there and every stream was taken
  // whole.
  bool finish();
  // BZip2 streams among the four take their block decoders from pool.
  void shareBlockDecoders(CBZip2DecoderPool* pool) {
    for (CInput& input : inputs) input.decoder.shareBlockDecoders(pool);
  }

  // What went wrong, and its error code (SevenZipDataError, SevenZipOutOfMemory or
  // SevenZipReadFailure).
  const std::string& failure() const { return reason; }
  int errorCode() const { return code; }

 private:
  enum EStream { Code, Calls, Jumps, RangeCoder };
  // One of the four, pulled from its decoder a buffer at a time.
  struct CInput {
    CSevenZipDecoder decoder;
    CSevenZipCoderStream stream;
    std::vector<uint8_t> buffer;
    size_t at = 0, end = 0;
    uint64_t pulled = 0;
    // The stream ended one byte before its size, which BCJ2 may take (see finish()).
    bool shortByOne = false;
  };

  bool fill(CInput& input, EStream which);
  bool take(EStream which, uint8_t& byte);
  bool startRangeCoder();
  bool decodeBit(uint16_t& probability, bool& bit);
  bool convert(uint8_t opcode);
  bool finishStream(EStream which);
  bool fail(std::string why, int errorCode = SevenZipDataError);

  CInput inputs[4];
  const CSevenZipSource* source = nullptr;
  uint64_t written = 0;  // the bytes given so far
  uint32_t range = 0, value = 0;
  uint16_t probabilities[258] = {};
  uint8_t previous = 0;
  // The bytes of a converted target not yet given: a read may end inside one.
  uint8_t pending[4] = {};
  int pendingCount = 0, pendingAt = 0;
  std::string reason;
  int code = 0;
};

}  // namespace Util
