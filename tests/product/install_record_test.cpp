// The uninstaller's rules for which setup records belong to an installation.
#include "product/install_record.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The rows pin down one spelling per folder: backslashes as separators, none doubled, and neither
// surrounding spaces and quotes nor a trailing backslash. The fourth row needs several steps,
// losing its outer spaces, then its quotes, then its forward slashes. Two backslashes must survive
// the clean-up: the one that ends "C:\", since "C:" alone means the drive's current directory, and
// the pair that opens a share's name.
TEST(InstallRecord, CanonicalPaths) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Apps\\Notes", "C:\\Apps\\Notes"},
      {"C:\\Apps\\Notes\\", "C:\\Apps\\Notes"},
      {"C:\\Apps\\\\Notes\\\\KIV Quindex.exe", "C:\\Apps\\Notes\\KIV Quindex.exe"},
      {"  \"C:/Apps/Notes\"  ", "C:\\Apps\\Notes"},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\\\dir\\", "\\\\server\\share\\dir"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::CanonicalPath(c.in), c.out) << c.in;
}

// Row one differs in case and in a trailing backslash at once, so both must be evened out before
// comparing. "KIV Quindex2" shows that a common beginning is not enough. The Cyrillic and Greek
// rows fail if folding covers ASCII letters alone.
TEST(InstallRecord, SamePathIgnoresCaseAsWindowsDoesInAnyScript) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"c:\\program files\\KIV QUINDEX\\", "C:\\Program Files\\KIV Quindex", true},
      {"C:\\Program Files\\KIV Quindex2", "C:\\Program Files\\KIV Quindex", false},
      {"C:\\Программы\\KIV Quindex 日本", "c:\\пРОГРАММЫ\\kiv quindex 日本\\", true},
      {"C:\\Программы", "C:\\Программа", false},
      {"C:\\Ärger\\ΣΟΦΊΑ", "c:\\ärger\\σοφία", true},
      // Windows folds one character to one: no "SS" for the sharp s, no
      // dotted capital I for a plain i.
      {"C:\\Straße", "C:\\STRASSE", false},
      {"C:\\in", "C:\\İN", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::SamePath(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// An unquoted path with spaces cannot simply be cut at its first space: "C:\A B\UNINSTALL.EXE"
// would shrink to "C:\A". With an ".EXE" in the line the program runs to the end of it, whatever
// its case; "C:\Tools\edit %1" has none and ends at the space.
TEST(InstallRecord, CommandProgram) {
  EXPECT_EQ(kiv::CommandProgram("\"C:\\A B\\KIV Quindex.exe\" \"%1\""), "C:\\A B\\KIV Quindex.exe");
  EXPECT_EQ(kiv::CommandProgram("\"C:\\A B\\UNINSTALL.EXE\""), "C:\\A B\\UNINSTALL.EXE");
  EXPECT_EQ(kiv::CommandProgram("C:\\A B\\UNINSTALL.EXE"), "C:\\A B\\UNINSTALL.EXE");
  EXPECT_EQ(kiv::CommandProgram("C:\\A B\\KIV Quindex.EXE %1"), "C:\\A B\\KIV Quindex.EXE");
  EXPECT_EQ(kiv::CommandProgram("C:\\Tools\\edit %1"), "C:\\Tools\\edit");
  // A missing closing quote takes the rest of the line as the program, without the opening quote.
  EXPECT_EQ(kiv::CommandProgram("\"unterminated"), "unterminated");
  EXPECT_EQ(kiv::CommandProgram(""), "");
}

TEST(InstallRecord, RecordsOfThisFolderAndOfOthers) {
  const std::string folder = "C:\\Apps\\Notes";
  kiv::Record setup_wrote;  // as setup writes it for "C:\Apps\Notes\" (typed with a trailing backslash)
  // The doubled backslash comes from joining a folder that already ends in one with "\KIV
  // Quindex.exe". The checks below must even it out, or setup's own records would not match the
  // folder.
  setup_wrote.app_path = "C:\\Apps\\Notes\\\\KIV Quindex.exe";
  setup_wrote.app_folder = "C:\\Apps\\Notes\\";
  setup_wrote.uninstall_string = "\"C:\\Apps\\Notes\\\\UNINSTALL.EXE\"";
  setup_wrote.extension_type = "KIV file";
  setup_wrote.open_command = "\"C:\\Apps\\Notes\\\\KIV Quindex.exe\" \"%1\"";
  EXPECT_TRUE(kiv::AppPathIn(setup_wrote, folder));
  EXPECT_TRUE(kiv::UninstallEntryIn(setup_wrote, folder));
  EXPECT_TRUE(kiv::RegisteredIn(setup_wrote, folder));
  EXPECT_TRUE(kiv::AssociatedWith(setup_wrote, "c:\\apps\\notes"));
  EXPECT_EQ(kiv::RegisteredFolder(setup_wrote), folder);

  // A parent, a subfolder, the same path on another drive and an empty name: a record belongs to
  // exactly its own folder, and an empty folder matches nothing.
  for (const char* other : {"C:\\Apps", "C:\\Apps\\Notes\\Old", "D:\\Apps\\Notes", ""}) {
    EXPECT_FALSE(kiv::RegisteredIn(setup_wrote, other)) << other;
    EXPECT_FALSE(kiv::AssociatedWith(setup_wrote, other)) << other;
  }

  // One of the two entries is enough to count as registered, and the folder is then taken from the
  // uninstall string because the App Paths value is empty.
  kiv::Record only_uninstall;
  only_uninstall.uninstall_string = setup_wrote.uninstall_string;
  EXPECT_FALSE(kiv::AppPathIn(only_uninstall, folder));
  EXPECT_TRUE(kiv::RegisteredIn(only_uninstall, folder));
  EXPECT_EQ(kiv::RegisteredFolder(only_uninstall), folder);

  // Empty fields must not match a folder, and the folder they yield is the empty string.
  kiv::Record nothing;
  EXPECT_FALSE(kiv::RegisteredIn(nothing, folder));
  EXPECT_EQ(kiv::RegisteredFolder(nothing), "");

  // Starting again from setup's record before each change leaves a single field different, so a
  // failure points at that field. An association needs both the file type and an open command
  // whose program lies in the folder.
  kiv::Record foreign = setup_wrote;
  foreign.open_command = "\"C:\\Other\\KIV Quindex.exe\" \"%1\"";
  EXPECT_FALSE(kiv::AssociatedWith(foreign, folder));
  foreign = setup_wrote;
  foreign.extension_type = "txtfile";
  EXPECT_FALSE(kiv::AssociatedWith(foreign, folder));
  foreign = setup_wrote;
  foreign.uninstall_string = "\"C:\\Apps\\Notes\\Sub\\UNINSTALL.EXE\"";
  EXPECT_FALSE(kiv::UninstallEntryIn(foreign, folder));
}

TEST(InstallRecord, InstalledFilesAreTheArchiveAndTheTwoLibraries) {
  std::vector<std::string> files = kiv::InstalledFiles();
  // The search compares exact spelling, so "uninstall.exe" must be listed in lower case although
  // the records write it in capitals.
  for (const char* name : {"KIV Quindex.exe", "uninstall.exe", "README.txt", "sample.kiv", "zipdll.dll", "unzdll.dll"})
    EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
  // Together with the six names found above, the count rules out extra and repeated entries.
  EXPECT_EQ(files.size(), 6u);
}

// A name counts when the whole of it is "~kqold", "~kqnew" or "~kqzip", then digits alone, then
// ".tmp", in either case. Loosening any part is dangerous, because the uninstaller deletes
// matching files from the user's folder; "~kqold.tmp" without a number has to stay.
TEST(InstallRecord, SetupTemporaryNames) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {"~kqold0.tmp", true},      {"~kqnew12.tmp", true},   {"~kqzip7.tmp", true},    {"~KQOLD3.TMP", true},
      {"~kqold.tmp", false},      {"~kqold1a.tmp", false},  {"~kqold1.tmp.txt", false}, {"~kqold1.tm", false},
      {"~kqtmp1.tmp", false},     {"kqold1.tmp", false},    {"~kqold-1.tmp", false},  {"x~kqnew1.tmp", false},
      {"~fs1234.tmp", false},     {"", false},              {"~kqzip1 .tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::IsSetupTemporaryName(c.name), c.ours) << c.name;
}

}  // namespace

namespace {

// Length alone does not decide: the rows with a dash out of place and with a "G" have the right 38
// characters and still fail. Text after the closing brace fails too, so a product code with
// switches behind it is not taken for a bare one.
TEST(InstallRecord, AProductCodeIsABracedGuid) {
  const std::pair<const char*, bool> cases[] = {
      {"{4183C103-B9A0-8B9E-8D7C-487B00F6AB13}", true},
      {"{4183c103-b9a0-8b9e-8d7c-487b00f6ab13}", true},
      {"4183C103-B9A0-8B9E-8D7C-487B00F6AB13", false},
      {"{4183C103-B9A0-8B9E-8D7C-487B00F6AB1}", false},    // one digit short
      {"{4183C103-B9A0-8B9E-8D7C-487B00F6AB133}", false},  // one too many
      {"{4183C103B-9A0-8B9E-8D7C-487B00F6AB13}", false},   // a dash out of place
      {"{4183C103-B9A0-8B9E-8D7C-487B00F6AG13}", false},   // not hex
      {"{4183C103-B9A0-8B9E-8D7C-487B00F6AB13} /qn", false},
      {"", false},
  };
  for (const auto& [text, guid] : cases) EXPECT_EQ(kiv::IsBracedGuid(text), guid) << text;
}

}  // namespace
