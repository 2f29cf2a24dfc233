// The install module against the real registry and user folders of the test
// prefix. Wine runs everything as an administrator and grants every access, so
// a user whom Windows refuses a key is played through the RegistryApi seam;
// those tests say so in their names.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/win/handles.h"
#include "platform/win/text.h"
#include "registration/install.h"
#include "tests/registration/machine_state.h"

namespace {

// Scratch key for the value tests. The fixture deletes it before and after each test.
const char kTestKey[] = "Software\\KQ Registration Test";

// ---- a registry that refuses some keys ----

const REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// With all bits set, any nonzero access mask overlaps, so opening for reading is refused too.
// kWriteRights shares no bit with KEY_READ and refuses only requests that include some right to
// change the key.
const REGSAM kAnyRights = ~REGSAM(0);

struct Denial {
  HKEY root = nullptr;   // keys under this root...
  REGSAM rights = 0;     // ...asked for with any of these rights are refused,
  // Left empty, it is found in any path, so the whole root is affected.
  std::string pathPart;  // if their path contains this
  bool refuseSetValue = false;
};
// The registry functions are plain function pointers and carry no context, so the denial in force
// has to be a global.
Denial g_denial;

Denial Refuse(HKEY root, REGSAM rights, std::string pathPart = std::string()) {
  Denial d;
  d.root = root;
  d.rights = rights;
  d.pathPart = std::move(pathPart);
  return d;
}
Denial RefuseEverySetValue() {
  Denial d;
  d.refuseSetValue = true;
  return d;
}

// All three conditions must hold. With kWriteRights, a request for KEY_ALL_ACCESS is refused and
// one for KEY_READ goes through. The path part is matched with regard to case, so it must be
// spelled as the install module spells it.
bool Refused(HKEY root, const wchar_t* path, REGSAM access) {
  return root == g_denial.root && (access & g_denial.rights) != 0 &&
         text::ToUtf8(path).find(g_denial.pathPart) != std::string::npos;
}
LONG RefusingCreateKey(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  if (Refused(root, path, access)) return ERROR_ACCESS_DENIED;
  // Forwards to SystemRegistry() and not to the table in use, which is this one and would call
  // back here without end.
  return SystemRegistry().CreateKey(root, path, access, key);
}
LONG RefusingOpenKey(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  if (Refused(root, path, access)) return ERROR_ACCESS_DENIED;
  return SystemRegistry().OpenKey(root, path, access, key);
}
LONG RefusingSetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
  // Setting a value passes an open key but no path, so this refusal cannot be limited to one key
  // and applies to all values.
  if (g_denial.refuseSetValue) return ERROR_ACCESS_DENIED;
  return SystemRegistry().SetValue(key, name, type, data, size);
}
// Creating, opening and setting can be refused; querying and deleting go straight to the system's
// functions.
const RegistryApi kRefusingRegistry = {RefusingCreateKey, RefusingOpenKey, RefusingSetValue,
                                       SystemRegistry().QueryValue, SystemRegistry().DeleteValue,
                                       SystemRegistry().DeleteTree};

// Puts the refusing registry in place for the length of a scope. Two must not overlap, because the
// destructor resets g_denial to refuse nothing and does not bring back an earlier denial. The
// helpers in machine_state call Windows directly and are not affected, so tests can inspect the
// real registry while a denial is in force.
class ScopedDenial {
 public:
  explicit ScopedDenial(Denial denial) {
    // Set before the table is switched, so the refusing functions find their rules in place from
    // the first call. The destructor goes the other way round.
    g_denial = std::move(denial);
    previous_ = SetRegistryApi(&kRefusingRegistry);
  }
  ~ScopedDenial() {
    SetRegistryApi(previous_);
    g_denial = Denial();
  }

 private:
  const RegistryApi* previous_;
};

// ---- plain messages ----

std::vector<std::string> g_messages;
void CaptureMessage(const std::string& text) { g_messages.push_back(text); }

std::string TempFolder() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  // The returned length leaves out the terminating zero. The path ends in a backslash, so a name
  // can be appended directly.
  return std::string(buffer, n);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleaning before the test as well as after it clears what an interrupted earlier run left
    // behind.
    ForgetProduct();
    DeleteKeyTree(HKEY_CURRENT_USER, kTestKey);
    // ShowPlainMessage is a replaceable procedure. Diverting it lets tests check the texts in
    // g_messages, and TearDown puts the old one back.
    previousMessage_ = ShowPlainMessage;
    ShowPlainMessage = CaptureMessage;
    g_messages.clear();
    links_ = TempFolder() + "kq registration test\\";
    CreateDirectoryA(links_.c_str(), nullptr);
  }
  void TearDown() override {
    ShowPlainMessage = previousMessage_;
    // RemoveDirectoryA works only on an empty folder, so a test that makes a link under another
    // name must add it to this list.
    for (const char* name : {"a.LNK", "b.lnk", "c.Lnk"}) DeleteFileA((links_ + name).c_str());
    RemoveDirectoryA(links_.c_str());
    DeleteKeyTree(HKEY_CURRENT_USER, kTestKey);
    ForgetProduct();
  }

  unique_couninitialize com_;
  PlainMessageProc previousMessage_ = nullptr;
  std::string links_;  // an empty folder of the test's own
};

// Runs the action and turns its outcome into two texts to compare. Only Exception and what derives
// from it is caught; anything else passes on to the test framework. If nothing is raised, the
// class name says so and the message is empty.
std::string ThrownMessage(const std::function<void()>& action, std::string* className) {
  try {
    action();
  } catch (const Exception& e) {
    *className = e.ClassName();
    return e.Message();
  }
  *className = "(nothing raised)";
  return std::string();
}

// Runs `work` on a new thread and waits for it to end.
void RunOnNewThread(const std::function<void()>& work) {
  // CreateThread wants a plain function, so a static member unpacks the std::function from the
  // thread parameter.
  struct Proc {
    static DWORD WINAPI Run(void* param) {
      (*static_cast<const std::function<void()>*>(param))();
      return 0;
    }
  };
  // The thread gets only the address of `work`. That is enough because this function waits for the
  // thread to end before it returns, which also lets callers read captured variables afterwards.
  unique_handle_null thread(CreateThread(nullptr, 0, Proc::Run, const_cast<std::function<void()>*>(&work), 0, nullptr));
  ASSERT_TRUE(thread.get());
  WaitForSingleObject(thread.get(), INFINITE);
}

// ---- WriteRegString / ReadRegString ----

TEST_F(InstallTest, WriteRegStringCreatesTheKeyPathAndStoresZeroTerminatedRegSz) {
  // SetUp has deleted kTestKey, so none of these levels exists and the write has to create all of
  // them.
  const std::string key = std::string(kTestKey) + "\\one\\two\\three";
  WriteRegString(HKEY_CURRENT_USER, key, "Name", "C:\\Some Folder");
  WriteRegString(HKEY_CURRENT_USER, key, "", "default text");
  WriteRegString(HKEY_CURRENT_USER, key, "Empty", "");

  std::optional<RawValue> named = ReadRaw(HKEY_CURRENT_USER, key, "Name");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->type, static_cast<DWORD>(REG_SZ));
  // 14 characters and the terminating zero make 15 bytes. The length is given because a plain
  // literal would stop at the zero.
  EXPECT_EQ(named->data, std::string("C:\\Some Folder\0", 15));
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, ""), "default text");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, "Empty"), "");

  WriteRegString(HKEY_CURRENT_USER, key, "Name", "other");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, "Name"), "other");
  // "Name", the default value and "Empty" make three; writing "Name" a second time replaced it.
  EXPECT_EQ(ValueCount(HKEY_CURRENT_USER, key), 3);
}

TEST_F(InstallTest, ReadRegStringCases) {
  const std::string key = kTestKey;
  // Must outlive `cases`, whose last row points into it through c_str().
  const std::string longText(5000, 'x');
  struct Case {
    const char* name;
    DWORD type;
    std::string stored;
    const char* expected;
  } cases[] = {
      {"Plain", REG_SZ, std::string("C:\\Program Files\0", 17), "C:\\Program Files"},
      {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15), "%SystemRoot%\\x"},
      {"JustZero", REG_SZ, std::string("\0", 1), ""},
      {"ZeroSize", REG_SZ, std::string(), ""},
      {"ZeroSizeBinary", REG_BINARY, std::string(), ""},  // a size of zero is empty whatever the type
      {"Unterminated", REG_SZ, "abc", "abc"},
      {"InnerZero", REG_SZ, std::string("ab\0cd\0", 6), "ab"},
      {"Long", REG_SZ, longText + '\0', longText.c_str()},
  };
  // `stored` goes in byte for byte, so each row controls its own terminator. "Unterminated" has
  // three bytes and reads back whole, while "InnerZero" has six and reads only up to the first
  // zero.
  for (const Case& c : cases) SetRaw(HKEY_CURRENT_USER, key, c.name, c.type, c.stored);
  for (const Case& c : cases) EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, c.name), c.expected) << c.name;

  // A missing value, a missing key and an unset default value all read as "" and raise nothing.
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, "NoSuchValue"), "");
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key + "\\no such key", "Plain"), "");
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, key, ""), "");  // no default value
}

// Non-empty data of these types raises, unlike the zero-size REG_BINARY value that
// ReadRegStringCases reads as "".
TEST_F(InstallTest, ReadRegStringRefusesOtherTypes) {
  SetRaw(HKEY_CURRENT_USER, kTestKey, "Number", REG_DWORD, std::string("\x01\0\0\0", 4));
  SetRaw(HKEY_CURRENT_USER, kTestKey, "Bytes", REG_BINARY, "ab");
  SetRaw(HKEY_CURRENT_USER, kTestKey, "Many", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  for (const char* name : {"Number", "Bytes", "Many"}) {
    std::string cls;
    std::string message = ThrownMessage([&] { ReadRegString(HKEY_CURRENT_USER, kTestKey, name); }, &cls);
    EXPECT_EQ(cls, "ERegistryException") << name;
    EXPECT_EQ(message, std::string("Invalid data type for '") + name + "'");
  }
}

// Seam: Wine lets anyone open HKEY_LOCAL_MACHINE keys for full access.
TEST_F(InstallTest, ReadRegStringReadsWhatAUserWithoutWriteRightsMayRead) {
  ScopedDenial denial(Refuse(HKEY_LOCAL_MACHINE, kWriteRights));
  // Passes only if ReadRegString asks for no more than read access. If the value were missing,
  // ReadText would give an empty optional, which equals no string, so the comparison cannot
  // succeed by accident.
  EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
            ReadText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));
}

// Seam: Wine lets anyone write everywhere.
TEST_F(InstallTest, WriteRegStringRaisesWhenTheKeyOrTheValueCannotBeWritten) {
  const std::string key = std::string(kTestKey) + "\\refused";
  struct Case {
    const char* what;
    Denial denial;
  } cases[] = {
      {"key refused", Refuse(HKEY_CURRENT_USER, kAnyRights)},
      {"value refused", RefuseEverySetValue()},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the first denial is gone before the second is set.
    ScopedDenial denial(c.denial);
    std::string cls;
    EXPECT_EQ(ThrownMessage([&] { WriteRegString(HKEY_CURRENT_USER, key, "Some Name", "v"); }, &cls),
              "Failed to set data for 'Some Name'")
        << c.what;
    EXPECT_EQ(cls, "ERegistryException");
    // ReadRaw bypasses the refusing table, so this shows that nothing was stored, whether the key
    // or only the value was refused.
    EXPECT_EQ(ReadRaw(HKEY_CURRENT_USER, key, "Some Name"), std::nullopt) << c.what;
  }
}

// ---- shell locations ----

TEST_F(InstallTest, GetWindowsFolderEndsInABackslash) {
  char buffer[MAX_PATH];
  // The length leaves out the terminating zero, and for a folder below the drive root the path has
  // no trailing backslash, so the test adds one.
  UINT n = GetWindowsDirectoryA(buffer, MAX_PATH);
  EXPECT_EQ(GetWindowsFolder(), std::string(buffer, n) + "\\");
  EXPECT_EQ(GetWindowsFolder(), "C:\\windows\\");  // Wine's
}

TEST_F(InstallTest, GetShellFolderReadsTheUsersShellFolders) {
  std::optional<std::string> desktop = ReadText(HKEY_CURRENT_USER, kShellFolders, "Desktop");
  // Has to stop the test here, since the next line dereferences the optional.
  ASSERT_TRUE(desktop);
  EXPECT_EQ(GetShellFolder("Desktop"), *desktop + "\\");
  EXPECT_EQ(GetShellFolder("Programs"), *ReadText(HKEY_CURRENT_USER, kShellFolders, "Programs") + "\\");
}

TEST_F(InstallTest, GetShellFolderFallsBackToTheWindowsFolder) {
  // Fetched once, before any denial, and used as the expected prefix in all the cases below.
  const std::string windows = GetWindowsFolder();
  EXPECT_EQ(GetShellFolder("KQ No Such Folder"), windows + "KQ No Such Folder\\");

  // A value that exists but holds only a terminator must be treated like a missing one.
  SetRaw(HKEY_CURRENT_USER, kShellFolders, "KQ Empty Folder", REG_SZ, std::string("\0", 1));
  std::string empty = GetShellFolder("KQ Empty Folder");
  // Shell Folders is a real key of the prefix that the fixture does not clean. The result is kept
  // first and the value removed before the check.
  RegDeleteKeyValueA(HKEY_CURRENT_USER, kShellFolders, "KQ Empty Folder");
  EXPECT_EQ(empty, windows + "KQ Empty Folder\\");

  // Seam: the user's Shell Folders key cannot be read.
  ScopedDenial denial(Refuse(HKEY_CURRENT_USER, kAnyRights, "Shell Folders"));
  // "Programs" exists in the registry, but with its key refused the answer is the Windows folder,
  // such as C:\windows\Programs\.
  EXPECT_EQ(GetShellFolder("Programs"), windows + "Programs\\");
  EXPECT_EQ(GetShellFolder("Desktop"), windows + "Desktop\\");
}

// ---- GetDefaultInstallDir ----

TEST_F(InstallTest, GetDefaultInstallDirTakesTheFirstSourceThatHasAFolder) {
  const std::string programFiles =
      ReadText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir").value_or("?");
  // The expected paths below are literals built on this folder, so a prefix set up differently
  // stops here and not in a confusing mismatch. A missing value shows up as "?".
  ASSERT_EQ(programFiles, "C:\\Program Files");  // Wine's
  // nullptr leaves the key out, while "" stores an empty Path. Both must make GetDefaultInstallDir
  // go on to the next source. With both entries filled, the one under the key without ".exe" wins.
  struct Case {
    const char* what;
    const char* oldPath;  // "Path" under App Paths\KIV Quindex (nullptr: no key)
    const char* newPath;  // "Path" under App Paths\KIV Quindex.exe
    const char* expected;
  } cases[] = {
      {"both entries", "D:\\First", "D:\\Second", "D:\\First"},
      {"only the one RegisterProduct writes", nullptr, "D:\\Second", "D:\\Second"},
      {"first entry empty", "", "D:\\Second", "D:\\Second"},
      {"neither entry", nullptr, nullptr, "C:\\Program Files\\KIV Quindex"},
      {"both entries empty", "", "", "C:\\Program Files\\KIV Quindex"},
  };
  for (const Case& c : cases) {
    // Clears the entries of the case before, which would otherwise answer for a row that leaves
    // them out.
    ForgetProduct();
    // SetRaw adds no terminator, so the zero is appended here.
    if (c.oldPath) SetRaw(HKEY_LOCAL_MACHINE, kOldAppPathKey, "Path", REG_SZ, std::string(c.oldPath) + '\0');
    if (c.newPath) SetRaw(HKEY_LOCAL_MACHINE, kAppPathKey, "Path", REG_SZ, std::string(c.newPath) + '\0');
    EXPECT_EQ(GetDefaultInstallDir(), c.expected) << c.what;
  }
}

// Seam: Wine cannot play a user without rights on HKEY_LOCAL_MACHINE.
TEST_F(InstallTest, GetDefaultInstallDirForUsersWithFewerRights) {
  // 8 characters and the terminating zero make 9 bytes.
  SetRaw(HKEY_LOCAL_MACHINE, kOldAppPathKey, "Path", REG_SZ, std::string("D:\\First\0", 9));
  {
    // May read but not write: the earlier installation is still proposed.
    ScopedDenial denial(Refuse(HKEY_LOCAL_MACHINE, kWriteRights));
    EXPECT_EQ(GetDefaultInstallDir(), "D:\\First");
  }
  {
    // May not even read: nothing is known.
    ScopedDenial denial(Refuse(HKEY_LOCAL_MACHINE, kAnyRights));
    // The refusal covers all of HKEY_LOCAL_MACHINE, ProgramFilesDir included, so nothing stands
    // before the backslash and the product name.
    EXPECT_EQ(GetDefaultInstallDir(), "\\KIV Quindex");
  }
}

// ---- RegisterFileType ----

// Seam: Wine lets anyone write HKEY_CLASSES_ROOT.
TEST_F(InstallTest, RegisterFileTypeStopsAtTheFirstRowThatCannotBeWritten) {
  // Only the open command's path contains this text, so the rows before it succeed and the failure
  // falls in the middle of the sequence.
  ScopedDenial denial(Refuse(HKEY_CLASSES_ROOT, kAnyRights, "\\Shell\\Open\\command"));
  std::string cls;
  EXPECT_EQ(ThrownMessage([] { RegisterFileType(".kiv", "KIV file", "KIV Quindex", "C:\\A\\K.exe", 1); }, &cls),
            "Error creating system registry entry");
  EXPECT_EQ(cls, "EOleError");
  // The rows written before the failure stay; nothing is rolled back. DefaultIcon comes after the
  // refused row and is not reached.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".kiv", ""), "KIV file");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "KIV file", ""), "KIV Quindex");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "KIV file\\DefaultIcon"));
}

TEST_F(InstallTest, RegisterFileTypeFailsWhenTheValueCannotBeSet) {
  ScopedDenial denial(RefuseEverySetValue());
  std::string cls;
  EXPECT_EQ(ThrownMessage([] { RegisterFileType(".kiv", "KIV file", "KIV Quindex", "C:\\A\\K.exe", 1); }, &cls),
            "Error creating system registry entry");
  EXPECT_EQ(cls, "EOleError");
  // The text is missing even if the key itself was made, because only setting values is refused
  // here.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".kiv", ""), std::nullopt);
}

// ---- CreateShellLink ----

TEST_F(InstallTest, CreateShellLinkAcceptsTheLnkExtensionInAnyCase) {
  for (const char* name : {"a.LNK", "b.lnk", "c.Lnk"}) {
    // The test makes no such executable; a link is expected all the same. The link names match
    // those TearDown deletes.
    CreateShellLink("C:\\Apps\\Notes\\KIV Quindex.exe", "", links_ + name, "KIV Quindex");
    EXPECT_TRUE(FileExists(links_ + name)) << name;
  }
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(InstallTest, CreateShellLinkRefusesOtherExtensionsWithAMessage) {
  // What counts is the end of the whole path. "a.lnk\b" and "a.lnk:b" have .lnk only before a
  // separator, and ".lnk.url" ends in another extension.
  for (const char* name : {"a.txt", "a.lnk.bak", "a.lnkx", "a.ln", "a", "a.", "a.lnk\\b", "a.lnk:b", ".lnk.url"}) {
    // Emptied for each name, so the comparison below demands exactly one message per refused call.
    g_messages.clear();
    CreateShellLink("C:\\Apps\\Notes\\KIV Quindex.exe", "", links_ + name, "KIV Quindex");
    EXPECT_EQ(g_messages, std::vector<std::string>{"Error: link path extension must be .LNK"}) << name;
    EXPECT_FALSE(FileExists(links_ + name)) << name;
  }
  // Nothing at all was made in the folder.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((links_ + "*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // FindFirstFileA has already delivered an entry, so the loop counts before it asks for the next
  // one.
  int entries = 0;
  do ++entries;
  while (FindNextFileA(search, &found));
  FindClose(search);
  // The fixture's folder starts empty, so any further entry would come from a refused call, even
  // under a name the loop did not check.
  EXPECT_EQ(entries, 2);  // "." and ".."
}

TEST_F(InstallTest, CreateShellLinkIntoAMissingFolderMakesNothingAndSaysNothing) {
  // The extension is valid and only the folder is missing. The call is expected to fail silently,
  // with neither an exception nor a message.
  const std::string link = links_ + "no such folder\\KIV Quindex.lnk";
  EXPECT_NO_THROW(CreateShellLink("C:\\Apps\\Notes\\KIV Quindex.exe", "", link, "KIV Quindex"));
  EXPECT_FALSE(FileExists(link));
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(InstallTest, CreateShellLinkRaisesWhenTheLinkObjectCannotBeCreated) {
  // A thread on which COM was never initialised cannot create the object.
  std::string cls, message;
  // The exception is caught inside the new thread and only its texts leave it; an exception must
  // not escape from a thread procedure.
  RunOnNewThread([&] {
    message = ThrownMessage([&] { CreateShellLink("C:\\A\\K.exe", "", links_ + "a.LNK", "K"); }, &cls);
  });
  EXPECT_EQ(cls, "EOleSysError");
  EXPECT_FALSE(message.empty());
  // System messages often end in a line break, and this fails on a trailing break, space or other
  // control character. The cast keeps bytes above 127 from counting as negative.
  EXPECT_GT(static_cast<unsigned char>(message.back()), ' ') << "line break left in \"" << message << "\"";
  EXPECT_FALSE(FileExists(links_ + "a.LNK"));
  // The wording comes from the system, so it is printed for the reader and not compared.
  std::printf("link object refused: %s\n", message.c_str());
}

// ---- RegisterProduct ----

struct Registration {
  const char* destination;
  const char* executable;
  const char* uninstallString;
  const char* openCommand;
  const char* icon;
};

// The destination is stored as given, and a backslash and the file name are added to it.
// "C:\Apps\Notes\" therefore expects a doubled backslash in the other four texts, while "T:\"
// expects a single one. Other tests use the row at index 2 for "C:\Apps\Notes", so its place
// matters.
const Registration kRegistrations[] = {
    {"C:\\Program Files\\KIV Quindex", "C:\\Program Files\\KIV Quindex\\KIV Quindex.exe",
     "\"C:\\Program Files\\KIV Quindex\\UNINSTALL.EXE\"",
     "\"C:\\Program Files\\KIV Quindex\\KIV Quindex.exe\" \"%1\"", "C:\\Program Files\\KIV Quindex\\KIV Quindex.exe,1"},
    {"C:\\Apps\\Notes\\", "C:\\Apps\\Notes\\\\KIV Quindex.exe", "\"C:\\Apps\\Notes\\\\UNINSTALL.EXE\"",
     "\"C:\\Apps\\Notes\\\\KIV Quindex.exe\" \"%1\"", "C:\\Apps\\Notes\\\\KIV Quindex.exe,1"},
    {"C:\\Apps\\Notes", "C:\\Apps\\Notes\\KIV Quindex.exe", "\"C:\\Apps\\Notes\\UNINSTALL.EXE\"",
     "\"C:\\Apps\\Notes\\KIV Quindex.exe\" \"%1\"", "C:\\Apps\\Notes\\KIV Quindex.exe,1"},
    // A drive root keeps its one backslash.
    {"T:\\", "T:\\KIV Quindex.exe", "\"T:\\UNINSTALL.EXE\"", "\"T:\\KIV Quindex.exe\" \"%1\"",
     "T:\\KIV Quindex.exe,1"},
};

// Compares the six values RegisterProduct writes whatever its options are: two under App Paths,
// two under Uninstall and one version under each of two roots.
void ExpectSixValues(const Registration& r) {
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, ""), r.executable);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, "Path"), r.destination);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "DisplayName"), "KIV Quindex");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "UninstallString"), r.uninstallString);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"), "2.0");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kVersionKey, "InstalledVersion"), "2.0");
  // The counts make an unexpected extra value fail too, which comparing the known names would
  // miss.
  EXPECT_EQ(ValueCount(HKEY_LOCAL_MACHINE, kAppPathKey), 2);
  EXPECT_EQ(ValueCount(HKEY_LOCAL_MACHINE, kUninstallEntryKey), 2);
  EXPECT_EQ(ValueCount(HKEY_LOCAL_MACHINE, kVersionKey), 1);
  EXPECT_EQ(ValueCount(HKEY_CURRENT_USER, kVersionKey), 1);
}

// The association consists of four default values. Each of their keys must hold that one value and
// no other.
void ExpectAssociation(const Registration& r) {
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".kiv", ""), "KIV file");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "KIV file", ""), "KIV Quindex");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", ""), r.openCommand);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "KIV file\\DefaultIcon", ""), r.icon);
  for (const char* key : {".kiv", "KIV file", "KIV file\\Shell\\Open\\command", "KIV file\\DefaultIcon"})
    EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, key), 1) << key;
}

void ExpectNoAssociation() {
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ".kiv"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "KIV file"));
}

TEST_F(InstallTest, RegisterProductWritesTheValuesTheAssociationAndTheShortcuts) {
  for (const Registration& r : kRegistrations) {
    SCOPED_TRACE(r.destination);
    // Starts each destination from a clean registration, so shortcuts left by the row before
    // cannot satisfy the checks.
    ForgetProduct();
    // The second run meets existing keys and links, and the value counts show that it adds
    // nothing.
    for (int run = 1; run <= 2; ++run) {  // a second run writes the same again
      SCOPED_TRACE(run);
      RegisterProduct(r.destination, true, true, true);
      ExpectSixValues(r);
      ExpectAssociation(r);
      EXPECT_TRUE(FileExists(ProgramsLink()));
      EXPECT_TRUE(FileExists(DesktopLink()));
    }
  }
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(InstallTest, RegisterProductWithEachOptionAlone) {
  const Registration& r = kRegistrations[2];
  // The first row turns all options off, and the six values are expected even then. Each further
  // row turns on one option, so a mixed-up argument shows.
  struct Case {
    bool associate, startMenu, desktop;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.associate << c.startMenu << c.desktop);
    ForgetProduct();
    RegisterProduct(r.destination, c.associate, c.startMenu, c.desktop);
    ExpectSixValues(r);
    if (c.associate)
      ExpectAssociation(r);
    else
      ExpectNoAssociation();
    // Compared with the option itself, so a shortcut that was not asked for fails as well as a
    // missing one.
    EXPECT_EQ(FileExists(ProgramsLink()), c.startMenu);
    EXPECT_EQ(FileExists(DesktopLink()), c.desktop);
  }
}

// Seam: Wine lets anyone write HKEY_LOCAL_MACHINE.
TEST_F(InstallTest, RegisterProductWithoutRightsOnLocalMachineStopsAtTheFirstValue) {
  // Reading stays allowed, so the failure comes from the first write and not from an earlier
  // lookup.
  ScopedDenial denial(Refuse(HKEY_LOCAL_MACHINE, kWriteRights));
  std::string cls;
  // The name in the message is empty because the first value written is the default value of the
  // App Paths key.
  EXPECT_EQ(ThrownMessage([] { RegisterProduct("C:\\Apps\\Notes", true, true, true); }, &cls),
            "Failed to set data for ''");
  EXPECT_EQ(cls, "ERegistryException");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kVersionKey));
  // HKEY_CURRENT_USER is not refused here, so the missing key shows that RegisterProduct stopped
  // and did not go on to later values.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kVersionKey));
  ExpectNoAssociation();
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_FALSE(FileExists(DesktopLink()));
}

// Seam: Wine lets anyone write HKEY_CLASSES_ROOT.
TEST_F(InstallTest, RegisterProductWithoutRightsOnClassesRootKeepsTheSixValuesAndMakesNoShortcut) {
  // No path part is given, so even the first row of the association is refused.
  ScopedDenial denial(Refuse(HKEY_CLASSES_ROOT, kAnyRights));
  std::string cls;
  EXPECT_EQ(ThrownMessage([] { RegisterProduct("C:\\Apps\\Notes", true, true, true); }, &cls),
            "Error creating system registry entry");
  EXPECT_EQ(cls, "EOleError");
  // Index 2 is the row for "C:\Apps\Notes", the destination passed above. The values come before
  // the association and remain when it fails.
  ExpectSixValues(kRegistrations[2]);
  ExpectNoAssociation();
  // Shortcuts were asked for but come after the association, so the exception keeps them from
  // being made.
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_FALSE(FileExists(DesktopLink()));
}

}  // namespace
