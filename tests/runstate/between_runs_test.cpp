// What one run leaves for the next, turned against the next run as an
// attacker would: planted journals, links at the journal's place, a dead
// run's working folder swapped for a link while it is removed, a racer on a
// library, someone else's lock and someone else's second stage, an install
// list naming what is not the installation's. The real programs run under
// Wine, each against the machine state the test plants.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "platform/win/handles.h"
#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

const char kRoot[] = "C:\\kq_between_test";
const char kVictimKey[] = "Software\\KQ Between Test";

std::string In(const std::string& folder, const std::string& name) { return folder + "\\" + name; }
std::string Root(const std::string& name) { return In(kRoot, name); }

std::string KnownFolder(int csidl) {
  wchar_t path[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Utf8(path);
}
// The state folders of the two scopes, where each keeps its lock and journal.
std::string MachineStateFolder() { return KnownFolder(CSIDL_COMMON_APPDATA) + "\\KIV Quindex\\Setup"; }
std::string UserStateFolder() { return KnownFolder(CSIDL_LOCAL_APPDATA) + "\\KIV Quindex\\Setup"; }
std::string UserPrograms() { return KnownFolder(CSIDL_LOCAL_APPDATA) + "\\Programs"; }

std::string Uninstaller() { return ProductDir() + "\\uninstall.exe"; }

// What a program run ended with: its exit code and its log's lines.
struct Ran {
  DWORD code = STILL_ACTIVE;
  std::vector<std::vector<std::string>> log;
  // The message of the first line of step and outcome; nothing when none.
  std::optional<std::string> Line(const std::string& step, const std::string& outcome) const {
    for (const auto& fields : log)
      if (fields.size() >= 5 && fields[2] == step && fields[3] == outcome) return fields[4];
    return std::nullopt;
  }
};

Ran RunLogged(const std::string& program, std::vector<std::string> args) {
  std::string log = Root("run.log");
  DeleteFileW(Wide(log).c_str());
  args.push_back("/LOG=" + log);
  Ran run;
  run.code = RunWithoutWindows(program, args);
  run.log = LogLines(log);
  DeleteFileW(Wide(log).c_str());
  return run;
}

std::vector<std::string> Names(const std::string& folder, const std::string& pattern = "*") {
  std::vector<std::string> names;
  for (const std::string& name : NamesLike(folder, pattern))
    if (name != "." && name != "..") names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// A body run on a thread of its own until the object goes (the toolchain's
// threads are Windows' own).
class Racer {
 public:
  explicit Racer(std::function<void()> body) : body_(std::move(body)) {
    thread_ = CreateThread(nullptr, 0, &Racer::Main, this, 0, nullptr);
  }
  ~Racer() { Join(); }
  void Join() {
    if (!thread_) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  static DWORD WINAPI Main(void* self) {
    static_cast<Racer*>(self)->body_();
    return 0;
  }
  std::function<void()> body_;
  HANDLE thread_ = nullptr;
};

void UnixLink(const std::string& target, const std::string& link) {
  ASSERT_EQ(RunUnix({"/bin/ln", "-sfn", UnixPath(target), UnixPath(link)}), 0) << link;
}
void RemoveUnixEntry(const std::string& path) { RunUnix({"/bin/rm", "-f", UnixPath(path)}); }

class BetweenRuns : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  void Clean() {
    ForgetProduct();
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kVictimKey);
    DeleteKeyTree(HKEY_CURRENT_USER, kVictimKey);
    for (const std::string& state : {MachineStateFolder(), UserStateFolder()})
      for (const std::string& name : Names(state, "journal*")) DeleteFileW(Wide(In(state, name)).c_str());
    RemoveTree(In(UserPrograms(), "KIV Quindex"));
    for (const char* key : {kAppPathKey, kUninstallEntryKey, kVersionKey}) DeleteKeyTree(HKEY_CURRENT_USER, key);
    RemoveTree(kRoot);
    CreateDirectoryW(Wide(kRoot).c_str(), nullptr);
  }
};

// What a planted journal would do if it were replayed: delete a file outside
// the installation, overwrite another, put a value under the machine's Run
// key. Each record alone is outside the product's places.
struct Planted {
  std::string victim = Root("victim\\important.txt");
  std::string overwritten = Root("victim\\program.dll");
  void Plant(const std::string& state, const std::string& installation, const std::string& record) {
    CreateDirectoryW(Wide(Root("victim")).c_str(), nullptr);
    WriteBytes(victim, "keep me");
    WriteBytes(overwritten, "the real program");
    CreateDirectoryW(Wide(state.substr(0, state.rfind('\\'))).c_str(), nullptr);
    CreateDirectoryW(Wide(state).c_str(), nullptr);
    WriteBytes(In(state, "journal.txt"),
               "KIV Quindex journal 2\r\ninstallation\t" + installation + "\r\n" + record + "\r\n");
  }
  void ExpectUntouched() const {
    EXPECT_EQ(Bytes(victim), "keep me");
    EXPECT_EQ(Bytes(overwritten), "the real program");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kVictimKey));
  }
};

TEST_F(BetweenRuns, APlantedJournalIsRefusedNamingItsRecordAndTheRunGoesOn) {
  const std::string machine_folder = Root("installed");
  const std::string user_folder = In(UserPrograms(), "KIV Quindex");
  Planted planted;
  const std::string bytes = "bytes\t" + planted.overwritten + "\t4d5a";
  struct Case {
    std::string what;
    std::string state;         // whose journal
    std::string installation;  // the folder its first record names
    std::string record;        // the record outside
    std::vector<std::string> run;
    DWORD code;
  } cases[] = {
      {"setup, a machine-wide journal deleting a file", MachineStateFolder(), machine_folder,
       "replace\t" + planted.victim + "\t", {SetupExe(), "/S", "/D=" + machine_folder}, 0},
      {"setup, a machine-wide journal writing a program", MachineStateFolder(), machine_folder, bytes,
       {SetupExe(), "/S", "/D=" + machine_folder}, 0},
      {"setup, a machine-wide journal adding to the machine's Run key", MachineStateFolder(), machine_folder,
       "reg-value\tHKEY_LOCAL_MACHINE\t" + std::string(kVictimKey) + "\tRun\t1\t650076006900006c00",
       {SetupExe(), "/S", "/D=" + machine_folder}, 0},
      {"setup /CURRENTUSER, a per-user journal changing the machine's keys", UserStateFolder(), user_folder,
       "reg-key\tHKEY_LOCAL_MACHINE\tSOFTWARE\\KIV Quindex", {SetupExe(), "/S", "/CURRENTUSER"}, 0},
      {"setup /CURRENTUSER, a per-user journal deleting a file", UserStateFolder(), user_folder,
       "replace\t" + planted.victim + "\t", {SetupExe(), "/S", "/CURRENTUSER"}, 0},
      {"the uninstaller, a machine-wide journal deleting a file", MachineStateFolder(), machine_folder,
       "replace\t" + planted.victim + "\t", {Uninstaller(), "/S"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    planted.Plant(c.state, c.installation, c.record);
    Ran run = RunLogged(c.run[0], std::vector<std::string>(c.run.begin() + 1, c.run.end()));
    EXPECT_EQ(run.code, c.code);
    planted.ExpectUntouched();
    std::optional<std::string> refused = run.Line("recover", "refused");
    ASSERT_TRUE(refused);
    std::string named = c.record;  // the log shows its tabs as spaces
    std::replace(named.begin(), named.end(), '\t', ' ');
    EXPECT_NE(refused->find(named), std::string::npos) << "the log names the record: " << *refused;
    EXPECT_FALSE(FileExists(In(c.state, "journal.txt")));
    EXPECT_TRUE(FileExists(In(c.state, "journal-refused-1.txt"))) << "kept aside for the administrator";
    EXPECT_FALSE(run.Line("recover", "ok"));
    EXPECT_TRUE(run.Line("install", "ok") || run.Line("check", "not installed")) << "the run went on";
  }
}

// A machine-wide run never touches the per-user journal, nor a per-user run
// the machine-wide one.
TEST_F(BetweenRuns, EachScopeReplaysOnlyItsOwnJournal) {
  Planted planted;
  planted.Plant(UserStateFolder(), In(UserPrograms(), "KIV Quindex"), "replace\t" + planted.victim + "\t");
  Ran machine = RunLogged(SetupExe(), {"/S", "/D=" + Root("installed")});
  EXPECT_EQ(machine.code, 0u);
  EXPECT_FALSE(machine.Line("recover", "refused"));
  EXPECT_TRUE(FileExists(In(UserStateFolder(), "journal.txt"))) << "the per-user journal is not the machine's to judge";
  DeleteFileW(Wide(In(UserStateFolder(), "journal.txt")).c_str());

  planted.Plant(MachineStateFolder(), Root("installed"), "replace\t" + planted.victim + "\t");
  Ran user = RunLogged(SetupExe(), {"/S", "/CURRENTUSER"});
  EXPECT_EQ(user.code, 0u);
  EXPECT_FALSE(user.Line("recover", "refused"));
  EXPECT_TRUE(FileExists(In(MachineStateFolder(), "journal.txt")));
  planted.ExpectUntouched();
}

// The journal's folder or the journal itself a link (a Unix symbolic link,
// which Wine would follow for any deletion or rename): what it leads to is
// left alone, and the run stops before it changes anything, saying why.
TEST_F(BetweenRuns, LinksAtTheJournalsPlaceAreNeverFollowed) {
  const std::string elsewhere = Root("elsewhere");
  CreateDirectoryW(Wide(elsewhere).c_str(), nullptr);
  const std::string journal_text = "KIV Quindex journal 2\r\ninstallation\t" + Root("x") + "\r\n";
  WriteBytes(In(elsewhere, "journal.txt"), journal_text);
  WriteBytes(In(elsewhere, "run.lock"), "someone's file");
  const std::string state = MachineStateFolder(), moved = state + ".kq-test-real";
  ASSERT_TRUE(MoveFileW(Wide(state).c_str(), Wide(moved).c_str()));
  struct Restore {
    std::string state, moved;
    ~Restore() {
      RemoveUnixEntry(state);
      MoveFileW(Wide(moved).c_str(), Wide(state).c_str());
    }
  } restore{state, moved};

  UnixLink(elsewhere, state);  // the folder itself
  Ran folder_link = RunLogged(SetupExe(), {"/S", "/D=" + Root("installed")});
  EXPECT_EQ(folder_link.code, 1u);
  std::optional<std::string> failed = folder_link.Line("lock", "failed");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("is a link to"), std::string::npos) << *failed;
  EXPECT_EQ(Bytes(In(elsewhere, "journal.txt")), journal_text);
  EXPECT_EQ(Bytes(In(elsewhere, "run.lock")), "someone's file");
  EXPECT_FALSE(FileExists(Root("installed\\KIV Quindex.exe")));

  RemoveUnixEntry(state);
  ASSERT_TRUE(MoveFileW(Wide(moved).c_str(), Wide(state).c_str()));
  DeleteFileW(Wide(In(state, "journal.txt")).c_str());
  UnixLink(In(elsewhere, "journal.txt"), In(state, "journal.txt"));  // the journal
  Ran journal_link = RunLogged(SetupExe(), {"/S", "/D=" + Root("installed")});
  EXPECT_EQ(journal_link.code, 1u);
  std::optional<std::string> refused = journal_link.Line("recover", "refused");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("is a link to"), std::string::npos) << *refused;
  EXPECT_EQ(Bytes(In(elsewhere, "journal.txt")), journal_text);
  EXPECT_FALSE(FileExists(Root("installed\\KIV Quindex.exe")));
  RemoveUnixEntry(In(state, "journal.txt"));
  ASSERT_TRUE(MoveFileW(Wide(state).c_str(), Wide(moved).c_str())) << "for the restore";
}

// A folder named like a dead run's working folder, whose subfolder a racer
// swaps for a link to a folder outside the temporary folder and back while
// the next start removes it: the removal never goes below the folder, so
// nothing outside is deleted, whichever the racer shows it.
TEST_F(BetweenRuns, TheCleanUpOfDeadRunsNeverFollowsALinkSwappedInWhileItWorks) {
  constexpr int kOutsideFiles = 300;
  const std::string outside = Root("outside");
  CreateDirectoryW(Wide(outside).c_str(), nullptr);
  for (int i = 0; i < kOutsideFiles; ++i) WriteBytes(In(outside, "~fs" + std::to_string(i) + ".dll"), "outside");
  Process ended = Process::Start("C:\\windows\\system32\\cmd.exe", {"/c", "exit 0"});
  ASSERT_EQ(ended.WaitExit(Millis(30000)), 0u);
  struct Case {
    const char* prefix;
    const char* ours;    // a file the program puts in its working folder: it goes
    const char* theirs;  // the other program's: it stays
    std::vector<std::string> run;
  } cases[] = {
      {"kq-setup-", "~fs7.dll", "uninstall.exe", {SetupExe(), "/S", "/D=" + Root("installed")}},
      {"kq-uninstall-", "uninstall.exe", "~fs7.dll", {Uninstaller(), "/S"}},
  };
  for (const Case& c : cases) {
    for (int turn = 0; turn < 3; ++turn) {
      SCOPED_TRACE(std::string(c.prefix) + " turn " + std::to_string(turn));
      const std::string dead = In(TempFolder(), c.prefix + std::to_string(ended.Id()) + "-0000000000000001-" +
                                                    std::to_string(turn));
      const std::string sub = In(dead, "sub"), aside = In(dead, "sub.real");
      CreateDirectoryW(Wide(dead).c_str(), nullptr);
      CreateDirectoryW(Wide(sub).c_str(), nullptr);
      for (int i = 0; i < kOutsideFiles; ++i) WriteBytes(In(sub, "~fs" + std::to_string(i) + ".dll"), "inside");
      WriteBytes(In(dead, "~fs7.dll"), "a payload file");
      WriteBytes(In(dead, "uninstall.exe"), "a copy");
      UnixLink(In(outside, "~fs0.dll"), In(dead, "~fs8.dll"));
      std::atomic<bool> stop{false};
      std::atomic<int> swaps{0};
      Racer racer([&] {
        std::string real = UnixPath(sub), link = UnixPath(aside);
        for (; !stop; ++swaps) {
          RunUnix({"/bin/sh", "-c", "mv '" + real + "' '" + link + "' && ln -s '" + UnixPath(outside) + "' '" + real +
                                        "'; sleep 0.01; rm -f '" + real + "'; mv '" + link + "' '" + real + "'"});
        }
      });
      Process run = Process::Start(c.run[0], std::vector<std::string>(c.run.begin() + 1, c.run.end()));
      std::optional<DWORD> code = run.WaitExit(Millis(120000));
      stop = true;
      racer.Join();
      EXPECT_TRUE(code);
      EXPECT_GT(swaps.load(), 0) << "the racer never got to swap the folder";
      EXPECT_EQ(Names(outside).size(), size_t(kOutsideFiles)) << "nothing outside the temporary folder goes";
      EXPECT_EQ(Names(sub).size(), size_t(kOutsideFiles)) << "nor below the dead run's folder";
      EXPECT_FALSE(FileExists(In(dead, c.ours))) << "what the program puts there goes";
      EXPECT_TRUE(FileExists(In(dead, c.theirs)));
      RemoveUnixEntry(In(dead, "~fs8.dll"));
      RemoveTree(dead);
      ForgetProduct();
    }
  }
}

// A racer that writes over zipdll.dll whenever it can, while the install
// runs: the library is held from its creation until the install is done, so
// it never gets its bytes in, and the installed library is the carried one.
TEST_F(BetweenRuns, ARacerOnTheArchiveLibraryNeverGetsItsBytesInstalled) {
  const std::string destination = Root("raced"), library = In(destination, "zipdll.dll"), log = Root("raced.log");
  std::atomic<bool> stop{false};
  std::atomic<int> wrote_while_held{0}, tries{0};
  auto registered = [&log] { return Bytes(log).find("\tregister\tok\t") != std::string::npos; };
  Racer racer([&] {
    while (!stop) {
      ++tries;
      unique_hfile file(CreateFileW(Wide(library).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
      if (!file) continue;
      DWORD wrote = 0;
      WriteFile(file.get(), "MZ evil", 7, &wrote, nullptr);
      file.reset();
      // Only a write done before the install was complete counts.
      if (!registered()) ++wrote_while_held;
    }
  });
  DWORD code = RunWithoutWindows(LongSetup(), {"/S", "/D=" + destination, "/LOG=" + log});
  stop = true;
  racer.Join();
  EXPECT_EQ(code, 0u);
  EXPECT_GT(tries.load(), 0);
  EXPECT_EQ(wrote_while_held.load(), 0) << "the racer wrote over the library while the install ran";
  DeleteFileW(Wide(log).c_str());
}

// Someone else's lock stops nothing: a mutex of the lock's old name, and a
// second stage that anyone else starts with another run's process id.
TEST_F(BetweenRuns, OnlyTheRunsOwnLockCountsAndOnlyItsOwnSecondStageRunsBesideIt) {
  unique_handle_null mutex(CreateMutexW(nullptr, TRUE, L"Global\\KIV Quindex Setup"));
  ASSERT_TRUE(mutex);
  Ran installed = RunLogged(SetupExe(), {"/S", "/D=" + Root("installed")});
  EXPECT_EQ(installed.code, 0u) << "a mutex of that name is no lock";
  mutex.reset();
  MachineState before = ReadMachineState(Root("installed"));

  Running setup = StartSetup();  // holds the run lock while its dialog waits
  std::string copy = In(TempFolder(), "kq-between-test-uninstall.exe");
  ASSERT_TRUE(CopyFileW(Wide(Uninstaller()).c_str(), Wide(copy).c_str(), FALSE));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/remove", Root("installed"), std::to_string(setup.process.Id()), "/S"},
        std::vector<std::string>{"/remove", Root("installed"), std::to_string(setup.process.Id()), "4", "/S"},
        std::vector<std::string>{"/remove", Root("installed"), std::to_string(GetCurrentProcessId()), "8", "/S"}}) {
    Ran stage = RunLogged(copy, args);
    EXPECT_EQ(stage.code, 5u) << args.size();
    EXPECT_TRUE(stage.Line("lock", "busy"));
  }
  EXPECT_EQ(ReadMachineState(Root("installed")), before) << "nothing was removed";
  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(Millis(30000)), 2u);
  DeleteFileW(Wide(copy).c_str());
}

// An install list that names what is not the installation's: each such line
// is skipped and logged, none fails the uninstall, and nothing outside goes.
TEST_F(BetweenRuns, AnInstallListNamingWhatIsNotTheInstallationsIsReadWithoutHarm) {
  const std::string folder = Root("listed"), victim = Root("victim.txt");
  ASSERT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + folder}), 0u);
  WriteBytes(victim, "keep me");
  const std::vector<std::string> lines = {"file  ..\\victim.txt", "file \"..\\victim.txt\"", "file \t..\\victim.txt",
                                          "file CON", "file ..\\victim.txt "};
  std::string list = Bytes(In(folder, "install.lst"));
  for (const std::string& line : lines) list += line + "\r\n";
  WriteBytes(In(folder, "install.lst"), list);
  Ran run = RunLogged(In(folder, "uninstall.exe"), {"/S"});
  EXPECT_EQ(run.code, 0u);
  EXPECT_EQ(Bytes(victim), "keep me");
  int skipped = 0;
  for (const auto& fields : run.log) skipped += fields.size() >= 4 && fields[2] == "install list" && fields[3] == "skipped";
  EXPECT_EQ(skipped, int(lines.size()));
  EXPECT_FALSE(FileExists(In(folder, "KIV Quindex.exe")));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
}

}  // namespace
