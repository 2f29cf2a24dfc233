// Where entries land, with and without their folders.
#include <gtest/gtest.h>

#include "zip/format/entry_names.h"
#include "zip/format/zip_error.h"

namespace {

const char kRefused[] = "<refused>";

std::string Landing(const std::string& name, bool keep_folders) {
  try {
    std::string out;
    for (const auto& part : entrynames::TargetPath(name, keep_folders)) out += (out.empty() ? "" : "|") + part;
    return out;
  } catch (const EZipFault& e) {
    EXPECT_EQ(int(ZipFault::RefusedName), int(e.Fault()));
    return kRefused;
  }
}

}  // namespace

TEST(EntryNames, LandingPlaces) {
  struct {
    std::string name;
    std::string flat;    // "" means skipped
    std::string folders;
  } cases[] = {
      {"readme.txt", "readme.txt", "readme.txt"},
      {"docs/readme.txt", "readme.txt", "docs|readme.txt"},
      {"docs\\deep\\readme.txt", "readme.txt", "docs|deep|readme.txt"},
      {"../../evil.txt", "evil.txt", kRefused},
      {"..\\..\\evil.txt", "evil.txt", kRefused},
      {"/etc/passwd", "passwd", kRefused},
      {"C:\\Windows\\evil.dll", "evil.dll", kRefused},
      {"a/../b.txt", "b.txt", kRefused},
      {"a/./b.txt", "b.txt", kRefused},
      {"a//b.txt", "b.txt", kRefused},
      {"docs/", "", "docs"},
      {"docs/deep/", "", "docs|deep"},
      {"../", "", kRefused},
      {"", kRefused, kRefused},
      {"docs/..", kRefused, kRefused},
      {"docs/.", kRefused, kRefused},
      {"file.txt:stream", kRefused, kRefused},
      {std::string("tab\there"), kRefused, kRefused},
      {std::string("del\x7F"), kRefused, kRefused},
      {"what?.txt", kRefused, kRefused},
      {"star*.txt", kRefused, kRefused},
      {"pipe|.txt", kRefused, kRefused},
      {"quote\".txt", kRefused, kRefused},
      {"angle<.txt", kRefused, kRefused},
      {"ends.", kRefused, kRefused},
      {"ends ", kRefused, kRefused},
      {"CON", kRefused, kRefused},
      {"con.txt", kRefused, kRefused},
      {"Nul", kRefused, kRefused},
      {"prn.log.txt", kRefused, kRefused},
      {"aux ", kRefused, kRefused},
      {"AUX .txt", kRefused, kRefused},
      {"COM1", kRefused, kRefused},
      {"com9.dat", kRefused, kRefused},
      {"LPT0", kRefused, kRefused},
      {"lpt\xB9", kRefused, kRefused},
      {"CONIN$", kRefused, kRefused},
      {"conout$.x", kRefused, kRefused},
      {"nul/readme.txt", "readme.txt", kRefused},  // a device as a folder
      {"CONSOLE.txt", "CONSOLE.txt", "CONSOLE.txt"},
      {"com10.txt", "com10.txt", "com10.txt"},
      {"COMA", "COMA", "COMA"},
      {"a..b.txt", "a..b.txt", "a..b.txt"},
      {".hidden", ".hidden", ".hidden"},
      {"...x", "...x", "...x"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.flat, Landing(c.name, false));
    EXPECT_EQ(c.folders, Landing(c.name, true));
  }
}
