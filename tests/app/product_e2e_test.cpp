// The installed product end to end: installed through the real setup
// program, opened through its association, and removed through the uninstall
// command that Windows reads from the registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

const char kRoot[] = "C:\\kq_e2e_test";
const char kUninstallCaption[] = "KIV Quindex Uninstall";

std::string Destination() { return std::string(kRoot) + "\\KIV Quindex"; }

void InstallWithEveryOption() {
  Running setup = StartSetup();
  SetText(FindControlByClass(setup.dialog, "Edit"), Destination());
  HWND desktop = FindControl(setup.dialog, "Include KIV Quindex on Desktop");
  Click(desktop);
  for (int i = 0; i < 50 && SendMessageA(desktop, BM_GETCHECK, 0, 0) != BST_CHECKED; ++i) Sleep(20);
  ClickButton(setup.dialog, "Install");
  MsgBox done = WaitMsgBox(setup.process.Id(), Millis(60000));
  ASSERT_EQ(done.text, "KIV quindex installed.");
  ClickButton(done.hwnd, "OK");
  ASSERT_EQ(setup.process.WaitExit(Millis(30000)), 0u);
}

// The program and arguments of a command line as Windows splits it.
std::string ProgramOf(const std::string& command) {
  if (!command.empty() && command[0] == '"') return command.substr(1, command.find('"', 1) - 1);
  return command.substr(0, command.find(' '));
}

// Answers the uninstaller's boxes (of any process: it hands over to a copy of
// itself) until one reading `last` has been answered.
void AnswerUninstaller(const std::string& last_start) {
  for (int i = 0; i < 5; ++i) {
    MsgBox box = WaitMsgBox(0, Millis(60000));
    EXPECT_EQ(box.caption, kUninstallCaption);
    if (box.text == "Remove KIV Quindex 2.0 and all of its components?") {
      ClickButton(box.hwnd, "&Yes");
    } else {
      ClickButton(box.hwnd, "OK");
      EXPECT_EQ(box.text.rfind(last_start, 0), 0u) << box.text;
      WaitWindowGone(box.hwnd);
      return;
    }
    WaitWindowGone(box.hwnd);
  }
  FAIL() << "the uninstaller never finished";
}

class ProductEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetProduct();
    RemoveTree(kRoot);
  }
  void TearDown() override {
    ForgetProduct();
    RemoveTree(kRoot);
  }
};

}  // namespace

TEST_F(ProductEndToEnd, TheAssociationOpensASampleIndexInTheProduct) {
  InstallWithEveryOption();
  std::string sample = Destination() + "\\sample.kiv";
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", sample.c_str(), nullptr, nullptr, SW_SHOW));
  ASSERT_GT(result, 32);
  // The viewer's caption names the file it opened.
  HWND viewer = WaitTopWindow({"sample.kiv - KIV Quindex", "", 0}, Millis(30000));
  Close(viewer);
  EXPECT_TRUE(WaitWindowGone(viewer));
}

TEST_F(ProductEndToEnd, TheRegisteredUninstallerRemovesEverythingButTheUsersFiles) {
  InstallWithEveryOption();
  std::string own_file = Destination() + "\\my notes.txt";
  WriteBytes(own_file, "the user's own");
  ASSERT_TRUE(FileExists(ProgramsLink()));
  ASSERT_TRUE(FileExists(DesktopLink()));
  ASSERT_TRUE(Associated());

  // As Windows does: the command from the Uninstall entry.
  auto command = ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "UninstallString");
  ASSERT_TRUE(command);
  Process uninstaller = Process::Start(ProgramOf(*command));
  AnswerUninstaller("KIV Quindex 2.0");
  uninstaller.WaitExit(Millis(30000));

  for (const std::string& entry : ArchiveEntries()) EXPECT_FALSE(FileExists(Destination() + "\\" + entry)) << entry;
  EXPECT_FALSE(FileExists(Destination() + "\\zipdll.dll"));
  EXPECT_FALSE(FileExists(Destination() + "\\unzdll.dll"));
  EXPECT_EQ(Bytes(own_file), "the user's own");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
  EXPECT_FALSE(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"));
  EXPECT_FALSE(ReadText(HKEY_CURRENT_USER, kVersionKey, "InstalledVersion"));
  EXPECT_FALSE(Associated());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "KIV file"));
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_FALSE(FileExists(DesktopLink()));

  // A second uninstall on a machine where nothing is installed.
  std::string again = Destination() + "\\uninstall.exe";
  ASSERT_TRUE(CopyFileA((ProductDir() + "\\uninstall.exe").c_str(), again.c_str(), FALSE));
  Process second = Process::Start(again);
  MsgBox box = WaitMsgBox(second.Id(), Millis(30000));
  EXPECT_EQ(box.text, "KIV Quindex 2.0 is not installed on this computer. Nothing was removed.");
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(second.WaitExit(), 0u);
  EXPECT_EQ(Bytes(own_file), "the user's own");
}
