// A small but well-formed 32-bit PE program image for tests that need "an
// executable": DOS header, PE headers with the 16 standard data directories,
// and two sections whose raw data ends at offset 0x600. It is never run.
// MinimalDll makes it a library with an export table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testutil {

constexpr size_t kMinimalPeImageEnd = 0x600;
// File offsets of fields that tests change.
constexpr size_t kMinimalPeMachineAt = 0x84;
constexpr size_t kMinimalPeCharacteristicsAt = 0x96;
constexpr size_t kMinimalPeExportEntryAt = 0xF8;  // data directory 0: RVA, size
// MinimalDll's export directory: the start of the second section's raw data
// (RVA 0x2000), NumberOfNames at +24, AddressOfNames at +32.
constexpr size_t kMinimalDllExportsAt = 0x400;

// Little-endian fields of an image under construction.
struct TImageBytes {
  std::vector<uint8_t>& b;
  void u16(size_t at, uint16_t v) { b.at(at) = uint8_t(v), b.at(at + 1) = uint8_t(v >> 8); }
  void u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
  }
};

inline std::vector<uint8_t> MinimalPe() {
  std::vector<uint8_t> b(kMinimalPeImageEnd, 0);
  TImageBytes image{b};
  auto u16 = [&](size_t at, uint16_t v) { image.u16(at, v); };
  auto u32 = [&](size_t at, uint32_t v) { image.u32(at, v); };
  b[0] = 'M', b[1] = 'Z';
  u32(0x3C, 0x80);  // e_lfanew
  const size_t pe = 0x80;
  std::memcpy(&b[pe], "PE\0\0", 4);
  u16(pe + 4, 0x14C);        // i386
  u16(pe + 6, 2);            // sections
  u16(pe + 20, 0xE0);        // optional header size
  u16(pe + 22, 0x0102);      // executable, 32-bit
  const size_t opt = pe + 24;
  u16(opt, 0x10B);           // PE32
  u32(opt + 4, 0x200);       // size of code
  u32(opt + 8, 0x200);       // size of initialised data
  u32(opt + 16, 0x1000);     // entry point
  u32(opt + 20, 0x1000);     // base of code
  u32(opt + 24, 0x2000);     // base of data
  u32(opt + 28, 0x400000);   // image base
  u32(opt + 32, 0x1000);     // section alignment
  u32(opt + 36, 0x200);      // file alignment
  u16(opt + 40, 4);          // OS version
  u16(opt + 48, 4);          // subsystem version
  u32(opt + 56, 0x3000);     // size of image
  u32(opt + 60, 0x200);      // size of headers
  u16(opt + 68, 2);          // Windows GUI
  u32(opt + 72, 0x100000);   // stack reserve
  u32(opt + 76, 0x1000);     // stack commit
  u32(opt + 80, 0x100000);   // heap reserve
  u32(opt + 84, 0x1000);     // heap commit
  u32(opt + 92, 16);         // data directories
  const size_t sections = opt + 0xE0;
  const char* names[2] = {".text", ".data"};
  for (int i = 0; i < 2; ++i) {
    size_t s = sections + 40 * size_t(i);
    std::memcpy(&b[s], names[i], std::strlen(names[i]));
    u32(s + 8, 0x200);                         // virtual size
    u32(s + 12, 0x1000 * uint32_t(i + 1));     // virtual address
    u32(s + 16, 0x200);                        // raw size
    u32(s + 20, 0x200 * uint32_t(i + 1));     // raw pointer: 0x200, 0x400
    u32(s + 36, i ? 0xC0000040u : 0x60000020u);  // characteristics
  }
  b[0x200] = 0xC3;  // ret
  for (size_t i = 0x400; i < 0x600; ++i) b[i] = uint8_t(i * 7);
  return b;
}

// MinimalPe flagged as a DLL, exporting names (sorted, as the loader looks
// them up), every one at the first byte of code; the export directory, its
// tables and the names fill the start of the second section, 512 bytes
// (names that do not fit throw std::out_of_range).
inline std::vector<uint8_t> MinimalDll(std::vector<std::string> names) {
  std::vector<uint8_t> b = MinimalPe();
  TImageBytes image{b};
  auto u16 = [&](size_t at, uint16_t v) { image.u16(at, v); };
  auto u32 = [&](size_t at, uint32_t v) { image.u32(at, v); };
  std::sort(names.begin(), names.end());
  const uint32_t rva = 0x2000, n = uint32_t(names.size());
  const uint32_t functions = 40, pointers = functions + 4 * n, ordinals = pointers + 4 * n;
  uint32_t text = ordinals + 2 * n;
  u16(kMinimalPeCharacteristicsAt, 0x2102);  // a DLL, executable, 32-bit
  u32(kMinimalDllExportsAt + 12, rva + text);  // the library's own name
  auto put = [&](const std::string& name) {
    for (size_t i = 0; i <= name.size(); ++i) b.at(kMinimalDllExportsAt + text++) = uint8_t(name.c_str()[i]);
  };
  put("test.dll");
  u32(kMinimalDllExportsAt + 16, 1);  // ordinal base
  u32(kMinimalDllExportsAt + 20, n);
  u32(kMinimalDllExportsAt + 24, n);
  u32(kMinimalDllExportsAt + 28, rva + functions);
  u32(kMinimalDllExportsAt + 32, rva + pointers);
  u32(kMinimalDllExportsAt + 36, rva + ordinals);
  for (uint32_t i = 0; i < n; ++i) {
    u32(kMinimalDllExportsAt + functions + 4 * i, 0x1000);
    u32(kMinimalDllExportsAt + pointers + 4 * i, rva + text);
    u16(kMinimalDllExportsAt + ordinals + 2 * i, uint16_t(i));
    put(names[i]);
  }
  u32(kMinimalPeExportEntryAt, rva);
  u32(kMinimalPeExportEntryAt + 4, text);
  return b;
}

}  // namespace testutil
