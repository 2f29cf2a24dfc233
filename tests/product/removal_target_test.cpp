// Which folder the uninstaller may act on: the one the records name, holding
// the uninstaller, and never a folder of the system.
#include "product/removal_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two scripts outside ASCII and a space, so the comparisons below must handle UTF-8 names and not
// just plain letters.
const std::string kFolder = "C:\\Программы\\KIV Quindex 日本";

// What setup writes for a folder (typed with a trailing backslash, as users do).
kiv::Record RecordFor(const std::string& folder) {
  // For "D:\KIV" this gives "D:\KIV\\KIV Quindex.exe", the folder "D:\KIV\" and the quoted
  // "D:\KIV\\UNINSTALL.EXE". The fields for the file association keep their defaults.
  kiv::Record r;
  r.app_path = folder + "\\\\KIV Quindex.exe";
  r.app_folder = folder + "\\";
  r.uninstall_string = "\"" + folder + "\\\\UNINSTALL.EXE\"";
  return r;
}

// The system's folders as the Windows side gathers them on a typical machine.
kiv::SystemFolders System() {
  kiv::SystemFolders s;
  // These folders are refused themselves, but a folder of the product's own below one is allowed:
  // "C:\Program Files" is refused, "C:\Program Files\KIV Quindex" is not.
  s.folders = {"C:\\Windows",        "C:\\Windows\\system32", "C:\\Program Files", "C:\\users",
               "C:\\users\\Дарья", "C:\\users\\Дарья\\Desktop", "C:\\users\\Дарья\\Temp"};
  // A tree is refused with everything below it, which is why "C:\Windows\Temp\KIV" fails although
  // it is not in the list above.
  s.trees = {"C:\\Windows"};
  return s;
}

// Facts under which nothing stands in the way of a removal, as long as the record names the same
// folder. Tests spoil one of them at a time. The recorded folder gets the same spelling as the
// folder, so a test about two spellings or two places has to set it afterwards.
kiv::FolderFacts FactsFor(const std::string& folder) {
  kiv::FolderFacts f;
  f.folder = folder;
  f.recorded_folder = folder;
  f.system = System();
  f.holds_uninstaller = true;
  return f;
}

// The long-path and device prefixes do not hide a root: "\\?\C:\" and "\\?\UNC\server\share" count
// like "C:\" and "\\server\share". A server without a share counts as a root as well, and a drive
// does with or without its backslash.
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

// "C:\WindowsApps" begins with the letters of "C:\Windows", but the next character is no
// separator, so it lies outside. The folder itself counts as inside, unlike in IsPathInside below.
// An empty folder must contain nothing, since every path begins with an empty string.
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

// Strictly below the folder, by names Windows takes as they stand.
TEST(RemovalTarget, APathInsideAFolderReachesNothingOutsideIt) {
  // Dots are refused and not resolved: "C:\Apps\KIV\.\x" would stay inside, yet fails like
  // "sub\..\..\x", which ends up at "C:\Apps\x". The other refusals are names that Windows reads
  // differently from how they are written: a dropped trailing dot, a stream after a colon, and
  // device names, which an extension does not turn into files.
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"C:\\Apps\\KIV\\README.txt", true},
      {"c:\\apps\\kiv\\docs\\guide.txt", true},
      {"C:\\Apps\\KIV\\\\README.txt", true},
      {"C:\\Apps\\KIV\\x ", true},  // the trailing space goes, as Windows drops it
      {"C:\\Apps\\KIV", false},
      {"C:\\Apps\\KIV\\", false},
      {"C:\\Apps\\KIVX\\a", false},
      {"C:\\Apps\\KIV\\..\\x", false},
      {"C:\\Apps\\KIV\\sub\\..\\..\\x", false},
      {"C:\\Apps\\KIV\\.\\x", false},
      {"C:\\Apps\\KIV\\x.", false},
      {"C:\\Apps\\KIV\\.. \\x", false},
      {"C:\\Apps\\KIV\\a:stream", false},
      {"C:\\Apps\\KIV\\NUL", false},
      {"C:\\Apps\\KIV\\com1.txt", false},
      {"\\\\?\\C:\\Apps\\KIV\\x", false},
      {"C:\\Other\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::IsPathInside(c.path, "C:\\Apps\\KIV"), c.inside) << c.path;
}

// Rows that expect a system folder have matching records and an uninstaller in place, so nothing
// but the folder itself can cause the refusal. That matters for a drive's root: correct records
// must not be enough to let a removal loose there.
TEST(RemovalTarget, ActsOnlyOnTheRecordedFolderThatHoldsTheUninstallerAndIsNotTheSystems) {
  using kiv::Target;
  // The record and the facts are separate inputs, which lets a row make them contradict each
  // other. In "recorded elsewhere" the facts name this folder as the recorded one, but the record
  // says "D:\KIV", and that is enough to refuse.
  struct Case {
    const char* name;
    kiv::Record record;
    kiv::FolderFacts facts;
    Target expected;
  };
  kiv::Record nothing;
  kiv::Record split = RecordFor(kFolder);  // the uninstall entry names this folder, App Paths another
  // The uninstall string still names kFolder, so one entry fits and the other does not. Removal
  // must not go ahead on the entry that fits.
  split.app_path = "D:\\Other\\KIV Quindex.exe";
  split.app_folder = "D:\\Other";
  kiv::FolderFacts split_facts = FactsFor(kFolder);
  split_facts.recorded_folder = "D:\\Other";
  kiv::FolderFacts no_uninstaller = FactsFor(kFolder);
  no_uninstaller.holds_uninstaller = false;
  // The path is the recorded one and the uninstaller is there, but a link may lead anywhere. It
  // gets the same answer as a folder of the system.
  kiv::FolderFacts link = FactsFor(kFolder);
  link.folder_is_link = true;
  // The prefix is on the folder alone; the recorded folder goes back to the plain form. The
  // expected Ok means the two are compared without the prefix.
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

// Device names count in any part of the path, not just the last, and with an extension, a trailing
// dot or a trailing space: "C:\x\Con \KIV" is refused. The name must otherwise be whole, so
// "CONSOLE", "COM10" and "LPT" without a digit pass. The bytes C2 B9 are the superscript one in
// UTF-8, which Windows accepts as a port's digit.
TEST(FolderRule, SetupAndUninstallerRefuseTheSameFolders) {
  using kiv::FolderVerdict;
  struct Case {
    const char* folder;
    FolderVerdict verdict;
  } cases[] = {
      {"C:\\Program Files\\KIV Quindex", FolderVerdict::Ok},
      {"C:\\Программы\\KIV Quindex 日本", FolderVerdict::Ok},
      {"C:\\users\\Дарья\\Desktop\\KIV", FolderVerdict::Ok},
      {"D:\\Apps\\nul-free\\console", FolderVerdict::Ok},
      {"C:\\Apps\\CONSOLE", FolderVerdict::Ok},
      {"C:\\Apps\\COM10", FolderVerdict::Ok},
      {"C:\\Apps\\LPT", FolderVerdict::Ok},
      {"\\\\server\\share\\KIV", FolderVerdict::Ok},
      // Roots and the system's folders.
      {"C:\\", FolderVerdict::SystemFolder},
      {"T:\\", FolderVerdict::SystemFolder},
      {"\\\\server\\share", FolderVerdict::SystemFolder},
      {"C:\\windows", FolderVerdict::SystemFolder},
      {"C:\\WINDOWS\\system32", FolderVerdict::SystemFolder},
      {"C:\\Windows\\Temp\\KIV", FolderVerdict::SystemFolder},
      {"c:\\program files", FolderVerdict::SystemFolder},
      {"C:\\users", FolderVerdict::SystemFolder},
      {"C:\\USERS\\ДАРЬЯ", FolderVerdict::SystemFolder},
      {"C:\\users\\Дарья\\Desktop\\", FolderVerdict::SystemFolder},
      {"C:\\users\\Дарья\\Temp", FolderVerdict::SystemFolder},
      // Devices and the device namespace.
      {"\\\\?\\C:\\T4", FolderVerdict::Device},
      {"\\\\?\\UNC\\server\\share\\KIV", FolderVerdict::Device},
      {"\\\\.\\NUL", FolderVerdict::Device},
      {"\\\\.\\C:\\KIV", FolderVerdict::Device},
      {"\\??\\C:\\KIV", FolderVerdict::Device},
      {"NUL", FolderVerdict::Device},
      {"C:\\x\\NUL", FolderVerdict::Device},
      {"C:\\x\\nul.txt", FolderVerdict::Device},
      {"C:\\x\\Con \\KIV", FolderVerdict::Device},
      {"C:\\x\\aux", FolderVerdict::Device},
      {"C:\\x\\PRN.", FolderVerdict::Device},
      {"C:\\x\\com1", FolderVerdict::Device},
      {"C:\\x\\COM0", FolderVerdict::Device},
      {"C:\\x\\LPT9.log", FolderVerdict::Device},
      {"C:\\x\\COM\xC2\xB9", FolderVerdict::Device},
      {"C:\\x\\conout$", FolderVerdict::Device},
      {"C:/x/nul/KIV", FolderVerdict::Device},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv::CheckFolder(c.folder, System()), c.verdict) << c.folder;
    // The uninstaller refuses every folder setup refuses; a path in the
    // device namespace it compares without its prefix, as older setups
    // recorded it.
    std::string folder = c.folder;
    // Finding the prefix at position 0 is a test for how the path begins.
    bool device_namespace =
        folder.rfind("\\\\?\\", 0) == 0 || folder.rfind("\\\\.\\", 0) == 0 || folder.rfind("\\??\\", 0) == 0;
    // Rows that setup accepts are left out, as this half is about refusals alone. The device rows
    // that remain, such as "C:\x\nul.txt", are expected to come back from CheckTarget as
    // SystemFolder.
    if (c.verdict != FolderVerdict::Ok && !device_namespace) {
      // The record and the facts are built from the same folder, so they agree and the refusal has
      // to come from the folder rule.
      EXPECT_EQ(kiv::CheckTarget(RecordFor(folder), FactsFor(folder)), kiv::Target::SystemFolder) << c.folder;
    }
  }
}

TEST(FolderRule, RefusalsSayWhy) {
  // The folder appears in the text as the user typed it, here with a small "w", and not in the
  // system's spelling.
  EXPECT_EQ(kiv::FolderRefusalText("C:\\windows", kiv::FolderVerdict::SystemFolder),
            "C:\\windows is a folder of the system. Choose a folder of its own for KIV Quindex.");
  EXPECT_EQ(kiv::FolderRefusalText("C:\\x\\NUL", kiv::FolderVerdict::Device),
            "C:\\x\\NUL is not a folder name: Windows takes it for a device. Choose a folder of its own for KIV "
            "Quindex.");
  // An accepted folder yields an empty text, so there is no message to show.
  EXPECT_EQ(kiv::FolderRefusalText("C:\\Apps\\KIV", kiv::FolderVerdict::Ok), "");
}

}  // namespace
