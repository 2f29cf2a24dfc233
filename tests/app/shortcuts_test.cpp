// Where the shortcuts go, through the real programs under Wine: a
// machine-wide installation's into the common Start-menu programs folder and
// the public desktop, for every user, a per-user one's into the user's own;
// the install list records them and the uninstaller removes them from there,
// and only from where the product puts shortcuts; an upgrade of an
// installation whose shortcuts an earlier setup put into the user's folders
// moves them to the common ones.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <optional>

#include "platform/win/handles.h"
#include "product/install_record.h"
#include "registration/install.h"
#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

// Install folders, logs and the stray shortcut of the last test all lie under this one folder, so
// removing its tree clears them together.
const char kRoot[] = "C:\\kq_shortcuts_test";

// Asks through the wide call and converts afterwards, so a user name outside the ANSI code page
// survives in the path.
std::string LocalAppData() {
  wchar_t path[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Utf8(path);
}
// No separator is added between folder and name here or in the next helper, so one of the two
// parts has to bring it.
std::string UserProgramsLink() { return ShellFolderOf("Programs") + kiv::kUserShortcutName; }
std::string UserDesktopLink() { return ShellFolderOf("Desktop") + kiv::kUserShortcutName; }

// A program still running after two minutes yields STILL_ACTIVE (259), which fails the comparisons
// with 0 like any wrong exit code.
DWORD RunProgram(const std::string& exe, const std::vector<std::string>& args) {
  return Process::Start(exe, args).WaitExit(Millis(120000)).value_or(STILL_ACTIVE);
}

// The lines of the installation's list that name shortcuts.
std::vector<std::string> ListedShortcuts(const std::string& folder) {
  std::vector<std::string> shortcuts;
  std::string text = Bytes(folder + "\\install.lst");
  // Only lines closed by CR LF count; an unfinished last line is ignored. The prefix is 9
  // characters long: for "shortcut C:\a.lnk" end is 17, so 8 characters from position 9 give
  // "C:\a.lnk".
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    if (text.compare(start, 9, "shortcut ") == 0) shortcuts.push_back(text.substr(start + 9, end - start - 9));
  return shortcuts;
}

// Step and outcome must match their fields exactly, while the text may be any part of the last
// one. Lines without exactly five fields are passed over, which also keeps the indexing in range.
bool Logged(const std::string& log, const std::string& step, const std::string& outcome, const std::string& text) {
  for (const auto& f : LogLines(log))
    if (f.size() == 5 && f[2] == step && f[3] == outcome && f[4].find(text) != std::string::npos) return true;
  return false;
}

// The tests work on the real shell folders and registrations, so state is cleared before each test
// as well as after it: a run that was broken off must not decide the next one's result.
class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    Forget();
    CreateDirectoryA(kRoot, nullptr);
  }
  void TearDown() override { Forget(); }
  void Forget() {
    ForgetProduct();
    ForgetUserRegistration();
    // These links lie in the user's own folders, outside kRoot, so they are deleted by name. A
    // link that is not there is no error, and the result is ignored.
    for (const std::string& link : {UserProgramsLink(), UserDesktopLink()}) DeleteFileW(Wide(link).c_str());
    RemoveTree(kRoot);
    RemoveTree(LocalAppData() + "\\Programs\\KIV Quindex");
  }
  std::string Target(const std::string& link) { return ShellLinkTarget(link); }

  // Shell links are COM objects. As a member of the fixture this is set up before SetUp runs and
  // released only after TearDown.
  unique_couninitialize com_{COINIT_APARTMENTTHREADED};
};

}  // namespace

TEST_F(Shortcuts, AMachineWideInstallsAreEveryonesAPerUserOnesTheUsersAndEachUninstallRemovesThem) {
  // Were the common folder unknown, the link would shrink to this bare name and the checks below
  // would look in the wrong place. The next check is needed too: if both folders were one, a link
  // could not be present in one and absent from the other.
  ASSERT_NE(ProgramsLink(), "\\KIV Quindex.lnk") << "the prefix names its common folders";
  ASSERT_NE(ProgramsLink(), UserFolderProgramsLink());
  const std::string machine = std::string(kRoot) + "\\machine";
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/ALLUSERS", "/DESKTOP=1", "/D=" + machine}), 0u);
  for (const std::string& link : {ProgramsLink(), DesktopLink()}) {
    EXPECT_TRUE(FileExists(link)) << link;
    EXPECT_TRUE(kiv::SamePath(Target(link), machine + "\\KIV Quindex.exe")) << link << ": " << Target(link);
  }
  for (const std::string& link : {UserFolderProgramsLink(), UserFolderDesktopLink(), UserProgramsLink(),
                                  UserDesktopLink()})
    EXPECT_FALSE(FileExists(link)) << link << ": nothing in the installing user's own folders";
  std::vector<std::string> listed = ListedShortcuts(machine);
  // Stops the test here on a wrong count, since the next lines index both entries. They also fix
  // the order: Start menu first, desktop second.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(kiv::SamePath(listed[0], ProgramsLink())) << listed[0];
  EXPECT_TRUE(kiv::SamePath(listed[1], DesktopLink())) << listed[1];

  const std::string user = std::string(kRoot) + "\\user";
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/CURRENTUSER", "/DESKTOP=1", "/D=" + user}), 0u);
  for (const std::string& link : {UserProgramsLink(), UserDesktopLink()}) {
    EXPECT_TRUE(FileExists(link)) << link;
    EXPECT_TRUE(kiv::SamePath(Target(link), user + "\\KIV Quindex.exe")) << link;
  }
  // Both installations now exist side by side; the second must not have redirected the first one's
  // link to its own program.
  EXPECT_TRUE(kiv::SamePath(Target(ProgramsLink()), machine + "\\KIV Quindex.exe")) << "the other scope's stays";
  EXPECT_EQ(ListedShortcuts(user).size(), 2u);

  // The per-user installation goes first, while the machine-wide one is still there, so that a
  // link removed from the wrong scope shows.
  EXPECT_EQ(RunProgram(user + "\\uninstall.exe", {"/S"}), 0u);
  EXPECT_FALSE(FileExists(UserProgramsLink()));
  EXPECT_FALSE(FileExists(UserDesktopLink()));
  EXPECT_TRUE(FileExists(ProgramsLink()));
  EXPECT_EQ(RunProgram(machine + "\\uninstall.exe", {"/S"}), 0u);
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_FALSE(FileExists(DesktopLink()));
}

TEST_F(Shortcuts, AnUpgradeMovesTheShortcutsAnEarlierSetupPutInTheUsersFoldersToTheCommonOnes) {
  const std::string folder = std::string(kRoot) + "\\KIV Quindex";
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + folder}), 0u);
  // As an earlier setup left it: the shortcuts in the installing user's
  // folders, and a list that names none.
  DeleteFileW(Wide(ProgramsLink()).c_str());
  std::string list = Bytes(folder + "\\install.lst");
  // Drops the first shortcut entry and whatever follows it. With no such entry, find returns npos
  // and the list stays whole.
  list = list.substr(0, list.find("shortcut "));
  WriteBytes(folder + "\\install.lst", list);
  const std::string exe = folder + "\\KIV Quindex.exe";
  ASSERT_EQ(CreateShellLink(exe, "", UserFolderProgramsLink(), "KIV Quindex"), S_OK);
  ASSERT_EQ(CreateShellLink(exe, "", UserFolderDesktopLink(), "KIV Quindex"), S_OK);

  // The upgrade's options ask for no desktop shortcut: the one there moves.
  const std::string log = std::string(kRoot) + "\\upgrade.log";
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + folder, "/LOG=" + log}), 0u);
  EXPECT_FALSE(FileExists(UserFolderProgramsLink()));
  EXPECT_FALSE(FileExists(UserFolderDesktopLink()));
  for (const std::string& link : {ProgramsLink(), DesktopLink()}) {
    EXPECT_TRUE(FileExists(link)) << link;
    EXPECT_TRUE(kiv::SamePath(Target(link), exe)) << link;
  }
  EXPECT_EQ(ListedShortcuts(folder).size(), 2u);
  EXPECT_TRUE(Logged(log, "register", "ok", "Start Menu 1, Desktop 1")) << Bytes(log);
  EXPECT_EQ(NamesLike(ShellFolderOf("Programs"), "~kq*"), std::vector<std::string>{}) << "nothing left aside";

  // Another program's shortcut of that name stays where it is.
  DeleteFileW(Wide(DesktopLink()).c_str());
  // Same file name and folder as the link that was moved above, but another target: the target,
  // not the name, tells whose shortcut it is. The common desktop link was deleted first, so
  // finding none afterwards shows that nothing was moved.
  ASSERT_EQ(CreateShellLink("C:\\windows\\notepad.exe", "", UserFolderDesktopLink(), "Notes"), S_OK);
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + folder}), 0u);
  EXPECT_TRUE(FileExists(UserFolderDesktopLink()));
  EXPECT_FALSE(FileExists(DesktopLink()));

  EXPECT_EQ(RunProgram(folder + "\\uninstall.exe", {"/S"}), 0u);
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_TRUE(FileExists(UserFolderDesktopLink())) << "not the product's";
}

TEST_F(Shortcuts, AListedShortcutOutsideTheShortcutFoldersIsLeftAloneAndLogged) {
  const std::string folder = std::string(kRoot) + "\\KIV Quindex";
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + folder}), 0u);
  const std::string elsewhere = std::string(kRoot) + "\\elsewhere\\KIV Quindex.lnk";
  CreateDirectoryA((std::string(kRoot) + "\\elsewhere").c_str(), nullptr);
  // It points at the product's own program, so its place is the only ground for leaving it alone.
  ASSERT_EQ(CreateShellLink(folder + "\\KIV Quindex.exe", "", elsewhere, "KIV Quindex"), S_OK);
  // Appended as a complete line after the genuine entries, which must still be worked off: the
  // Start menu link is expected to be gone at the end.
  WriteBytes(folder + "\\install.lst", Bytes(folder + "\\install.lst") + "shortcut " + elsewhere + "\r\n");
  // Kept beside the installation folder, not in it, so that it can be read once the uninstaller
  // has removed that folder's files.
  const std::string log = std::string(kRoot) + "\\uninstall.log";
  // An entry that is passed over does not count as a failure: the exit code stays 0 and only the
  // log tells of it.
  EXPECT_EQ(RunProgram(folder + "\\uninstall.exe", {"/S", "/LOG=" + log}), 0u);
  EXPECT_TRUE(FileExists(elsewhere));
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_TRUE(Logged(log, "install list", "skipped", elsewhere + ": not where KIV Quindex puts its shortcuts"))
      << Bytes(log);
}
