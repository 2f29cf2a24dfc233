// Decode-only fuzz target for PMCS10 streams: UnpackStream ends normally or
// with one of its three failures, never anything else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filestore/FileSrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source(std::vector<uint8_t>(data, data + size));
  TMemoryStream dest;
  try {
    TCompressStream().UnpackStream(source, dest);
  } catch (const Exception& e) {
    const std::string& m = e.Message();
    if (m != "Compressed data is damaged" && m != "Stream read error" && m != "Wrong file type") std::abort();
  }
  return 0;
}
