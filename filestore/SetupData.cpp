// The setup data carried after a setup program's sections (format in
// SetupData.h): the PE headers and the overlay header are read through
// bounded views (pe_image.h), the program's digest and the data's CRC
// computed as they are read.
#include "filestore/SetupData.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "filestore/crc32.h"
#include "filestore/pe_image.h"
#include "platform/exceptions.h"

namespace setupdata {
namespace {

constexpr uint8_t kMagic[8] = {'K', 'Q', 'S', 'E', 'T', 'U', 'P', 0x1A};
constexpr size_t kMagicBytes = sizeof kMagic;
// A magic with at most this many bytes changed is ours, damaged.
constexpr size_t kMagicBytesAllowedWrong = 2;
// Also the size of the stream's read buffer, so it decides which reads in TSetupDataStream::Read
// bypass that buffer.
constexpr size_t kCheckChunkBytes = 64 * 1024;

// For files that were never a setup program. One that is recognisably ours but cut off or altered
// goes to RaiseDamaged instead, which asks for a new download.
[[noreturn]] void NotOurs(const std::string& path, const char* why) {
  throw Exception(Format("%s is not a KIV Quindex setup program (%s).", path.c_str(), why));
}

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}

// Reads exactly count bytes or reports the file as cut off.
void ReadOrDamaged(TStream& s, uint8_t* buffer, size_t count) {
  if (s.ReadUpTo(buffer, count) != count) RaiseDamaged();
}

// A part of the file the digest reads as zero bytes.
struct Hole {
  int64_t at, bytes;
};

// Feeds sum with the count bytes at offset from in buffer, the holes' bytes
// among them as zero.
void AddWithHoles(Sha256& sum, uint8_t* buffer, int64_t offset, size_t count, const std::vector<Hole>& holes) {
  for (const Hole& h : holes) {
    // Clips the hole to this chunk, since a hole may straddle two. With 65536-byte chunks, a
    // 4-byte hole at 65534 clears the last 2 bytes of the first chunk and, with from = 65536 and
    // to = 65538, the first 2 of the next.
    int64_t from = std::max(h.at, offset), to = std::min(h.at + h.bytes, offset + int64_t(count));
    if (from < to) std::memset(buffer + (from - offset), 0, size_t(to - from));
  }
  sum.Update(buffer, count);
}

std::vector<Hole> HolesOf(const Layout& layout) {
  std::vector<Hole> holes;
  if (layout.checksum_at >= 0) holes.push_back({layout.checksum_at, int64_t(peimage::kCheckSumBytes)});
  if (layout.certificate_at >= 0) holes.push_back({layout.certificate_at, int64_t(peimage::kDirectoryEntryBytes)});
  holes.push_back({layout.image_end + int64_t(kDigestAt), int64_t(Sha256::kDigestBytes)});
  return holes;
}

// Sums the bytes [0, end) of s into sum, the holes read as zero.
void SumPrefix(TStream& s, int64_t end, const std::vector<Hole>& holes, Sha256& sum) {
  std::vector<uint8_t> chunk(kCheckChunkBytes);
  s.SetPosition(0);
  for (int64_t at = 0; at < end;) {
    size_t n = size_t(std::min<int64_t>(end - at, int64_t(chunk.size())));
    ReadOrDamaged(s, chunk.data(), n);
    AddWithHoles(sum, chunk.data(), at, n, holes);
    at += int64_t(n);
  }
}

// A field's text: up to its first zero byte, after which only zeros may
// follow; nothing when they do not.
std::optional<std::string> FieldText(const uint8_t* field, size_t bytes) {
  size_t end = 0;
  while (end < bytes && field[end] != 0) ++end;
  for (size_t i = end; i < bytes; ++i)
    if (field[i] != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(field), end);
}

// A decimal number without leading zeros, at most limit; -1 when it is not one.
long Number(const std::string& text, long limit) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= limit ? value : -1;
}

// A well-formed UTF-8 sequence of characters, none of them a control
// character (below 0x20, 0x7F, or U+0080 to U+009F).
bool PlainUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (length == 0 || (c >= 0xF0 && length != 4) || i + length > text.size()) return false;
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    if (!shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

bool IsCarriableVersion(const std::string& text) {
  constexpr long kLimits[] = {255, 255, 65535};
  size_t part = 0, start = 0;
  for (size_t dot = 0;; start = dot + 1, ++part) {
    dot = text.find('.', start);
    if (part >= 3 || Number(text.substr(start, dot - start), kLimits[part]) < 0) return false;
    if (dot == std::string::npos) return part >= 1;
  }
}

std::string VersionProblem(const std::string& text) {
  if (IsCarriableVersion(text)) return {};
  return Format("the version \"%s\" is not X.Y or X.Y.Z (decimal numbers without leading zeros, X and Y at most 255, "
                "Z at most 65535)",
                text.c_str());
}

bool IsCarriablePublisher(const std::string& text) {
  return !text.empty() && text.size() <= kPublisherBytes && PlainUtf8(text);
}

std::string PublisherProblem(const std::string& text) {
  if (text.empty()) return "the publisher is empty";
  if (text.size() > kPublisherBytes)
    return Format("the publisher \"%s\" is longer than %d bytes of UTF-8", text.c_str(), int(kPublisherBytes));
  if (!PlainUtf8(text))
    return Format("the publisher \"%s\" is not UTF-8 text without control characters", text.c_str());
  return {};
}

Layout ReadImageLayout(TStream& exe, const std::string& path) {
  int64_t file_size = exe.Size();
  peimage::Headers headers;
  if (!peimage::ReadHeaders(exe, headers)) NotOurs(path, "it is not a Windows program");
  Layout layout;
  const peimage::Directory& certificate = headers.certificate;
  if (certificate.entry_at) {
    layout.signed_image = certificate.size != 0;
    layout.certificate_at = certificate.entry_at;
  }
  if (headers.checksum_at) layout.checksum_at = headers.checksum_at;
  if (headers.raw_end > file_size) RaiseDamaged();  // cut off inside the program itself
  layout.image_end = headers.raw_end;
  return layout;
}

void RaiseDamaged() {
  throw EDamagedData(
      "The setup program is damaged (its carried data is incomplete or altered). Please download it again.");
}

Layout ReadSetupLayout(TStream& exe, const std::string& path) {
  Layout layout = ReadImageLayout(exe, path);
  int64_t file_size = exe.Size();
  int64_t after = file_size - layout.image_end;
  if (after == 0) NotOurs(path, "it carries no setup data");

  peimage::TView header(exe, layout.image_end, kHeaderBytes);
  size_t magic_seen = std::min(header.Size(), kMagicBytes);
  size_t wrong = 0;
  for (size_t i = 0; i < magic_seen; ++i) wrong += header.At(i, 1)[0] != kMagic[i];
  if (wrong > kMagicBytesAllowedWrong || wrong >= magic_seen) NotOurs(path, "it carries no setup data");
  if (wrong > 0 || header.Size() < kHeaderBytes) RaiseDamaged();
  if (header.U32At(8) != kFormatVersion) RaiseDamaged();
  uint64_t length = U64(header.At(16, 8));
  if (length > uint64_t(after) - kHeaderBytes) RaiseDamaged();

  std::optional<std::string> version = FieldText(header.At(kVersionAt, kVersionBytes), kVersionBytes);
  std::optional<std::string> publisher = FieldText(header.At(kPublisherAt, kPublisherBytes), kPublisherBytes);
  if (!version || !publisher || !IsCarriableVersion(*version) || !IsCarriablePublisher(*publisher)) RaiseDamaged();
  layout.release = {*version, *publisher};

  layout.data_offset = layout.image_end + int64_t(kHeaderBytes);
  layout.data_length = int64_t(length);
  layout.data_crc = header.U32At(12);
  std::memcpy(layout.digest.data(), header.At(kDigestAt, Sha256::kDigestBytes), Sha256::kDigestBytes);
  return layout;
}

// Sums the program and the setup header, not the data. The header holds the data's CRC and length,
// so these are covered too.
Sha256::Digest DigestOf(TStream& exe, const Layout& layout) {
  Sha256 sum;
  SumPrefix(exe, layout.data_offset, HolesOf(layout), sum);
  return sum.Finish();
}

int64_t BeginSetupData(TStream& out, const Release& release) {
  for (const std::string& problem : {VersionProblem(release.version), PublisherProblem(release.publisher)})
    if (!problem.empty()) throw Exception(problem);
  int64_t at = out.Position();
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kMagic, kMagicBytes);
  PutU32(header + 8, kFormatVersion);
  std::memcpy(header + kVersionAt, release.version.data(), release.version.size());
  std::memcpy(header + kPublisherAt, release.publisher.data(), release.publisher.size());
  out.WriteBuffer(header, kHeaderBytes);
  return at;
}

// Fills in the header once the data is written; everything up to the end of the stream counts as
// data. The stream must be readable as well as writable, as data and program are read back.
void FinishSetupData(TStream& out, int64_t header_at) {
  int64_t end = out.Seek(0, SeekOrigin::End);
  int64_t data_at = header_at + int64_t(kHeaderBytes);
  int64_t length = end - data_at;
  uint32_t crc = 0;
  std::vector<uint8_t> chunk(kCheckChunkBytes);
  out.SetPosition(data_at);
  for (int64_t left = length; left > 0;) {
    size_t n = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
    ReadOrDamaged(out, chunk.data(), n);
    crc = crc::Update(crc, chunk.data(), n);
    left -= int64_t(n);
  }
  uint8_t fields[12];
  PutU32(fields, crc);
  PutU64(fields + 4, uint64_t(length));
  // CRC and length go in before the digest is taken, because the digest covers them. They fill
  // bytes 12 to 23 of the header.
  out.SetPosition(header_at + 12);
  out.WriteBuffer(fields, sizeof fields);
  // Supplies the checksum and certificate offsets for the holes. The image end is then set to the
  // header just written, from which HolesOf places the digest's own hole.
  Layout layout = ReadImageLayout(out, "the setup program");
  layout.image_end = header_at;
  layout.data_offset = data_at;
  layout.data_length = length;
  Sha256::Digest digest = DigestOf(out, layout);
  out.SetPosition(header_at + int64_t(kDigestAt));
  out.WriteBuffer(digest.data(), digest.size());
  out.SetPosition(end);
}

}  // namespace setupdata

TSetupDataStream::TSetupDataStream(std::unique_ptr<TFileStream> file, const setupdata::Layout& layout)
    : file_(std::move(file)),
      offset_(layout.data_offset),
      length_(layout.data_length),
      expected_(layout.digest),
      expected_crc_(layout.data_crc),
      buffer_(setupdata::kCheckChunkBytes),
      release_(layout.release) {
  // The program and the overlay header first, in one pass of their own.
  Sha256 sha;
  setupdata::SumPrefix(*file_, offset_, setupdata::HolesOf(layout), sha);
  program_intact_ = sha.Finish() == expected_;
}

// Returns fewer bytes than asked for at the end of the data or when the file gives no more.
// Throughout, crc_ covers exactly the data bytes before checked_.
size_t TSetupDataStream::Read(void* to, size_t count) {
  // The CRC runs front to back: what the reader skipped counts first.
  if (position_ > checked_) CheckUpTo(position_);
  auto* out = static_cast<uint8_t*>(to);
  int64_t from = position_;
  size_t done = 0;
  while (done < count && position_ < length_) {
    if (position_ >= buffer_start_ && position_ < buffer_start_ + int64_t(buffer_used_)) {
      size_t at = size_t(position_ - buffer_start_);
      size_t n = std::min(count - done, buffer_used_ - at);
      std::memcpy(out + done, buffer_.data() + at, n);
      done += n;
      position_ += int64_t(n);
      continue;
    }
    size_t want = size_t(std::min<int64_t>(int64_t(buffer_.size()), length_ - position_));
    // Also true near the end: with 100 bytes left, a request for 100 goes straight through, while
    // one for 10 fills the buffer with all 100.
    if (count - done >= want) {  // large reads go straight through
      size_t n = ReadFile(out + done, size_t(std::min<int64_t>(int64_t(count - done), length_ - position_)));
      if (n == 0) break;
      done += n;
      position_ += int64_t(n);
      continue;
    }
    buffer_start_ = position_;
    buffer_used_ = ReadFile(buffer_.data(), want);
    if (buffer_used_ == 0) break;
  }
  // Bytes read again after a seek back are not summed twice. With checked_ at 1000, a read of 700
  // from 600 ends at 1300, so only the last 300 count, starting at out + 400. The catch-up at the
  // top ensures that from is never past checked_.
  if (position_ > checked_) {
    size_t fresh = size_t(position_ - checked_);
    crc_ = crc::Update(crc_, out + (checked_ - from), fresh);
    checked_ = position_;
  }
  return done;
}

// Clamps the target to the data and touches neither file nor CRC; the next Read catches up on
// skipped bytes.
int64_t TSetupDataStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : length_;
  position_ = std::min(length_, std::max<int64_t>(0, base + offset));
  return position_;
}

// Sums whatever has not been read yet, so it may be called at any point and leaves the read
// position alone. Data handed out by Read is confirmed only once this returns.
void TSetupDataStream::ConfirmDigest() {
  CheckUpTo(length_);
  if (!program_intact_ || crc_ != expected_crc_) setupdata::RaiseDamaged();
}

size_t TSetupDataStream::ReadFile(uint8_t* to, size_t count) {
  return ReadFileAt(position_, to, count);
}

size_t TSetupDataStream::ReadFileAt(int64_t at, uint8_t* to, size_t count) {
  // The reader mostly goes front to back: no seek is needed then.
  if (file_at_ != offset_ + at) file_->SetPosition(offset_ + at);
  size_t n = file_->ReadUpTo(to, count);
  // Advances by what was really read, so the remembered position stays right after a short read.
  // Nothing else may move file_.
  file_at_ = offset_ + at + int64_t(n);
  return n;
}

void TSetupDataStream::CheckUpTo(int64_t end) {
  // Through the buffer, which the next read then finds there.
  while (checked_ < end) {
    size_t n = size_t(std::min<int64_t>(int64_t(buffer_.size()), end - checked_));
    buffer_start_ = checked_;
    buffer_used_ = ReadFileAt(checked_, buffer_.data(), n);
    // Unlike Read, which returns a short count, a file that ends early raises here, since the CRC
    // could not be completed.
    if (buffer_used_ != n) setupdata::RaiseDamaged();
    crc_ = crc::Update(crc_, buffer_.data(), n);
    checked_ += int64_t(n);
  }
}

// Raises for a file that is not ours or has a damaged header. An altered program or altered data
// still opens, so the caller must call ConfirmDigest.
std::unique_ptr<TSetupDataStream> OpenSetupData(const std::string& exe_path) {
  auto file = std::make_unique<TFileStream>(exe_path, FileMode::OpenRead);
  setupdata::Layout layout = setupdata::ReadSetupLayout(*file, exe_path);
  return std::make_unique<TSetupDataStream>(std::move(file), layout);
}
