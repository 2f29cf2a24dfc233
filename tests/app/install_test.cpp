// Installing through the real program, as a user does: the machine state
// after each way through the install sequence.
#include <gtest/gtest.h>

#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

const char kRoot[] = "C:\\kq_install_test";

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetProduct();
    RemoveTree(kRoot);
    before_ = PayloadFiles();
  }
  void TearDown() override {
    ForgetProduct();
    RemoveTree(kRoot);
  }

  // Starts setup, sets the destination and the options, clicks Install and
  // returns the first message box it shows, leaving it up.
  MsgBox RunInstall(const std::string& destination, bool associate = true, bool start_menu = true,
                    bool desktop = false, const std::string& exe = SetupExe()) {
    setup_.emplace(StartSetup(exe));
    HWND dialog = setup_->dialog;
    SetText(FindControlByClass(dialog, "Edit"), destination);
    const std::pair<const char*, bool> options[] = {{"Associate *.kiv files with KIV Quindex", associate},
                                                    {"Include KIV Quindex in Start Menu", start_menu},
                                                    {"Include KIV Quindex on Desktop", desktop}};
    for (const auto& [caption, wanted] : options) {
      HWND box = FindControl(dialog, caption);
      if ((SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED) != wanted) {
        Click(box);
        for (int i = 0; i < 50 && (SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED) != wanted; ++i) Sleep(20);
      }
    }
    ClickButton(dialog, "Install");
    return WaitMsgBox(setup_->process.Id(), Millis(60000));
  }

  // Answers the box and expects the program to end with the exit code,
  // leaving no temporary file of its own.
  void EndsCleanly(const MsgBox& box, DWORD exit_code = 0) {
    EXPECT_FALSE(IsWindowVisible(setup_->dialog)) << "the dialog is hidden while the box is up";
    ClickButton(box.hwnd, "OK");
    EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), exit_code);
    EXPECT_EQ(PayloadFiles(), before_);
  }

  std::optional<Running> setup_;
  std::vector<std::string> before_;
};

}  // namespace

TEST_F(Install, IntoANewNestedFolderCompletesAndEnds) {
  std::string destination = std::string(kRoot) + "\\new\\nested\\KIV Quindex";
  MsgBox box = RunInstall(destination);
  EXPECT_EQ(box.caption, "Information");
  EXPECT_EQ(box.text, "KIV quindex installed.");
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  EndsCleanly(box);
  ExpectInstalledFiles(destination);
  ExpectRegistered(destination);
}

TEST_F(Install, OverAnEarlierInstallationReplacesEveryFileWithoutAsking) {
  std::string destination = std::string(kRoot) + "\\again";
  EndsCleanly(RunInstall(destination));
  for (const char* name : {"KIV Quindex.exe", "README.txt", "zipdll.dll", "unzdll.dll"})
    WriteBytes(destination + "\\" + name, "an older version");
  MsgBox box = RunInstall(destination);
  EXPECT_EQ(box.text, "KIV quindex installed.");
  EndsCleanly(box);
  ExpectInstalledFiles(destination);
}

TEST_F(Install, EachCombinationOfOptionsMakesExactlyItsAssociationAndShortcuts) {
  const struct {
    bool associate, start_menu, desktop;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "associate " << c.associate << ", start menu " << c.start_menu << ", desktop "
                                    << c.desktop);
    ForgetProduct();
    std::string destination = std::string(kRoot) + "\\options";
    EndsCleanly(RunInstall(destination, c.associate, c.start_menu, c.desktop));
    ExpectRegistered(destination);
    EXPECT_EQ(Associated(), c.associate);
    EXPECT_EQ(FileExists(ProgramsLink()), c.start_menu);
    EXPECT_EQ(FileExists(DesktopLink()), c.desktop);
  }
}

TEST_F(Install, AnEmptyDestinationIsReportedAndNothingIsRegistered) {
  MsgBox box = RunInstall("");
  EXPECT_EQ(box.caption, "KIV Quindex Setup");
  EXPECT_EQ(box.text, "Unable to create directory.");
  EXPECT_EQ(box.icon, Icon::Error);
  EndsCleanly(box, 1);  // a completion box would keep the program from ending
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
  EXPECT_FALSE(Associated());
}

TEST_F(Install, ArchiveEntriesWithFolderNamesLandFlat) {
  // A setup program carrying an archive whose entries have folders, built
  // with the packer as a publisher would.
  std::string work = std::string(std::getenv("KQ_DIST")) + "/flat-test";
  std::string script =
      "set -e; mkdir -p '" + work + "'; cd '" + work + "'; python3 -c \"import zipfile\n"
      "z = zipfile.ZipFile('folders.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('docs/', '')\n"
      "z.writestr('docs/guide.txt', 'guide')\n"
      "z.writestr('deep/er/notes.txt', 'notes')\n"
      "z.writestr('top.txt', 'top')\n"
      "z.close()\"; '" + std::getenv("KQ_HOST_TOOLS") + "/fspack' build --stub '" + std::getenv("KQ_DIST") +
      "/setup-stub.exe' --zipdll '" + std::getenv("KQ_DIST") + "/zipdll.dll' --unzdll '" + std::getenv("KQ_DIST") +
      "/unzdll.dll' --zip folders.zip -o setup-folders.exe";
  ASSERT_EQ(RunUnix({"/bin/sh", "-c", script}), 0);

  std::string destination = std::string(kRoot) + "\\flat";
  MsgBox box = RunInstall(destination, false, false, false, FromUnix(work + "/setup-folders.exe"));
  EXPECT_EQ(box.text, "KIV quindex installed.");
  EndsCleanly(box);
  EXPECT_EQ(Bytes(destination + "\\guide.txt"), "guide");
  EXPECT_EQ(Bytes(destination + "\\notes.txt"), "notes");
  EXPECT_EQ(Bytes(destination + "\\top.txt"), "top");
  EXPECT_EQ(GetFileAttributesA((destination + "\\docs").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((destination + "\\deep").c_str()), INVALID_FILE_ATTRIBUTES);
}
