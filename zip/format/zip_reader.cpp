// Reading and checking an archive's directory and local headers; extraction
// is in entry_extractor.cpp, so that a program that only lists an archive
// links no inflate.
#include "zip/format/zip_reader.h"

#include <algorithm>
#include <ctime>

#include "zip/format/block_table.h"
#include "zip/format/cursor.h"
#include "zip/format/name_encoding.h"
#include "zip/format/zip_format.h"

using namespace zipformat;

// The DOS date packs year since 1980, month and day into 7, 4 and 5 bits: 0x5A8F gives 45, 4 and
// 15, which is 15 April 2025. The time holds hours, minutes and seconds in 5, 6 and 5 bits, the
// seconds in steps of two.
int64_t ZipEntry::ModifiedTime() const {
  if (unix_mtime >= 0) return unix_mtime;
  std::tm local{};
  local.tm_year = 80 + (dos_date >> 9);
  // A stored month or day of 0 counts as 1, so an all-zero date reads as 1 January 1980 rather
  // than being carried back into 1979 by mktime.
  local.tm_mon = std::max(1, (dos_date >> 5) & 0x0F) - 1;
  local.tm_mday = std::max(1, dos_date & 0x1F);
  local.tm_hour = dos_time >> 11;
  local.tm_min = (dos_time >> 5) & 0x3F;
  local.tm_sec = (dos_time & 0x1F) * 2;
  // Lets mktime work out whether daylight saving time applied on that date.
  local.tm_isdst = -1;
  std::time_t t = std::mktime(&local);
  return t == std::time_t(-1) ? 0 : int64_t(t);
}

// The checks all run in the constructor, so a ZipReader that exists has a checked directory. Only
// a reference to source is kept, so the source must outlive the reader.
ZipReader::ZipReader(const ZipSource& source) : source_(source) { ReadDirectory(); }

ZipReader::~ZipReader() = default;

namespace {

// Reports a failed read as the fault of the stage that needed the bytes, so one I/O error can
// surface under different kinds.
void ReadOrRaise(const ZipSource& source, uint64_t offset, void* buffer, size_t count, ZipFault fault) {
  if (!source.ReadAt(offset, buffer, count)) zipfault::Raise(fault);
}

// The bytes an entry takes up, from its local header to the end of its data or descriptor; end is
// one past the last byte.
struct Span {
  uint64_t start, end;
};

}  // namespace

// Works from the back of the file: end record, Zip64 records if present, directory records, then
// each local header and last the overlap test. Each stage relies on the bounds the one before it
// proved, so the order matters.
void ZipReader::ReadDirectory() {
  const uint64_t file_size = source_.Size();
  if (file_size < kEndRecordBytes) zipfault::Raise(ZipFault::NotReadable);

  // The end record is the last signature whose comment fits in the file.
  const size_t tail = size_t(std::min<uint64_t>(file_size, kEndRecordBytes + kMaxCommentBytes));
  std::vector<uint8_t> last(tail);
  ReadOrRaise(source_, file_size - tail, last.data(), tail, ZipFault::NotReadable);
  // tail stands for "not found"; a real match is at most tail - 22.
  size_t found = tail;
  // Runs backwards from the last place a whole record fits, which keeps last[i + 21] inside the
  // buffer. With a tail of 100, a signature at 78 with no comment is taken (78 + 22 = 100), while
  // one at 70 that claims a 10-byte comment is passed over (102).
  for (size_t i = tail - kEndRecordBytes + 1; i-- > 0;) {
    if (last[i] != 'P' || last[i + 1] != 'K' || last[i + 2] != 5 || last[i + 3] != 6) continue;
    size_t comment = last[i + 20] | last[i + 21] << 8;
    if (i + kEndRecordBytes + comment <= tail) {
      found = i;
      break;
    }
  }
  if (found == tail) zipfault::Raise(ZipFault::NotReadable);

  Cursor end(&last[found] + 4, kEndRecordBytes - 4, ZipFault::EndRecord);
  uint64_t disk = end.U16();
  uint64_t directory_disk = end.U16();
  uint64_t disk_entries = end.U16();
  uint64_t count = end.U16();
  uint64_t directory_size = end.U32();
  uint64_t directory_offset = end.U32();
  // Turns the index in the tail into a file position: for a 100000-byte file the tail starts at
  // 34443, so a record found at 65535 lies at 99978.
  const uint64_t end_offset = file_size - tail + found;
  uint64_t directory_limit = end_offset;

  // The locator, when there is one, sits directly before the end record. Its signature alone
  // decides: once found, the Zip64 values replace all the classic ones, whether or not those were
  // saturated.
  if (end_offset >= kZip64LocatorBytes) {
    uint8_t locator[kZip64LocatorBytes];
    ReadOrRaise(source_, end_offset - kZip64LocatorBytes, locator, sizeof locator, ZipFault::EndRecord);
    Cursor loc(locator, sizeof locator, ZipFault::EndRecord);
    if (loc.U32() == kZip64LocatorSignature) {
      uint32_t record_disk = loc.U32();
      uint64_t record_offset = loc.U64();
      uint32_t disks = loc.U32();
      const uint64_t record_limit = end_offset - kZip64LocatorBytes;
      if (record_disk != 0 || disks > 1 || !FitsWithin(record_offset, kZip64EndBytes, record_limit))
        zipfault::Raise(ZipFault::EndRecord);
      uint8_t record[kZip64EndBytes];
      ReadOrRaise(source_, record_offset, record, sizeof record, ZipFault::EndRecord);
      Cursor z(record, sizeof record, ZipFault::EndRecord);
      if (z.U32() != kZip64EndSignature) zipfault::Raise(ZipFault::EndRecord);
      uint64_t record_size = z.U64();  // counted from after this field
      // The size leaves out the signature and itself, 12 bytes, so the 56-byte fixed part shows as
      // 44. Larger records are accepted, and only the fixed part is read.
      if (record_size < kZip64EndBytes - 12 || !FitsWithin(record_offset + 12, record_size, record_limit))
        zipfault::Raise(ZipFault::EndRecord);
      z.Skip(4);  // versions
      disk = z.U32();
      directory_disk = z.U32();
      disk_entries = z.U64();
      count = z.U64();
      directory_size = z.U64();
      directory_offset = z.U64();
      // The directory now has to end before the Zip64 record, not merely before the end record.
      directory_limit = record_offset;
      zip64_ = true;
    }
  }

  // From here the classic and Zip64 values are treated alike; archives split over several disks
  // are refused.
  if (disk != 0 || directory_disk != 0 || disk_entries != count) zipfault::Raise(ZipFault::EndRecord);
  if (!FitsWithin(directory_offset, directory_size, directory_limit)) zipfault::Raise(ZipFault::EndRecord);
  // No entries but a directory with bytes in it is a contradiction, not an empty archive.
  if (count == 0) zipfault::Raise(directory_size == 0 ? ZipFault::NoEntries : ZipFault::EndRecord);
  // The size is checked first: it then fits 32 bits, which spares a 64-bit division.
  if (directory_size > kMaxDirectoryBytes || count > uint32_t(directory_size) / kCentralRecordBytes)
    zipfault::Raise(ZipFault::EndRecord);

  directory_offset_ = directory_offset;
  directory_size_ = directory_size;
  end_offset_ = end_offset;
  std::vector<uint8_t> directory(static_cast<size_t>(directory_size));
  ReadOrRaise(source_, directory_offset, directory.data(), directory.size(), ZipFault::Directory);
  Cursor c(directory.data(), directory.size(), ZipFault::Directory);
  // count was held to directory_size / 46 above, so a forged count cannot make this reserve huge:
  // a 460-byte directory allows at most 10.
  entries_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    ZipEntry e;
    if (c.U32() != kCentralSignature) zipfault::Raise(ZipFault::Directory);
    e.made_by = c.U16();
    c.Skip(2);  // version needed
    e.flags = c.U16();
    e.method = c.U16();
    e.dos_time = c.U16();
    e.dos_date = c.U16();
    e.crc32 = c.U32();
    uint32_t compressed32 = c.U32();
    uint32_t uncompressed32 = c.U32();
    uint16_t name_bytes = c.U16();
    uint16_t extra_bytes = c.U16();
    uint16_t comment_bytes = c.U16();
    uint32_t start_disk = c.U16();
    c.Skip(6);  // internal and external attributes
    uint32_t offset32 = c.U32();
    e.raw_name = c.Text(name_bytes);
    // The extra fields get a cursor of their own, so c already stands past them however the loop
    // below leaves them.
    Cursor extra = c.Sub(extra_bytes);
    c.Skip(comment_bytes);

    e.compressed_size = compressed32;
    e.uncompressed_size = uncompressed32;
    e.header_offset = offset32;
    // A saturated field means that the real value is in the Zip64 extra field; the check after the
    // loop refuses the record if that field never came.
    bool zip64_needed = uncompressed32 == kSaturated32 || compressed32 == kSaturated32 ||
                        offset32 == kSaturated32 || start_disk == kSaturated16;
    bool zip64_seen = false;
    const uint8_t* unicode_path = nullptr;
    size_t unicode_path_bytes = 0;
    bool block_field = false;
    // A field starts with a 2-byte id and a 2-byte length, so up to 3 leftover bytes are ignored.
    while (extra.Remaining() >= 4) {
      uint16_t id = extra.U16();
      Cursor field = extra.Sub(extra.U16());
      if (id == kZip64ExtraId && !zip64_seen) {
        // Only the saturated fields are present, in this order.
        zip64_seen = true;
        // Which values are read depends on the saturated ones: if the uncompressed size and the
        // offset are saturated but the compressed size is not, the field's first 8 bytes are the
        // size and the next 8 the offset.
        if (uncompressed32 == kSaturated32) e.uncompressed_size = field.U64();
        if (compressed32 == kSaturated32) e.compressed_size = field.U64();
        if (offset32 == kSaturated32) e.header_offset = field.U64();
        if (start_disk == kSaturated16) start_disk = field.U32();
      } else if (id == kTimestampExtraId && field.Remaining() >= 5) {
        // Bit 0 of the flags says that a modification time follows. It is a signed 32-bit value,
        // hence the cast through int32_t.
        if (field.U8() & 1) e.unix_mtime = int64_t(int32_t(field.U32()));
      } else if (id == kEntryDigestExtraId && field.Remaining() == 1 + kEntryDigestBytes &&
                 field.U8() == kEntryDigestVersion) {
        // The condition has already taken the version byte, which leaves exactly the 32 bytes of
        // the digest.
        e.sha256 = field.Text(kEntryDigestBytes);
      } else if (id == nameencoding::kUnicodePathExtraId && !unicode_path) {
        unicode_path_bytes = field.Remaining();
        unicode_path = field.Take(unicode_path_bytes);
      } else if (id == blocktable::kExtraId && !block_field) {
        block_field = true;
        e.block_field = field.Text(field.Remaining());
      }
    }
    // Waits until the extra fields are read, because one of them may carry a Unicode path.
    // raw_name stays as stored, since CheckLocalHeader compares it with the local header's bytes.
    e.name = nameencoding::DecodeEntryName(e.raw_name, e.flags, uint8_t(e.made_by >> 8), unicode_path,
                                           unicode_path_bytes);
    // Tested after the loop because a start_disk of 0xFFFF may have been replaced by its Zip64
    // value.
    if ((zip64_needed && !zip64_seen) || start_disk != 0) zipfault::Raise(ZipFault::Directory);
    entries_.push_back(std::move(e));
  }
  // Bytes left over mean that the record count and the directory size disagree.
  if (c.Remaining() != 0) zipfault::Raise(ZipFault::Directory);

  std::vector<Span> spans;
  spans.reserve(entries_.size());
  for (ZipEntry& e : entries_) {
    uint64_t span_end = 0;
    CheckLocalHeader(e, file_size, span_end);
    spans.push_back({e.header_offset, span_end});
  }
  // Writers mostly put the directory in the order of the data. A heap sort
  // otherwise: O(n log n) at worst, with less code than std::sort.
  auto before = [](const Span& a, const Span& b) { return a.start < b.start; };
  if (!std::is_sorted(spans.begin(), spans.end(), before)) {
    std::make_heap(spans.begin(), spans.end(), before);
    std::sort_heap(spans.begin(), spans.end(), before);
  }
  // Comparing neighbours is enough once the spans are sorted by start: if each begins at or after
  // the end of the one before, no two can share a byte. [0,50) and [50,90) pass, [0,50) and
  // [49,90) do not. Gaps between entries are allowed.
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].end > directory_offset || (i > 0 && spans[i].start < spans[i - 1].end))
      zipfault::Raise(ZipFault::Overlap);
  }
}

// Holds the local header against the directory record already in e, fills in e.data_offset, and
// sets span_end to the end of the entry including any data descriptor.
void ZipReader::CheckLocalHeader(ZipEntry& e, uint64_t file_size, uint64_t& span_end) {
  const ZipFault bad = ZipFault::LocalHeader;
  if (!FitsWithin(e.header_offset, kLocalHeaderBytes, file_size)) zipfault::Raise(bad);
  uint8_t header[kLocalHeaderBytes];
  ReadOrRaise(source_, e.header_offset, header, sizeof header, bad);
  Cursor h(header, sizeof header, bad);
  if (h.U32() != kLocalSignature) zipfault::Raise(bad);
  h.Skip(2);  // version needed
  uint16_t flags = h.U16();
  uint16_t method = h.U16();
  h.Skip(4);  // time and date
  uint32_t crc = h.U32();
  // Kept in 64 bits so that a Zip64 value can take the place of a saturated one below.
  uint64_t compressed = h.U32();
  uint64_t uncompressed = h.U32();
  uint16_t name_bytes = h.U16();
  uint16_t extra_bytes = h.U16();

  const uint64_t names_at = e.header_offset + kLocalHeaderBytes;
  const size_t variable = size_t(name_bytes) + extra_bytes;
  if (!FitsWithin(names_at, variable, file_size)) zipfault::Raise(bad);
  std::vector<uint8_t> names(variable);
  ReadOrRaise(source_, names_at, names.data(), variable, bad);
  Cursor v(names.data(), names.size(), bad);
  // 0x0009 covers the encryption and data descriptor bits, the ones Encrypted and HasDescriptor
  // test. The other flags may differ between the two headers.
  if (v.Text(name_bytes) != e.raw_name || method != e.method || (flags & 0x0009) != (e.flags & 0x0009))
    zipfault::Raise(bad);

  // Computed from the local header's own lengths, since its extra fields may differ in size from
  // the directory's.
  e.data_offset = names_at + variable;
  if (!FitsWithin(e.data_offset, e.compressed_size, file_size)) zipfault::Raise(bad);
  uint64_t end = e.data_offset + e.compressed_size;

  // Also picks which descriptor width is tried first further down.
  bool zip64 = false;
  Cursor extra = v.Sub(extra_bytes);
  while (extra.Remaining() >= 4) {
    uint16_t id = extra.U16();
    uint16_t length = extra.U16();
    if (length > extra.Remaining()) break;  // padding some writers leave; the sizes come from the directory
    Cursor field = extra.Sub(length);
    if (id != kZip64ExtraId) continue;
    zip64 = true;
    // A local Zip64 field should carry both sizes; accept one where only one is saturated.
    if (field.Remaining() >= 16) {
      uint64_t u = field.U64(), c = field.U64();
      if (uncompressed == kSaturated32) uncompressed = u;
      if (compressed == kSaturated32) compressed = c;
    } else if (field.Remaining() >= 8) {
      if (uncompressed == kSaturated32) uncompressed = field.U64();
      else if (compressed == kSaturated32) compressed = field.U64();
    }
    break;
  }

  // Without a descriptor the local CRC and sizes have to match the directory. With one they are
  // not compared, and the descriptor is checked in their place.
  if (!(flags & 0x0008)) {
    if (crc != e.crc32 || compressed != e.compressed_size || uncompressed != e.uncompressed_size)
      zipfault::Raise(bad);
    span_end = end;
    return;
  }

  // Data descriptor: [signature] crc32, then both sizes in 4 or 8 bytes each.
  uint8_t descriptor[kMaxDescriptorBytes];
  // end is at most file_size after the check above, so the subtraction cannot wrap. Near the end
  // of the file fewer than 24 bytes may be left.
  size_t available = size_t(std::min<uint64_t>(sizeof descriptor, file_size - end));
  ReadOrRaise(source_, end, descriptor, available, bad);
  // Tries one layout, with the CRC at index at and sizes of width bytes, and returns the
  // descriptor's whole length or 0. A signature and 4-byte sizes make 4 + 4 + 8 = 16 bytes; no
  // signature and 8-byte sizes make 20. The compressed size comes first here, the reverse of the
  // Zip64 extra field.
  auto matches = [&](size_t at, size_t width) -> size_t {
    size_t length = at + 4 + 2 * width;
    if (length > available) return 0;
    Cursor d(descriptor + at, length - at, bad);
    if (d.U32() != e.crc32) return 0;
    uint64_t c = width == 8 ? d.U64() : d.U32();
    uint64_t u = width == 8 ? d.U64() : d.U32();
    return c == e.compressed_size && u == e.uncompressed_size ? length : 0;
  };
  bool signed_form = available >= 4 && Cursor(descriptor, 4, bad).U32() == kDescriptorSignature;
  // The width that fits the local header goes first, but the other is accepted too if its values
  // match the directory.
  size_t first = zip64 ? 8 : 4, second = zip64 ? 4 : 8;
  size_t length = 0;
  if (signed_form) length = matches(4, first) ? matches(4, first) : matches(4, second);
  // Also reached when the first four bytes looked like a signature but no signed layout matched,
  // since a CRC can happen to have that value.
  if (!length) length = matches(0, first) ? matches(0, first) : matches(0, second);
  if (!length) zipfault::Raise(bad);
  // Counting the descriptor in the span lets the overlap test catch an entry that starts inside
  // it.
  span_end = end + length;
}

// Not called while the archive is opened, so one with encrypted or unknown entries can still be
// listed. Encryption is tested first and is what gets reported when both apply.
void ZipReader::CheckSupported(const ZipEntry& entry) {
  if (entry.Encrypted() || (entry.flags & kStrongEncryptionFlag)) zipfault::Encrypted(entry.name);
  if (entry.method != kMethodStored && entry.method != kMethodDeflated)
    zipfault::UnsupportedMethod(entry.name, entry.method);
}
