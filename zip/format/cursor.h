// A bounded little-endian reader over a byte range. Every read is checked
// against what remains; running past the end raises the cursor's ZipFault, so
// a parser states once which failure a short record is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/format/zip_error.h"

class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size, ZipFault fault) : data_(data), size_(size), fault_(fault) {}

  size_t Remaining() const { return size_ - position_; }
  size_t Position() const { return position_; }
  ZipFault Fault() const { return fault_; }

  uint8_t U8() { return *Take(1); }
  uint16_t U16() {
    const uint8_t* p = Take(2);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint32_t U32() {
    const uint8_t* p = Take(4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  uint64_t U64() {
    uint64_t low = U32();
    return low | uint64_t(U32()) << 32;
  }
  // The next count bytes; the pointer stays valid as long as the data does.
  const uint8_t* Take(size_t count) {
    if (count > Remaining()) zipfault::Raise(fault_);
    const uint8_t* p = data_ + position_;
    position_ += count;
    return p;
  }
  std::string Text(size_t count) {
    const uint8_t* p = Take(count);
    return std::string(reinterpret_cast<const char*>(p), count);
  }
  void Skip(size_t count) { Take(count); }
  // A cursor over the next count bytes, which this one skips.
  Cursor Sub(size_t count) {
    const uint8_t* p = Take(count);
    return Cursor(p, count, fault_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  ZipFault fault_;
};

// True when [offset, offset + length) lies within [0, limit), without overflow.
inline bool FitsWithin(uint64_t offset, uint64_t length, uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}
