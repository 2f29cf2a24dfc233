// Writer of zip archives: deflated (or, at level 0, stored) entries with their
// CRC-32, each followed by its directory record and the end record, as
// Info-ZIP and Python's zipfile read them. Entry data is streamed through
// fixed buffers; each local header is patched with the CRC and sizes once the
// entry is written, so the output stream must be seekable. No Zip64: an
// entry, the archive or the entry count past the classic limits is refused.
// Names are UTF-8 and must pass the extraction rules (entry_names.h) with
// folders kept, two of them never landing on one name; a name that is not plain ASCII is written with the UTF-8 flag
// (general-purpose bit 11).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "zip/format/entry_names.h"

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
  // Writes the directory and the end record; nothing may be added after.
  void Finish();

 private:
  struct Record {
    std::string name;
    uint16_t flags, method, time, date;
    uint32_t crc, compressed, uncompressed, offset;
    int64_t modified;
  };
  // The fields a local header and its directory record share, from the
  // version needed to the extra field's length.
  static void PutSharedFields(std::vector<uint8_t>& b, const Record& r);
  void WriteLocalHeader(const Record& r);
  uint64_t Deflate(TStream& content, uint32_t& crc, uint64_t& read);
  uint64_t Store(TStream& content, uint32_t& crc);

  TStream& out_;
  int level_;
  std::vector<Record> records_;
  entrynames::LandingPlaces places_;
  std::vector<uint8_t> in_, buffer_;
  bool finished_ = false;
};
