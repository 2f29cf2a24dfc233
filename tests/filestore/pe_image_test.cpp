// The PE reader on libraries as the linker makes them (the seeds of its
// fuzz target, fuzz/corpus/pe_exports_fuzzer: MinGW's i686 linker, with and
// without --kill-at), on the tests' own minimal image, and on a program
// without exports.
#include "filestore/pe_image.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/filestore/minimal_pe.h"
#include "tests/filestore/test_util.h"

using namespace testutil;

namespace {

// A seed of the source tree; under Wine through drive Z:, the Unix root.
Bytes Seed(const std::string& name) {
  const char* source = std::getenv("KQ_SOURCE");
#ifdef _WIN32
  const std::string root = "Z:";
#else
  const std::string root;
#endif
  return ReadFile(root + (source ? source : ".") + "/fuzz/corpus/pe_exports_fuzzer/" + name);
}

}  // namespace

TEST(PeImage, ReadsTheExportsAndHeadersOfLibrariesAsTheLinkerMakesThem) {
  const struct {
    const char* file;
    Bytes bytes;
    std::vector<std::string> names;
    uint16_t characteristics_dll;
  } cases[] = {
      {"mingw_stdcall_kill_at.dll", Seed("mingw_stdcall_kill_at.dll"), {"GetZipDllVersion", "UnzDllExec"},
       peimage::kCharacteristicDll},
      {"mingw_stdcall_decorated.dll", Seed("mingw_stdcall_decorated.dll"), {"GetZipDllVersion@0", "UnzDllExec@4"},
       peimage::kCharacteristicDll},
      {"MinimalDll", MinimalDll({"ZipDllExec", "GetZipDllVersion"}), {"GetZipDllVersion", "ZipDllExec"},
       peimage::kCharacteristicDll},
      {"MinimalPe", MinimalPe(), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.bytes.empty());
    TMemoryStream file(c.bytes);
    peimage::Headers headers;
    ASSERT_TRUE(peimage::ReadHeaders(file, headers));
    EXPECT_EQ(headers.machine, peimage::kMachineI386);
    EXPECT_EQ(headers.characteristics & peimage::kCharacteristicDll, c.characteristics_dll);
    EXPECT_EQ(headers.raw_end, int64_t(c.bytes.size())) << "nothing after the sections";
    std::vector<std::string> names = {"left from before"};
    ASSERT_TRUE(peimage::ExportedNames(file, headers, names));
    EXPECT_EQ(names, c.names);
  }
}

// One byte short anywhere in the export table's reach is a damaged image,
// never a read past the end.
TEST(PeImage, AnImageCutShortInItsExportsIsDamaged) {
  const Bytes whole = Seed("mingw_stdcall_kill_at.dll");
  ASSERT_FALSE(whole.empty());
  TMemoryStream full(whole);
  peimage::Headers headers;
  ASSERT_TRUE(peimage::ReadHeaders(full, headers));
  // Its export data (.edata) is the 0x62 bytes at 0xA00: cut at the
  // directory, inside it, and before the last name's NUL.
  for (size_t length : {size_t(0xA00), size_t(0xA00 + 30), size_t(0xA00 + 0x61)}) {
    SCOPED_TRACE(length);
    TMemoryStream cut(Bytes(whole.begin(), whole.begin() + ptrdiff_t(length)));
    std::vector<std::string> names;
    EXPECT_FALSE(peimage::ExportedNames(cut, headers, names));
  }
}
