/*
 * Serves reads from memory the caller owns and must keep alive.
 */
#include "zip/format/zip_source.h"

#include <cstring>

bool MemoryZipSource::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  // Subtracting, not adding, avoids overflow.
  if (offset > size_ || count > size_ - offset) return false;
  if (count) std::memcpy(buffer, data_ + offset, count);
  return true;
}
