// Setup refuses, before it changes anything, every destination its
// uninstaller would refuse to remove: roots, folders of the system, devices
// and the device namespace. Through the real program, silently (the log) and
// with the dialog (the box), checking that no file and no registry value of
// the product appeared.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/app/install_fixture.h"
#include "tests/app/remote_controls.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

// Runs the real setup program against tables of forbidden destinations and checks how each run
// ends. The fixture gives every test an unregistered product and an empty scratch folder. A test
// then starts setup once per case, compares the exit code and the reason given in the log or the
// message box, and calls the shared check for leftovers. The machine is not reset between the
// cases of one test, so something left by one case can also fail those after it.
const char kRoot[] = "C:\\kq_destination_test";
const char* const kProductNames[] = {"KIV Quindex.exe", "uninstall.exe", "zipdll.dll", "unzdll.dll",
                                     "install.lst",     "~kqnew0.tmp",   "~kqnew1.tmp"};

class DestinationRule : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an interrupted earlier run may have left, since any leftover would be counted as
    // a change made by setup. The folder itself must exist because the silent test has its log
    // written there.
    ForgetProduct();
    RemoveTree(kRoot);
    CreateDirectoryA(kRoot, nullptr);
  }
  // GoogleTest calls this even when an ASSERT has ended the test early, so the cleanup still
  // happens.
  void TearDown() override {
    ForgetProduct();
    RemoveTree(kRoot);
  }

  // Nothing of the product is registered, and none of its names appeared
  // in folder.
  static void ExpectNothingChanged(const std::string& folder, const std::string& what) {
    // Nothing is compared with an earlier state: a product name already present in the folder
    // counts as a failure. EXPECT rather than ASSERT lets one run report everything that was left.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey)) << what;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey)) << what;
    EXPECT_FALSE(Associated()) << what;
    EXPECT_FALSE(FileExists(ProgramsLink())) << what;
    for (const char* name : kProductNames) EXPECT_FALSE(FileExists(folder + "\\" + name)) << what << ": " << name;
  }
};

}  // namespace

TEST_F(DestinationRule, SilentlyEveryFolderTheUninstallerRefusesIsRefusedAndNothingChanges) {
  const std::string program_files = ReadText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                                             "ProgramFilesDir")
                                        .value_or("C:\\Program Files");
  // The same folder by its short name, as a command line may give it.
  char short_name[MAX_PATH] = {};
  // Zero means the call failed, and the buffer would then hold no usable name for the table below.
  ASSERT_GT(GetShortPathNameA(program_files.c_str(), short_name, MAX_PATH), 0u);
  // Where the short name equals the long one, its case would only repeat the one before it, so the
  // test stops here.
  ASSERT_STRCASENE(short_name, program_files.c_str());
  const std::string root = kRoot;
  // For example, the typed path ending in "\..\WINDOWS." comes down to C:\WINDOWS: ".." cancels
  // the scratch folder and the final dot is dropped. The message keeps the typed capitals, while
  // folder may be spelled in any case. The drive root is given as "C:" because the check adds the
  // backslash itself.
  struct Case {
    std::string typed;
    std::string folder;   // where the product's files would have gone
    std::string message;  // the log's reason; "": the command line refuses it (exit code 3) before
  } cases[] = {
      {"C:\\", "C:", "C:\\ is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {"C:\\windows", "C:\\windows",
       "C:\\windows is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {"C:\\windows\\system32", "C:\\windows\\system32",
       "C:\\windows\\system32 is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {root + "\\..\\WINDOWS.", "C:\\windows",
       "C:\\WINDOWS is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {"C:\\windows\\Temp\\KIV Quindex", "C:\\windows\\Temp\\KIV Quindex",
       "C:\\windows\\Temp\\KIV Quindex is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {program_files, program_files,
       program_files + " is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {short_name, program_files,
       std::string(short_name) + " is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {"\\\\?\\" + root + "\\x", root + "\\x",
       "\\\\?\\" + root +
           "\\x is not a folder name: Windows takes it for a device. Choose a folder of its own for KIV Quindex."},
      {"NUL", root, ""},
      {root + "\\NUL", root + "\\NUL", ""},
      {root + "\\com1\\KIV", root + "\\com1\\KIV",
       root +
           "\\com1\\KIV is not a folder name: Windows takes it for a device. Choose a folder of its own for KIV "
           "Quindex."},
  };
  const std::string log = root + "\\setup.log";
  for (const Case& c : cases) {
    // Without this, lines from the previous case could be taken for this run's.
    DeleteFileA(log.c_str());
    EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + c.typed, "/LOG=" + log}), c.message.empty() ? 3u : 1u)
        << c.typed;
    std::vector<std::vector<std::string>> lines = LogLines(log);
    // Guards the index below: with fewer than two lines, size() - 2 would wrap around.
    ASSERT_GE(lines.size(), 2u) << c.typed;
    if (!c.message.empty()) {
      // The reason stands in the last line but one. Split at its tabs it has five fields: 2 and 3
      // read "install" and "failed", and 4 holds the message.
      const std::vector<std::string>& failed = lines[lines.size() - 2];
      ASSERT_EQ(failed.size(), 5u) << c.typed;
      EXPECT_EQ(failed[2] + " " + failed[3], "install failed") << c.typed;
      EXPECT_EQ(failed[4], c.message) << c.typed;
    }
    for (const auto& line : lines) {
      // Shorter lines have no third field to compare.
      if (line.size() > 2) {
        EXPECT_NE(line[2], "undo") << c.typed << ": nothing was begun, so nothing is undone";
      }
    }
    ExpectNothingChanged(c.folder, c.typed);
  }
  EXPECT_FALSE(FileExists(root + "\\x\\KIV Quindex.exe"));
  EXPECT_FALSE(FileExists(root + "\\x")) << "not even the folder";
}

TEST_F(DestinationRule, TheDialogSaysWhyAndChangesNothing) {
  const std::string root = kRoot;
  // For the NUL case the files are looked for in the scratch folder itself, the parent of the
  // device name.
  struct Case {
    std::string typed, folder, message;
  } cases[] = {
      {"C:\\windows\\system32", "C:\\windows\\system32",
       "C:\\windows\\system32 is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {root + "\\NUL", root,
       root + "\\NUL is not a folder name: Windows takes it for a device. Choose a folder of its own for KIV Quindex."},
  };
  for (const Case& c : cases) {
    Running setup = StartSetup();
    SetText(FindControlByClass(setup.dialog, "Edit"), c.typed);
    ClickButton(setup.dialog, "Install");
    MsgBox box = WaitMsgBox(setup.process.Id(), Millis(60000));
    EXPECT_EQ(box.caption, "KIV Quindex Setup") << c.typed;
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.icon, Icon::Error) << c.typed;
    // The box has to be closed before the wait, as setup is expected to exit only afterwards, with
    // the same code 1 as a silent refusal that gives a reason.
    ClickButton(box.hwnd, "OK");
    EXPECT_EQ(setup.process.WaitExit(Millis(30000)), 1u) << c.typed;
    ExpectNothingChanged(c.folder, c.typed);
  }
}
