// Which journals recovery replays: a journal is parsed as setup writes it,
// and replayed only when every record stays inside the product's places.
#include "runstate/journal_places.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using journal::Record;

const char kInstall[] = "C:\\Program Files\\KIV Quindex";
const char kPrograms[] = "C:\\Users\\kim\\Start Menu\\Programs";

// Invented places, so the answers do not depend on the machine the test runs on. The member
// "within" is left as it is by default, which sets no limit on where the installation may be; the
// per-user test sets it.
journal::Places MachinePlaces() {
  journal::Places places;
  // A key covers itself and what is below it, so "KIV file\Shell\Open\command" passes. A reg-key
  // record may also name a parent such as "Uninstall". Names are matched by whole components:
  // "SOFTWARE\KIV Quindex Other" is refused.
  places.keys = {{"HKEY_LOCAL_MACHINE", "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex.exe"},
                 {"HKEY_LOCAL_MACHINE", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KIV Quindex"},
                 {"HKEY_LOCAL_MACHINE", "SOFTWARE\\KIV Quindex"},
                 {"HKEY_CURRENT_USER", "SOFTWARE\\KIV Quindex"},
                 {"HKEY_CLASSES_ROOT", ".kiv"},
                 {"HKEY_CLASSES_ROOT", "KIV file"}};
  places.shortcut_folders = {kPrograms, "C:\\Users\\kim\\Desktop"};
  places.shortcut_name = "KIV Quindex.lnk";
  // These are refused only as the installation folder itself; a folder below them may pass, as
  // "C:\Program Files\KIV Quindex" does.
  places.system.folders = {"C:\\Program Files", "C:\\Windows\\System32", "C:\\Users\\kim"};
  // A tree is refused with everything below it, so even a new folder like C:\Windows\KIV fails.
  places.system.trees = {"C:\\Windows"};
  return places;
}

// Joins without normalizing, so a name with ".." reaches the code under test just as it is
// written.
std::string In(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

// The records of a move from C:\Old\KIV, as setup writes them.
std::vector<Record> AMove() {
  // The order matters: "installation" comes first and "earlier" directly after it, since later
  // records are judged against both. Without the second record, the files and folders under C:\Old
  // would be outside. An aside file lies in the same folder as the file it stands for, and an
  // empty second field means there is none.
  return {{"installation", {kInstall}},
          {"earlier", {"C:\\Old\\KIV"}},
          {"folder", {kInstall}},
          {"sweep", {kInstall}},
          {"replace", {In(kInstall, "README.txt"), In(kInstall, "~kqold0.tmp")}},
          {"replace", {In(kInstall, "zipdll.dll"), ""}},
          {"reg-key", {"HKEY_CLASSES_ROOT", "KIV file"}},
          {"reg-key", {"HKEY_CLASSES_ROOT", "KIV file\\Shell\\Open\\command"}},
          {"reg-none", {"HKEY_CLASSES_ROOT", "KIV file\\Shell\\Open\\command", ""}},
          {"reg-key", {"HKEY_LOCAL_MACHINE", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}},
          {"reg-value", {"HKEY_LOCAL_MACHINE", "SOFTWARE\\KIV Quindex", "InstalledVersion", "1", "32002e003000"}},
          {"replace", {In(kPrograms, "KIV Quindex.lnk"), In(kPrograms, "~kqold3.tmp")}},
          {"bytes", {In(kPrograms, "KIV Quindex.lnk"), "4c00"}},
          {"replace", {"C:\\Old\\KIV\\KIV Quindex.exe", "C:\\Old\\KIV\\~kqold1.tmp"}},
          {"remove-folder", {"C:\\Old\\KIV"}},
          {"remove-folder", {"C:\\Old"}},
          {"committed", {}}};
}

TEST(JournalPlaces, WhatSetupWritesComesBackAndStaysInside) {
  std::string text = std::string(journal::kHeader) + "\r\n";
  for (const Record& record : AMove()) text += journal::Line(record);
  // The added tail has no line break, like a record whose writing was interrupted. It must be left
  // out without spoiling the 17 whole records before it.
  std::optional<std::vector<Record>> back = journal::Parse(text + "replace\tcut off by the kill");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), AMove().size()) << "a last line without its line break is left out";
  for (size_t i = 0; i < back->size(); ++i) {
    EXPECT_EQ((*back)[i].kind, AMove()[i].kind);
    EXPECT_EQ((*back)[i].fields, AMove()[i].fields);
  }
  EXPECT_EQ(journal::FirstOutside(*back, MachinePlaces()), "");
  // An empty journal has nothing to replay and passes, unlike one that has records but does not
  // start with "installation".
  EXPECT_EQ(journal::FirstOutside({}, MachinePlaces()), "") << "cut off before its first record";
}

TEST(JournalPlaces, TextThatIsNoJournalOfThisSetupIsRefused) {
  // The header alone decides here: no text, another journal number, and a record with no header
  // before it.
  for (const char* text : {"", "KIV Quindex journal 1\r\ninstallation\tC:\\x\r\n", "replace\tC:\\x\t\r\n"})
    EXPECT_FALSE(journal::Parse(text)) << text;
}

// One record that reaches anywhere else, and the journal is not replayed:
// the answer names that record.
TEST(JournalPlaces, ARecordOutsideTheProductsPlacesIsNamed) {
  const std::string system32 = "C:\\Windows\\System32";
  struct Case {
    Record record;
    // Only the reason; the loop puts the record's own line before it.
    const char* problem;
  } cases[] = {
      {{"replace", {In(system32, "kernel32.dll"), In(system32, "~kqold0.tmp")}}, "a file that is not the product's"},
      {{"replace", {In(kInstall, "..\\..\\Windows\\win.ini"), ""}}, "a file that is not the product's"},
      {{"replace", {In(kInstall, "sub\\x.dll"), ""}}, "a file that is not the product's"},
      {{"replace", {In(kInstall, "NUL"), ""}}, "a file that is not the product's"},
      {{"replace", {In(kInstall, "x:stream"), ""}}, "a file that is not the product's"},
      {{"replace", {In(kInstall, "README.txt"), In(system32, "~kqold0.tmp")}}, "an aside name that is not setup's"},
      {{"replace", {In(kInstall, "README.txt"), In(kInstall, "evil.dll")}}, "an aside name that is not setup's"},
      {{"replace", {In(kPrograms, "Other.lnk"), ""}}, "a file that is not the product's"},
      {{"bytes", {In(kInstall, "KIV Quindex.exe"), "4d5a"}}, "a file that is not the product's shortcut"},
      {{"bytes", {In(kPrograms, "KIV Quindex.lnk"), "zz"}}, "damaged"},
      {{"sweep", {system32}}, "not the installation folder"},
      {{"folder", {system32}}, "neither the installation folder nor one of its parents"},
      {{"folder", {"C:\\"}}, "neither the installation folder nor one of its parents"},
      {{"remove-folder", {"C:\\Program Files\\Other"}}, "neither the installation folder nor one of its parents"},
      {{"reg-value", {"HKEY_LOCAL_MACHINE", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "x", "1", "00"}},
       "not a key setup writes"},
      {{"reg-none", {"HKEY_LOCAL_MACHINE", "SOFTWARE\\KIV Quindex Other", "x"}}, "not a key setup writes"},
      {{"reg-key", {"HKEY_LOCAL_MACHINE", "SYSTEM\\CurrentControlSet\\Services"}}, "not a key setup writes"},
      {{"reg-key", {"HKEY_USERS", ".DEFAULT"}}, "not a key setup writes"},
      {{"reg-value", {"HKEY_LOCAL_MACHINE", "SOFTWARE\\KIV Quindex", "x", "one", "00"}}, "damaged"},
      {{"earlier", {"C:\\Old\\KIV"}}, "an earlier folder out of place"},
      {{"installation", {"C:\\Other"}}, "a second installation folder"},
      {{"delete", {In(kInstall, "README.txt")}}, "not a record setup writes"},
      {{"replace", {In(kInstall, "README.txt")}}, "not a record setup writes"},
  };
  for (const Case& c : cases) {
    // Two valid records come first, so the bad one is judged with the installation folder already
    // known. This also puts "earlier" third, which is too late, and makes "installation" a second
    // one.
    std::vector<Record> records = {{"installation", {kInstall}}, {"folder", {kInstall}}, c.record};
    std::string line = journal::Line(c.record);
    // The line ends in a carriage return and a line feed, which the answer does not show. For the
    // sweep case the answer is "sweep", a tab, then "C:\Windows\System32: not the installation
    // folder".
    line.resize(line.size() - 2);
    EXPECT_EQ(journal::FirstOutside(records, MachinePlaces()), line + ": " + c.problem);
  }
}

TEST(JournalPlaces, TheInstallationFolderMustPassTheFolderRule) {
  struct Case {
    const char* folder;
    const char* problem;  // "" when it passes
  } cases[] = {
      {"C:\\Apps\\KIV", ""},
      {"\\\\server\\share\\KIV", ""},
      {"C:\\Windows\\System32", "a folder of the system"},
      {"C:\\Windows\\KIV", "a folder of the system"},
      {"C:\\Program Files", "a folder of the system"},
      {"C:\\Users\\kim", "a folder of the system"},
      {"C:\\", "not a full path of plain names"},
      {"C:\\Apps\\..\\Windows", "not a full path of plain names"},
      {"Apps\\KIV", "not a full path of plain names"},
      {"\\\\?\\C:\\Apps\\KIV", "not a full path of plain names"},
      {"C:\\Apps\\NUL", "not a full path of plain names"},
  };
  for (const Case& c : cases) {
    // One record is enough, because the folder is judged when it is named, before any record uses
    // it.
    std::string problem = journal::FirstOutside({{"installation", {c.folder}}}, MachinePlaces());
    EXPECT_EQ(problem, *c.problem ? "installation\t" + std::string(c.folder) + ": " + c.problem : "") << c.folder;
    // A refused folder would be reported first and hide the answer about the second record, so
    // only the folders that pass go on.
    if (*c.problem) continue;
    // The earlier folder stands in its right place here, so only the folder rule can refuse it: it
    // is held to the same system folders as the new one.
    EXPECT_EQ(journal::FirstOutside({{"installation", {c.folder}}, {"earlier", {"C:\\Windows"}}}, MachinePlaces()),
              "earlier\tC:\\Windows: a folder of the system");
  }
  // The folder named is the usual one, yet it is refused: without the first record there is
  // nothing to measure it against.
  EXPECT_EQ(journal::FirstOutside({{"folder", {kInstall}}}, MachinePlaces()),
            std::string("folder\t") + kInstall + ": the journal does not begin by naming its installation folder");
}

// A per-user journal acts only where its user could without elevation.
TEST(JournalPlaces, APerUserJournalStaysInTheUsersOwnProgramsFolder) {
  journal::Places places = MachinePlaces();
  // Replaces the whole machine-wide set, so no key outside the user's own hive is left; the system
  // folders and shortcut places stay as they were.
  places.keys = {{"HKEY_CURRENT_USER", "Software\\Classes\\KIV file"}};
  places.within = "C:\\Users\\kim\\AppData\\Local\\Programs";
  EXPECT_EQ(journal::FirstOutside({{"installation", {"C:\\Users\\kim\\AppData\\Local\\Programs\\KIV Quindex"}},
                                   {"reg-key", {"HKEY_CURRENT_USER", "Software\\Classes\\KIV file"}}},
                                  places),
            "");
  // The same folder passes under the machine's places, so the refusal comes from the limit alone.
  EXPECT_EQ(journal::FirstOutside({{"installation", {"C:\\Apps\\KIV"}}}, places),
            "installation\tC:\\Apps\\KIV: not inside the folder of the user's own programs");
  // HKEY_CLASSES_ROOT is a merged view of the machine's and the user's classes, so it is not taken
  // as another name for the user's key, though it shows the same "KIV file".
  EXPECT_EQ(journal::FirstOutside({{"installation", {"C:\\Users\\kim\\AppData\\Local\\Programs\\KIV Quindex"}},
                                   {"reg-key", {"HKEY_CLASSES_ROOT", "KIV file"}}},
                                  places),
            "reg-key\tHKEY_CLASSES_ROOT\tKIV file: not a key setup writes");
  // An empty limit is not the same as no limit: the folder accepted above is now refused. A caller
  // that comes up with no folder therefore gets a refusal, not a journal that may act anywhere.
  places.within = "";
  EXPECT_EQ(journal::FirstOutside({{"installation", {"C:\\Users\\kim\\AppData\\Local\\Programs\\KIV Quindex"}}}, places),
            "installation\tC:\\Users\\kim\\AppData\\Local\\Programs\\KIV Quindex: not inside the folder of the user's "
            "own programs");
}

}  // namespace
