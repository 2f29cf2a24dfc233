// The installed product end to end: installed through the real setup
// program, opened through its association, and removed through the uninstall
// command that Windows reads from the registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <functional>
#include <tuple>
#include <optional>

#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

// Drives the setup dialog, the viewer and the uninstaller through their windows, as a user at the
// screen would. InstallWithEveryOption brings the machine to the state the tests start from and
// returns after setup has ended, so files, shortcuts and registry are final when they are read.
// For a removal, ProgramOf takes the program out of the registered command and AnswerUninstaller
// answers its boxes one after the other. The last test goes the whole way again with folders
// outside the ANSI code page, and puts the shell folders it redirects back when it ends.
const char kRoot[] = "C:\\kq_e2e_test";
const char kUninstallCaption[] = "KIV Quindex Uninstall";

std::string Destination() { return std::string(kRoot) + "\\KIV Quindex"; }

// Installs through the dialog of a started setup program, with every option.
void InstallWithEveryOption(Running& setup, const std::string& destination) {
  HWND edit = FindControlByClass(setup.dialog, "Edit");
  SetText(edit, destination);
  EXPECT_EQ(Text(edit), destination) << "the field keeps every character";
  HWND desktop = FindControl(setup.dialog, "Include KIV Quindex on Desktop");
  Click(desktop);
  // Waits up to a second (50 times 20 ms) until the box reads as checked, so that Install is not
  // pressed while the option is still off. If it never is, the loop simply ends and the tests that
  // look for the desktop shortcut fail.
  for (int i = 0; i < 50 && SendMessageA(desktop, BM_GETCHECK, 0, 0) != BST_CHECKED; ++i) Sleep(20);
  ClickButton(setup.dialog, "Install");
  MsgBox done = WaitMsgBox(setup.process.Id(), Millis(60000));
  // A failed ASSERT leaves only this function, not the test that called it; a caller that must not
  // go on has to ask HasFatalFailure.
  ASSERT_EQ(done.text, "KIV quindex installed.");
  ClickButton(done.hwnd, "OK");
  ASSERT_EQ(setup.process.WaitExit(Millis(30000)), 0u);
}

void InstallWithEveryOption() {
  Running setup = StartSetup();
  InstallWithEveryOption(setup, Destination());
}

// The program and arguments of a command line as Windows splits it.
std::string ProgramOf(const std::string& command) {
  if (!command.empty() && command[0] == '"') return command.substr(1, command.find('"', 1) - 1);
  return command.substr(0, command.find(' '));
}

// Answers the uninstaller's boxes (of any process: it hands over to a copy of
// itself) until one reading `last` has been answered.
void AnswerUninstaller(const std::string& last_start) {
  // The limit of five keeps a box that returns again and again from holding the test for ever.
  for (int i = 0; i < 5; ++i) {
    MsgBox box = WaitMsgBox(0, Millis(60000));
    EXPECT_EQ(box.caption, kUninstallCaption);
    if (box.text == "Remove KIV Quindex 2.0 and all of its components?") {
      ClickButton(box.hwnd, "&Yes");
    } else {
      // The button is pressed before the text is judged, so that a box with an unexpected text is
      // closed too and does not stay on the screen for the next test.
      ClickButton(box.hwnd, "OK");
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix: "KIV Quindex 2.0" accepts whatever follows it.
      EXPECT_EQ(box.text.rfind(last_start, 0), 0u) << box.text;
      WaitWindowGone(box.hwnd);
      return;
    }
    // The box must be gone before the next round looks for one, or the same question could be
    // found again while it closes.
    WaitWindowGone(box.hwnd);
  }
  FAIL() << "the uninstaller never finished";
}

class ProductEndToEnd : public ProductForgotten {
 protected:
  ProductEndToEnd() : ProductForgotten(kRoot) {}
};

}  // namespace

TEST_F(ProductEndToEnd, TheAssociationOpensASampleIndexInTheProduct) {
  InstallWithEveryOption();
  std::string sample = Destination() + "\\sample.kiv";
  // The call tells success by a value above 32 and gives no process id, so the viewer has to be
  // found by its caption alone.
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", sample.c_str(), nullptr, nullptr, SW_SHOW));
  ASSERT_GT(result, 32);
  // The viewer's caption names the file it opened.
  HWND viewer = WaitTopWindow({"sample.kiv - KIV Quindex", "", 0}, Millis(30000));
  Close(viewer);
  // A viewer still running would keep its program file in the installed folder in use.
  EXPECT_TRUE(WaitWindowGone(viewer));
}

TEST_F(ProductEndToEnd, TheRegisteredUninstallerRemovesEverythingButTheUsersFiles) {
  InstallWithEveryOption();
  // This file also keeps the folder itself alive through the removal, and the second half of the
  // test copies an uninstaller into it.
  std::string own_file = Destination() + "\\my notes.txt";
  WriteBytes(own_file, "the user's own");
  // Without these checks, the ones for absence after the removal would also pass on an install
  // that never made the shortcuts or the association.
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
  // The version is looked for under both roots, as a value and not as a key, so a key that stays
  // for other reasons does not fail the test.
  EXPECT_FALSE(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"));
  EXPECT_FALSE(ReadText(HKEY_CURRENT_USER, kVersionKey, "InstalledVersion"));
  EXPECT_FALSE(Associated());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "KIV file"));
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_FALSE(FileExists(DesktopLink()));

  // A second uninstall on a machine where nothing is installed.
  std::string again = Destination() + "\\uninstall.exe";
  // The first run removed the installed uninstaller, so a fresh one is put in its place from the
  // product's folder.
  ASSERT_TRUE(CopyFileA((ProductDir() + "\\uninstall.exe").c_str(), again.c_str(), FALSE));
  Process second = Process::Start(again);
  // Here the box is expected from the started process itself: with nothing to remove, it answers
  // without handing over to a copy.
  MsgBox box = WaitMsgBox(second.Id(), Millis(30000));
  EXPECT_EQ(box.text, "KIV Quindex 2.0 is not installed on this computer. Nothing was removed.");
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(second.WaitExit(), 0u);
  EXPECT_EQ(Bytes(own_file), "the user's own");
}

namespace {

void MakeFolders(const std::string& path) {
  for (size_t at = path.find('\\', 3); ; at = path.find('\\', at + 1)) {
    CreateDirectoryW(Wide(path.substr(0, at)).c_str(), nullptr);
    if (at == std::string::npos) break;
  }
}

// The file a shortcut leads to, through the shell's own link object.
std::string LinkTarget(const std::string& link_path) {
  CoInitialize(nullptr);
  std::string target;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  // Each step needs the one before it, and the chain stops at the first failure. The result is
  // then an empty string, which no caller's expected path equals.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(Wide(link_path).c_str(), STGM_READ))) {
    PIDLIST_ABSOLUTE items = nullptr;
    wchar_t path[MAX_PATH] = L"";
    if (SUCCEEDED(link->GetIDList(&items)) && SHGetPathFromIDListW(items, path)) target = Utf8(path);
    // Accepts null, so it needs no check for a GetIDList that failed.
    CoTaskMemFree(items);
  }
  // The interfaces have to be released before CoUninitialize closes the library they belong to.
  if (file) file->Release();
  if (link) link->Release();
  CoUninitialize();
  return target;
}

}  // namespace

TEST_F(ProductEndToEnd, NamesInAnyScriptFromTheDownloadToTheRemoval) {
  // On another code page some of these names might fit into ANSI text, and a lossy conversion on
  // the way would go unnoticed.
  ASSERT_EQ(GetACP(), 1252u) << "the test plays a Western Windows, whose ANSI code page holds none of these names";
  const std::string downloads = u8"C:\\Загрузки";
  const std::string temp = u8"C:\\Темп";
  const std::string destination = u8"C:\\Программы\\KIV Quindex 日本";
  const std::string profile = u8"C:\\users\\Дарья", common = u8"C:\\users\\Общие";
  const std::string programs = profile + u8"\\Главное меню\\Программы", desktop = profile + u8"\\Рабочий стол";
  // Where the machine-wide shortcuts go, for every user of the machine.
  const std::string common_programs = common + u8"\\Главное меню\\Программы",
                    common_desktop = common + u8"\\Рабочий стол";
  for (const std::string& folder : {downloads, temp, programs, desktop, common_programs, common_desktop})
    MakeFolders(folder);
  ASSERT_TRUE(CopyFileW(Wide(SetupExe()).c_str(), Wide(downloads + "\\setup.exe").c_str(), FALSE));
  // The user's shell folders point into the profile (both keys: the shell
  // writes "Shell Folders" anew from "User Shell Folders" whenever a program
  // asks it for one); the originals come back.
  const std::string user_shell_folders =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  struct Saved {
    HKEY root;
    std::string key, name;
    std::optional<RawValue> value;
  };
  std::vector<Saved> saved;
  for (const std::string& key : {std::string(kShellFolders), user_shell_folders}) {
    for (const auto& [root, name, folder] :
         {std::tuple<HKEY, std::string, std::string>{HKEY_CURRENT_USER, "Programs", programs},
          {HKEY_CURRENT_USER, "Desktop", desktop},
          {HKEY_LOCAL_MACHINE, "Common Programs", common_programs},
          {HKEY_LOCAL_MACHINE, "Common Desktop", common_desktop}}) {
      // The old value has to be read before the next line overwrites it.
      saved.push_back({root, key, name, ReadRaw(root, key, name)});
      SetText(root, key, name, folder);
    }
  }
  auto restore = [&] {
    for (const Saved& s : saved)
      if (s.value) SetRaw(s.root, s.key, s.name, s.value->type, s.value->data);
    for (const std::string& folder : {downloads, destination, std::string(u8"C:\\Программы"), temp, profile, common})
      RemoveTree(folder);
  };
  // The destructor runs on every way out, including the early returns of a failed ASSERT below.
  // The lambda holds the folder names and the saved values by reference, so this object must stay
  // declared after them in order to be destroyed before them.
  struct Restore {
    std::function<void()> f;
    ~Restore() { f(); }
  } restore_at_end{restore};

  // Started from the downloads folder, with the temporary folder there too.
  wchar_t old_tmp[MAX_PATH + 1] = L"", old_temp[MAX_PATH + 1] = L"";
  GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH + 1);
  GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH + 1);
  // A program takes over its parent's environment when it starts, so the variables need to differ
  // only around StartSetup. They are set back right after it, which keeps this process's own
  // temporary folder where it was.
  SetEnvironmentVariableW(L"TMP", Wide(temp).c_str());
  SetEnvironmentVariableW(L"TEMP", Wide(temp).c_str());
  Running setup = StartSetup(downloads + "\\setup.exe");
  SetEnvironmentVariableW(L"TMP", old_tmp);
  SetEnvironmentVariableW(L"TEMP", old_temp);
  // Counted while the dialog is still open; the same folder has to be empty once the install has
  // ended.
  EXPECT_EQ(PayloadFiles(temp).size(), 3u) << "the payload unpacks into " << temp;

  InstallWithEveryOption(setup, destination);
  // Stops here if the install failed inside the helper, as the checks below would only add errors
  // that follow from it.
  if (HasFatalFailure()) return;
  EXPECT_EQ(PayloadFiles(temp), std::vector<std::string>{}) << "the temporary files are gone";

  for (const std::string& entry : ArchiveEntries())
    EXPECT_EQ(FileBytes(destination + "\\" + entry), Bytes(ProductDir() + "\\" + entry)) << entry;
  // The two libraries are compared with the files in Dist, not with the product's folder as the
  // archive's entries are.
  for (const char* library : {"zipdll.dll", "unzdll.dll"})
    EXPECT_EQ(FileBytes(destination + "\\" + library), Bytes(Dist() + "\\" + library)) << library;
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, "Path"), destination);
  std::string programs_link = common_programs + "\\KIV Quindex.lnk", desktop_link = common_desktop + "\\KIV Quindex.lnk";
  for (const std::string& link : {programs_link, desktop_link}) {
    EXPECT_TRUE(FileExists(link)) << link;
    // A shortcut may exist and still lead to a path with damaged characters, so its target is read
    // back and compared in full.
    EXPECT_EQ(LinkTarget(link), destination + "\\KIV Quindex.exe") << link;
  }
  // The script's path is built on KQ_SOURCE, so that variable has to be set for the test. The
  // shortcuts are handed over as Unix paths, the destination as a Windows one.
  EXPECT_EQ(RunUnix({"/bin/bash", std::string(std::getenv("KQ_SOURCE")) + "/tests/app/unicode_check.sh", destination,
                     UnixPath(programs_link), UnixPath(desktop_link)},
                    Millis(120000)),
            0);

  // Removed by the command Windows reads from the uninstall entry.
  std::optional<std::string> command = ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "UninstallString");
  ASSERT_TRUE(command);
  Process uninstaller = Process::Start(ProgramOf(*command));
  AnswerUninstaller("KIV Quindex 2.0 has been removed");
  uninstaller.WaitExit(Millis(30000));
  for (const std::string& name : {std::string("KIV Quindex.exe"), std::string("uninstall.exe"),
                                  std::string("zipdll.dll"), std::string("unzdll.dll")})
    EXPECT_FALSE(FileExists(destination + "\\" + name)) << name;
  // Unlike in the test before, no file of the user's lies in the folder, so nothing holds it back.
  EXPECT_FALSE(FileExists(destination)) << "the folder goes with its files";
  EXPECT_FALSE(FileExists(programs_link));
  EXPECT_FALSE(FileExists(desktop_link));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
  EXPECT_FALSE(Associated());
}
