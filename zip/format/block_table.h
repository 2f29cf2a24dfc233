// The block table of a deflated entry written in independent blocks, so that
// extraction can inflate its blocks on several threads at once and put each
// at its place in the file. The entry stays one standard deflate stream: each
// block but the last ends with a full flush (an empty stored block, which
// leaves the stream byte-aligned and the next block referring to nothing
// before it), the last ends with the stream's final block. Any inflater reads
// it whole; the table only says where the blocks start.
//
// The table is an extra field of the entry's central directory record (the
// local header does not carry it), integers little-endian:
//   u16 id 0x4B51 ("QK"), u16 length of what follows
//   u8  version, 1
//   u32 block_bytes: the uncompressed size of every block but the last,
//       which holds the rest (1 to block_bytes bytes)
//   u32 count of blocks, at least 1
//   count records of 44 bytes, in the order of the data:
//     u64 offset of the block's first compressed byte, from the start of
//         the entry's data (the first is 0); a block's compressed bytes run
//         to the next block's offset, the last block's to the entry's
//         compressed size
//     u32 CRC-32 of the block's uncompressed bytes
//     u8[32] SHA-256 of the block's uncompressed bytes
// So a field holds at most kMaxBlocks blocks.
//
// A table is used only when it fits its entry exactly: deflated; the length
// is the header and count records; block_bytes is not 0; the offsets start
// at 0 and rise strictly, each block holding at least one compressed byte,
// the last one within the compressed size; count blocks of block_bytes hold
// the uncompressed size with the last one not empty; and the blocks' CRC-32s
// combine into the entry's. Any other table is ignored, and the entry is
// inflated as one stream, as by any unzip tool. A table that fits but lies
// about where its blocks end, or about their bytes, fails extraction with
// the entry damaged or its CRC mismatched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sha256.h"

struct ZipEntry;

namespace blocktable {

constexpr uint16_t kExtraId = 0x4B51;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderBytes = 1 + 4 + 4;
constexpr size_t kRecordBytes = 8 + 4 + Sha256::kDigestBytes;
constexpr size_t kMaxFieldBytes = 0xFFFF;
constexpr size_t kMaxBlocks = (kMaxFieldBytes - kHeaderBytes) / kRecordBytes;

struct Block {
  uint64_t offset = 0;  // of its compressed bytes, from the entry's data
  uint32_t crc32 = 0;   // of its uncompressed bytes
  Sha256::Digest sha256{};
};

// Where one block's bytes lie: compressed within the entry's data,
// uncompressed within the file.
struct Span {
  uint64_t input_offset, input_bytes;
  uint64_t output_offset, output_bytes;
};

struct Table {
  uint32_t block_bytes = 0;
  std::vector<Block> blocks;  // empty: the entry has no table
  uint64_t uncompressed_size = 0;
  uint64_t compressed_size = 0;

  size_t Count() const { return blocks.size(); }
  // Block i < Count().
  Span SpanOf(size_t i) const;
};

// The entry's table (from its block_field), when it has one that fits it as
// described above; otherwise an empty table.
Table Parse(const ZipEntry& entry);

}  // namespace blocktable
