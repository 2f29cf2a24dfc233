// Container fuzz target for PE images, as the packer reads the libraries it
// is given: the headers and the export names of any file are read within
// it, and end in a verdict, never an exception; the names found keep to
// the limits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filestore/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream file(std::vector<uint8_t>(data, data + size));
  peimage::Headers headers;
  if (!peimage::ReadHeaders(file, headers)) return 0;
  if (headers.sections == 0 || headers.sections > peimage::kMaxSections || headers.raw_end < headers.table_at)
    std::abort();
  std::vector<std::string> names;
  if (!peimage::ExportedNames(file, headers, names)) return 0;
  if (names.size() > peimage::kMaxExportNames) std::abort();
  for (const std::string& name : names)
    if (name.size() > peimage::kMaxExportNameBytes || name.find('\0') != std::string::npos) std::abort();
  return 0;
}
