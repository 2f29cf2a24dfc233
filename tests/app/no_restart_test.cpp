// Nothing waits for a restart: after an install, an upgrade and an
// uninstall, in both scopes and the uninstaller both silent and asking,
// Windows' list of renames at the next restart (PendingFileRenameOperations,
// which deployment tools read as a restart pending) holds nothing of ours,
// and the uninstaller's working folder is gone within seconds; what a run
// that ended left of one is removed by the next start of setup. Through the
// real programs under Wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <set>

#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

const char kRoot[] = "C:\\kq_no_restart_test";
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr DWORD kGoneMs = 10000;

// The entries of the restart's list of renames (each source, then its
// target, "" for a deletion), as the registry holds them.
std::vector<std::string> PendingRenames() {
  std::vector<std::string> entries;
  for (const char* name : {"PendingFileRenameOperations", "PendingFileRenameOperations2"}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(kSessionManager).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    DWORD type = 0, size = 0;
    std::wstring wide_name = Wide(name);
    if (RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size) {
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
      data.resize(size / sizeof(wchar_t));
      for (size_t start = 0; start < data.size();) {
        size_t end = data.find(L'\0', start);
        if (end == std::wstring::npos) end = data.size();
        entries.push_back(Utf8(data.substr(start, end - start)));
        start = end + 1;
      }
    }
    RegCloseKey(key);
  }
  return entries;
}

// Those that name anything of ours: the product, its folders, the
// working folders of setup and of the uninstaller.
std::vector<std::string> PendingOfOurs(const std::set<std::string>& before) {
  std::vector<std::string> ours;
  for (const std::string& entry : PendingRenames()) {
    std::string folded = entry;
    for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool of_ours = folded.find("kiv quindex") != std::string::npos || folded.find("kq-") != std::string::npos ||
                   folded.find("kq_no_restart") != std::string::npos || folded.find("~kq") != std::string::npos;
    if (of_ours && !before.count(entry)) ours.push_back(entry);
  }
  return ours;
}

// The uninstaller's and setup's working folders left in the temporary
// folder once a few seconds have passed.
std::vector<std::string> WorkingFoldersAfterAWhile() {
  DWORD start = GetTickCount();
  std::vector<std::string> left;
  do {
    left = NamesLike(TempFolder(), "kq-uninstall-*");
    for (const std::string& name : NamesLike(TempFolder(), "kq-setup-*")) left.push_back(name);
    if (left.empty()) break;
    Sleep(100);
  } while (GetTickCount() - start < kGoneMs);
  return left;
}

std::string LocalAppData() {
  wchar_t path[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Utf8(path);
}

DWORD RunProgram(const std::string& exe, const std::vector<std::string>& args) {
  return Process::Start(exe, args).WaitExit(Millis(120000)).value_or(STILL_ACTIVE);
}

class NoRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    Forget();
    for (const std::string& entry : PendingRenames()) before_.insert(entry);
  }
  void TearDown() override { Forget(); }
  void Forget() {
    ForgetProduct();
    ForgetUserRegistration();
    RemoveTree(kRoot);
    RemoveTree(LocalAppData() + "\\Programs\\KIV Quindex");
  }
  void ExpectNothingPending(const std::string& after) {
    EXPECT_EQ(PendingOfOurs(before_), std::vector<std::string>{}) << "after " << after;
    EXPECT_EQ(WorkingFoldersAfterAWhile(), std::vector<std::string>{}) << "after " << after;
  }
  std::set<std::string> before_;
};

}  // namespace

TEST_F(NoRestart, InstallUpgradeAndSilentUninstallInBothScopesLeaveNothingForARestart) {
  const struct {
    const char* scope;
    HKEY root;
  } scopes[] = {{"/ALLUSERS", HKEY_LOCAL_MACHINE}, {"/CURRENTUSER", HKEY_CURRENT_USER}};
  for (const auto& s : scopes) {
    SCOPED_TRACE(s.scope);
    ASSERT_EQ(RunProgram(SetupExe(), {"/S", s.scope}), 0u);
    ExpectNothingPending("the install");
    ASSERT_EQ(RunProgram(SetupExe(), {"/S", s.scope, "/DESKTOP=1"}), 0u);
    ExpectNothingPending("the upgrade");
    std::optional<std::string> folder = ReadText(s.root, kUninstallEntryKey, "InstallLocation");
    ASSERT_TRUE(folder);
    ASSERT_EQ(RunProgram(*folder + "\\UNINSTALL.EXE", {"/S"}), 0u);
    EXPECT_FALSE(KeyExists(s.root, kUninstallEntryKey));
    EXPECT_EQ(GetFileAttributesW(Wide(*folder).c_str()), INVALID_FILE_ATTRIBUTES) << "the folder is gone";
    ExpectNothingPending("the uninstall");
  }
}

TEST_F(NoRestart, AnUninstallThatAsksLeavesNothingForARestartEither) {
  const std::string folder = std::string(kRoot) + "\\KIV Quindex";
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + folder}), 0u);
  Process uninstaller = Process::Start(folder + "\\uninstall.exe");
  MsgBox confirm = WaitMsgBox(0, Millis(60000));
  EXPECT_EQ(confirm.text, "Remove KIV Quindex 2.0 and all of its components?");
  ClickButton(confirm.hwnd, "&Yes");
  // The copy's box, once the first stage's has gone.
  MsgBox done = WaitMsgBox(0, Millis(60000));
  for (int i = 0; i < 100 && (done.hwnd == confirm.hwnd || done.text == confirm.text); ++i) {
    Sleep(100);
    done = WaitMsgBox(0, Millis(60000));
  }
  EXPECT_EQ(done.text, "KIV Quindex 2.0 has been removed from your computer.");
  ClickButton(done.hwnd, "OK");
  EXPECT_EQ(uninstaller.WaitExit(Millis(30000)), std::optional<DWORD>(0u));
  EXPECT_EQ(GetFileAttributesW(Wide(folder).c_str()), INVALID_FILE_ATTRIBUTES) << "the folder is gone";
  ExpectNothingPending("the uninstall");
}

TEST_F(NoRestart, SetupsStartRemovesAnUninstallersWorkingFolderThatARunLeft) {
  // As a run that ended left it: its first stage's process has ended and
  // nobody holds the lock.
  Process ended = Process::Start("C:\\windows\\system32\\cmd.exe", {"/c", "exit 0"});
  ASSERT_EQ(ended.WaitExit(Millis(30000)), std::optional<DWORD>(0u));
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(ended.Handle(), &created, &exited, &kernel, &user);
  char time[17];
  snprintf(time, sizeof time, "%016llx",
           static_cast<unsigned long long>(uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime));
  const std::string left = TempFolder() + "\\kq-uninstall-" + std::to_string(ended.Id()) + "-" + time + "-0";
  CreateDirectoryW(Wide(left).c_str(), nullptr);
  for (const char* name : {"uninstall.exe", "installed-1.exe", "run.lock"}) WriteBytes(left + "\\" + name, "a copy");
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + std::string(kRoot) + "\\KIV Quindex"}), 0u);
  EXPECT_EQ(GetFileAttributesW(Wide(left).c_str()), INVALID_FILE_ATTRIBUTES);
  RemoveTree(left);
}
