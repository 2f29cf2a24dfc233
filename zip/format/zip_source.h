// Random-access byte sources that the reader reads an archive from: an
// archive file (zip/disk/disk.h), or bytes in memory (fuzzing, tests).
// Extraction reads one source from several threads at once, so ReadAt keeps
// no position between calls.
#pragma once

#include <cstddef>
#include <cstdint>

class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly count bytes at offset; false when that is not possible.
  // Safe to call from several threads at once.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t count) const = 0;
};

class MemoryZipSource : public ZipSource {
 public:
  MemoryZipSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};
