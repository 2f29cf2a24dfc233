// The install list as setup writes it and as it is read back, whoever wrote it.
#include "runstate/install_list.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parser is told this folder apart from the text, and the cases below are built around it:
// C:\Apps is its one acceptable parent, and C:\App only looks like one.
const char kFolder[] = "C:\\Apps\\KIV";

// Puts the header and the scope line before the given lines, so a test states only what it is
// about. The check is not fatal: if the text is refused, the caller goes on with an empty list
// instead of reading an empty optional.
kiv::InstallList Parsed(const std::string& lines) {
  std::optional<kiv::InstallList> list =
      kiv::ParseInstallList("KIV Quindex install list 1\r\nscope machine\r\n" + lines, kFolder);
  EXPECT_TRUE(list);
  return list.value_or(kiv::InstallList());
}

TEST(InstallList, ComesBackAsItWasWritten) {
  kiv::InstallList list;
  list.scope = kiv::kUserScope;
  list.files = {"KIV Quindex.exe", "docs\\guide.txt", "Σοφία.kiv"};
  list.folders = {"C:\\Apps", "C:\\Apps\\KIV"};
  // A sum holds size, time and digest under the folded name, so a lookup must fold its name too.
  // The digest is 32 raw bytes here and 64 hex digits in the text. The Greek name shows that names
  // beyond ASCII survive both the folding and the writing.
  list.sums[files::FoldName("Σοφία.kiv")] = {1234567, 133500000000000000, std::string(32, '\xAB')};
  list.sums[files::FoldName("KIV Quindex.exe")] = {0, 1, std::string(32, '\0')};
  list.shortcuts = {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\KIV Quindex.lnk",
                    "C:\\Users\\Public\\Desktop\\KIV Quindex.lnk"};
  std::optional<kiv::InstallList> back = kiv::ParseInstallList(kiv::FormatInstallList(list), kFolder);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->scope, kiv::kUserScope);
  EXPECT_EQ(back->files, list.files);
  EXPECT_EQ(back->folders, list.folders);
  EXPECT_EQ(back->sums, list.sums);
  EXPECT_EQ(back->shortcuts, list.shortcuts);
  // A line the parser drops would be recorded here, so this also proves that the writer puts out
  // no line its own reader rejects.
  EXPECT_TRUE(back->skipped.empty());
}

// Each line is made canonical before it is judged: padding, quotes and tabs
// that the trimming would take away cannot carry a name out of the folder.
TEST(InstallList, NamesAreJudgedAsTheyWillBeUsed) {
  struct Case {
    const char* line;
    const char* kept;  // the name as kept; nullptr: skipped
  } cases[] = {
      {"file README.txt", "README.txt"},
      {"file  README.txt ", "README.txt"},
      {"file \"sample.kiv\"", "sample.kiv"},
      {"file docs/guide.txt", "docs\\guide.txt"},
      {"file docs\\\\guide.txt", "docs\\guide.txt"},
      {"file ..\\boot.ini", nullptr},
      {"file  ..\\boot.ini", nullptr},
      {"file \"..\\boot.ini\"", nullptr},
      {"file \t..\\boot.ini", nullptr},
      {"file \" ..\\boot.ini\"", nullptr},
      {"file .. \\boot.ini", nullptr},
      {"file ...\\boot.ini", nullptr},
      {"file sub\\..\\..\\x", nullptr},
      {"file .\\x", nullptr},
      {"file C:\\windows\\win.ini", nullptr},
      {"file \\windows\\win.ini", nullptr},
      {"file \\\\server\\share\\x", nullptr},
      {"file a:b", nullptr},
      {"file x.", nullptr},
      {"file CON", nullptr},
      {"file con.txt", nullptr},
      {"file docs\\NUL", nullptr},
      {"file COM1 ", nullptr},
      {"file LPT\xC2\xB9", nullptr},
      {"file ", nullptr},
  };
  for (const Case& c : cases) {
    // Each line is parsed in a list of its own, so a name kept or skipped can only come from that
    // line.
    kiv::InstallList list = Parsed(std::string(c.line) + "\r\n");
    if (c.kept) {
      EXPECT_EQ(list.files, std::vector<std::string>{c.kept}) << c.line;
      EXPECT_TRUE(list.skipped.empty()) << c.line;
    } else {
      EXPECT_TRUE(list.files.empty()) << c.line << " kept as " << (list.files.empty() ? "" : list.files[0]);
      // Fatal, because the next check reads the first element.
      ASSERT_EQ(list.skipped.size(), 1u) << c.line;
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test and more text may follow the line. The line must appear untrimmed: "file COM1 " is
      // expected with its last space.
      EXPECT_EQ(list.skipped[0].rfind(c.line, 0), 0u) << "the log names the line: " << list.skipped[0];
    }
  }
}

TEST(InstallList, KeepsOnlyTheInstallationFolderAndItsParents) {
  kiv::InstallList list = Parsed(
      "folder C:\\Apps\\KIV\\\n"
      "folder c:\\apps\n"
      "folder \"C:\\Apps\"\n"
      "folder C:\\\n"
      "folder C:\\Apps\\KIV\\sub\n"
      "folder C:\\Other\n"
      "folder C:\\App\n"
      "folder C:\\Apps\\..\\Apps\n"
      "folder \\\\?\\C:\\Apps\n"
      "folder NUL\n");
  // Ten lines give two kept and seven skipped. The remaining one, the quoted C:\Apps, repeats
  // c:\apps in another case and is dropped without being logged. The first spelling stays, and a
  // trailing backslash goes. C:\App is a prefix of the folder's text but no parent of it, so whole
  // path components must be compared. The drive's root is refused although it is a parent.
  EXPECT_EQ(list.folders, (std::vector<std::string>{"C:\\Apps\\KIV", "c:\\apps"}));
  EXPECT_EQ(list.skipped.size(), 7u);
}

// A sum line is taken only whole: size, time, digest and a name inside.
TEST(InstallList, SumsThatAreNotSetupsAreSkipped) {
  const std::string digest(64, 'a');
  // Each line has one flaw: no name, a name outside, a negative size, a letter in the time, a
  // digest of 62 digits, a doubled space, a size too large. That last size would still fit an
  // unsigned 64-bit integer but not a signed one.
  for (const std::string& line : {"sum 12 34 " + digest, "sum 12 34 " + digest + " ..\\x", "sum -1 34 " + digest + " x",
                                  "sum 12 3x " + digest + " x", "sum 12 34 " + digest.substr(2) + " x",
                                  "sum 12  34 " + digest + " x", "sum 12345678901234567890 34 " + digest + " x"}) {
    kiv::InstallList list = Parsed(line + "\r\n");
    EXPECT_TRUE(list.sums.empty()) << line;
    EXPECT_EQ(list.skipped.size(), 1u) << line;
  }
  kiv::InstallList list = Parsed("sum 12 34 " + digest + " \"Read Me.txt\"\r\n");
  ASSERT_EQ(list.sums.count(files::FoldName("Read Me.txt")), 1u);
  EXPECT_EQ(list.sums.begin()->second.size, 12u);
}

TEST(InstallList, EachNameCountsOnceAndTheListDoesNotNameItself) {
  kiv::InstallList list = Parsed(
      "file README.txt\nfile readme.TXT\nfile \"README.txt\"\nfile install.lst\nfile INSTALL.LST\n"
      "file sample.kiv\n");
  // Case and quotes do not make a name new, and the first spelling is the one kept. The list's own
  // name is dropped in either case.
  EXPECT_EQ(list.files, (std::vector<std::string>{"README.txt", "sample.kiv"}));
}

TEST(InstallList, AListOfTwentyThousandNamesIsReadWhole) {
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "file part-" + std::to_string(i) + ".dat\r\n";
  kiv::InstallList list = Parsed(lines);
  ASSERT_EQ(list.files.size(), 20000u);
  // The last name shows that the order is kept as well as the count.
  EXPECT_EQ(list.files.back(), "part-19999.dat");
}

TEST(InstallList, TextThatIsNoListIsRefused) {
  // A missing or different header refuses the whole text, with no list at all, whereas a bad line
  // under a good header costs only that line.
  for (const char* text : {"", "file README.txt\n", "KIV Quindex install list 2\nfile a\n"})
    EXPECT_FALSE(kiv::ParseInstallList(text, kFolder)) << text;
}

}  // namespace
