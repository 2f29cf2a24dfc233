// Fuzz target over the zip reader: any bytes as an archive, its directory
// read and every entry extracted (with and without folders) into memory.
// Failures must be EZipFault; anything else, a crash or a sanitizer report is
// a fault.
#include <cstddef>
#include <cstdint>

#include "tests/zip/memory_target.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryZipSource source(data, size);
  try {
    ZipReader reader(source);
    for (bool folders : {false, true}) {
      MemoryTarget target(1u << 20);
      ExtractOptions options;
      options.keep_folders = folders;
      try {
        ExtractArchive(reader, target, options);
      } catch (const EZipFault&) {
      }
    }
  } catch (const EZipFault&) {
  }
  return 0;
}
