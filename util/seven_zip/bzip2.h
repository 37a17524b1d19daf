#pragma once
// A BZip2 stream decoded a block at a time on several threads. A BZip2 block starts with a 48-bit
// mark at any bit of the stream and holds all that decoding it needs: the stream is split at the
// marks as its packed bytes are read, each block is copied out as a stream of its own and decoded
// by this system's block decoder (libbz2 where it does not take the block) on whichever thread is
// free, as many at once as the pool of block decoders has room for, and the blocks' bytes are
// handed out in order, straight into the reader's memory. Whatever does not check (a block
// libbz2 refuses, the stream's own checksum, its end) hands the stream to the one-thread decoder,
// which decodes it again from its start up to where the blocks had come, so that every failure
// is told as reading it in one piece would tell it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "util/seven_zip/bzip2_block.h"
#include "util/seven_zip/folder_data.h"
#include "util/seven_zip/tasks.h"

namespace Util {

class CBZip2BlockData : public CFolderData {
 public:
  CBZip2BlockData();
  ~CBZip2BlockData() override;
  // Whether a folder's data is worth splitting: one BZip2 stream, on more than one thread.
  static bool suits(const CSevenZipEntries& entries, uint32_t folder, const CSevenZipTasks& tasks);
  // The reader's folder holds a reservation of the pool's for its own block (see
  // CBZip2DecoderPool::reserve); the blocks decoded ahead of it take one each where there is room.
  bool start(const CSevenZipSource& archive, const CSevenZipEntries& entries, uint32_t folder,
             CSevenZipTasks& tasks, CBZip2DecoderPool& decoders);
  size_t read(uint8_t* out, size_t n) override;
  bool finish() override;

 private:
  struct CBlock;
  class CRecycler;

  bool readPacked();
  void scan();
  bool scheduleBlocks();
  bool helpersDone() const;
  CBlock* currentBlock();
  bool endChecks();
  void fallBack();

  const CSevenZipSource* archive = nullptr;
  const CSevenZipEntries* entries = nullptr;
  uint32_t folder = 0;
  CSevenZipTasks* tasks = nullptr;
  CBZip2DecoderPool* decoders = nullptr;
  const CSevenZipCoderStream* stream = nullptr;
  // The packed bytes read so far that a block not yet copied out may need, from packedBase on.
  std::vector<uint8_t> packed;
  uint64_t packedBase = 0, packedRead = 0;
  char level = 0;
  // The marks found so far (bit positions in the stream), the last of which is the stream's end
  // once found; and how far the search has come.
  std::deque<uint64_t> marks;
  uint64_t searchedUpTo = 0;  // in bytes
  uint64_t endMark = 0;
  bool endFound = false;
  // Declared before the blocks, which give their memory back to it, so that it outlives them.
  std::unique_ptr<CRecycler> recycler;
  std::deque<std::unique_ptr<CBlock>> blocks;
  uint64_t formed = 0;
  uint32_t combined = 0;  // the blocks' checksums, folded as the stream's is
  uint64_t given = 0;
  bool unsplit = false;  // fell back to one thread
  CStreamData whole;
};

}  // namespace Util
