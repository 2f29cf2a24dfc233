// Files carried inside persisted form data: the PMCS10 compressed stream.
//
// PMCS10 stream (integers little-endian, 32-bit signed):
//   offset 0   6 bytes   signature "PMCS10", no terminator
//   offset 6   4 bytes   total: the sum over all blocks of (4 + stored length)
//   offset 10  blocks    each a 4-byte stored length L, then an LZRW1-KH
//                        stored block of L bytes (LZRW1KH.h)
// Every block but the last holds exactly kMaxBlockInput input bytes; an empty
// file has total 0 and no blocks. The decompressed length is not recorded: the
// reader unpacks blocks until the total is used up. The reader refuses a
// stored length outside 1..kMaxStoredBlock and a total that does not match
// its blocks with EDamagedData "Compressed data is damaged".
#pragma once

#include <cstdint>

#include "platform/streams.h"

class TCompressStream {
 public:
  static constexpr size_t kSignatureBytes = 6;
  TCompressStream();

  // Appends the PMCS10 stream of the next count bytes of source to dest
  // (which must be seekable: the total is written last). Stops early when
  // source ends. Raises EWriteError when the total would not fit its field.
  void PackStream(TStream& source, TStream& dest, int64_t count);

  // Reads one PMCS10 stream from source and appends its bytes to dest.
  // Raises Exception "Wrong file type" on a wrong signature (before writing
  // anything), EReadError "Stream read error" on a truncated stream (after
  // the blocks read so far) and EDamagedData for damaged contents.
  void UnpackStream(TStream& source, TStream& dest);

 private:
  char signature_[kSignatureBytes];
};
