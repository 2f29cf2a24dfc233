// Reader of zip archives (PKWARE APPNOTE): locates the central directory from
// the end record, takes Zip64 end records and extra fields, checks every entry
// against its local header and the file, and extracts stored and deflated
// entries through fixed buffers, checking each entry's size and CRC-32.
// Entry names are decoded to UTF-8 as name_encoding.h says.
//
// Layout read (integers little-endian):
//   [local header 0x04034b50, name, extra, data, optional data descriptor] ...
//   central directory: one record 0x02014b50 per entry
//   [Zip64 end record 0x06064b50, Zip64 locator 0x07064b50]
//   end record 0x06054b50, comment (up to 65535 bytes)
//
// What the reader refuses when opening (see zip_error.h for the messages):
// no end record; a directory outside the file, after the Zip64 records or
// spanning disks; directory records that are malformed, run past the
// directory, leave bytes over, or are more than the directory can hold; a
// 0xFFFFFFFF field without its Zip64 value; a local header that is missing,
// names another entry, uses another method, or (without a data descriptor)
// disagrees on CRC or sizes; a data descriptor that disagrees with the
// directory; data running past the file; entries that share bytes with one
// another or reach into the directory. An empty directory is NoEntries.
//
// What Extract refuses: encrypted entries and methods other than stored (0)
// and deflated (8); a stored entry whose sizes differ; deflated data that is
// invalid, ends before its compressed size is used up or goes on after it;
// output beyond the declared size (refused before it is passed on); output
// short of it; a CRC-32 that differs from the directory's.
//
// An entry's block table (block_table.h) is kept as stored in its directory
// record, and read by the extraction alone (blocktable::Parse), so that a
// program that only lists an archive carries no code for it. Extract reads
// such an entry as one stream too; ExtractBlock reads one of its blocks,
// refusing as Extract does with the block's own sizes (a block but the last
// must end exactly at a full flush) and CRC-32 from the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zip/format/zip_source.h"

namespace blocktable {
struct Table;
}

struct ZipEntry {
  std::string name;             // UTF-8, '/' separated (name_encoding.h tells how it is decoded)
  std::string raw_name;         // the name's bytes as stored
  uint16_t made_by = 0;         // version made by: host system (high byte) and version
  uint16_t flags = 0;           // general-purpose bit flags
  uint16_t method = 0;          // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t header_offset = 0;   // local header
  uint64_t data_offset = 0;     // first byte of the entry's data
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  int64_t unix_mtime = -1;      // from an extended-timestamp field, when there is one
  std::string sha256;           // the 32 bytes of its digest field (zip_format.h), "" when it has none
  std::string block_field;      // its block table's extra field data, as stored (block_table.h)

  bool Encrypted() const { return (flags & 0x0001) != 0; }
  bool HasDescriptor() const { return (flags & 0x0008) != 0; }
  bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  // Modification time as seconds since 1970 (UTC): the extended timestamp, else
  // the DOS date and time read as local time.
  int64_t ModifiedTime() const;
};

// Receives an entry's bytes as they are extracted.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const void* data, size_t count) = 0;
};

// Streams entries' bytes through fixed buffers and an inflate state of its
// own, checking each entry's size and CRC-32; memory use does not depend on
// the archive. One per thread: several may read one source at once.
class EntryExtractor {
 public:
  static constexpr size_t kInputBufferBytes = 256 * 1024;
  static constexpr size_t kOutputBufferBytes = 256 * 1024;

  explicit EntryExtractor(const ZipSource& source);
  ~EntryExtractor();
  EntryExtractor(const EntryExtractor&) = delete;
  EntryExtractor& operator=(const EntryExtractor&) = delete;

  // Streams the entry's bytes to sink; raises EZipFault (see above). Bytes
  // already passed on stay with the sink, which should discard them on failure.
  void Extract(const ZipEntry& entry, ByteSink& sink);
  // Streams the bytes of one block of an entry in blocks (table is its
  // table, blocktable::Parse(entry), block < table.Count()) to sink,
  // checked against the block's size and its CRC-32 in the table, which it
  // returns; raises as Extract.
  uint32_t ExtractBlock(const ZipEntry& entry, const blocktable::Table& table, size_t block, ByteSink& sink);

 private:
  struct Inflater;
  // Reads count bytes at offset into the input buffer; raises NotReadable.
  void ReadInput(uint64_t offset, size_t count);
  void ExtractStored(const ZipEntry& entry, ByteSink& sink);
  void ExtractDeflated(const ZipEntry& entry, ByteSink& sink);
  // Inflates input_bytes at offset, which must make output_bytes, to sink;
  // end_stream: the data is a stream without its final block, which is
  // added. Returns the CRC-32 of the output.
  uint32_t Inflate(const ZipEntry& entry, uint64_t offset, uint64_t input_bytes, uint64_t output_bytes,
                   bool end_stream, ByteSink& sink);

  const ZipSource& source_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  std::unique_ptr<Inflater> inflater_;
};

class ZipReader {
 public:
  static constexpr size_t kOutputBufferBytes = EntryExtractor::kOutputBufferBytes;

  // Reads and checks the directory and every local header; raises EZipFault.
  explicit ZipReader(const ZipSource& source);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntry>& Entries() const { return entries_; }
  // The entries, moved out: the reader is left with none, for a caller that
  // keeps them once it has read the directory.
  std::vector<ZipEntry> TakeEntries() { return std::move(entries_); }
  const ZipSource& Source() const { return source_; }
  // Where the directory is, where the (classic) end record begins, and
  // whether Zip64 end records come before it.
  uint64_t DirectoryOffset() const { return directory_offset_; }
  uint64_t DirectorySize() const { return directory_size_; }
  uint64_t EndRecordOffset() const { return end_offset_; }
  bool Zip64() const { return zip64_; }
  // Raises Unsupported for an encrypted entry or an unknown method.
  static void CheckSupported(const ZipEntry& entry);
  // EntryExtractor::Extract through the reader's own extractor, made when
  // first needed: one thread at a time.
  void Extract(const ZipEntry& entry, ByteSink& sink);

 private:
  void ReadDirectory();
  void CheckLocalHeader(ZipEntry& entry, uint64_t directory_offset, uint64_t& span_end);

  const ZipSource& source_;
  std::vector<ZipEntry> entries_;
  uint64_t directory_offset_ = 0, directory_size_ = 0, end_offset_ = 0;
  bool zip64_ = false;
  // Made by Extract, which also sets its deleter (entry_extractor.cpp).
  std::unique_ptr<EntryExtractor, void (*)(EntryExtractor*)> extractor_{nullptr, nullptr};
};
