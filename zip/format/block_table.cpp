// Reading the block table of an entry in independent blocks
// (block_table.h describes the field).
#include "zip/format/block_table.h"

#include <algorithm>

#include "filestore/crc32.h"
#include "zip/format/cursor.h"
#include "zip/format/zip_format.h"
#include "zip/format/zip_reader.h"

namespace blocktable {

// With block_bytes 100 and an uncompressed size of 250, block 1 goes to output 100 to 200 and
// block 2, the last, gets 250 - 200 = 50 bytes. Neither subtraction wraps for a table from Parse,
// which has checked that the offsets rise and the sizes fit; i itself is not checked.
Span Table::SpanOf(size_t i) const {
  const bool last = i + 1 == blocks.size();
  uint64_t input_end = last ? compressed_size : blocks[i + 1].offset;
  uint64_t output_offset = uint64_t(i) * block_bytes;
  return {blocks[i].offset, input_end - blocks[i].offset, output_offset,
          last ? uncompressed_size - output_offset : block_bytes};
}

Table Parse(const ZipEntry& entry) {
  Table table;
  const auto* data = reinterpret_cast<const uint8_t*>(entry.block_field.data());
  const size_t size = entry.block_field.size();
  const uint64_t compressed_size = entry.compressed_size, uncompressed_size = entry.uncompressed_size;
  if (entry.method != zipformat::kMethodDeflated || size < kHeaderBytes) return table;
  // The cursor cannot run short once the length is checked against the count.
  Cursor c(data, size, ZipFault::Directory);
  uint8_t version = c.U8();
  uint32_t block_bytes = c.U32();
  uint32_t count = c.U32();
  // The bound on count is tested before the product, which so stays at most 1489 * 44 = 65516 and
  // cannot wrap where size_t has 32 bits.
  if (version != kVersion || block_bytes == 0 || count == 0 || count > kMaxBlocks ||
      c.Remaining() != size_t(count) * kRecordBytes)
    return table;
  // count blocks hold the size, and count - 1 do not (count <= kMaxBlocks:
  // no overflow).
  if (uncompressed_size <= uint64_t(count - 1) * block_bytes || uncompressed_size > uint64_t(count) * block_bytes)
    return table;
  std::vector<Block> blocks(count);
  uint32_t combined = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Block& b = blocks[i];
    b.offset = c.U64();
    b.crc32 = c.U32();
    const uint8_t* digest = c.Take(b.sha256.size());
    std::copy(digest, digest + b.sha256.size(), b.sha256.begin());
    bool rises = i == 0 ? b.offset == 0 : b.offset > blocks[i - 1].offset;
    if (!rises || b.offset >= compressed_size) return table;
    uint64_t output_bytes = i + 1 == count ? uncompressed_size - uint64_t(i) * block_bytes : block_bytes;
    // Combine needs the length of the piece being appended, hence the last block's own shorter
    // size: blocks of 100 in 250 bytes append 100, then 50.
    combined = i == 0 ? b.crc32 : crc::Combine(combined, b.crc32, output_bytes);
  }
  if (combined != entry.crc32) return table;
  // Filled in only after the last check, so that each refusal above returns a table whose Count()
  // is 0, not a half-read one.
  table.block_bytes = block_bytes;
  table.blocks = std::move(blocks);
  table.uncompressed_size = uncompressed_size;
  table.compressed_size = compressed_size;
  return table;
}

}  // namespace blocktable
