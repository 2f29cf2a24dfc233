// Planning an extraction: what lands where, and archives refused before
// anything is written because two entries would land on one name.
#include <gtest/gtest.h>

#include "tests/zip/memory_target.h"
#include "tests/zip/test_util.h"
#include "zip/format/extract.h"
#include "zip/format/zip_error.h"

using namespace ziptest;

namespace {

// The plan's landing paths, '|' between them, or the failure's message.
std::string Plan(const std::vector<std::string>& names, bool keep_folders, bool overwrite = true) {
  std::vector<RawEntry> entries;
  for (const std::string& n : names) {
    entries.push_back(Entry(n, n.back() == '/' ? "" : "content of " + n));
    entries.back().flags = 0x0800;  // UTF-8
  }
  RawZip z = BuildRaw(entries);
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  ExtractOptions options;
  options.keep_folders = keep_folders;
  options.overwrite = overwrite;
  std::string planned;
  try {
    for (const PlannedEntry& p : PlanExtraction(reader, options).entries)
      planned += (planned.empty() ? "" : "|") + MemoryTarget::Join(p.path);
  } catch (const EZipFault& e) {
    EXPECT_EQ(int(ZipFault::DuplicateName), int(e.Fault())) << e.Message();
    // Extraction refuses the same way, writing nothing.
    MemoryTarget target;
    try {
      ExtractArchive(reader, target, options);
      ADD_FAILURE() << "extracted what the plan refused";
    } catch (const EZipFault& again) {
      EXPECT_EQ(e.Message(), again.Message());
    }
    EXPECT_TRUE(target.files.empty() && target.folders.empty());
    return e.Message();
  }
  return planned;
}

std::string Collide(const std::string& a, const std::string& b) {
  return "Zip entries \"" + a + "\" and \"" + b + "\" would be written under the same name";
}

}  // namespace

TEST(PlanExtraction, EntriesLandingOnOneNameRefuseTheArchive) {
  struct {
    std::vector<std::string> names;
    bool keep_folders;
    std::string expected;
  } cases[] = {
      // Without folders only the last name counts.
      {{"a/readme.txt", "b/readme.txt"}, false, Collide("a/readme.txt", "b/readme.txt")},
      {{"a/readme.txt", "b/README.TXT"}, false, Collide("a/readme.txt", "b/README.TXT")},
      {{"a/readme.txt", "b/README.TXT"}, true, "a/readme.txt|b/README.TXT"},
      {{"one.txt", "one.txt"}, false, Collide("one.txt", "one.txt")},
      {{"x/", "x"}, false, "x"},  // the folder entry lands nowhere
      // Case as Windows folds it, beyond ASCII: "Файл.txt" and "ФАЙЛ.TXT", "é" and "É".
      {{"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT"}, false,
       Collide("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT")},
      {{"caf\xC3\xA9", "CAF\xC3\x89"}, false, Collide("caf\xC3\xA9", "CAF\xC3\x89")},
      {{"stra\xC3\x9F" "e", "STRASSE"}, false, "stra\xC3\x9F" "e|STRASSE"},  // no multi-letter folding
      // With folders, whole paths; a file and a folder of one name collide.
      {{"docs/a.txt", "DOCS/A.TXT"}, true, Collide("docs/a.txt", "DOCS/A.TXT")},
      {{"docs/a.txt", "Docs/b.txt", "DOCS/"}, true, "docs/a.txt|Docs/b.txt|DOCS"},
      {{"docs/", "Docs/"}, true, "docs|Docs"},
      {{"docs", "docs/"}, true, Collide("docs", "docs/")},
      {{"docs/", "DOCS"}, true, Collide("docs/", "DOCS")},
      {{"docs", "Docs/inner.txt"}, true, Collide("docs", "Docs/inner.txt")},
      {{"docs/inner.txt", "DOCS"}, true, Collide("docs/inner.txt", "DOCS")},
      {{"a/b/c.txt", "A/B"}, true, Collide("a/b/c.txt", "A/B")},
      // The first collision in archive order is the one named.
      {{"a", "b", "B", "A"}, false, Collide("b", "B")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names[0] + " " + c.names[1] + (c.keep_folders ? " with folders" : ""));
    EXPECT_EQ(c.expected, Plan(c.names, c.keep_folders));
  }
  // Leaving existing files alone changes nothing: both would still be written.
  EXPECT_EQ(Collide("a.txt", "A.txt"), Plan({"a.txt", "A.txt"}, false, false));
}

TEST(PlanExtraction, TotalCountsTheFilesThatLand) {
  RawZip z = BuildRaw({Entry("docs/", ""), Entry("docs/a.txt", Sample(3000)), Entry("b.bin", Sample(700), 0)});
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  ExtractOptions flat, keep;
  keep.keep_folders = true;
  EXPECT_EQ(2u, PlanExtraction(reader, flat).entries.size());
  EXPECT_EQ(3700u, PlanExtraction(reader, flat).total_bytes);
  EXPECT_EQ(3u, PlanExtraction(reader, keep).entries.size());
  EXPECT_EQ(3700u, PlanExtraction(reader, keep).total_bytes);
}
