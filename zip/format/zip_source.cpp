#include "zip/format/zip_source.h"

#include <cstring>

uint64_t StreamZipSource::Size() {
  if (size_ < 0) {
    size_ = stream_.Seek(0, SeekOrigin::End);
    position_ = -1;
    if (size_ < 0) size_ = 0;
  }
  return static_cast<uint64_t>(size_);
}

bool StreamZipSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (offset > uint64_t(INT64_MAX)) return false;
  if (position_ != int64_t(offset)) {
    if (stream_.Seek(int64_t(offset), SeekOrigin::Begin) != int64_t(offset)) {
      position_ = -1;
      return false;
    }
  }
  size_t done = stream_.ReadUpTo(buffer, count);
  position_ = int64_t(offset + done);
  return done == count;
}

bool MemoryZipSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (offset > size_ || count > size_ - offset) return false;
  if (count) std::memcpy(buffer, data_ + offset, count);
  return true;
}
