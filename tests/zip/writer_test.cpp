// The writer's archives as other tools read them, and what it refuses.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/streams.h"
#include "tests/zip/memory_target.h"
#include "tests/zip/test_util.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

using namespace ziptest;

namespace {

// A xorshift generator with a fixed start value, so every run tests the same bytes. The start
// value must not be zero: the shifts and XORs would keep zero at zero, and the string would be all
// NULs, which deflate well instead of growing.
std::string Random(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return s;
}

// The fixed time lets the test compare ModifiedTime() exactly after reading back.
void Add(ZipWriter& w, const std::string& name, const std::string& content) {
  TMemoryStream in(std::vector<uint8_t>(content.begin(), content.end()));
  w.Add(name, in, 1700000000);
}

// The manifest has one "name, tab, path" line per entry and is split as bytes, so an entry name
// can hold neither a tab nor a newline. A failed assert ends Python with a nonzero exit code,
// which the test sees through Shell.
const char kPythonCheck[] = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for line in open(sys.argv[2], 'rb').read().split(b'\n'):
    if not line: continue
    name, path = line.split(b'\t')
    assert z.read(name.decode('utf-8')) == open(path, 'rb').read(), name
print(len(z.infolist()))
)";

}  // namespace

TEST(ZipWriter, ArchivesPassUnzipAndPython) {
  ASSERT_TRUE(HaveTool("unzip") && HaveTool("python3"));
  TempDir dir;
  struct {
    std::string name, content;
  } entries[] = {{"text.txt", Sample(500000)},
                 {"random.bin", Random(700000)},  // grows when deflated
                 {"empty", ""},
                 {"with space.txt", "x"},
                 {"caf\xC3\xA9.txt", "utf-8 name"},  // Python finds it only by the UTF-8 flag
                 {"\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87/\xE6\x97\xA5\xE6\x9C\xAC.txt", "Cyrillic and Japanese"},
                 {"docs/inner.txt", Sample(1000, 3)}};
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    std::string archive = dir / ("w" + std::to_string(level) + ".zip");
    std::string manifest;
    {
      // The inner scope destroys the writer and closes the stream before unzip, Python and
      // ReadFile open the archive.
      TFileStream out(archive, FileMode::Create);
      ZipWriter w(out, level);
      int i = 0;
      for (const auto& e : entries) {
        Add(w, e.name, e.content);
        std::string copy = dir / ("c" + std::to_string(i++));
        WriteFile(copy, e.content);
        manifest += e.name + "\t" + copy + "\n";
      }
      // Comes after the last Add, because the central directory it writes lists all the entries.
      w.Finish();
    }
    WriteFile(dir / "manifest", manifest);
    WriteFile(dir / "check.py", kPythonCheck);
    EXPECT_EQ(0, Shell("unzip -tq '" + archive + "' >/dev/null"));
    EXPECT_EQ(0, Shell("python3 '" + (dir / "check.py") + "' '" + archive + "' '" + (dir / "manifest") + "' >/dev/null"));

    std::string bytes = ReadFile(archive);
    MemoryZipSource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ZipReader reader(source);
    MemoryTarget target;
    ExtractOptions options;
    // With folders kept, "docs/inner.txt" arrives under its full name, the key the next loop looks
    // it up by.
    options.keep_folders = true;
    ExtractArchive(reader, target, options);
    for (const auto& e : entries) EXPECT_EQ(e.content, target.files[e.name]);
    for (const ZipEntry& e : reader.Entries()) {
      // Bit 0x0800 declares a name to be UTF-8. It must be clear for "text.txt" and set for the
      // name with C3 A9.
      bool ascii = std::all_of(e.raw_name.begin(), e.raw_name.end(), [](char c) { return (c & 0x80) == 0; });
      EXPECT_EQ(ascii ? 0 : 0x0800, e.flags & 0x0800) << e.name;
    }
    EXPECT_EQ(1700000000, reader.Entries()[0].ModifiedTime());
  }
}

TEST(ZipWriter, RefusesNamesTheReaderWouldRefuseAndDuplicates) {
  TMemoryStream out;
  ZipWriter w(out, 6);
  Add(w, "a.txt", "1");
  // Names must be UTF-8, since the writer flags every non-ASCII name as such.
  for (const char* bad : {"../a.txt", "CON", "a:b", "", "dir/../x", "caf\xE9.txt", "\xC0\xAE.txt"}) {
    // The last two names fail by their encoding: E9 starts a three-byte sequence but a plain '.'
    // follows, and C0 AE is an overlong form of '.'.
    SCOPED_TRACE(bad);
    try {
      Add(w, bad, "x");
      ADD_FAILURE() << "accepted";
    } catch (const EZipFault& e) {
      EXPECT_EQ(int(ZipFault::RefusedName), int(e.Fault()));
    }
  }
  try {
    // The content differs from the first "a.txt", so it is the name alone that makes this a
    // duplicate.
    Add(w, "a.txt", "again");
    ADD_FAILURE() << "accepted a duplicate";
  } catch (const EZipFault& e) {
    EXPECT_EQ("Duplicate zip entry name \"a.txt\"", e.Message());
  }
  // After eight refusals the writer must still finish a readable archive that holds just the one
  // accepted entry.
  w.Finish();
  const auto& bytes = out.Bytes();
  MemoryZipSource source(bytes.data(), bytes.size());
  ZipReader reader(source);
  EXPECT_EQ(1u, reader.Entries().size());
}
