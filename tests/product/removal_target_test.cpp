// Which folder the uninstaller may act on: the one the records name, holding
// the uninstaller, and never a folder of the system.
#include "product/removal_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFolder = "C:\\Программы\\KIV Quindex 日本";

// What setup writes for a folder (typed with a trailing backslash, as users do).
kiv::Record RecordFor(const std::string& folder) {
  kiv::Record r;
  r.app_path = folder + "\\\\KIV Quindex.exe";
  r.app_folder = folder + "\\";
  r.uninstall_string = "\"" + folder + "\\\\UNINSTALL.EXE\"";
  return r;
}

kiv::FolderFacts FactsFor(const std::string& folder) {
  kiv::FolderFacts f;
  f.folder = folder;
  f.recorded_folder = folder;
  f.system_folders = {"C:\\Windows", "C:\\Windows\\system32", "C:\\Program Files",
                      "C:\\users",   "C:\\users\\Дарья",      "C:\\users\\Дарья\\Desktop"};
  f.system_trees = {"C:\\Windows"};
  f.holds_uninstaller = true;
  return f;
}

TEST(RemovalTarget, RootsOfDrivesAndShares) {
  struct Case {
    const char* path;
    bool root;
  } cases[] = {
      {"C:\\", true},
      {"c:", true},
      {"C:\\Windows", false},
      {"\\\\server\\share", true},
      {"\\\\server\\share\\", true},
      {"\\\\server", true},
      {"\\\\server\\share\\dir", false},
      {"\\\\?\\C:\\", true},
      {"\\\\?\\c:\\apps", false},
      {"\\\\?\\UNC\\server\\share", true},
      {"\\\\?\\unc\\server\\share\\dir", false},
      {"\\\\.\\D:\\", true},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::IsRootFolder(c.path), c.root) << c.path;
}

TEST(RemovalTarget, InsideAFolderMeansBelowASeparator) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"C:\\Windows", "C:\\Windows", true},
      {"c:\\windows\\System32\\KIV", "C:\\WINDOWS", true},
      {"C:\\WindowsApps", "C:\\Windows", false},
      {"C:\\Apps", "C:\\Windows", false},
      {"\\\\?\\C:\\Windows\\Temp", "C:\\Windows\\", true},
      {"C:\\Windows", "C:\\Windows\\Temp", false},
      {"C:\\Windows", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kiv::IsSameOrInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(RemovalTarget, ActsOnlyOnTheRecordedFolderThatHoldsTheUninstallerAndIsNotTheSystems) {
  using kiv::Target;
  struct Case {
    const char* name;
    kiv::Record record;
    kiv::FolderFacts facts;
    Target expected;
  };
  kiv::Record nothing;
  kiv::Record split = RecordFor(kFolder);  // the uninstall entry names this folder, App Paths another
  split.app_path = "D:\\Other\\KIV Quindex.exe";
  split.app_folder = "D:\\Other";
  kiv::FolderFacts split_facts = FactsFor(kFolder);
  split_facts.recorded_folder = "D:\\Other";
  kiv::FolderFacts no_uninstaller = FactsFor(kFolder);
  no_uninstaller.holds_uninstaller = false;
  kiv::FolderFacts link = FactsFor(kFolder);
  link.folder_is_link = true;
  kiv::FolderFacts long_form = FactsFor("\\\\?\\" + kFolder);
  long_form.recorded_folder = kFolder;
  kiv::FolderFacts other_case = FactsFor("c:\\пРОГРАММЫ\\kiv quindex 日本");

  const Case cases[] = {
      {"the installation", RecordFor(kFolder), FactsFor(kFolder), Target::Ok},
      {"its folder in another case", RecordFor(kFolder), other_case, Target::Ok},
      {"its folder in the long form", RecordFor(kFolder), long_form, Target::Ok},
      {"inside the program-files folder", RecordFor("C:\\Program Files\\KIV Quindex"),
       FactsFor("C:\\Program Files\\KIV Quindex"), Target::Ok},
      {"nothing recorded", nothing, FactsFor(kFolder), Target::NotInstalled},
      {"recorded elsewhere", RecordFor("D:\\KIV"), FactsFor(kFolder), Target::InstalledElsewhere},
      {"records that disagree", split, split_facts, Target::InstalledElsewhere},
      {"a drive's root", RecordFor("C:\\"), FactsFor("C:\\"), Target::SystemFolder},
      {"a share's root", RecordFor("\\\\server\\share"), FactsFor("\\\\server\\share"), Target::SystemFolder},
      {"the Windows folder", RecordFor("C:\\Windows"), FactsFor("C:\\WINDOWS"), Target::SystemFolder},
      {"inside the Windows folder", RecordFor("C:\\Windows\\Temp\\KIV"), FactsFor("C:\\Windows\\Temp\\KIV"),
       Target::SystemFolder},
      {"the program-files folder itself", RecordFor("C:\\Program Files"), FactsFor("C:\\Program Files"),
       Target::SystemFolder},
      {"the profiles' folder", RecordFor("C:\\users"), FactsFor("C:\\users"), Target::SystemFolder},
      {"a user's desktop", RecordFor("C:\\users\\Дарья\\Desktop"), FactsFor("C:\\USERS\\ДАРЬЯ\\DESKTOP"),
       Target::SystemFolder},
      {"a folder that is a link", RecordFor(kFolder), link, Target::SystemFolder},
      {"no uninstaller there", RecordFor(kFolder), no_uninstaller, Target::NoUninstaller},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::CheckTarget(c.record, c.facts), c.expected) << c.name;
}

}  // namespace
