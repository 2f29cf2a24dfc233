// The setup data carried after a setup program's sections (format in
// SetupData.h): the PE headers are read through a bounded view, the overlay
// checked in one streaming pass.
#include "filestore/SetupData.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"

namespace setupdata {
namespace {

constexpr uint8_t kMagic[8] = {'K', 'Q', 'S', 'E', 'T', 'U', 'P', 0x1A};
constexpr size_t kMagicBytes = sizeof kMagic;
// A magic with at most this many bytes changed is ours, damaged.
constexpr size_t kMagicBytesAllowedWrong = 2;
constexpr size_t kCheckChunkBytes = 64 * 1024;

// PE layout: offsets into the DOS header, the PE headers and a section entry.
constexpr size_t kDosHeaderBytes = 64;
constexpr size_t kDosLfanewAt = 0x3C;
constexpr size_t kMaxLfanew = 1u << 20;
constexpr size_t kPeSignatureBytes = 4;
constexpr size_t kFileHeaderBytes = 20;
constexpr size_t kSectionCountAt = kPeSignatureBytes + 2;
constexpr size_t kOptionalHeaderSizeAt = kPeSignatureBytes + 16;
constexpr size_t kOptionalHeaderAt = kPeSignatureBytes + kFileHeaderBytes;
constexpr size_t kMaxSections = 96;
constexpr size_t kSectionBytes = 40;
constexpr size_t kSectionRawSizeAt = 16;
constexpr size_t kSectionRawPointerAt = 20;
constexpr uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
constexpr size_t kPe32DataDirectoriesAt = 96, kPe32PlusDataDirectoriesAt = 112;
constexpr size_t kCertificateEntry = 4;  // the data directory of the Authenticode certificate

[[noreturn]] void Damaged() {
  throw EDamagedData(
      "The setup program is damaged (its carried data is incomplete or altered). Please download it again.");
}

[[noreturn]] void NotOurs(const std::string& path, const char* why) {
  throw Exception(Format("%s is not a KIV Quindex setup program (%s).", path.c_str(), why));
}

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}

// Bytes read from a file at some offset; every access is checked against
// what was read, and a read outside them is "not a Windows program".
class THeaderView {
 public:
  THeaderView(TStream& file, int64_t offset, size_t count, const std::string& path) : path_(path) {
    bytes_.resize(count);
    file.SetPosition(offset);
    bytes_.resize(file.ReadUpTo(bytes_.data(), count));
  }
  size_t Size() const { return bytes_.size(); }
  const uint8_t* At(size_t at, size_t count) const {
    if (at > bytes_.size() || count > bytes_.size() - at) NotOurs(path_, "it is not a Windows program");
    return bytes_.data() + at;
  }
  uint16_t U16At(size_t at) const { return U16(At(at, 2)); }
  uint32_t U32At(size_t at) const { return U32(At(at, 4)); }

 private:
  std::vector<uint8_t> bytes_;
  const std::string& path_;
};

// Reads exactly count bytes or reports the file as cut off.
void ReadOrDamaged(TStream& s, uint8_t* buffer, size_t count) {
  if (s.ReadUpTo(buffer, count) != count) Damaged();
}

uint32_t Crc(TStream& s, int64_t offset, int64_t length) {
  std::vector<uint8_t> chunk(kCheckChunkBytes);
  s.SetPosition(offset);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    size_t n = size_t(std::min<int64_t>(length, int64_t(chunk.size())));
    ReadOrDamaged(s, chunk.data(), n);
    crc = crc32(crc, chunk.data(), uInt(n));
    length -= int64_t(n);
  }
  return uint32_t(crc);
}

}  // namespace

Layout ReadImageLayout(TStream& exe, const std::string& path) {
  int64_t file_size = exe.Size();
  THeaderView dos(exe, 0, kDosHeaderBytes, path);
  if (dos.Size() < kDosHeaderBytes || std::memcmp(dos.At(0, 2), "MZ", 2) != 0)
    NotOurs(path, "it is not a Windows program");
  uint32_t lfanew = dos.U32At(kDosLfanewAt);
  if (lfanew > kMaxLfanew) NotOurs(path, "it is not a Windows program");

  THeaderView pe(exe, lfanew, kOptionalHeaderAt, path);
  if (std::memcmp(pe.At(0, kPeSignatureBytes), "PE\0\0", kPeSignatureBytes) != 0)
    NotOurs(path, "it is not a Windows program");
  size_t sections = pe.U16At(kSectionCountAt);
  size_t optional_bytes = pe.U16At(kOptionalHeaderSizeAt);
  if (sections == 0 || sections > kMaxSections) NotOurs(path, "it is not a Windows program");

  size_t table_at = kOptionalHeaderAt + optional_bytes;
  THeaderView headers(exe, lfanew, table_at + sections * kSectionBytes, path);
  Layout layout;
  uint64_t end = uint64_t(lfanew) + table_at + sections * kSectionBytes;
  for (size_t i = 0; i < sections; ++i) {
    size_t entry = table_at + i * kSectionBytes;
    uint64_t raw_size = headers.U32At(entry + kSectionRawSizeAt);
    uint64_t raw_pointer = headers.U32At(entry + kSectionRawPointerAt);
    if (raw_size > 0) end = std::max(end, raw_pointer + raw_size);
  }
  if (optional_bytes >= 2) {
    uint16_t magic = headers.U16At(kOptionalHeaderAt);
    size_t directories = magic == kPe32Magic ? kPe32DataDirectoriesAt
                         : magic == kPe32PlusMagic ? kPe32PlusDataDirectoriesAt
                                                   : 0;
    size_t entry = directories + kCertificateEntry * 8;
    if (directories && entry + 8 <= optional_bytes)
      layout.signed_image = headers.U32At(kOptionalHeaderAt + entry + 4) != 0;
  }
  if (int64_t(end) > file_size) Damaged();  // cut off inside the program itself
  layout.image_end = int64_t(end);
  return layout;
}

Layout CheckSetupData(TStream& exe, const std::string& path) {
  Layout layout = ReadImageLayout(exe, path);
  int64_t file_size = exe.Size();
  int64_t after = file_size - layout.image_end;
  if (after == 0) NotOurs(path, "it carries no setup data");

  THeaderView header(exe, layout.image_end, kHeaderBytes, path);
  size_t magic_seen = std::min(header.Size(), kMagicBytes);
  size_t wrong = 0;
  for (size_t i = 0; i < magic_seen; ++i) wrong += header.At(i, 1)[0] != kMagic[i];
  if (wrong > kMagicBytesAllowedWrong || wrong >= magic_seen) NotOurs(path, "it carries no setup data");
  if (wrong > 0 || header.Size() < kHeaderBytes) Damaged();
  if (header.U32At(8) != kFormatVersion) Damaged();
  uint32_t crc = header.U32At(12);
  uint64_t length = U64(header.At(16, 8));
  if (length > uint64_t(after) - kHeaderBytes) Damaged();

  layout.data_offset = layout.image_end + int64_t(kHeaderBytes);
  layout.data_length = int64_t(length);
  if (Crc(exe, layout.data_offset, layout.data_length) != crc) Damaged();
  return layout;
}

int64_t BeginSetupData(TStream& out) {
  int64_t at = out.Position();
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kMagic, kMagicBytes);
  PutU32(header + 8, kFormatVersion);
  out.WriteBuffer(header, kHeaderBytes);
  return at;
}

void FinishSetupData(TStream& out, int64_t header_at) {
  int64_t end = out.Seek(0, SeekOrigin::End);
  int64_t data_at = header_at + int64_t(kHeaderBytes);
  int64_t length = end - data_at;
  uint32_t crc = Crc(out, data_at, length);
  uint8_t fields[12];
  PutU32(fields, crc);
  PutU64(fields + 4, uint64_t(length));
  out.SetPosition(header_at + 12);
  out.WriteBuffer(fields, sizeof fields);
  out.SetPosition(end);
}

}  // namespace setupdata

namespace {

// The form data window of an open setup program, read through a fixed buffer
// (the form reader reads names and tags a byte at a time).
class TSetupDataStream : public TStream {
 public:
  TSetupDataStream(std::unique_ptr<TFileStream> file, int64_t offset, int64_t length)
      : file_(std::move(file)), offset_(offset), length_(length), buffer_(kBufferBytes) {}

  size_t Read(void* to, size_t count) override {
    auto* out = static_cast<uint8_t*>(to);
    size_t done = 0;
    while (done < count && position_ < length_) {
      if (position_ >= buffer_start_ && position_ < buffer_start_ + int64_t(buffer_used_)) {
        size_t from = size_t(position_ - buffer_start_);
        size_t n = std::min(count - done, buffer_used_ - from);
        std::memcpy(out + done, buffer_.data() + from, n);
        done += n;
        position_ += int64_t(n);
        continue;
      }
      size_t want = size_t(std::min<int64_t>(int64_t(buffer_.size()), length_ - position_));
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
    return done;
  }

  size_t Write(const void*, size_t) override { return 0; }

  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : length_;
    position_ = std::min(length_, std::max<int64_t>(0, base + offset));
    return position_;
  }

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;

  size_t ReadFile(uint8_t* to, size_t count) {
    file_->SetPosition(offset_ + position_);
    return file_->ReadUpTo(to, count);
  }

  std::unique_ptr<TFileStream> file_;
  int64_t offset_, length_;
  int64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t buffer_start_ = 0;
  size_t buffer_used_ = 0;
};

}  // namespace

std::unique_ptr<TStream> OpenSetupData(const std::string& exe_path) {
  auto file = std::make_unique<TFileStream>(exe_path, FileMode::OpenRead);
  setupdata::Layout layout = setupdata::CheckSetupData(*file, exe_path);
  return std::make_unique<TSetupDataStream>(std::move(file), layout.data_offset, layout.data_length);
}
