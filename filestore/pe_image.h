// The headers of a PE image (a Windows program or library) and the names it
// exports, read through bounded views of the file: every field is checked
// against the bytes the file holds, so headers that claim more than that make
// the file "not a PE image", never a read outside it.
//
// Headers: the DOS header's "MZ" and e_lfanew (at most 1 MiB), the "PE\0\0"
// signature and the file header (Machine, NumberOfSections from 1 to
// kMaxSections, SizeOfOptionalHeader, Characteristics); from the optional
// header (PE32 or PE32+) its CheckSum, NumberOfRvaAndSizes and the export
// and certificate data directories, where its declared size holds them;
// then the section table.
// Exports: the export directory (40 bytes), its table of name pointers
// (NumberOfNames, at most kMaxExportNames) and each name, NUL-ended within
// kMaxExportNameBytes; each must lie within the raw data of one section, and
// within its virtual size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace peimage {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kCharacteristicDll = 0x2000;  // IMAGE_FILE_DLL
constexpr size_t kDirectoryEntryBytes = 8;  // RVA and size
constexpr size_t kCheckSumBytes = 4;
constexpr uint32_t kMaxExportNames = 65536;  // the name ordinals are 16-bit
constexpr size_t kMaxExportNameBytes = 256;
constexpr size_t kMaxSections = 96;

// Bytes read from a file at an offset, fewer when the file ends first. Every
// access is checked against what was read: one outside it reads as zero and
// makes the view short for good, so that a parser reads a record's fields
// and checks Good once before it trusts any of them.
class TView {
 public:
  TView(TStream& file, int64_t offset, size_t count);
  size_t Size() const { return bytes_.size(); }
  bool Good() const { return good_; }
  // The count bytes at at, or null (the view then short).
  const uint8_t* At(size_t at, size_t count) {
    if (at <= bytes_.size() && count <= bytes_.size() - at) return bytes_.data() + at;
    good_ = false;
    return nullptr;
  }
  // Little-endian.
  uint16_t U16At(size_t at) {
    const uint8_t* p = At(at, 2);
    return p ? uint16_t(p[0] | p[1] << 8) : 0;
  }
  uint32_t U32At(size_t at) {
    const uint8_t* p = At(at, 4);
    return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool good_ = true;
};

// The offset of a field is 0 where the headers have no such field: no field
// of the optional header can stand at the start of the file.
struct Directory {
  int64_t entry_at;  // the file offset of its entry in the optional header
  uint32_t rva, size;
};

struct Headers {
  uint16_t machine;
  uint16_t characteristics;
  int64_t table_at;        // the section table
  size_t sections;
  int64_t raw_end;         // the end of the sections' raw data, or of the section table when later
  int64_t checksum_at;     // the CheckSum field's offset, or 0
  uint32_t rva_and_sizes;  // NumberOfRvaAndSizes: the directories the loader reads
  Directory exports;       // data directory 0
  Directory certificate;   // data directory 4, Authenticode's
};

// Fills headers from the PE image in file; false, headers then unspecified,
// when it is none (no "MZ" or PE signature, headers past the end of the
// file, no sections or too many). Of the section table only raw_end is
// kept: the setup program reads its own headers with this and carries no
// code it can do without (ExportedNames reads the table again).
bool ReadHeaders(TStream& file, Headers& headers);

// The names the image exports, in the order of its name table: none when it
// has no export directory. False when the directory, its name table or a
// name does not lie within a section's data as described above, or holds
// more names than kMaxExportNames: a damaged image.
bool ExportedNames(TStream& file, const Headers& headers, std::vector<std::string>& names);

}  // namespace peimage
