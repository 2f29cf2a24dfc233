// Decode-only fuzz target for single stored blocks: UnpackBlock must either
// produce at most 32783 bytes or raise EDamagedData, touching nothing outside
// the exactly sized input and output areas.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filestore/LZRW1KH.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > lzrw1kh::kMaxStoredBlock + 16) return 0;
  std::unique_ptr<uint8_t[]> stored(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(stored.get(), data, size);
  std::unique_ptr<uint8_t[]> output(new uint8_t[lzrw1kh::kMaxBlockInput]);
  try {
    size_t n = UnpackBlock(stored.get(), output.get(), size);
    if (n > lzrw1kh::kMaxBlockInput) std::abort();
  } catch (const EDamagedData&) {
  }
  return 0;
}
