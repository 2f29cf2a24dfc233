// Installing for the current user only. Under Wine, which runs everything as
// an administrator: "setup.exe /S /CURRENTUSER" into the user's local
// Programs folder, registered under HKEY_CURRENT_USER alone (checked against
// exports of HKEY_LOCAL_MACHINE made by Wine's reg), the per-user class's
// open command opening a file, the quiet uninstall, and both scopes side
// by side. Through the registry seam (Wine enforces no rights): a user who
// may not write the machine's keys gets the per-user proposal and
// registration, and nothing is even tried under HKEY_LOCAL_MACHINE.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/install_scope.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "product/win/viewer_ids.h"
#include "registration/install.h"
#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace setup_test;
using namespace install_test;

namespace {

// Two fixtures look at a per-user installation from two sides. PerUser starts the real setup and
// uninstaller as processes and judges them by exit code, files and registry, while StandardUser
// calls the registration code inside this process with a replaced RegistryApi, whose refusals
// gather in g_refused. Both clear the user's registration, shortcuts and folder before and after a
// test, since registry and disk outlive it. UserValues takes the snapshots that show whether a
// removal touched the other scope, and ExportMachineSoftware with ProductKeysIn gives a view of
// the machine's keys that does not pass through the product's code.
const std::string kUserClasses = "Software\\Classes\\";
// The list is also counted: the last test adds its length to the number of values it expects, so a
// name added here has to be one that registration really writes.
const char* const kUninstallValues[] = {"DisplayName",    "UninstallString", "QuietUninstallString", "Publisher",
                                        "DisplayVersion", "DisplayIcon",     "InstallLocation",
                                        "EstimatedSize",  "NoModify",        "NoRepair"};

// Gives an empty string when the shell has no answer. The first PerUser test asserts against that
// before it uses UserFolder, which would otherwise start at the root of the current drive.
std::string LocalAppData() {
  wchar_t path[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Utf8(path);
}
std::string UserFolder() { return LocalAppData() + "\\Programs\\KIV Quindex"; }
std::string UserProgramsLink() { return ShellFolderOf("Programs") + kiv::kUserShortcutName; }
std::string UserDesktopLink() { return ShellFolderOf("Desktop") + kiv::kUserShortcutName; }

// Every key and shortcut a per-user registration makes, and its folder.
void ForgetUserInstall() {
  ForgetUserRegistration();
  // A missing shortcut only makes DeleteFileW fail, which is ignored, so this runs equally well
  // before a first install and after a complete removal.
  DeleteFileW(Wide(UserProgramsLink()).c_str());
  DeleteFileW(Wide(UserDesktopLink()).c_str());
  RemoveTree(UserFolder());
}

// What a per-user installation has put under HKEY_CURRENT_USER, read the way
// the machine's state is: every key and value of its registration.
std::map<std::string, RawValue> UserValues() {
  std::map<std::string, RawValue> values;
  // A value that is absent is left out of the map instead of being stored empty, so an empty map
  // means that none of the values listed here is left. The map's key is the path and the name
  // joined by a backslash; a default value, whose name is empty, therefore ends in a backslash.
  auto read = [&values](const std::string& key, const std::string& name) {
    if (std::optional<RawValue> v = ReadRaw(HKEY_CURRENT_USER, key, name)) values[key + "\\" + name] = *v;
  };
  read(kAppPathKey, "");
  read(kAppPathKey, "Path");
  for (const char* name : kUninstallValues) read(kUninstallEntryKey, name);
  read(kVersionKey, "InstalledVersion");
  // These are read for their default values only. A key that stayed behind without one would not
  // show up here, which is why the removal test asks KeyExists as well.
  for (const char* key : {".kiv", "KIV file", "KIV file\\Shell\\Open\\command", "KIV file\\DefaultIcon"})
    read(kUserClasses + key, "");
  return values;
}

// HKEY_LOCAL_MACHINE\Software as Wine's own reg exports it (UTF-16 text).
std::string ExportMachineSoftware() {
  std::string file = TempFolder() + "\\kq-per-user-hklm.reg";
  // An export left by an earlier run must not pass for this one if reg fails to write its file.
  DeleteFileW(Wide(file).c_str());
  Process reg = Process::Start("reg.exe", {"export", "HKEY_LOCAL_MACHINE\\Software", file, "/y"});
  EXPECT_EQ(reg.WaitExit(Millis(120000)), 0u) << "reg export";
  std::string bytes = Bytes(file);
  DeleteFileW(Wide(file).c_str());
  // The byte order mark goes first, so that the text starts on a character; the rest is then taken
  // two bytes at a time, the size of wchar_t on Windows.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') bytes.erase(0, 2);
  return Utf8(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2));
}

// The product's keys an export names (none, for a machine it never was
// installed on machine-wide).
std::vector<std::string> ProductKeysIn(const std::string& export_text) {
  std::vector<std::string> found;
  // An export writes each key as a bracketed path, so the closing bracket in the needle ties the
  // match to the end of a key's name: "...\Classes\.kiv]" is found, while a longer name such as
  // "...\Classes\.kivx]" is not.
  for (const char* needle : {"\\KIV Quindex]", "\\KIV Quindex.exe]", "\\Classes\\.kiv]", "\\Classes\\KIV file]"})
    if (export_text.find(needle) != std::string::npos) found.push_back(needle);
  return found;
}

// A setup that has not ended after two minutes is reported as STILL_ACTIVE (259), which fails the
// callers' comparison with 0 just as an error code would.
DWORD RunSetup(const std::vector<std::string>& args) {
  Process setup = Process::Start(SetupExe(), args);
  std::optional<DWORD> code = setup.WaitExit(Millis(120000));
  return code.value_or(STILL_ACTIVE);
}

// Runs an uninstall entry's quiet command as a deployment tool would.
DWORD RunQuietUninstall(HKEY root) {
  std::optional<std::string> command = ReadText(root, kUninstallEntryKey, "QuietUninstallString");
  // A missing entry gives the same non-zero answer as a timeout, so callers need only compare with
  // 0.
  if (!command) return STILL_ACTIVE;
  // Only the program is taken from the registered command; the switch is passed anew. The
  // command's full text, with its own /S, is compared in the first test below.
  std::string program = kiv::CommandProgram(*command);
  Process uninstaller = Process::Start(program, {"/S"});
  return uninstaller.WaitExit(Millis(120000)).value_or(STILL_ACTIVE);
}

class PerUser : public ::testing::Test {
 protected:
  // Both scopes are cleared although a test may use only one: registration left from elsewhere
  // would change the folder setup proposes and the keys the exports are searched for.
  void SetUp() override {
    ForgetProduct();
    ForgetUserInstall();
  }
  void TearDown() override {
    ForgetUserInstall();
    ForgetProduct();
    RemoveTree(kMachineFolder);
  }
  const std::string kMachineFolder = "C:\\kq-machine-wide\\KIV Quindex";
};

TEST_F(PerUser, InstallsForTheUserAloneOpensFilesAndIsRemovedCompletely) {
  ASSERT_FALSE(LocalAppData().empty());
  // The starting point has to be empty, or the same check after the install could not tell whose
  // keys it found.
  EXPECT_EQ(ProductKeysIn(ExportMachineSoftware()), std::vector<std::string>{}) << "before";

  ASSERT_EQ(RunSetup({"/S", "/CURRENTUSER"}), 0u);
  const std::string folder = UserFolder();
  ExpectInstalledFiles(folder);
  const std::string exe = folder + "\\KIV Quindex.exe";
  // Paths are written as UserValues writes them, key and value name in one string, with a trailing
  // backslash for a default value.
  std::map<std::string, std::optional<std::string>> expected = {
      {std::string(kAppPathKey) + "\\", exe},
      {std::string(kAppPathKey) + "\\Path", folder},
      {std::string(kUninstallEntryKey) + "\\DisplayName", "KIV Quindex"},
      {std::string(kUninstallEntryKey) + "\\UninstallString", "\"" + folder + "\\UNINSTALL.EXE\""},
      {std::string(kUninstallEntryKey) + "\\QuietUninstallString", "\"" + folder + "\\UNINSTALL.EXE\" /S"},
      {std::string(kUninstallEntryKey) + "\\InstallLocation", folder},
      {std::string(kUninstallEntryKey) + "\\DisplayIcon", exe},
      {std::string(kVersionKey) + "\\InstalledVersion", "2.0"},
      {kUserClasses + ".kiv\\", "KIV file"},
      {kUserClasses + "KIV file\\", "KIV Quindex"},
      {kUserClasses + "KIV file\\Shell\\Open\\command\\", "\"" + exe + "\" \"%1\""},
      {kUserClasses + "KIV file\\DefaultIcon\\", exe + ",1"},
  };
  for (const auto& [path, value] : expected) {
    // The last backslash parts key from name: "Software\Classes\.kiv\" gives the key
    // "Software\Classes\.kiv" and an empty name, the default value, while a path ending in "\Path"
    // gives the name "Path".
    size_t slash = path.rfind('\\');
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, path.substr(0, slash), path.substr(slash + 1)), value) << path;
  }
  // Only presence and type are checked for the numbers. The ASSERT has to come first because the
  // next line dereferences the optional.
  for (const char* name : {"EstimatedSize", "NoModify", "NoRepair"}) {
    std::optional<RawValue> number = ReadRaw(HKEY_CURRENT_USER, kUninstallEntryKey, name);
    ASSERT_TRUE(number) << name;
    EXPECT_EQ(number->type, DWORD(REG_DWORD)) << name;
  }
  EXPECT_TRUE(FileExists(UserProgramsLink()));
  EXPECT_EQ(ProductKeysIn(ExportMachineSoftware()), std::vector<std::string>{}) << "after the install";

  // Opening a card file as Explorer would, from the user's class: Windows
  // shows HKEY_CURRENT_USER\Software\Classes over HKEY_CLASSES_ROOT, Wine
  // does not, so the test follows the class itself: the extension's type,
  // its open command with the file for "%1".
  std::string card = TempFolder() + "\\kq-per-user.kiv";
  WriteBytes(card, "Card\r\ntext\r\n");
  std::string type = ReadText(HKEY_CURRENT_USER, kUserClasses + ".kiv", "").value_or("");
  std::string command = ReadText(HKEY_CURRENT_USER, kUserClasses + type + "\\Shell\\Open\\command", "").value_or("");
  size_t placeholder = command.find("%1");
  ASSERT_NE(placeholder, std::string::npos) << "open command of " << type << ": " << command;
  // Just the two characters of the placeholder are replaced, so the quotes around it stay and keep
  // the file one argument even if the temporary folder's path holds a blank.
  command.replace(placeholder, 2, card);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION opened = {};
  // CreateProcessW may write into the command line it is given, so it gets a buffer of its own
  // instead of a constant string.
  std::wstring wide_command = Wide(command);
  ASSERT_TRUE(CreateProcessW(nullptr, &wide_command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &opened))
      << command;
  // The thread's handle is of no use here; the process's handle is kept for the image name and the
  // wait, and closed after them.
  CloseHandle(opened.hThread);
  wchar_t image[MAX_PATH * 2] = L"";
  // On the way in this is the buffer's size in characters, on the way out the length of the path
  // without its terminator, which is what the string below is built from.
  DWORD length = MAX_PATH * 2;
  ASSERT_TRUE(QueryFullProcessImageNameW(opened.hProcess, 0, image, &length));
  EXPECT_TRUE(kiv::SamePath(Utf8(std::wstring(image, length)), exe)) << Utf8(image);
  // The process id ties the window to the program just started, so another viewer that happens to
  // be open cannot satisfy the test.
  HWND viewer = WaitTopWindow({"kq-per-user.kiv - KIV Quindex", KIV_MAIN_WINDOW_CLASS, opened.dwProcessId});
  // The message is only posted, so the wait that follows is what makes sure the viewer has ended.
  // The uninstall needs that, since Windows does not delete the file of a running program.
  PostMessageW(viewer, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(opened.hProcess, 30000), DWORD(WAIT_OBJECT_0));
  CloseHandle(opened.hProcess);
  DeleteFileW(Wide(card).c_str());

  EXPECT_EQ(RunQuietUninstall(HKEY_CURRENT_USER), 0u);
  EXPECT_FALSE(FileExists(folder + "\\KIV Quindex.exe"));
  EXPECT_EQ(GetFileAttributesW(Wide(folder).c_str()), INVALID_FILE_ATTRIBUTES) << "the folder goes too";
  EXPECT_EQ(UserValues(), (std::map<std::string, RawValue>{}));
  // An empty UserValues only says that the values are gone; these checks find a key that was left
  // standing without them.
  for (const char* key : {kAppPathKey, kUninstallEntryKey})
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key)) << key;
  for (const char* key : {".kiv", "KIV file"}) EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserClasses + key)) << key;
  EXPECT_FALSE(FileExists(UserProgramsLink()));
  EXPECT_EQ(ProductKeysIn(ExportMachineSoftware()), std::vector<std::string>{}) << "after the removal";
}

TEST_F(PerUser, StandsBesideAMachineWideInstallationAndEachRemovalKeepsTheOther) {
  ASSERT_EQ(RunSetup({"/S", "/ALLUSERS", "/D=" + kMachineFolder}), 0u);
  ExpectRegistered(kMachineFolder);
  // Taken once, before anything per-user happens, and compared after both the per-user install and
  // the per-user removal.
  const MachineState machine = ReadMachineState(kMachineFolder);

  ASSERT_EQ(RunSetup({"/S", "/CURRENTUSER"}), 0u);
  EXPECT_EQ(ReadMachineState(kMachineFolder), machine) << "the per-user install";
  // Its own entry, with every value the machine-wide one has, for its folder.
  for (const char* name : kUninstallValues) {
    std::optional<RawValue> mine = ReadRaw(HKEY_CURRENT_USER, kUninstallEntryKey, name);
    std::optional<RawValue> theirs = ReadRaw(HKEY_LOCAL_MACHINE, kUninstallEntryKey, name);
    // Both have to be there before their types are compared, as the next line dereferences them.
    ASSERT_TRUE(mine && theirs) << name;
    EXPECT_EQ(mine->type, theirs->type) << name;
  }
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUninstallEntryKey, "InstallLocation"), UserFolder());
  // Kept for the second half: a later per-user install must write these same values again, and the
  // machine-wide removal must leave them as they are.
  const std::map<std::string, RawValue> user = UserValues();

  EXPECT_EQ(RunQuietUninstall(HKEY_CURRENT_USER), 0u);
  EXPECT_EQ(ReadMachineState(kMachineFolder), machine) << "the per-user removal";
  EXPECT_FALSE(FileExists(UserFolder() + "\\KIV Quindex.exe"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallEntryKey));

  // And the other way round.
  ASSERT_EQ(RunSetup({"/S", "/CURRENTUSER"}), 0u);
  EXPECT_EQ(UserValues(), user);
  std::map<std::string, std::string> user_files;
  // The files are read before the machine-wide removal, so the comparison afterwards notices a
  // changed file as well as a deleted one.
  for (const std::string& entry : ArchiveEntries()) user_files[entry] = Bytes(UserFolder() + "\\" + entry);
  EXPECT_EQ(RunQuietUninstall(HKEY_LOCAL_MACHINE), 0u);
  EXPECT_FALSE(FileExists(kMachineFolder + "\\KIV Quindex.exe"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
  EXPECT_EQ(UserValues(), user) << "the machine-wide removal";
  for (const auto& [entry, bytes] : user_files) EXPECT_EQ(Bytes(UserFolder() + "\\" + entry), bytes) << entry;
}

// The dialog of /CURRENTUSER (an administrator's, here) proposes the user's
// own folder, and that of an earlier per-user installation when there is one.
TEST_F(PerUser, TheDialogOfCurrentUserProposesTheUsersFolder) {
  // The empty case has to come first: the value written for the second one stays in the registry
  // until TearDown, and nothing is cleared between the rounds.
  for (const std::string& earlier : {std::string(), std::string("C:\\kq-earlier\\KIV Quindex")}) {
    if (!earlier.empty()) SetText(HKEY_CURRENT_USER, kAppPathKey, "Path", earlier);
    Process setup = Process::Start(SetupExe(), {"/CURRENTUSER"});
    HWND dialog = WaitTopWindow({kDialogCaption, "TForm1", setup.Id()});
    EXPECT_EQ(Text(FindControlByClass(dialog, "Edit")), earlier.empty() ? UserFolder() : earlier);
    ClickButton(dialog, "Cancel");
    // Cancel ends setup with 2, which a script can tell from the 0 of a finished install.
    EXPECT_EQ(setup.WaitExit(), 2u);
  }
}

// ---- through the registry seam -------------------------------------------------

// A user Windows refuses every change under HKEY_LOCAL_MACHINE (and so
// under HKEY_CLASSES_ROOT, which writes through to it); each attempt is
// kept, so that the test sees one even where the code would go on.
std::vector<std::string> g_refused;
// KEY_READ shares no bit with these and goes through, while KEY_WRITE carries KEY_SET_VALUE and
// KEY_CREATE_SUB_KEY and is refused. One matching bit is enough.
constexpr REGSAM kChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | WRITE_DAC | WRITE_OWNER;

// Only the predefined roots are recognised, not the handle of a key below them. That suffices
// because RefuseCreate and RefuseOpen give out no such handle with a right to change anything.
bool Machine(HKEY root) { return root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT; }
// Refused whatever access is asked for, since creating may add a key even when the caller only
// means to read it.
LONG RefuseCreate(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  if (Machine(root)) {
    g_refused.push_back("create " + text::ToUtf8(path));
    return ERROR_ACCESS_DENIED;
  }
  return SystemRegistry().CreateKey(root, path, access, key);
}
LONG RefuseOpen(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  if (Machine(root) && (access & kChangeRights)) {
    g_refused.push_back("open for writing " + text::ToUtf8(path));
    return ERROR_ACCESS_DENIED;
  }
  return SystemRegistry().OpenKey(root, path, access, key);
}
LONG RefuseDeleteTree(HKEY root, const wchar_t* path) {
  if (Machine(root)) {
    g_refused.push_back("delete " + text::ToUtf8(path));
    return ERROR_ACCESS_DENIED;
  }
  return SystemRegistry().DeleteTree(root, path);
}
// The members are filled by position, so the order must follow RegistryApi. Setting and deleting
// values go straight to the system, because a change to the machine is already stopped where its
// key would be opened or created.
const RegistryApi kStandardUser = {RefuseCreate, RefuseOpen, SystemRegistry().SetValue, SystemRegistry().QueryValue,
                                   SystemRegistry().DeleteValue, RefuseDeleteTree};

class StandardUser : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);  // the shortcuts are made through COM
    // The cleanup runs while the system's registry is still in place, so that it is not refused
    // and its own calls do not count as attempts.
    ForgetUserInstall();
    g_refused.clear();
    previous_ = SetRegistryApi(&kStandardUser);
  }
  void TearDown() override {
    // The system's registry comes back first, for the same reason as in SetUp and so that later
    // tests do not run against the refusing one.
    SetRegistryApi(previous_);
    ForgetUserInstall();
    CoUninitialize();
  }
  const RegistryApi* previous_ = nullptr;
};

TEST(InstallScopeChoice, FollowsTheSwitchesAndTheRights) {
  using kiv::InstallScope;
  // The three states of the switch times the two of the rights make six cases, so the table is
  // complete. Elevation is expected in one of them: /ALLUSERS without the right to write. With no
  // switch, the missing right leads to the user's scope instead.
  struct Case {
    std::optional<bool> all_users;
    bool can_write_machine;
    InstallScope scope;
    bool elevate;
  } cases[] = {
      {std::nullopt, true, InstallScope::Machine, false},  {std::nullopt, false, InstallScope::User, false},
      {false, true, InstallScope::User, false},            {false, false, InstallScope::User, false},
      {true, true, InstallScope::Machine, false},          {true, false, InstallScope::Machine, true},
  };
  for (const Case& c : cases) {
    ScopeChoice choice = ChooseInstallScope(c.all_users, c.can_write_machine);
    std::string what = (c.all_users ? (*c.all_users ? "/ALLUSERS" : "/CURRENTUSER") : "no switch") +
                       std::string(c.can_write_machine ? ", may write" : ", may not write");
    EXPECT_EQ(choice.scope, c.scope) << what;
    EXPECT_EQ(choice.elevate, c.elevate) << what;
  }
}

TEST_F(StandardUser, IsOfferedTheLocalProgramsFolderOrItsEarlierOne) {
  EXPECT_FALSE(CanWriteMachineRecords());
  // The two swaps show that the answer follows the registry in use and is not the same for
  // everyone; the refusing one has to be back before the cases below.
  SetRegistryApi(previous_);
  EXPECT_TRUE(CanWriteMachineRecords()) << "Wine's administrator may";
  SetRegistryApi(&kStandardUser);
  ASSERT_EQ(ChooseInstallScope(std::nullopt, CanWriteMachineRecords()).scope, kiv::InstallScope::User);
  g_refused.clear();  // the check's own attempts

  struct Case {
    const char* what;
    const char* key;  // the earlier installation's record, if any
    const char* name;
    std::string expected;
  } cases[] = {
      {"no earlier installation", nullptr, nullptr, UserFolder()},
      {"the App Paths entry", kAppPathKey, "Path", "D:\\Apps\\Earlier KIV"},
      {"only the uninstall entry", kUninstallEntryKey, "InstallLocation", "D:\\Apps\\Older KIV"},
  };
  for (const Case& c : cases) {
    // Without this the App Paths value of the second case would still be there in the third, which
    // is meant to find the uninstall entry alone.
    ForgetUserInstall();
    if (c.key) SetText(HKEY_CURRENT_USER, c.key, c.name, c.expected);
    EXPECT_EQ(GetDefaultInstallDir(kiv::InstallScope::User), c.expected) << c.what;
  }
  // Looking for the folder may read the machine's keys but must not ask for a right to change
  // them.
  EXPECT_EQ(g_refused, std::vector<std::string>{});
}

TEST_F(StandardUser, IsRegisteredUnderTheCurrentUserWithoutTouchingTheMachine) {
  const std::string folder = UserFolder();
  // Called directly, not through setup.exe, because the replaced registry exists only in this
  // process; a started program would use the system's.
  ASSERT_NO_THROW(RegisterProduct(folder, true, true, false, nullptr, 1234, kiv::InstallScope::User));
  EXPECT_EQ(g_refused, std::vector<std::string>{}) << "nothing is even tried under HKEY_LOCAL_MACHINE";
  std::map<std::string, RawValue> values = UserValues();
  std::set<std::string> names;
  for (const auto& [name, value] : values) names.insert(name);
  // 2 values of App Paths, 10 of the uninstall entry, 1 version and 4 defaults of the classes make
  // 17. UserValues looks for exactly these, so the full count means that none is missing.
  EXPECT_EQ(names.size(), 2u + std::size(kUninstallValues) + 1u + 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUserClasses + "KIV file\\Shell\\Open\\command", ""),
            "\"" + folder + "\\KIV Quindex.exe\" \"%1\"");
  EXPECT_TRUE(FileExists(UserProgramsLink()));
  EXPECT_FALSE(FileExists(ProgramsLink())) << "the machine-wide shortcut's name stays free";
}

}  // namespace
