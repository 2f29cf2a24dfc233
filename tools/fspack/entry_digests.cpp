// Adding the entries' digests to a product archive (entry_digests.h).
#include "tools/fspack/entry_digests.h"

#include <vector>

#include "platform/exceptions.h"
#include "platform/sha256.h"
#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_format.h"
#include "zip/format/zip_reader.h"

namespace fspack {
namespace {

using namespace zipformat;

constexpr size_t kCopyBufferBytes = 256 * 1024;
// A record states its extra fields' size in 16 bits, so this is the most it can hold.
constexpr size_t kMaxExtraBytes = 0xFFFF;
// Offsets within a directory record and within the end record.
constexpr size_t kRecordNameLength = 28, kRecordExtraLength = 30, kRecordCommentLength = 32;
constexpr size_t kEndDirectorySize = 12;

// Hashes what the extractor writes and stores none of it. An empty file still gives a full digest,
// so an empty string is free to mean "no digest".
class DigestSink : public ByteSink {
 public:
  void Write(const void* data, size_t count) override { sha_.Update(data, count); }
  std::string Finish() {
    Sha256::Digest digest = sha_.Finish();
    return std::string(digest.begin(), digest.end());
  }

 private:
  Sha256 sha_;
};

// Low byte first: bytes 34 12 read as 0x1234. The caller makes sure that at + 1 is inside the
// vector.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void Put16(std::vector<uint8_t>& b, size_t at, size_t value) {
  b[at] = uint8_t(value);
  b[at + 1] = uint8_t(value >> 8);
}

std::vector<uint8_t> Read(const ZipSource& source, uint64_t offset, uint64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (!bytes.empty() && !source.ReadAt(offset, bytes.data(), bytes.size())) throw EReadError("Cannot read the archive");
  return bytes;
}

// Works in pieces so that a large archive is never held in memory: 600 KB goes out as 256, 256 and
// 88 KB.
void CopyRange(const ZipSource& source, uint64_t offset, uint64_t count, TStream& out) {
  std::vector<uint8_t> buffer(kCopyBufferBytes);
  while (count > 0) {
    size_t n = size_t(std::min<uint64_t>(count, buffer.size()));
    if (!source.ReadAt(offset, buffer.data(), n)) throw EReadError("Cannot read the archive");
    out.WriteBuffer(buffer.data(), n);
    offset += n;
    count -= n;
  }
}

// The record's extra fields without a digest field of ours.
std::vector<uint8_t> OtherFields(const uint8_t* extra, size_t size) {
  std::vector<uint8_t> kept;
  for (size_t at = 0; at + 4 <= size;) {
    size_t length = size_t(extra[at + 2] | extra[at + 3] << 8);
    // A length that runs past the record is cut to its end, and each step moves at least the four
    // header bytes, so the loop stays in bounds and ends.
    size_t end = std::min(size, at + 4 + length);
    if ((extra[at] | extra[at + 1] << 8) != kEntryDigestExtraId) kept.insert(kept.end(), extra + at, extra + end);
    at = end;
  }
  return kept;
}

}  // namespace

void WriteWithEntryDigests(const std::string& zip_path, TStream& out) {
  zipdisk::ArchiveFile file(zip_path);
  ZipReader reader(file);
  if (reader.Zip64()) {
    CopyRange(file, 0, file.Size(), out);
    return;
  }
  std::vector<std::string> digests;
  EntryExtractor extractor(file);
  // The directory loop below pairs digests with records by position, so a folder must add its
  // empty string too.
  for (const ZipEntry& entry : reader.Entries()) {
    DigestSink sink;
    if (!entry.IsFolder()) extractor.Extract(entry, sink);
    digests.push_back(entry.IsFolder() ? std::string() : sink.Finish());
  }

  // The entries as they are, then the directory with the digests, then the
  // end record with the directory's new size.
  CopyRange(file, 0, reader.DirectoryOffset(), out);
  std::vector<uint8_t> directory = Read(file, reader.DirectoryOffset(), reader.DirectorySize());
  uint64_t written = 0;
  // at steps through the old directory while written counts the new one; they drift apart as extra
  // fields grow or shrink.
  size_t at = 0;
  for (const std::string& digest : digests) {
    std::vector<uint8_t> fixed(directory.begin() + at, directory.begin() + at + kCentralRecordBytes);
    size_t name = Get16(fixed, kRecordNameLength), extra = Get16(fixed, kRecordExtraLength),
           comment = Get16(fixed, kRecordCommentLength);
    const uint8_t* variable = directory.data() + at + kCentralRecordBytes;
    // Old digest fields go even when no new one is added, so a stale digest cannot survive.
    std::vector<uint8_t> fields = OtherFields(variable + name, extra);
    if (!digest.empty() && fields.size() + 4 + 1 + kEntryDigestBytes <= kMaxExtraBytes) {
      // The length counts the version byte and the digest, not the four bytes of id and length.
      fields.insert(fields.end(), {uint8_t(kEntryDigestExtraId), uint8_t(kEntryDigestExtraId >> 8),
                                   uint8_t(1 + kEntryDigestBytes), 0, kEntryDigestVersion});
      fields.insert(fields.end(), digest.begin(), digest.end());
    }
    Put16(fixed, kRecordExtraLength, fields.size());
    out.WriteBuffer(fixed.data(), fixed.size());
    out.WriteBuffer(variable, name);
    if (!fields.empty()) out.WriteBuffer(fields.data(), fields.size());
    out.WriteBuffer(variable + name + extra, comment);
    written += fixed.size() + name + fields.size() + comment;
    at += kCentralRecordBytes + name + extra + comment;
  }
  // Checked after the records have gone to out, so on this failure the caller must discard what
  // was written.
  if (written > kSaturated32 - 1) zipfault::Raise(ZipFault::Directory);
  std::vector<uint8_t> end = Read(file, reader.EndRecordOffset(), file.Size() - reader.EndRecordOffset());
  // Only the size changes: the bytes before the directory were copied one for one, so its offset
  // and the entries' offsets still hold. A size of 0x12345 is stored as 45 23 01 00.
  for (int i = 0; i < 4; ++i) end[kEndDirectorySize + i] = uint8_t(written >> (8 * i));
  out.WriteBuffer(end.data(), end.size());
}

}  // namespace fspack
