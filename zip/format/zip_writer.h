// Writer of zip archives: deflated (or, at level 0, stored) entries with their
// CRC-32, each followed by its directory record and the end record, as
// Info-ZIP and Python's zipfile read them. Entry data is streamed through
// fixed buffers; each local header is patched with the CRC and sizes once the
// entry is written, so the output stream must be seekable. No Zip64: an
// entry, the archive or the entry count past the classic limits is refused.
// Names are UTF-8 and must pass the extraction rules (entry_names.h) with
// folders kept, two of them never landing on one name; a name that is not plain ASCII is written with the UTF-8 flag
// (general-purpose bit 11). An entry may also be written in independent
// blocks, with its block table in its directory record (block_table.h), or
// copied as it is compressed in another archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "zip/format/entry_names.h"
#include "zip/format/zip_reader.h"

class ZipWriter {
 public:
  static constexpr size_t kBufferBytes = 256 * 1024;

  // level: 0 (stored) to 9.
  ZipWriter(TStream& out, int level);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds every byte of content from its current position to its end.
  // modified: seconds since 1970 (UTC). Raises EZipFault; a name that
  // collides with an earlier one (without case, as Windows compares names)
  // is "Duplicate zip entry name".
  void Add(const std::string& name, TStream& content, int64_t modified);
  // Adds a deflated entry of size bytes in independent blocks of
  // block_bytes (more when that many blocks would not fit their table),
  // recording each block's place, CRC-32 and SHA-256 in its block table;
  // produce writes the entry's bytes into the sink it is given. An entry of
  // no bytes gets no table. Raises as Add; bytes that produce writes beyond
  // size, or short of it, are EntryDamaged naming the entry.
  void AddInBlocks(const std::string& name, uint64_t size, int64_t modified, uint32_t block_bytes,
                   const std::function<void(ByteSink&)>& produce);
  // Adds the entry of another archive as it is compressed there (method,
  // CRC-32, sizes and data), under the same name and modification time;
  // its other extra fields are left behind. Raises as Add, and NotReadable
  // when the source cannot be read.
  void AddCompressed(const ZipEntry& entry, const ZipSource& source);
  // Writes the directory and the end record; nothing may be added after.
  void Finish();

 public:
  // Deflates into the archive (zip_writer.cpp); public so that the block
  // writer there can build on it.
  class Deflater;

 private:
  struct Record {
    std::string name;
    uint16_t flags, method, time, date;
    uint32_t crc, compressed, uncompressed, offset;
    int64_t modified;
    std::vector<uint8_t> directory_extra;  // beside the timestamp, in the directory record only
  };
  // The fields a local header and its directory record share, from the
  // version needed to the extra field's length (extra_bytes beside the
  // timestamp).
  static void PutSharedFields(std::vector<uint8_t>& b, const Record& r, size_t extra_bytes);
  void WriteLocalHeader(const Record& r);
  // Checks the name and writes the local header of a new entry; Finish*
  // completes it once its data is written.
  Record Begin(const std::string& name, uint16_t method, int64_t modified);
  void Finish(Record& r, int64_t start, uint32_t crc, uint64_t read, uint64_t written);
  uint64_t Store(TStream& content, uint32_t& crc);

  TStream& out_;
  int level_;
  std::vector<Record> records_;
  entrynames::LandingPlaces places_;
  std::vector<uint8_t> in_, buffer_;
  bool finished_ = false;
};
