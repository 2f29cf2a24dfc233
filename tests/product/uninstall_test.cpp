// "uninstall.exe" against a machine prepared as the setup program leaves it:
// the product's files in a folder, the six registry values, the ".kiv"
// association and the two shortcuts. The test answers the uninstaller's real
// message boxes and then checks the machine.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

#include "product/install_record.h"
#include "window_driver.h"

namespace {

using namespace driver;

const std::string kCaption = "KIV Quindex Uninstall";
const std::string kConfirm = "Remove KIV Quindex 2.0 and all of its components?";
const std::string kRemoved = "KIV Quindex 2.0 has been removed from your computer.";
const std::string kNothing = "KIV Quindex 2.0 is not installed on this computer. Nothing was removed.";
const char* const kArchiveFiles[] = {"KIV Quindex.exe", "uninstall.exe", "README.txt", "sample.kiv"};
const char* const kLibraries[] = {"zipdll.dll", "unzdll.dll"};
constexpr DWORD kTimeoutMs = 30000;

struct Outcome {
  std::string message;  // the box shown at the end
  DWORD exit_code = STILL_ACTIVE;
};

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    product_ = FolderFromEnv("KQ_PRODUCT");
    ASSERT_FALSE(product_.empty()) << "KQ_PRODUCT names the built product's folder";
    root_ = Join(TempFolder(), "kq-uninstall-test-" + std::to_string(GetCurrentProcessId()));
    folder_ = Join(root_, "KIV Quindex");
    CreateDirectoryA(root_.c_str(), nullptr);
    CreateDirectoryA(folder_.c_str(), nullptr);
    ASSERT_TRUE(FolderExists(folder_));
    CleanMachine();
  }

  void TearDown() override {
    CleanMachine();
    RemoveTree(root_);
    CoUninitialize();
  }

  static void CleanMachine() {
    DeleteTree(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey);
    DeleteTree(HKEY_LOCAL_MACHINE, kiv::kUninstallKey);
    DeleteTree(HKEY_LOCAL_MACHINE, kiv::kProductKey);
    DeleteTree(HKEY_CURRENT_USER, kiv::kProductKey);
    DeleteTree(HKEY_CLASSES_ROOT, kiv::kFileExtension);
    DeleteTree(HKEY_CLASSES_ROOT, kiv::kFileType);
    DeleteFileA(Link("Programs").c_str());
    DeleteFileA(Link("Desktop").c_str());
  }

  // Where setup puts the shortcut: the user's shell folder, else the Windows
  // folder and the name.
  static std::string Link(const char* shell_folder) {
    std::string folder = GetString(HKEY_CURRENT_USER, kiv::kShellFoldersKey, shell_folder);
    if (folder.empty()) {
      char windows[MAX_PATH] = {};
      GetWindowsDirectoryA(windows, MAX_PATH);
      folder = Join(windows, shell_folder);
    }
    CreateDirectoryA(folder.c_str(), nullptr);
    return Join(folder, kiv::kShortcutName);
  }

  std::string Exe() const { return Join(folder_, kiv::kExecutableName); }

  void InstallAsSetupWould(bool associate, bool shortcuts) {
    for (const char* name : kArchiveFiles)
      ASSERT_TRUE(CopyFileA(Join(product_, name).c_str(), Join(folder_, name).c_str(), FALSE)) << name;
    for (const char* name : kLibraries) WriteFile(Join(folder_, name), "library");
    SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "", Exe());
    SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "Path", folder_);
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "DisplayName", "KIV Quindex");
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "UninstallString", "\"" + Join(folder_, "UNINSTALL.EXE") + "\"");
    SetString(HKEY_LOCAL_MACHINE, kiv::kProductKey, kiv::kVersionValue, "2.0");
    SetString(HKEY_CURRENT_USER, kiv::kProductKey, kiv::kVersionValue, "2.0");
    if (associate) {
      SetString(HKEY_CLASSES_ROOT, ".kiv", "", "KIV file");
      SetString(HKEY_CLASSES_ROOT, "KIV file", "", "KIV Quindex");
      SetString(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", "", "\"" + Exe() + "\" \"%1\"");
      SetString(HKEY_CLASSES_ROOT, "KIV file\\DefaultIcon", "", Exe() + ",1");
    }
    if (shortcuts) {
      ASSERT_TRUE(CreateShortcut(Exe(), Link("Programs")));
      ASSERT_TRUE(CreateShortcut(Exe(), Link("Desktop")));
    }
  }

  // Everything of a complete installation is still in place.
  void ExpectInstalled(bool associate, bool shortcuts) {
    for (const char* name : kArchiveFiles) EXPECT_TRUE(FileExists(Join(folder_, name))) << name;
    for (const char* name : kLibraries) EXPECT_TRUE(FileExists(Join(folder_, name))) << name;
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, ""), Exe());
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "Path"), folder_);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "DisplayName"), "KIV Quindex");
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "UninstallString"));
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kiv::kProductKey, kiv::kVersionValue), "2.0");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, kiv::kProductKey, kiv::kVersionValue), "2.0");
    EXPECT_EQ(HasKey(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command"), associate);
    EXPECT_EQ(FileExists(Link("Programs")), shortcuts);
    EXPECT_EQ(FileExists(Link("Desktop")), shortcuts);
  }

  void ExpectNoRegistryLeft() {
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kiv::kUninstallKey));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kiv::kProductKey));
  }

  // Runs the installed uninstaller, gives answer to its confirmation and
  // confirms the report of its working copy.
  Outcome Uninstall(const std::string& answer = "Yes") {
    Outcome outcome;
    Process original = Start(Join(folder_, "uninstall.exe"), "", folder_);
    EXPECT_TRUE(original) << "uninstall.exe did not start";
    if (!original) return outcome;
    HWND box = WaitForWindow(kCaption, original.id(), kTimeoutMs);
    EXPECT_TRUE(box) << "no confirmation box";
    if (!box) return outcome;
    EXPECT_EQ(MessageText(box), kConfirm);
    EXPECT_TRUE(Press(box, answer));
    DWORD code = original.Wait(kTimeoutMs);
    EXPECT_EQ(code, 0u);
    if (answer != "Yes") {
      outcome.exit_code = code;
      // No working copy may start after a refusal.
      EXPECT_EQ(WaitForWindow(kCaption, 0, 2000), nullptr);
      return outcome;
    }
    HWND report = WaitForWindow(kCaption, 0, kTimeoutMs);
    EXPECT_TRUE(report) << "no report from the working copy";
    if (!report) return outcome;
    Process copy = Attach(ProcessOf(report));
    outcome.message = MessageText(report);
    EXPECT_TRUE(Press(report, "OK"));
    outcome.exit_code = copy.Wait(kTimeoutMs);
    return outcome;
  }

  // Runs an uninstaller that has nothing to remove: it shows one box, which
  // is confirmed.
  Outcome UninstallWithoutConfirmation(const std::string& program) {
    Outcome outcome;
    Process p = Start(program, "", folder_);
    HWND box = WaitForWindow(kCaption, p.id(), kTimeoutMs);
    EXPECT_TRUE(box);
    if (!box) return outcome;
    outcome.message = MessageText(box);
    EXPECT_TRUE(Press(box, "OK"));
    outcome.exit_code = p.Wait(kTimeoutMs);
    return outcome;
  }

  std::string product_, root_, folder_;
};

TEST_F(UninstallTest, RemovesEverythingSetupWrote) {
  InstallAsSetupWould(true, true);
  ExpectInstalled(true, true);

  Outcome outcome = Uninstall();
  EXPECT_EQ(outcome.message, kRemoved);
  EXPECT_EQ(outcome.exit_code, 0u);

  EXPECT_FALSE(FolderExists(folder_)) << "the emptied folder is removed";
  ExpectNoRegistryLeft();
  EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, kiv::kProductKey));
  EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, ".kiv"));
  EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, "KIV file"));
  EXPECT_FALSE(FileExists(Link("Programs")));
  EXPECT_FALSE(FileExists(Link("Desktop")));
  // The working copy in the temporary folder goes at the next restart.
  std::string pending;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &k) ==
      ERROR_SUCCESS) {
    char buffer[65536];
    DWORD size = sizeof(buffer);
    if (RegQueryValueExA(k, "PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                         &size) == ERROR_SUCCESS)
      pending.assign(buffer, size);
    RegCloseKey(k);
  }
  EXPECT_NE(pending.find("kq-uninstall-"), std::string::npos);
}

TEST_F(UninstallTest, KeepsUserFilesAndWhatBelongsToOthers) {
  InstallAsSetupWould(true, true);
  const std::string user_file = Join(folder_, "my notes.kiv");
  WriteFile(user_file, "Mine\r\nkeep me\r\n");
  // Another program took over ".kiv" since, and the desktop shortcut was
  // replaced by one to something else.
  const std::string other_command = "\"C:\\Other\\KIV Quindex.exe\" \"%1\"";
  SetString(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", "", other_command);
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  DeleteFileA(Link("Desktop").c_str());
  ASSERT_TRUE(CreateShortcut(Join(windows, "notepad.exe"), Link("Desktop")));
  SetString(HKEY_CURRENT_USER, kiv::kProductKey, "Theme", "dark");

  Outcome outcome = Uninstall();
  EXPECT_EQ(outcome.message, kRemoved + "\r\n\r\nThe folder \"" + folder_ +
                                 "\" was kept because it holds files that setup did not install.");
  EXPECT_EQ(outcome.exit_code, 0u);

  EXPECT_TRUE(FileExists(user_file));
  for (const char* name : kArchiveFiles) EXPECT_FALSE(FileExists(Join(folder_, name))) << name;
  for (const char* name : kLibraries) EXPECT_FALSE(FileExists(Join(folder_, name))) << name;
  ExpectNoRegistryLeft();
  EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kiv::kProductKey, kiv::kVersionValue));
  EXPECT_EQ(GetString(HKEY_CURRENT_USER, kiv::kProductKey, "Theme"), "dark");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, ".kiv", ""), "KIV file");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", ""), other_command);
  EXPECT_FALSE(FileExists(Link("Programs")));
  EXPECT_TRUE(FileExists(Link("Desktop")));
}

TEST_F(UninstallTest, AnsweringNoRemovesNothing) {
  InstallAsSetupWould(true, true);
  Outcome outcome = Uninstall("No");
  EXPECT_EQ(outcome.exit_code, 0u);
  ExpectInstalled(true, true);
}

TEST_F(UninstallTest, ARunningProgramStopsTheRemovalBeforeAnythingGoes) {
  InstallAsSetupWould(false, false);
  Process viewer = Start(Exe(), "", folder_);
  HWND window = WaitForClass("KivQuindexMainWindow", viewer.id(), kTimeoutMs);
  ASSERT_TRUE(window);

  Outcome outcome = Uninstall();
  EXPECT_EQ(outcome.message.rfind("KIV Quindex 2.0 cannot be removed while these files are in use:", 0), 0u)
      << outcome.message;
  EXPECT_NE(outcome.message.find(Exe()), std::string::npos) << outcome.message;
  EXPECT_NE(outcome.message.find("Nothing was removed."), std::string::npos);
  EXPECT_EQ(outcome.exit_code, 1u);
  ExpectInstalled(false, false);

  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(viewer.Wait(kTimeoutMs), 0u);
  outcome = Uninstall();
  EXPECT_EQ(outcome.message, kRemoved);
  EXPECT_FALSE(FolderExists(folder_));
  ExpectNoRegistryLeft();
}

TEST_F(UninstallTest, ReportsNothingInstalledAndRemovesNothing) {
  // The product's files without setup's records: nothing here counts as
  // installed, not even the files (they could be anybody's).
  for (const char* name : kArchiveFiles) CopyFileA(Join(product_, name).c_str(), Join(folder_, name).c_str(), FALSE);
  SetString(HKEY_CLASSES_ROOT, ".kiv", "", "KIV file");
  SetString(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", "", "\"" + Exe() + "\" \"%1\"");

  Outcome outcome = UninstallWithoutConfirmation(Join(folder_, "uninstall.exe"));
  EXPECT_EQ(outcome.message, kNothing);
  EXPECT_EQ(outcome.exit_code, 0u);
  for (const char* name : kArchiveFiles) EXPECT_TRUE(FileExists(Join(folder_, name))) << name;
  EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command"));

  // Installed elsewhere: says where, and leaves that installation alone.
  const std::string elsewhere = "C:\\Elsewhere\\KIV Quindex";
  SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "", elsewhere + "\\KIV Quindex.exe");
  SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "Path", elsewhere);
  outcome = UninstallWithoutConfirmation(Join(folder_, "uninstall.exe"));
  EXPECT_EQ(outcome.message.rfind("KIV Quindex 2.0 is installed in \"" + elsewhere + "\", not in \"" + folder_ +
                                      "\". Nothing was removed.",
                                  0),
            0u)
      << outcome.message;
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "Path"), elsewhere);
  for (const char* name : kArchiveFiles) EXPECT_TRUE(FileExists(Join(folder_, name))) << name;
}

TEST_F(UninstallTest, ASecondRunAfterRemovalFindsNothing) {
  InstallAsSetupWould(true, true);
  ASSERT_EQ(Uninstall().message, kRemoved);
  CreateDirectoryA(folder_.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(Join(product_, "uninstall.exe").c_str(), Join(folder_, "uninstall.exe").c_str(), FALSE));
  Outcome outcome = UninstallWithoutConfirmation(Join(folder_, "uninstall.exe"));
  EXPECT_EQ(outcome.message, kNothing);
  EXPECT_TRUE(FileExists(Join(folder_, "uninstall.exe")));
}

}  // namespace
