// Random-access byte sources that the reader reads an archive from: any
// platform stream (a file), or bytes in memory (fuzzing, tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/streams.h"

class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t Size() = 0;
  // Reads exactly count bytes at offset; false when that is not possible.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
};

class StreamZipSource : public ZipSource {
 public:
  explicit StreamZipSource(TStream& stream) : stream_(stream) {}
  uint64_t Size() override;
  bool ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  TStream& stream_;
  int64_t size_ = -1;
  int64_t position_ = -1;  // where the stream is, to save seeks on sequential reads
};

class MemoryZipSource : public ZipSource {
 public:
  MemoryZipSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  const uint8_t* data_;
  size_t size_;
};
