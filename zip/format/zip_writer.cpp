/*
 * Writes a zip archive to a seekable stream, one entry at a time. Add puts down a local header
 * with zero CRC and sizes, streams the content after it, then goes back and overwrites the header
 * with the real values. What it learned stays in records_, from which Finish writes the directory
 * and the end record. Finish has to be called, as the destructor writes nothing. There is no Zip64
 * output, so sizes, offsets and counts beyond the classic fields raise an error.
 */
#include "zip/format/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "filestore/crc32.h"
#include "zip/format/entry_names.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_format.h"

using namespace zipformat;

namespace {

// Little-endian; bits above the low 16 are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// DOS date and time (local) of a UTC time; 1980-01-01 for anything earlier.
void DosTime(int64_t modified, uint16_t& time, uint16_t& date) {
  std::time_t t = std::time_t(modified);
  std::tm local{};
#if defined(_WIN32)
  std::tm* p = std::localtime(&t);
  // If localtime fails, local stays zero and the year test below yields 1980-01-01.
  if (p) local = *p;
#else
  localtime_r(&t, &local);
#endif
  if (local.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // Seconds are halved to fit five bits: 13:45:30 becomes 26624 + 1440 + 15 = 28079, and 13:45:31
  // the same.
  time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  date = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

bool NeedsUtf8Flag(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

// Extended timestamp: flags (modification time present), then the UTC time.
void PutTimestamp(std::vector<uint8_t>& b, int64_t modified) {
  Put16(b, kTimestampExtraId);
  // One flag byte and four bytes of time.
  Put16(b, 5);
  b.push_back(1);
  Put32(b, uint32_t(int32_t(std::max<int64_t>(0, std::min<int64_t>(modified, INT32_MAX)))));
}

// Two bytes each for id and length plus the five of content. It must match what PutTimestamp
// appends, because PutSharedFields writes this length ahead of the field.
constexpr size_t kTimestampExtraBytes = 9;

}  // namespace

// Levels outside 0 to 9 are clamped, so -1 means 0, which stores entries without compressing them.
ZipWriter::ZipWriter(TStream& out, int level)
    : out_(out), level_(std::max(0, std::min(level, 9))), in_(kBufferBytes), buffer_(kBufferBytes) {}

ZipWriter::~ZipWriter() = default;

// The run of fields that local header and directory record have in common, from version needed to
// the extra length.
void ZipWriter::PutSharedFields(std::vector<uint8_t>& b, const Record& r) {
  Put16(b, 20);  // version needed: 2.0 (deflate)
  Put16(b, r.flags);
  Put16(b, r.method);
  Put16(b, r.time);
  Put16(b, r.date);
  Put32(b, r.crc);
  Put32(b, r.compressed);
  Put32(b, r.uncompressed);
  Put16(b, uint32_t(r.name.size()));
  Put16(b, kTimestampExtraBytes);
}

// Add calls this twice for one entry. The length depends only on the name, so the second header
// covers the first exactly.
void ZipWriter::WriteLocalHeader(const Record& r) {
  std::vector<uint8_t> h;
  Put32(h, kLocalSignature);
  PutSharedFields(h, r);
  h.insert(h.end(), r.name.begin(), r.name.end());
  PutTimestamp(h, r.modified);
  out_.WriteBuffer(h.data(), h.size());
}

uint64_t ZipWriter::Store(TStream& content, uint32_t& crc) {
  uint32_t c = 0;
  uint64_t total = 0;
  for (;;) {
    size_t n = content.Read(in_.data(), in_.size());
    if (n == 0) break;
    c = crc::Update(c, in_.data(), n);
    out_.WriteBuffer(in_.data(), n);
    total += n;
  }
  crc = c;
  return total;
}

uint64_t ZipWriter::Deflate(TStream& content, uint32_t& crc, uint64_t& read) {
  z_stream z{};
  // Negative window bits make zlib emit raw deflate data, without its own header and checksum, as
  // zip requires.
  if (deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  // Frees zlib's state also when reading or writing throws.
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  uint32_t c = 0;
  uint64_t written = 0;
  read = 0;
  int flush = Z_NO_FLUSH;
  do {
    size_t n = content.Read(in_.data(), in_.size());
    // The end shows only as an empty read, so the last round finishes the stream without new
    // input. Empty content still yields a valid deflate stream.
    if (n == 0) flush = Z_FINISH;
    c = crc::Update(c, in_.data(), n);
    read += n;
    z.next_in = in_.data();
    z.avail_in = uInt(n);
    do {
      z.next_out = buffer_.data();
      z.avail_out = uInt(buffer_.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::bad_alloc();
      size_t got = buffer_.size() - z.avail_out;
      out_.WriteBuffer(buffer_.data(), got);
      // A full output buffer may mean that more is pending, so deflate runs again until it leaves
      // room.
      written += got;
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  crc = c;
  return written;
}

void ZipWriter::Add(const std::string& name, TStream& content, int64_t modified) {
  if (finished_) zipfault::BadArgument("the archive is already finished");
  if (!places_.Add(name, entrynames::TargetPath(name, true), false).empty()) zipfault::DuplicateName(name);
  if (name.size() > 0xFFFF) zipfault::TooLarge(zipfault::Quoted(name));
  if (records_.size() >= 0xFFFF) zipfault::TooLarge("The entry count");

  Record r{};
  r.name = name;
  r.flags = NeedsUtf8Flag(name) ? kUtf8NameFlag : 0;
  r.method = level_ == 0 ? kMethodStored : kMethodDeflated;
  r.modified = modified;
  DosTime(modified, r.time, r.date);
  int64_t start = out_.Position();
  // 0xFFFFFFFF itself is refused, here and below, because readers take it as a pointer to a Zip64
  // value.
  if (start < 0 || uint64_t(start) > kSaturated32 - 1) zipfault::TooLarge("The archive");
  r.offset = uint32_t(start);
  WriteLocalHeader(r);

  uint32_t crc = 0;
  uint64_t read = 0, written = 0;
  if (r.method == kMethodStored)
    written = read = Store(content, crc);
  else
    written = Deflate(content, crc, read);
  int64_t end = out_.Position();
  if (read >= kSaturated32 || written >= kSaturated32 || uint64_t(end) >= kSaturated32)
    zipfault::TooLarge(zipfault::Quoted(name));
  r.crc = crc;
  r.compressed = uint32_t(written);
  r.uncompressed = uint32_t(read);
  out_.SetPosition(start);
  WriteLocalHeader(r);
  // Back to the end of the data, where the next entry or the directory goes.
  out_.SetPosition(end);
  records_.push_back(r);
}

// Later calls do nothing, and Add is refused from here on. With no entries it writes only an end
// record, which ZipReader reports as NoEntries.
void ZipWriter::Finish() {
  if (finished_) return;
  finished_ = true;
  int64_t directory_start = out_.Position();
  std::vector<uint8_t> d;
  for (const Record& r : records_) {
    d.clear();
    Put32(d, kCentralSignature);
    Put16(d, 20);  // made by: MS-DOS attributes, version 2.0
    PutSharedFields(d, r);
    Put16(d, 0);  // comment
    Put16(d, 0);  // disk
    Put16(d, 0);  // internal attributes
    Put32(d, 0);  // external attributes
    Put32(d, r.offset);
    d.insert(d.end(), r.name.begin(), r.name.end());
    PutTimestamp(d, r.modified);
    out_.WriteBuffer(d.data(), d.size());
  }
  int64_t directory_end = out_.Position();
  if (uint64_t(directory_end) >= kSaturated32) zipfault::TooLarge("The archive");
  d.clear();
  Put32(d, kEndSignature);
  Put16(d, 0);
  Put16(d, 0);
  // Entries on this disk, then in total: equal, as there is one disk.
  Put16(d, uint32_t(records_.size()));
  Put16(d, uint32_t(records_.size()));
  Put32(d, uint32_t(directory_end - directory_start));
  Put32(d, uint32_t(directory_start));
  Put16(d, 0);
  out_.WriteBuffer(d.data(), d.size());
}
