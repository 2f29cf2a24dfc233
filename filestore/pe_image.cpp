// PE headers and exports (format and limits in pe_image.h).
#include "filestore/pe_image.h"

#include <algorithm>
#include <cstring>

namespace peimage {
namespace {

// Offsets into the DOS header, the PE headers, a section entry and the
// export directory.
constexpr size_t kDosHeaderBytes = 64;
constexpr size_t kDosLfanewAt = 0x3C;
constexpr size_t kMaxLfanew = 1u << 20;
constexpr size_t kPeSignatureBytes = 4;
constexpr size_t kFileHeaderBytes = 20;
// The offsets from here to kOptionalHeaderAt count from the PE signature, so they are used on a
// view that starts at lfanew.
constexpr size_t kMachineAt = kPeSignatureBytes;
constexpr size_t kSectionCountAt = kPeSignatureBytes + 2;
constexpr size_t kOptionalHeaderSizeAt = kPeSignatureBytes + 16;
constexpr size_t kCharacteristicsAt = kPeSignatureBytes + 18;
constexpr size_t kOptionalHeaderAt = kPeSignatureBytes + kFileHeaderBytes;
constexpr size_t kSectionBytes = 40;
constexpr size_t kSectionVirtualSizeAt = 8;
constexpr size_t kSectionVirtualAddressAt = 12;
constexpr size_t kSectionRawSizeAt = 16;
constexpr size_t kSectionRawPointerAt = 20;
// In the optional header, after its Magic; NumberOfRvaAndSizes stands just
// before the directories.
constexpr uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
// Both count from the start of the optional header. NumberOfRvaAndSizes is the four bytes before
// them, at 92 in PE32 and 108 in PE32+.
constexpr size_t kPe32DataDirectoriesAt = 96, kPe32PlusDataDirectoriesAt = 112;
constexpr size_t kExportDirectory = 0, kCertificateDirectory = 4;
constexpr size_t kCheckSumAt = 64;  // PE32 and PE32+ alike
constexpr size_t kExportDirectoryBytes = 40;
constexpr size_t kExportNameCountAt = 24;
constexpr size_t kExportNameTableAt = 32;
constexpr size_t kNamePointerBytes = 4;

// A section's place in memory and in the file.
struct Section {
  uint32_t virtual_size, virtual_address, raw_size, raw_pointer;
};

// Where the count bytes at rva lie in the file: false unless they lie
// within one section's raw data and virtual size. left gets the bytes of
// that section from rva on.
bool Locate(const std::vector<Section>& sections, uint32_t rva, uint32_t count, int64_t& offset, uint32_t& left) {
  for (const Section& s : sections) {
    // Only bytes that are both mapped and stored in the file count: virtual size 0x1800 with raw
    // size 0x2000 gives 0x1800. A virtual size of zero leaves the raw size to decide.
    uint32_t extent = s.virtual_size ? std::min(s.virtual_size, s.raw_size) : s.raw_size;
    // The first test keeps the unsigned subtraction from wrapping. Comparing the difference, not
    // virtual_address + extent, avoids a 32-bit overflow of that sum.
    if (rva < s.virtual_address || rva - s.virtual_address >= extent) continue;
    left = extent - (rva - s.virtual_address);
    // With virtual_address 0x1000 and raw_pointer 0x400, rva 0x1234 lies at file offset 0x634.
    offset = int64_t(s.raw_pointer) + (rva - s.virtual_address);
    // The first section holding rva decides, and later ones are not tried. offset and left are set
    // even when this returns false.
    return count <= left;
  }
  return false;
}

// The NUL-ended name at rva.
bool NameAt(TStream& file, const std::vector<Section>& sections, uint32_t rva, std::string& name) {
  int64_t offset;
  uint32_t left;
  if (!Locate(sections, rva, 1, offset, left)) return false;
  // One byte more than the longest name leaves room for its NUL, so a 256-byte name still passes.
  // The view ends with the section's bytes, so a name cannot run on into the next section.
  TView text(file, offset, std::min<size_t>(left, kMaxExportNameBytes + 1));
  const uint8_t* bytes = text.At(0, text.Size());
  const void* end = bytes ? std::memchr(bytes, 0, text.Size()) : nullptr;
  if (!end) return false;
  name.assign(reinterpret_cast<const char*>(bytes), static_cast<const uint8_t*>(end) - bytes);
  return true;
}

}  // namespace

// Moves the stream's position and does not put it back, so users of the same stream must set their
// own. The buffer is trimmed to what was read, which is what At checks against.
TView::TView(TStream& file, int64_t offset, size_t count) {
  bytes_.resize(count);
  file.SetPosition(offset);
  bytes_.resize(file.ReadUpTo(bytes_.data(), count));
}

bool ReadHeaders(TStream& file, Headers& headers) {
  TView dos(file, 0, kDosHeaderBytes);
  const uint8_t* mz = dos.At(0, kDosHeaderBytes);
  if (!mz || std::memcmp(mz, "MZ", 2) != 0) return false;
  uint32_t lfanew = dos.U32At(kDosLfanewAt);
  if (lfanew > kMaxLfanew) return false;

  TView pe(file, lfanew, kOptionalHeaderAt);
  const uint8_t* signature = pe.At(0, kPeSignatureBytes);
  if (!signature || std::memcmp(signature, "PE\0\0", kPeSignatureBytes) != 0) return false;
  Headers& h = headers;
  // Clears all fields first: the zero in entry_at and checksum_at is what marks a field as absent
  // below.
  h = Headers();
  h.machine = pe.U16At(kMachineAt);
  size_t sections = pe.U16At(kSectionCountAt);
  size_t optional_bytes = pe.U16At(kOptionalHeaderSizeAt);
  h.characteristics = pe.U16At(kCharacteristicsAt);
  // This one Good check covers the four reads above, which give zero past the end of the file.
  if (!pe.Good() || sections == 0 || sections > kMaxSections) return false;

  // The section table follows the optional header at its declared size, whatever its magic: 224
  // bytes put the table at 24 + 224 = 248 from the signature.
  size_t table_at = kOptionalHeaderAt + optional_bytes;
  TView all(file, lfanew, table_at + sections * kSectionBytes);
  // 64 bits wide, since raw_pointer + raw_size of two 32-bit fields can pass 4 GiB.
  uint64_t end = uint64_t(lfanew) + table_at + sections * kSectionBytes;
  for (size_t i = 0; i < sections; ++i) {
    size_t entry = table_at + i * kSectionBytes;
    uint64_t raw_size = all.U32At(entry + kSectionRawSizeAt);
    uint64_t raw_pointer = all.U32At(entry + kSectionRawPointerAt);
    // A section without raw data is passed over, as its pointer says nothing about where the
    // file's data ends.
    if (raw_size > 0) end = std::max(end, raw_pointer + raw_size);
  }
  // A shorter optional header has no Magic, and reading one would take bytes of the section table.
  if (optional_bytes >= 2) {
    uint16_t magic = all.U16At(kOptionalHeaderAt);
    // Zero stands for an unknown magic: the image is still accepted, but its optional fields stay
    // absent.
    size_t directories = magic == kPe32Magic ? kPe32DataDirectoriesAt
                         : magic == kPe32PlusMagic ? kPe32PlusDataDirectoriesAt
                                                   : 0;
    if (directories && kCheckSumAt + kCheckSumBytes <= optional_bytes)
      h.checksum_at = int64_t(lfanew) + int64_t(kOptionalHeaderAt + kCheckSumAt);
    if (directories && directories <= optional_bytes)
      h.rva_and_sizes = all.U32At(kOptionalHeaderAt + directories - 4);
    // Each entry counts only if the declared size holds it whole. In PE32 the certificate entry
    // starts at 96 + 4 * 8 = 128, so 136 bytes are needed. NumberOfRvaAndSizes is not consulted
    // here; ExportedNames compares it for the exports.
    const struct {
      size_t index;
      Directory* directory;
    } wanted[] = {{kExportDirectory, &h.exports}, {kCertificateDirectory, &h.certificate}};
    for (const auto& w : wanted) {
      size_t entry = directories + w.index * kDirectoryEntryBytes;
      if (!directories || entry + kDirectoryEntryBytes > optional_bytes) continue;
      w.directory->entry_at = int64_t(lfanew) + int64_t(kOptionalHeaderAt + entry);
      w.directory->rva = all.U32At(kOptionalHeaderAt + entry);
      w.directory->size = all.U32At(kOptionalHeaderAt + entry + 4);
    }
  }
  // Checked once for everything read through this view, so a section table cut short by the end of
  // the file fails here.
  if (!all.Good()) return false;
  h.table_at = int64_t(lfanew) + int64_t(table_at);
  h.sections = sections;
  h.raw_end = int64_t(end);
  return true;
}

bool ExportedNames(TStream& file, const Headers& headers, std::vector<std::string>& names) {
  names.clear();
  const Directory& exports = headers.exports;
  // No export directory is a success with no names, not a damaged image.
  if (headers.rva_and_sizes <= kExportDirectory || !exports.entry_at || exports.rva == 0) return true;
  TView table(file, headers.table_at, headers.sections * kSectionBytes);
  std::vector<Section> sections;
  for (size_t i = 0; i < headers.sections; ++i) {
    size_t entry = i * kSectionBytes;
    sections.push_back({table.U32At(entry + kSectionVirtualSizeAt), table.U32At(entry + kSectionVirtualAddressAt),
                        table.U32At(entry + kSectionRawSizeAt), table.U32At(entry + kSectionRawPointerAt)});
  }
  int64_t offset;
  uint32_t left;
  if (!table.Good() || !Locate(sections, exports.rva, kExportDirectoryBytes, offset, left)) return false;
  TView directory(file, offset, kExportDirectoryBytes);
  uint32_t count = directory.U32At(kExportNameCountAt);
  uint32_t names_at = directory.U32At(kExportNameTableAt);
  // The limit must come before the multiplication below: 65536 * 4 is 262144, well within the
  // 32-bit count that Locate takes.
  if (!directory.Good() || count > kMaxExportNames) return false;
  // Returns before the name table is located, because with no names its address need not lead
  // anywhere.
  if (count == 0) return true;
  if (!Locate(sections, names_at, count * kNamePointerBytes, offset, left)) return false;
  TView pointers(file, offset, count * kNamePointerBytes);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t rva = pointers.U32At(i * kNamePointerBytes);
    std::string name;
    // Good comes first, so that the zero a short view returns is never looked up as an address. On
    // failure names keeps those read so far.
    if (!pointers.Good() || !NameAt(file, sections, rva, name)) return false;
    names.push_back(std::move(name));
  }
  return true;
}

}  // namespace peimage
