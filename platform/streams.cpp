/*
 * Builds exact transfers, little-endian integers and copying on the three primitives Read, Write
 * and Seek, and implements those for memory and for a window onto another stream. The primitives
 * may move fewer bytes than asked; the loops here repeat them until the count is met or a call
 * moves nothing. A window shares its base's position, so the base must not be moved between window
 * reads unless the window seeks again.
 */
#include "platform/streams.h"

#include <algorithm>
#include <cstring>

namespace {
const char kReadError[] = "Stream read error";
const char kWriteError[] = "Stream write error";
const size_t kCopyChunkBytes = 64 * 1024;
}  // namespace

int64_t TStream::Size() {
  int64_t here = Position();
  int64_t end = Seek(0, SeekOrigin::End);
  SetPosition(here);
  return end;
}

size_t TStream::ReadUpTo(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t n = Read(out + done, count - done);
    // A short read only continues the loop; zero alone counts as the end.
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  if (ReadUpTo(buffer, count) != count) throw EReadError(kReadError);
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    size_t n = Write(in, count);
    if (n == 0) throw EWriteError(kWriteError);
    in += n;
    count -= n;
  }
}

uint32_t TStream::ReadUInt32() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  // Each byte is widened before shifting, since a promoted int would overflow at b[3] << 24 from
  // 0x80 up.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void TStream::WriteUInt32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  WriteBuffer(b, 4);
}

int32_t TStream::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
void TStream::WriteInt32(int32_t v) { WriteUInt32(static_cast<uint32_t>(v)); }

void TStream::CopyFrom(TStream& source, int64_t count) {
  // 150000 bytes go as 65536, 65536 and 18928; chunks already written stay written if the source
  // then runs out.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, kCopyChunkBytes)));
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(count, chunk.size()));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= data_.size()) return 0;
  size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  // Writing after a seek past the end zero-fills the gap: 2 bytes at position 10 of a 4-byte
  // stream leave 12 bytes, 4 to 9 zero.
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  if (count) std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0
                 : origin == SeekOrigin::Current ? int64_t(position_)
                                                 : int64_t(data_.size());
  position_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
  return int64_t(position_);
}

TWindowStream::TWindowStream(TStream& base, int64_t length)
    : base_(base), start_(base.Position()), length_(length) {}

size_t TWindowStream::Read(void* buffer, size_t count) {
  int64_t left = length_ - position_;
  if (left <= 0) return 0;
  size_t n = base_.Read(buffer, static_cast<size_t>(std::min<int64_t>(count, left)));
  position_ += n;
  return n;
}

// Moving nothing makes WriteBuffer raise EWriteError for any nonzero count.
size_t TWindowStream::Write(const void*, size_t) { return 0; }

int64_t TWindowStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0
                 : origin == SeekOrigin::Current ? position_
                                                 : length_;
  // Clamped to 0..length_, then the base is moved to match: with start 40 and length 100, seeking
  // to 130 gives 100 and base position 140.
  position_ = std::min(length_, std::max<int64_t>(0, base + offset));
  base_.SetPosition(start_ + position_);
  return position_;
}
