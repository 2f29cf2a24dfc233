// "uninstall.exe" against a machine prepared as the setup program leaves it:
// the product's files in "C:\Программы\KIV Quindex 日本", the registry values
// (the uninstall entry with every value setup writes), the ".kiv"
// association and the two shortcuts in shell folders under "C:\users\Дарья".
// The tests answer the uninstaller's real message boxes, or run it silently
// with a log, and then check the machine: files, registry values, shortcuts,
// the log's lines and what is left in the temporary folder. Where setup keeps
// its install list, the tests write it as setup does (FormatInstallList).
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <sddl.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "runstate/install_list.h"
#include "product/uninstall_command.h"
#include "product/win/held_copy.h"
#include "platform/win/handles.h"
#include "runstate/run_lock.h"
#include "tests/driver/guidriver.h"
#include "window_driver.h"

namespace {

using namespace driver;

const std::string kCaption = "KIV Quindex Uninstall";
const std::string kConfirm = "Remove KIV Quindex 2.0 and all of its components?";
const std::string kRemoved = "KIV Quindex 2.0 has been removed from your computer.";
const std::string kNothing = "KIV Quindex 2.0 is not installed on this computer. Nothing was removed.";
const char* const kArchiveFiles[] = {"KIV Quindex.exe", "uninstall.exe", "README.txt", "sample.kiv"};
const char* const kLibraries[] = {"zipdll.dll", "unzdll.dll"};
// Files of the product's names, as decoys in folders nothing may be removed from.
const char* const kDecoys[] = {"KIV Quindex.exe", "uninstall.exe", "README.txt", "sample.kiv", "zipdll.dll"};
constexpr DWORD kTimeoutMs = 30000;
// How long the copy in the temporary folder may stay after it has ended.
constexpr DWORD kCopyGoneMs = 15000;

const std::string kRoot = "C:\\Программы";
const char* const kShellFolderKeys[] = {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
const char* const kLinkFolders[] = {"Programs", "Desktop"};
const std::string kUser = "C:\\users\\Дарья";

struct Outcome {
  std::string message;  // the box shown at the end
  DWORD exit_code = STILL_ACTIVE;
};

struct LogLine {
  std::string time, program, step, outcome, message;
};

// The uninstaller's working folders ("kq-uninstall-<process id>-...") in
// the temporary folder; the test's own "kq-uninstall-test-..." is not one.
std::vector<std::string> WorkingFolderNames() {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(text::ToWide(Join(TempFolder(), "kq-uninstall-*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = text::ToUtf8(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.size() > 13 && name[13] >= '0' && name[13] <= '9')
      names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    product_ = FolderFromEnv("KQ_PRODUCT");
    ASSERT_FALSE(product_.empty()) << "KQ_PRODUCT names the built product's folder";
    folder_ = Join(kRoot, "KIV Quindex 日本");
    work_ = Join(TempFolder(), "kq-uninstall-test-" + std::to_string(GetCurrentProcessId()));
    log_ = Join(work_, "журнал удаления.log");
    MakeFolders(folder_);
    MakeFolders(work_);
    ASSERT_TRUE(FolderExists(folder_));
    // The user's shell folders live under a name outside the code page: in
    // the key the shell reads and in the one it keeps for older programs
    // (which setup reads).
    for (const char* key : kShellFolderKeys) {
      for (const char* name : kLinkFolders) {
        saved_shell_folders_.push_back(registry::ReadRaw(HKEY_CURRENT_USER, key, name));
        SetString(HKEY_CURRENT_USER, key, name, ShellFolder(name));
      }
    }
    for (const char* name : kLinkFolders) MakeFolders(ShellFolder(name));
    for (const std::string& stale : FilesIn(TempFolder(), "kq-uninstall-*"))
      driver::DeleteFile(Join(TempFolder(), stale));
    for (const std::string& stale : WorkingFolders()) RemoveTree(Join(TempFolder(), stale));
    CleanMachine();
  }

  void TearDown() override {
    CleanMachine();
    for (const std::string& decoy : decoys_) driver::DeleteFile(decoy);
    auto saved = saved_shell_folders_.begin();
    for (const char* key : kShellFolderKeys) {
      for (const char* name : kLinkFolders) {
        if (saved == saved_shell_folders_.end()) break;
        if (*saved)
          registry::WriteRaw(HKEY_CURRENT_USER, key, name, **saved);
        else
          registry::DeleteValue(HKEY_CURRENT_USER, key, name);
        ++saved;
      }
    }
    RemoveTree(kRoot);
    RemoveTree(kUser);
    RemoveTree(work_);
    CoUninitialize();
  }

  static std::string ShellFolder(const std::string& name) {
    return name == "Programs" ? Join(kUser, "Start Menu\\Programs") : Join(kUser, name);
  }
  static std::string Link(const std::string& shell_folder) {
    return Join(ShellFolder(shell_folder), kiv::kShortcutName);
  }

  static void CleanMachine() {
    DeleteTree(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey);
    DeleteTree(HKEY_LOCAL_MACHINE, kiv::kUninstallKey);
    DeleteTree(HKEY_LOCAL_MACHINE, kiv::kProductKey);
    DeleteTree(HKEY_CURRENT_USER, kiv::kProductKey);
    DeleteTree(HKEY_CLASSES_ROOT, kiv::kFileExtension);
    DeleteTree(HKEY_CLASSES_ROOT, kiv::kFileType);
  }

  std::string Exe() const { return Join(folder_, kiv::kExecutableName); }

  // The registry values setup writes for an installation in folder.
  static void RecordInstallation(const std::string& folder) {
    std::string exe = Join(folder, kiv::kExecutableName), uninstaller = Join(folder, "UNINSTALL.EXE");
    SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "", exe);
    SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "Path", folder);
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "DisplayName", "KIV Quindex");
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "UninstallString", "\"" + uninstaller + "\"");
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "QuietUninstallString", "\"" + uninstaller + "\" /S");
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "DisplayVersion", "2.0");
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "DisplayIcon", exe);
    SetString(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "InstallLocation", folder);
    SetDword(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "EstimatedSize", 1200);
    SetDword(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "NoModify", 1);
    SetDword(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "NoRepair", 1);
    SetString(HKEY_LOCAL_MACHINE, kiv::kProductKey, kiv::kVersionValue, "2.0");
    SetString(HKEY_CURRENT_USER, kiv::kProductKey, kiv::kVersionValue, "2.0");
  }

  void InstallAsSetupWould(bool associate, bool shortcuts) {
    for (const char* name : kArchiveFiles) ASSERT_TRUE(CopyTo(Join(product_, name), Join(folder_, name))) << name;
    for (const char* name : kLibraries) WriteFile(Join(folder_, name), "library");
    RecordInstallation(folder_);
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
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kiv::kUninstallKey, "EstimatedSize"));
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kiv::kProductKey, kiv::kVersionValue), "2.0");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, kiv::kProductKey, kiv::kVersionValue), "2.0");
    EXPECT_EQ(HasKey(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command"), associate);
    EXPECT_EQ(FileExists(Link("Programs")), shortcuts);
    EXPECT_EQ(FileExists(Link("Desktop")), shortcuts);
  }

  void ExpectNoRegistryLeft() {
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kiv::kUninstallKey)) << "with every value setup wrote in it";
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kiv::kProductKey));
  }

  // Everything setup wrote is gone, the folder too.
  void ExpectRemoved() {
    EXPECT_FALSE(FolderExists(folder_)) << "the emptied folder is removed";
    ExpectNoRegistryLeft();
    EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, kiv::kProductKey));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, ".kiv"));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, "KIV file"));
    EXPECT_FALSE(FileExists(Link("Programs")));
    EXPECT_FALSE(FileExists(Link("Desktop")));
  }

  static std::vector<std::string> WorkingFolders() { return WorkingFolderNames(); }

  // The uninstaller's copies (and what it moved), with their working
  // folders, leave the temporary folder soon after the removal has ended.
  static void ExpectTemporaryFolderClean() {
    DWORD start = GetTickCount();
    std::vector<std::string> left;
    do {
      left = FilesIn(TempFolder(), "kq-uninstall-*");
      for (const std::string& folder : WorkingFolders()) left.push_back(folder + "\\");
      if (left.empty()) return;
      Sleep(200);
    } while (GetTickCount() - start < kCopyGoneMs);
    ADD_FAILURE() << "still in the temporary folder: " << testing::PrintToString(left);
  }

  // Runs the installed uninstaller, gives answer to its confirmation and
  // confirms the report of its working copy.
  Outcome Uninstall(const std::string& answer = "Yes", const std::string& arguments = "") {
    Outcome outcome;
    Process original = Start(Join(folder_, "uninstall.exe"), arguments, folder_);
    EXPECT_TRUE(original) << "uninstall.exe did not start";
    if (!original) return outcome;
    HWND box = WaitForWindow(kCaption, original.id(), kTimeoutMs);
    EXPECT_TRUE(box) << "no confirmation box";
    if (!box) return outcome;
    EXPECT_EQ(MessageText(box), kConfirm);
    EXPECT_TRUE(Press(box, answer));
    DWORD code = original.Wait(kTimeoutMs);
    if (answer != "Yes") {
      outcome.exit_code = code;
      // No working copy may start after a refusal.
      EXPECT_EQ(WaitForWindow(kCaption, 0, 2000), nullptr);
      return outcome;
    }
    EXPECT_EQ(code, 0u) << "the first stage hands over and ends";
    HWND report = WaitForWindow(kCaption, 0, kTimeoutMs);
    EXPECT_TRUE(report) << "no report from the working copy";
    if (!report) return outcome;
    Process copy = Attach(ProcessOf(report));
    outcome.message = MessageText(report);
    EXPECT_TRUE(Press(report, "OK"));
    outcome.exit_code = copy.Wait(kTimeoutMs);
    return outcome;
  }

  // Runs program with arguments, answering the one box it shows (when it
  // shows one) with OK.
  Outcome RunWithOneBox(const std::string& program, const std::string& arguments) {
    Outcome outcome;
    Process p = Start(program, arguments, "", true);
    HWND box = WaitForWindow(kCaption, p.id(), kTimeoutMs);
    EXPECT_TRUE(box) << arguments;
    if (box) {
      outcome.message = MessageText(box);
      EXPECT_TRUE(Press(box, "OK"));
      outcome.exit_code = p.Wait(kTimeoutMs);
    }
    LetGoOfTheLock();
    return outcome;
  }

  // Runs program silently: it must end by itself, and show no box meanwhile.
  DWORD RunSilently(const std::string& program, const std::string& arguments) {
    Process p = Start(program, arguments, "", true);
    EXPECT_TRUE(p) << program;
    DWORD code = p.Wait(kTimeoutMs);
    EXPECT_NE(code, DWORD(STILL_ACTIVE)) << "a silent run did not end: " << arguments;
    HWND shown = WaitForWindow(kCaption, 0, 0);
    EXPECT_EQ(shown, nullptr) << "a silent run showed a box: " << arguments << ": "
                              << (shown ? MessageText(shown) : "");
    if (code == STILL_ACTIVE) TerminateProcess(p.handle(), 99);
    LetGoOfTheLock();
    return code;
  }

  std::string LogSwitch() const { return kiv::QuoteArgument("/LOG=" + log_); }
  // The working copy's arguments as its first stage hands them over: the
  // test takes the run lock, as the first stage holds it, and lets the next
  // program it starts inherit it (RunSilently and RunWithOneBox let go of it
  // once that has ended).
  std::string RemoveSwitch(const std::string& folder) {
    lock_ = TRunLock::Take(kiv::InstallScope::Machine);
    EXPECT_TRUE(lock_.held());
    HANDLE inheritable = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), lock_.file(), GetCurrentProcess(), &inheritable, 0, TRUE,
                                DUPLICATE_SAME_ACCESS));
    handed_.reset(inheritable);
    return "/remove " + kiv::QuoteArgument(folder) + " " + std::to_string(EndedProcessId()) + " " +
           std::to_string(uintptr_t(inheritable));
  }
  // The id of a process that has ended: a first stage the copy need not wait
  // for (with the GUI it waits for its first stage to end).
  static DWORD EndedProcessId() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    Process p = Start(Join(text::ToUtf8(system), "cmd.exe"), "/c exit", "");
    EXPECT_NE(p.Wait(kTimeoutMs), DWORD(STILL_ACTIVE));
    return p.id();
  }
  void LetGoOfTheLock() {
    handed_.reset();
    lock_ = TRunLock();
  }

  // The log's lines, each checked to have the five fields.
  std::vector<LogLine> ReadLog() const {
    std::string data = ReadFile(log_);
    EXPECT_NE(data.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte order mark";
    std::vector<LogLine> lines;
    std::size_t start = 0;
    while (start < data.size()) {
      std::size_t end = data.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
      if (end == std::string::npos) break;
      std::vector<std::string> fields;
      std::string line = data.substr(start, end - start);
      for (std::size_t at = 0;;) {
        std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      EXPECT_EQ(fields.size(), 5u) << line;
      EXPECT_EQ(fields[0].size(), 19u) << line;
      if (fields.size() == 5) lines.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
      start = end + 2;
    }
    return lines;
  }

  // How many lines of the log have this step and outcome and a message that
  // starts with message.
  static int Steps(const std::vector<LogLine>& lines, const std::string& step) {
    return int(std::count_if(lines.begin(), lines.end(), [&step](const LogLine& l) { return l.step == step; }));
  }
  static int Count(const std::vector<LogLine>& lines, const std::string& step, const std::string& outcome,
                   const std::string& message = "") {
    int n = 0;
    for (const LogLine& l : lines)
      if (l.step == step && l.outcome == outcome && l.message.rfind(message, 0) == 0) ++n;
    return n;
  }

  // Writes the list setup keeps in the folder: files (relative names) and
  // the folders setup created, outermost first.
  void WriteList(const std::vector<std::string>& files, const std::vector<std::string>& folders) const {
    kiv::InstallList list;
    list.files = files;
    list.folders = folders;
    WriteFile(Join(folder_, kiv::kInstallListName), kiv::FormatInstallList(list));
  }

  // Every file a default installation has, as the list names them.
  static std::vector<std::string> DefaultFiles() {
    std::vector<std::string> names(std::begin(kArchiveFiles), std::end(kArchiveFiles));
    names.insert(names.end(), std::begin(kLibraries), std::end(kLibraries));
    return names;
  }

  // A Unix symbolic link at link (a Windows path) to target, as someone
  // could plant one under Wine, where Windows programs see it as the file.
  static bool PlantUnixLink(const std::string& target, const std::string& link) {
    std::string from = guidriver::UnixPath(target), at = guidriver::UnixPath(link);
    if (from.empty() || at.empty()) return false;
    return guidriver::RunUnix({"/bin/ln", "-s", from, at}) == 0;
  }
  static void RemoveUnixLink(const std::string& link) { guidriver::RunUnix({"/bin/rm", "-f", guidriver::UnixPath(link)}); }

  std::string Uninstaller() const { return Join(folder_, "uninstall.exe"); }
  std::string BuiltUninstaller() const { return Join(product_, "uninstall.exe"); }

  std::string product_, folder_, work_, log_;
  std::vector<std::optional<registry::RawValue>> saved_shell_folders_;
  std::vector<std::string> decoys_;  // files the test put into folders of the system
  TRunLock lock_;                    // RemoveSwitch's
  unique_handle_null handed_;        // the copy of it the next program inherits
};

TEST_F(UninstallTest, RemovesEverythingSetupWrote) {
  InstallAsSetupWould(true, true);
  ExpectInstalled(true, true);

  Outcome outcome = Uninstall();
  EXPECT_EQ(outcome.message, kRemoved);
  EXPECT_EQ(outcome.exit_code, 0u);
  ExpectRemoved();
  ExpectTemporaryFolderClean();
}

TEST_F(UninstallTest, KeepsUserFilesAndWhatBelongsToOthers) {
  InstallAsSetupWould(true, true);
  const std::string user_file = Join(folder_, "мои заметки.kiv");
  WriteFile(user_file, "Mine\r\nkeep me\r\n");
  // Another program took over ".kiv" since, and the desktop shortcut was
  // replaced by one to something else.
  const std::string other_command = "\"C:\\Other\\KIV Quindex.exe\" \"%1\"";
  SetString(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", "", other_command);
  driver::DeleteFile(Link("Desktop"));
  ASSERT_TRUE(CreateShortcut("C:\\windows\\notepad.exe", Link("Desktop")));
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
  EXPECT_EQ(outcome.exit_code, 2u);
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
  for (const char* name : kArchiveFiles) CopyTo(Join(product_, name), Join(folder_, name));
  SetString(HKEY_CLASSES_ROOT, ".kiv", "", "KIV file");
  SetString(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", "", "\"" + Exe() + "\" \"%1\"");

  Outcome outcome = RunWithOneBox(Uninstaller(), "");
  EXPECT_EQ(outcome.message, kNothing);
  EXPECT_EQ(outcome.exit_code, 0u);
  for (const char* name : kArchiveFiles) EXPECT_TRUE(FileExists(Join(folder_, name))) << name;
  EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command"));

  // Installed elsewhere: says where, and leaves that installation alone.
  const std::string elsewhere = "C:\\Elsewhere\\KIV Quindex";
  SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "", elsewhere + "\\KIV Quindex.exe");
  SetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "Path", elsewhere);
  outcome = RunWithOneBox(Uninstaller(), "");
  EXPECT_EQ(
      outcome.message.rfind(
          "KIV Quindex 2.0 is installed in \"" + elsewhere + "\", not in \"" + folder_ + "\". Nothing was removed.", 0),
      0u)
      << outcome.message;
  EXPECT_EQ(outcome.exit_code, 1u) << "the product stays installed";
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kiv::kAppPathsKey, "Path"), elsewhere);
  for (const char* name : kArchiveFiles) EXPECT_TRUE(FileExists(Join(folder_, name))) << name;
}

TEST_F(UninstallTest, ASecondRunAfterRemovalFindsNothing) {
  InstallAsSetupWould(true, true);
  ASSERT_EQ(Uninstall().message, kRemoved);
  MakeFolders(folder_);
  ASSERT_TRUE(CopyTo(BuiltUninstaller(), Uninstaller()));
  Outcome outcome = RunWithOneBox(Uninstaller(), "");
  EXPECT_EQ(outcome.message, kNothing);
  EXPECT_TRUE(FileExists(Uninstaller()));
}

TEST_F(UninstallTest, SilentRemovalEndsWhenDoneAndLogsEveryStep) {
  InstallAsSetupWould(true, true);
  EXPECT_EQ(RunSilently(Uninstaller(), "/s " + LogSwitch()), 0u);
  // The first stage waited for the copy: everything is gone already.
  ExpectRemoved();

  std::vector<LogLine> log = ReadLog();
  ASSERT_FALSE(log.empty());
  for (const LogLine& line : log) EXPECT_EQ(line.program, "uninstall.exe") << line.step;
  EXPECT_EQ(Count(log, "start", "ok"), 2) << "the first stage and its copy";
  EXPECT_EQ(Count(log, "check", "installed", folder_), 2);
  EXPECT_EQ(Count(log, "confirm", "silent"), 1);
  EXPECT_EQ(Count(log, "copy", "started"), 1);
  for (const char* name : {"KIV Quindex.exe", "README.txt", "sample.kiv", "zipdll.dll", "unzdll.dll"})
    EXPECT_EQ(Count(log, "file", "removed", Join(folder_, name)), 1) << name;
  EXPECT_EQ(Count(log, "shortcut", "removed", Link("Programs")), 1);
  EXPECT_EQ(Count(log, "shortcut", "removed", Link("Desktop")), 1);
  EXPECT_EQ(Count(log, "registry", "removed", std::string("HKEY_CLASSES_ROOT\\") + kiv::kFileType), 1);
  EXPECT_EQ(Count(log, "registry", "removed", std::string("HKEY_LOCAL_MACHINE\\") + kiv::kAppPathsKey), 1);
  EXPECT_EQ(Count(log, "registry", "removed", std::string("HKEY_LOCAL_MACHINE\\") + kiv::kUninstallKey), 1);
  EXPECT_EQ(Count(log, "uninstaller", "removed", Uninstaller()), 1);
  EXPECT_EQ(Count(log, "folder", "removed", folder_), 1);
  EXPECT_EQ(Count(log, "cleanup", "scheduled"), 1);
  // One end line, the first stage's, with the code it ends with; the copy's
  // part ends with its outcome.
  EXPECT_EQ(Steps(log, "finish"), 1);
  EXPECT_EQ(Count(log, "removal", "removed"), 1);
  EXPECT_EQ(log.back().step + " " + log.back().outcome + " " + log.back().message, "finish removed exit code 0")
      << "the first stage ends last";
  ExpectTemporaryFolderClean();

  // Run again, silently: nothing is installed any more.
  MakeFolders(folder_);
  ASSERT_TRUE(CopyTo(BuiltUninstaller(), Uninstaller()));
  std::size_t before = log.size();
  EXPECT_EQ(RunSilently(Uninstaller(), "/S " + LogSwitch()), 0u);
  log = ReadLog();
  ASSERT_GT(log.size(), before);
  std::vector<LogLine> second(log.begin() + long(before), log.end());
  EXPECT_EQ(Count(second, "check", "not installed"), 1);
  EXPECT_EQ(Count(second, "finish", "not installed", "exit code 0"), 1);
  EXPECT_EQ(Count(second, "copy", "started"), 0);
  EXPECT_TRUE(FileExists(Uninstaller()));
}

// With the GUI the first stage ends as it hands over, and its end line says
// so with the 0 its caller gets; the copy's part ends with its outcome, and
// no second end line follows. A copy started by someone else, silent, whose
// first stage is gone, is its caller's to read: it writes the end line.
TEST_F(UninstallTest, TheLogHasOneEndLineWithTheExitCodeItsCallerGets) {
  InstallAsSetupWould(true, true);
  WriteFile(log_, "");
  EXPECT_EQ(Uninstall("Yes", LogSwitch()).message, kRemoved);
  ExpectRemoved();
  std::vector<LogLine> log = ReadLog();
  EXPECT_EQ(Steps(log, "finish"), 1);
  EXPECT_EQ(Count(log, "finish", "handed over", "exit code 0"), 1);
  EXPECT_EQ(Count(log, "removal", "removed"), 1);
  ExpectTemporaryFolderClean();

  CleanMachine();
  WriteFile(log_, "");
  RecordInstallation("C:\\windows");
  EXPECT_EQ(RunSilently(BuiltUninstaller(), RemoveSwitch("C:\\windows") + " /S " + LogSwitch()), 1u);
  log = ReadLog();
  EXPECT_EQ(Steps(log, "finish"), 1);
  EXPECT_EQ(Steps(log, "removal"), 0);
  EXPECT_EQ(log.back().step + " " + log.back().outcome + " " + log.back().message, "finish failed exit code 1");
}

TEST_F(UninstallTest, FindsItsFolderHoweverTheRecordsSpellIt) {
  std::vector<std::string> spellings = {
      "C:\\ПРОГРАММЫ\\kiv quindex 日本",
      "C:\\Программы\\Прочее\\..\\KIV Quindex 日本\\",
  };
  wchar_t short_name[MAX_PATH] = {};
  if (GetShortPathNameW(text::ToWide(folder_).c_str(), short_name, MAX_PATH) &&
      text::ToUtf8(short_name) != folder_)
    spellings.push_back(text::ToUtf8(short_name));
  for (const std::string& spelling : spellings) {
    MakeFolders(folder_);
    InstallAsSetupWould(false, false);
    CleanMachine();
    RecordInstallation(spelling);
    EXPECT_EQ(RunSilently(Uninstaller(), "/S"), 0u) << spelling;
    EXPECT_FALSE(FolderExists(folder_)) << spelling;
    ExpectNoRegistryLeft();
  }
}

TEST_F(UninstallTest, TheSecondStageRemovesNothingFromFoldersOfTheSystem) {
  // Each target: the records name it (or, last, name the real installation
  // while the copy is pointed at the Windows folder), and files of the
  // product's names lie in it.
  InstallAsSetupWould(false, false);
  struct Case {
    const char* target;
    const char* recorded;  // nullptr: the real installation stays recorded
    const char* outcome;
  } cases[] = {
      {"C:\\windows", "C:\\windows", "system folder"},
      {"C:\\", "C:\\", "system folder"},
      {"C:\\windows\\system32\\..", "C:\\windows", "system folder"},
      {"C:\\WINDOWS.", "C:\\Windows", "system folder"},
      {"C:\\windows\\system32", "C:\\windows\\system32", "system folder"},
      {"C:\\windows", nullptr, "installed elsewhere"},
  };
  for (const Case& c : cases) {
    std::string decoy_folder = c.recorded ? c.recorded : "C:\\windows";
    std::vector<std::string> decoys;
    for (const char* name : kDecoys) {
      std::string path = Join(decoy_folder, name);
      ASSERT_FALSE(FileExists(path)) << path << " is not the test's to overwrite";
      WriteFile(path, "decoy");
      decoys.push_back(path);
      decoys_.push_back(path);
    }
    CleanMachine();
    RecordInstallation(c.recorded ? c.recorded : folder_);

    WriteFile(log_, "");
    EXPECT_EQ(RunSilently(BuiltUninstaller(), RemoveSwitch(c.target) + " /S " + LogSwitch()), 1u) << c.target;
    for (const std::string& path : decoys) {
      EXPECT_EQ(ReadFile(path), "decoy") << c.target << ": " << path;
      driver::DeleteFile(path);
    }
    std::vector<LogLine> log = ReadLog();
    EXPECT_EQ(Count(log, "check", c.outcome), 1) << c.target;
    EXPECT_EQ(Count(log, "file", "removed"), 0) << c.target;
    EXPECT_EQ(Count(log, "finish", "failed", "exit code 1"), 1) << c.target;
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kiv::kUninstallKey)) << c.target << ": the records stay";
  }
  EXPECT_TRUE(FileExists(BuiltUninstaller())) << "only a copy in the temporary folder deletes itself";
  for (const char* name : kArchiveFiles) EXPECT_TRUE(FileExists(Join(folder_, name))) << name;

  // With the GUI the refusal is a box.
  CleanMachine();
  RecordInstallation("C:\\windows");
  Outcome outcome = RunWithOneBox(BuiltUninstaller(), RemoveSwitch("C:\\windows"));
  EXPECT_EQ(outcome.message,
            "KIV Quindex 2.0 is recorded as installed in \"C:\\windows\", a folder of the system, from which the "
            "uninstaller removes nothing. Nothing was removed.");
  EXPECT_EQ(outcome.exit_code, 1u);
}

TEST_F(UninstallTest, TheSecondStageNeedsTheUninstallerAsAPlainFileInTheFolder) {
  InstallAsSetupWould(false, false);
  // A copy of the uninstaller elsewhere, that a hard link can share.
  const std::string other = Join(work_, "other.exe");
  ASSERT_TRUE(CopyTo(BuiltUninstaller(), other));
  const std::wstring uninstaller = text::ToWide(Uninstaller());
  struct Case {
    const char* name;
    bool is_folder;  // uninstall.exe is a folder
    bool is_link;    // uninstall.exe is a hard link to other.exe
  } cases[] = {
      {"missing", false, false},
      {"a folder", true, false},
      {"a hard link to another file", false, true},
  };
  for (const Case& c : cases) {
    RemoveTree(Uninstaller());
    driver::DeleteFile(Uninstaller());
    if (c.is_folder) MakeFolders(Uninstaller());
    if (c.is_link) {
      ASSERT_TRUE(CreateHardLinkW(uninstaller.c_str(), text::ToWide(other).c_str(), nullptr));
    }
    WriteFile(log_, "");
    EXPECT_EQ(RunSilently(BuiltUninstaller(), RemoveSwitch(folder_) + " /S " + LogSwitch()), 1u) << c.name;
    EXPECT_EQ(Count(ReadLog(), "check", "no uninstaller"), 1) << c.name;
    for (const char* name : {"KIV Quindex.exe", "README.txt", "sample.kiv"})
      EXPECT_TRUE(FileExists(Join(folder_, name))) << c.name << ": " << name;
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kiv::kUninstallKey)) << c.name;
  }
  EXPECT_TRUE(FileExists(other));
}

TEST_F(UninstallTest, ABadCommandLineChangesNothing) {
  InstallAsSetupWould(true, true);
  Outcome outcome = RunWithOneBox(Uninstaller(), "/BOGUS");
  EXPECT_EQ(outcome.message, "Unknown switch \"/BOGUS\".\r\n\r\nUsage: uninstall.exe [/S] [/LOG=<file>]");
  EXPECT_EQ(outcome.exit_code, 3u);

  struct Case {
    std::string arguments;
    std::string logged;  // the refusal in the log; empty: no log to write
  } cases[] = {
      {"/BOGUS /S " + LogSwitch(), "Unknown switch \"/BOGUS\"."},
      {"/s extra " + LogSwitch(), "Unexpected argument \"extra\"."},
      {"/S /LOG=", ""},
      {"/S \"/LOG=a|b.log\"", ""},
      {"/S /remove", ""},
  };
  for (const Case& c : cases) {
    WriteFile(log_, "");
    EXPECT_EQ(RunSilently(Uninstaller(), c.arguments), 3u) << c.arguments;
    std::vector<LogLine> log = ReadLog();
    if (c.logged.empty()) {
      EXPECT_TRUE(log.empty()) << c.arguments;
    } else {
      EXPECT_EQ(Count(log, "command line", "bad command line", c.logged), 1) << c.arguments;
      EXPECT_EQ(Count(log, "finish", "bad command line", "exit code 3"), 1) << c.arguments;
    }
  }
  ExpectInstalled(true, true);
  EXPECT_TRUE(FilesIn(TempFolder(), "kq-uninstall-*").empty()) << "no copy was made";
}

TEST_F(UninstallTest, ALogThatCannotBeWrittenIsReportedOnceAndStopsNothing) {
  InstallAsSetupWould(false, false);
  const std::string unwritable = "/LOG=" + Join(work_, "missing folder\\x.log");

  // With the GUI: a plain box says so, then the uninstaller goes on.
  Process first = Start(Uninstaller(), "\"" + unwritable + "\"", "");
  HWND box = WaitForWindow(kCaption, first.id(), kTimeoutMs);
  ASSERT_TRUE(box);
  EXPECT_EQ(MessageText(box).rfind("Cannot write the log file \"" + Join(work_, "missing folder\\x.log") + "\". ", 0),
            0u)
      << MessageText(box);
  EXPECT_TRUE(Press(box, "OK"));
  box = WaitForWindow(kCaption, first.id(), kTimeoutMs);
  ASSERT_TRUE(box);
  EXPECT_EQ(MessageText(box), kConfirm) << "the failure is told once";
  EXPECT_TRUE(Press(box, "No"));
  EXPECT_EQ(first.Wait(kTimeoutMs), 2u);
  ExpectInstalled(false, false);

  // Silent, the removal is done all the same.
  EXPECT_EQ(RunSilently(Uninstaller(), "/S \"" + unwritable + "\""), 0u);
  EXPECT_FALSE(FolderExists(folder_));
  ExpectNoRegistryLeft();
}

// ---- removal by the install list -------------------------------------------------

TEST_F(UninstallTest, RemovesExactlyWhatTheListNamesAndSetupsTemporaryNames) {
  InstallAsSetupWould(true, true);
  // A publisher's archive with 40 more files, one in a folder of its own;
  // no read-me: the user's own README.txt is not the product's.
  std::vector<std::string> listed;
  for (const std::string& name : DefaultFiles())
    if (name != "README.txt") listed.push_back(name);
  MakeFolders(Join(folder_, "docs"));
  for (int i = 0; i < 40; ++i) {
    std::string name = i == 0 ? "docs\\guide.txt" : "extra " + std::to_string(i) + ".txt";
    WriteFile(Join(folder_, name), "carried " + std::to_string(i));
    listed.push_back(name);
  }
  WriteList(listed, {folder_});
  const std::string readme = Join(folder_, "README.txt");
  WriteFile(readme, "the user's own notes");
  const std::string user_file = Join(folder_, "мои заметки.kiv");
  WriteFile(user_file, "Mine\r\n");
  // What a stopped setup left, and a name that only looks like it.
  const char* const temporary[] = {"~kqold0.tmp", "~kqnew12.tmp", "~kqzip3.tmp"};
  for (const char* name : temporary) WriteFile(Join(folder_, name), "left");
  const std::string look_alike = Join(folder_, "~kqold.tmp");
  WriteFile(look_alike, "someone's");

  EXPECT_EQ(RunSilently(Uninstaller(), "/S " + LogSwitch()), 0u);
  for (const std::string& name : listed) EXPECT_FALSE(FileExists(Join(folder_, name))) << name;
  for (const char* name : temporary) EXPECT_FALSE(FileExists(Join(folder_, name))) << name;
  EXPECT_FALSE(FileExists(Join(folder_, kiv::kInstallListName)));
  EXPECT_FALSE(FolderExists(Join(folder_, "docs"))) << "emptied, so removed";
  EXPECT_EQ(ReadFile(readme), "the user's own notes");
  EXPECT_TRUE(FileExists(user_file));
  EXPECT_EQ(ReadFile(look_alike), "someone's");
  ExpectNoRegistryLeft();
  std::vector<LogLine> log = ReadLog();
  EXPECT_EQ(Count(log, "install list", "read", Join(folder_, kiv::kInstallListName)), 1);
  EXPECT_EQ(Count(log, "file", "removed"), 44) << "every listed file, the uninstaller apart";
  EXPECT_EQ(Count(log, "uninstaller", "removed", Uninstaller()), 1);
  EXPECT_EQ(Count(log, "temporary file", "removed"), 3);
  EXPECT_EQ(Count(log, "folder", "kept", folder_ + " holds files that setup did not install"), 1);
  ExpectTemporaryFolderClean();
}

TEST_F(UninstallTest, LeavesNothingOfAListedInstallationNotEvenTheFoldersSetupCreated) {
  // The installation folder two levels below a folder that was there before
  // (kRoot); setup created the two between, and says so in its list.
  const std::string existing = kRoot, made = Join(kRoot, "Apps");
  struct Case {
    const char* name;
    std::vector<std::string> created;  // as the list names them
    bool made_goes;
  } cases[] = {
      {"parents listed", {made, Join(made, "KIV")}, true},
      {"only the folder listed", {Join(made, "KIV")}, false},
  };
  for (const Case& c : cases) {
    folder_ = Join(made, "KIV");
    MakeFolders(folder_);
    InstallAsSetupWould(false, true);
    std::vector<std::string> listed = DefaultFiles();
    for (int i = 0; i < 40; ++i) {
      WriteFile(Join(folder_, "part" + std::to_string(i) + ".dat"), std::string(100 + i, 'x'));
      listed.push_back("part" + std::to_string(i) + ".dat");
    }
    WriteList(listed, c.created);

    WriteFile(log_, "");
    EXPECT_EQ(RunSilently(Uninstaller(), "/S " + LogSwitch()), 0u) << c.name;
    EXPECT_FALSE(FolderExists(folder_)) << c.name;
    EXPECT_EQ(FolderExists(made), !c.made_goes) << c.name;
    EXPECT_TRUE(FolderExists(existing)) << c.name << ": setup did not make it";
    EXPECT_FALSE(FileExists(Link("Programs"))) << c.name;
    ExpectNoRegistryLeft();
    std::vector<LogLine> log = ReadLog();
    EXPECT_EQ(Count(log, "file", "removed"), 45) << c.name;
    EXPECT_EQ(Count(log, "folder", "removed", folder_), 1) << c.name;
    EXPECT_EQ(Count(log, "folder", "kept", folder_), 0) << c.name;
    RemoveTree(made);
  }
  ExpectTemporaryFolderClean();
}

TEST_F(UninstallTest, RemovesAnInstallationOfThousandsOfFilesWhole) {
  // 6000 files beside the default ones: most in the folder itself, the rest
  // in twenty folders two levels down, as a large publisher's archive
  // installs them.
  InstallAsSetupWould(true, true);
  std::vector<std::string> listed = DefaultFiles();
  constexpr int kFlat = 4000, kFolders = 20, kPerFolder = 100;
  for (int i = 0; i < kFlat; ++i) listed.push_back("page " + std::to_string(i) + ".dat");
  for (int f = 0; f < kFolders; ++f) {
    std::string sub = "data\\set " + std::to_string(f);
    MakeFolders(Join(folder_, sub));
    for (int i = 0; i < kPerFolder; ++i) listed.push_back(sub + "\\part " + std::to_string(i) + ".dat");
  }
  for (std::size_t i = DefaultFiles().size(); i < listed.size(); ++i)
    WriteFile(Join(folder_, listed[i]), "carried " + std::to_string(i));
  WriteList(listed, {folder_});

  EXPECT_EQ(RunSilently(Uninstaller(), "/S " + LogSwitch()), 0u);
  ExpectRemoved();
  EXPECT_FALSE(FolderExists(Join(folder_, "data"))) << "nor any folder in it";
  std::vector<LogLine> log = ReadLog();
  // One line for each file, in the list's order, the uninstaller apart.
  std::vector<std::string> removed, expected;
  for (const LogLine& l : log)
    if (l.step == "file" && l.outcome == "removed") removed.push_back(l.message);
  for (const std::string& name : listed)
    if (name != "uninstall.exe") expected.push_back(Join(folder_, name));
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(Count(log, "uninstaller", "removed", Uninstaller()), 1);
  EXPECT_EQ(Count(log, "folder", "removed"), kFolders + 2) << "each set, data and the folder";
  EXPECT_EQ(Count(log, "folder", "kept"), 0);
  EXPECT_EQ(Count(log, "link", "kept"), 0);
  EXPECT_EQ(Count(log, "finish", "removed", "exit code 0"), 1) << "the first stage's";
  EXPECT_EQ(Count(log, "removal", "removed"), 1) << "the copy's";
  ExpectTemporaryFolderClean();
}

TEST_F(UninstallTest, AnInstallationWithoutAListLosesTheFilesEveryInstallationHas) {
  InstallAsSetupWould(false, false);
  const std::string extra = Join(folder_, "extra.txt");
  WriteFile(extra, "not known to an older setup's records");
  // A list that is not one, or is far longer than any setup writes, is not
  // trusted either (the long one names extra.txt).
  kiv::InstallList long_list;
  long_list.files = {"extra.txt"};
  std::string too_long = kiv::FormatInstallList(long_list) + std::string(4 * 1024 * 1024, '\n');
  struct Case {
    std::string list;  // "": none
    const char* outcome;
  } cases[] = {{"", "none"}, {"not a list\r\n", "unreadable"}, {too_long, "unreadable"}};
  for (const Case& c : cases) {
    if (!c.list.empty()) WriteFile(Join(folder_, kiv::kInstallListName), c.list);
    WriteFile(log_, "");
    EXPECT_EQ(RunSilently(Uninstaller(), "/S " + LogSwitch()), 0u);
    for (const std::string& name : DefaultFiles()) EXPECT_FALSE(FileExists(Join(folder_, name))) << name;
    EXPECT_EQ(ReadFile(extra), "not known to an older setup's records");
    std::vector<LogLine> log = ReadLog();
    EXPECT_EQ(Count(log, "install list", c.outcome), 1) << c.outcome;
    EXPECT_EQ(Count(log, "folder", "kept", folder_ + " holds files that setup did not install"), 1);
    ExpectNoRegistryLeft();
    InstallAsSetupWould(false, false);
  }
}

TEST_F(UninstallTest, LeavesWhatLeadsElsewhereAloneAndSaysSo) {
  InstallAsSetupWould(false, false);
  const std::string outside = Join(work_, "outside.txt"), outside_temp = Join(work_, "outside.tmp");
  WriteFile(outside, "not the product's");
  WriteFile(outside_temp, "not setup's either");
  const std::string readme = Join(folder_, "README.txt"), temporary = Join(folder_, "~kqold3.tmp");
  driver::DeleteFile(readme);
  if (!PlantUnixLink(outside, readme) || !PlantUnixLink(outside_temp, temporary))
    GTEST_SKIP() << "no Unix side to plant links from";
  WriteList(DefaultFiles(), {folder_});

  Outcome outcome = Uninstall();
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(ReadFile(outside), "not the product's");
  EXPECT_EQ(ReadFile(outside_temp), "not setup's either");
  EXPECT_EQ(outcome.message.rfind(kRemoved + "\r\n\r\nThe folder \"" + folder_ +
                                      "\" was kept because it holds links that were left alone.",
                                  0),
            0u)
      << outcome.message;
  EXPECT_NE(outcome.message.find(readme + " is a link to \""), std::string::npos) << outcome.message;
  EXPECT_NE(outcome.message.find(temporary + " is a link to \""), std::string::npos) << outcome.message;
  for (const std::string& name : DefaultFiles())
    if (name != "README.txt") {
      EXPECT_FALSE(FileExists(Join(folder_, name))) << name;
    }
  ExpectNoRegistryLeft();
  RemoveUnixLink(readme);
  RemoveUnixLink(temporary);
}

// ---- the working copy and its folder ------------------------------------------------

TEST_F(UninstallTest, TheHeldCopyCannotBeChangedAndAChangeIsCaught) {
  const std::string copy = Join(work_, "copy.exe"), other = Join(work_, "other.exe");
  WriteFile(other, "another program");
  kiv::HeldCopy held = kiv::MakeHeldCopy(BuiltUninstaller(), copy);
  ASSERT_EQ(held.error, "");
  ASSERT_TRUE(held.file);
  EXPECT_TRUE(ReadFile(copy) == ReadFile(BuiltUninstaller())) << "the copy holds the program's bytes";
  EXPECT_TRUE(kiv::StillHolds(held));

  // What a racer tries while the copy is held.
  const std::wstring wide = text::ToWide(copy);
  const DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Attempt {
    const char* name;
    DWORD access;
  } opens[] = {{"open for writing", GENERIC_WRITE}, {"open for appending", FILE_APPEND_DATA}, {"open to delete", DELETE}};
  for (const Attempt& a : opens) {
    HANDLE h = CreateFileW(wide.c_str(), a.access, kAll, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << a.name;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_FALSE(MoveFileExW(text::ToWide(other).c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING)) << "rename over";
  EXPECT_FALSE(MoveFileExW(wide.c_str(), text::ToWide(Join(work_, "moved.exe")).c_str(), 0)) << "rename away";
  EXPECT_FALSE(DeleteFileW(wide.c_str())) << "delete";
  EXPECT_TRUE(ReadFile(copy) == ReadFile(BuiltUninstaller())) << "the copy holds the program's bytes";
  EXPECT_TRUE(kiv::StillHolds(held));

  // Under Wine a handle for the attributes alone can still truncate it:
  // the check before the start sees that.
  HANDLE attributes = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, kAll, nullptr, OPEN_EXISTING, 0, nullptr);
  FILE_END_OF_FILE_INFO end = {};
  bool truncated = attributes != INVALID_HANDLE_VALUE &&
                   SetFileInformationByHandle(attributes, FileEndOfFileInfo, &end, sizeof end);
  if (attributes != INVALID_HANDLE_VALUE) CloseHandle(attributes);
  EXPECT_EQ(kiv::StillHolds(held), !truncated);
  held.file.reset();
  driver::DeleteFile(copy);

  // A name that is taken is never written over.
  WriteFile(copy, "someone's");
  kiv::HeldCopy refused = kiv::MakeHeldCopy(BuiltUninstaller(), copy);
  EXPECT_FALSE(refused.file);
  EXPECT_NE(refused.error, "");
  EXPECT_EQ(ReadFile(copy), "someone's");
}

TEST_F(UninstallTest, TheWorkingCopyRunsHeldInAPrivateFolderThatGoesWithIt) {
  InstallAsSetupWould(false, false);
  Process original = Start(Uninstaller(), "", folder_);
  HWND box = WaitForWindow(kCaption, original.id(), kTimeoutMs);
  ASSERT_TRUE(box);
  ASSERT_TRUE(Press(box, "Yes"));
  EXPECT_EQ(original.Wait(kTimeoutMs), 0u);
  HWND report = WaitForWindow(kCaption, 0, kTimeoutMs);
  ASSERT_TRUE(report);
  EXPECT_EQ(MessageText(report), kRemoved);

  // While the copy shows its report: one working folder, the copy and the
  // lock in it, neither of which another program can change or delete.
  std::vector<std::string> folders = WorkingFolders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string work = Join(TempFolder(), folders[0]);
  for (const char* name : {"uninstall.exe", "run.lock"}) {
    std::wstring path = text::ToWide(Join(work, name));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << name;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << name;
  }
  // Only its owner and the administrators are let in, whatever the
  // temporary folder allows. Wine keeps no access list of its own for a
  // file (it shows one made from the Unix permissions), so there only the
  // making of the folder with one is checked, by the removal working.
  bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(text::ToWide(work).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            DWORD(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if (!under_wine) {
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the parent's entries are not inherited";
    std::vector<std::string> trustees;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
      wchar_t* sid = nullptr;
      if (ConvertSidToStringSidW(&ace->SidStart, &sid)) {
        trustees.push_back(text::ToUtf8(sid));
        LocalFree(sid);
      }
    }
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* user = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user);
    std::vector<std::string> expected = {text::ToUtf8(user), "S-1-5-32-544"};
    LocalFree(user);
    EXPECT_EQ(trustees, expected);
  }
  LocalFree(descriptor);

  Process copy = Attach(ProcessOf(report));
  EXPECT_TRUE(Press(report, "OK"));
  EXPECT_EQ(copy.Wait(kTimeoutMs), 0u);
  ExpectRemoved();
  ExpectTemporaryFolderClean();
}

// Tries, until stopped, to write into or rename over every copy in the
// working folders, or with swap to move each working folder whose copy is
// complete (held for reading only) away, to "kq-racer-<n>", and put one of
// the same name with the decoy in its place (made beforehand, so that one
// rename puts it there); counts what it managed.
struct Racer {
  std::string decoy;
  bool swap = false;
  std::atomic<bool> stop{false};
  std::atomic<int> changed{0};

  static DWORD WINAPI Run(void* self) {
    Racer& r = *static_cast<Racer*>(self);
    const std::wstring wide_decoy = text::ToWide(r.decoy);
    const std::wstring next = text::ToWide(Join(TempFolder(), "kq-racer-next"));
    auto prepare = [&] {
      CreateDirectoryW(next.c_str(), nullptr);
      CopyFileW(wide_decoy.c_str(), (next + L"\\uninstall.exe").c_str(), TRUE);
    };
    if (r.swap) prepare();
    while (!r.stop) {
      for (const std::string& folder : WorkingFolderNames()) {
        std::wstring copy = text::ToWide(Join(Join(TempFolder(), folder), "uninstall.exe"));
        if (r.swap) {
          HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
          if (held == INVALID_HANDLE_VALUE) continue;  // not there, or still being written
          CloseHandle(held);
          std::wstring from = text::ToWide(Join(TempFolder(), folder));
          std::wstring to = text::ToWide(Join(TempFolder(), "kq-racer-" + std::to_string(r.changed.load())));
          if (MoveFileExW(from.c_str(), to.c_str(), 0) && MoveFileExW(next.c_str(), from.c_str(), 0)) {
            ++r.changed;
            prepare();
          }
          continue;
        }
        HANDLE h = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
          DWORD put = 0;
          if (WriteFile(h, "EVIL", 4, &put, nullptr) && put == 4) ++r.changed;
          CloseHandle(h);
        }
        if (CopyFileW(wide_decoy.c_str(), (copy + L".new").c_str(), FALSE) &&
            MoveFileExW((copy + L".new").c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING))
          ++r.changed;
        DeleteFileW((copy + L".new").c_str());
      }
    }
    return 0;
  }
};

TEST_F(UninstallTest, ARacerNeverGetsItsBytesRun) {
  // Another program of the same user tries, all through the hand-over, to
  // write into or rename over every copy in the working folders (what it
  // manages after a copy has ended changes nothing). No run may start other
  // bytes: either the real copy ran and removed the product, or the check
  // caught a change, said so with exit code 4, and nothing was removed.
  const std::string decoy = Join(work_, "decoy.exe");
  ASSERT_TRUE(CopyTo(Join(product_, "KIV Quindex.exe"), decoy));
  for (int run = 0; run < 3; ++run) {
    InstallAsSetupWould(false, false);
    Racer racer{decoy};
    HANDLE thread = CreateThread(nullptr, 0, &Racer::Run, &racer, 0, nullptr);
    ASSERT_TRUE(thread);
    WriteFile(log_, "");
    DWORD code = RunSilently(Uninstaller(), "/S " + LogSwitch());
    racer.stop = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (code == 0) {
      EXPECT_FALSE(FolderExists(folder_)) << "run " << run;
      ExpectNoRegistryLeft();
    } else {
      std::string failed;
      for (const LogLine& line : ReadLog())
        if (line.outcome != "ok" && line.outcome != "removed") failed += "\n" + line.step + " " + line.outcome + ": " + line.message;
      EXPECT_EQ(code, 4u) << "run " << run << ": the racer changed a copy " << racer.changed << " times" << failed;
      ExpectInstalled(false, false);
      CleanMachine();
    }
    for (const std::string& folder : WorkingFolders()) RemoveTree(Join(TempFolder(), folder));
    MakeFolders(folder_);
  }
}

TEST_F(UninstallTest, AWorkingFolderSwappedForAnotherNeverGetsItsProgramRun) {
  // Windows refuses to rename a folder with a file open in it; Wine lets the
  // racer move the working folder away, with the held copy in it, and put a
  // folder of the same name with its own program there. The program started
  // by the copy's name must be the held copy, or it is stopped before it
  // runs: either the real copy removed the product, or nothing was removed.
  const std::string decoy = Join(work_, "decoy.exe");
  ASSERT_TRUE(CopyTo(Join(product_, "KIV Quindex.exe"), decoy));
  int swapped = 0;
  for (int run = 0; run < 4; ++run) {
    InstallAsSetupWould(false, false);
    Racer racer{decoy, true};
    HANDLE thread = CreateThread(nullptr, 0, &Racer::Run, &racer, 0, nullptr);
    ASSERT_TRUE(thread);
    DWORD code = RunSilently(Uninstaller(), "/S " + LogSwitch());
    racer.stop = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    swapped += racer.changed;
    if (code == 0) {
      EXPECT_FALSE(FolderExists(folder_)) << "run " << run;
      ExpectNoRegistryLeft();
    } else {
      EXPECT_TRUE(code == 1 || code == 4) << "run " << run << ": exit code " << code;
      ExpectInstalled(false, false);
      CleanMachine();
    }
    for (const std::string& folder : WorkingFolders()) RemoveTree(Join(TempFolder(), folder));
    for (int n = 0; n < racer.changed; ++n) RemoveTree(Join(TempFolder(), "kq-racer-" + std::to_string(n)));
    RemoveTree(Join(TempFolder(), "kq-racer-next"));
    MakeFolders(folder_);
  }
  EXPECT_GT(swapped, 0) << "the racer never got to swap a folder";
}

TEST_F(UninstallTest, TheNextStartRemovesTheWorkingFoldersOfRunsThatEnded) {
  auto hex = [](const FILETIME& t) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx",
                  static_cast<unsigned long long>(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime));
    return std::string(buffer);
  };
  auto created = [](HANDLE process) {
    FILETIME c{}, e{}, k{}, u{};
    GetProcessTimes(process, &c, &e, &k, &u);
    return c;
  };
  // A run that has ended, as a killed one would leave it.
  Process ended = Start("C:\\windows\\system32\\cmd.exe", "/c exit 0", "");
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended.Wait(kTimeoutMs), 0u);
  const std::string dead_run = std::to_string(ended.id()) + "-" + hex(created(ended.handle()));
  const std::string me = std::to_string(GetCurrentProcessId()) + "-" + hex(created(GetCurrentProcess()));
  FILETIME earlier = created(GetCurrentProcess());
  earlier.dwLowDateTime ^= 0x10;
  const std::string reused = std::to_string(GetCurrentProcessId()) + "-" + hex(earlier);
  struct Case {
    std::string name;
    bool hold_lock;  // another process of the run still uses it
    bool foreign;    // it holds what no uninstaller put there: a subfolder, another file
    bool goes;
  } cases[] = {
      {"kq-uninstall-" + dead_run + "-0", false, false, true},
      {"kq-uninstall-" + reused + "-1", false, false, true},  // its process id now belongs to another program
      {"kq-uninstall-" + dead_run + "-2", true, false, false},
      {"kq-uninstall-" + me + "-3", false, false, false},
      {"kq-uninstall-notes", false, false, false},
      {"kq-uninstall-" + dead_run + "-4", false, true, false},
  };
  std::vector<HANDLE> locks;
  for (const Case& c : cases) {
    std::string folder = Join(TempFolder(), c.name);
    MakeFolders(folder);
    for (const char* name : {"uninstall.exe", "kq-uninstall-2.exe", "installed-1.exe", "run.lock"})
      WriteFile(Join(folder, name), "a copy");
    if (c.foreign) {
      MakeFolders(Join(folder, "sub"));
      WriteFile(Join(folder, "sub\\uninstall.exe"), "left");
      WriteFile(Join(folder, "notes.txt"), "left");
    }
    if (c.hold_lock)
      locks.push_back(CreateFileW(text::ToWide(Join(folder, "run.lock")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  }
  // A link planted in a dead run's folder under a name of the uninstaller's
  // is not followed.
  const std::string outside = Join(work_, "outside.txt");
  WriteFile(outside, "not the uninstaller's");
  const std::string planted = Join(Join(TempFolder(), cases[0].name), "installed-7.exe");
  bool linked = PlantUnixLink(outside, planted);

  WriteFile(log_, "");
  EXPECT_EQ(RunSilently(BuiltUninstaller(), "/S " + LogSwitch()), 0u) << "nothing is installed";
  std::vector<LogLine> log = ReadLog();
  for (const Case& c : cases) {
    std::string folder = Join(TempFolder(), c.name);
    bool goes = c.goes && !(linked && c.name == cases[0].name);
    EXPECT_EQ(FolderExists(folder), !goes) << c.name;
    EXPECT_EQ(Count(log, "working folder", "removed", folder), goes ? 1 : 0) << c.name;
    if (c.foreign) {
      EXPECT_FALSE(FileExists(Join(folder, "uninstall.exe"))) << "what is the uninstaller's goes";
      EXPECT_EQ(ReadFile(Join(folder, "sub\\uninstall.exe")), "left") << "never below the folder itself";
      EXPECT_EQ(ReadFile(Join(folder, "notes.txt")), "left");
    }
  }
  EXPECT_EQ(ReadFile(outside), "not the uninstaller's");
  if (linked) {
    EXPECT_FALSE(FileExists(Join(Join(TempFolder(), cases[0].name), "uninstall.exe"))) << "the rest goes";
    RemoveUnixLink(planted);
  }
  for (HANDLE lock : locks) CloseHandle(lock);
  for (const Case& c : cases) RemoveTree(Join(TempFolder(), c.name));
}

}  // namespace
