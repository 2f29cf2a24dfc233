// The setup program as deployment tools start it, through the real program
// under Wine: the switches they send, passive mode, the log, the exit code
// of each outcome, and the package manager's manifest used as written. Each
// unattended run is watched for windows; each refusal is checked to have
// changed nothing.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

// Destinations and logs of these tests go below this folder. The fixture deletes the whole tree
// before and after each test, so nothing else may be kept there.
const char kRoot[] = "C:\\kq_deploy_test";

// The last line of a log, as "step outcome message".
std::string LastLine(const std::string& path) {
  auto lines = LogLines(path);
  // A complete log row has five fields, and the step, outcome and message are the last three. A
  // missing log or a cut-off last row gives "(no log)", which fails the comparison in the caller
  // instead of reading past the end.
  if (lines.empty() || lines.back().size() != 5) return "(no log)";
  return lines.back()[2] + " " + lines.back()[3] + " " + lines.back()[4];
}

// Whether some line of the log has this step and outcome and a message
// holding text.
bool Logged(const std::string& path, const std::string& step, const std::string& outcome, const std::string& text) {
  for (const auto& f : LogLines(path))
    if (f.size() == 5 && f[2] == step && f[3] == outcome && f[4].find(text) != std::string::npos) return true;
  return false;
}

// Waits for a program to end; with windows_allowed false, fails when it shows
// any window meanwhile. Message boxes are never allowed.
DWORD WaitWatching(HANDLE process, DWORD pid, bool windows_allowed, bool* window_seen = nullptr) {
  // 2400 rounds with a wait of up to 50 ms each make the two minutes: 2400 * 50 ms = 120 s. The
  // wait for the process is also the pause between two looks at its windows.
  for (int i = 0; i < 2400; ++i) {
    HWND any = FindTopWindow({"", "", pid});
    // Only ever set to true here, so the caller has to start it as false, and again for each run
    // it watches.
    if (any && window_seen) *window_seen = true;
    if (!windows_allowed) {
      EXPECT_EQ(any, nullptr) << "a window was shown: " << ClassName(any) << " " << Text(any);
    }
    // The text after << is evaluated only when the expectation fails, that is when a box was
    // found, so the lookup is not dereferenced on a normal round.
    EXPECT_FALSE(FindMsgBox(pid)) << "a message box was shown: " << FindMsgBox(pid)->text;
    if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
      // 255 lies outside the exit codes 0 to 8 that setup documents, so a failed query or a
      // timeout cannot pass for one of its outcomes.
      DWORD code = 255;
      GetExitCodeProcess(process, &code);
      return code;
    }
  }
  // ADD_FAILURE does not leave the function; the return below does, and its 255 makes the caller's
  // comparison fail as well.
  ADD_FAILURE() << "still running after two minutes";
  return 255;
}

// By default a window of the program is a failure. Tests of passive mode pass true, which still
// leaves message boxes forbidden.
DWORD RunUnattended(const std::vector<std::string>& args, bool windows_allowed = false, bool* window_seen = nullptr) {
  Process p = Process::Start(SetupExe(), args);
  return WaitWatching(p.Handle(), p.Id(), windows_allowed, window_seen);
}

// Runs setup.exe with a command line as it stands (after the program's
// quoted name), as a package manager starts it.
DWORD RunRaw(const std::string& arguments, bool windows_allowed) {
  // The arguments are appended unquoted and unescaped, so setup sees their spaces exactly as
  // given. Process::Start, which takes a list, could not produce such a line.
  std::wstring line = Wide("\"" + SetupExe() + "\" " + arguments);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With no application name, Windows takes the program from the quoted first word of the line.
  // CreateProcessW may write into the command line, hence the pointer to our own modifiable
  // buffer.
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start setup.exe: error " << GetLastError();
    return 255;
  }
  CloseHandle(pi.hThread);
  DWORD code = WaitWatching(pi.hProcess, pi.dwProcessId, windows_allowed);
  // After a timeout the program is still running; it is ended here so that it does not keep files
  // open or go on installing during the next test. The wait of 0 only asks whether it has ended.
  if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 255);
  CloseHandle(pi.hProcess);
  return code;
}

// Where setup logs when /LOG comes without a name, and where it explains that a named log could
// not be written. It is outside kRoot, so it has to be deleted separately.
std::string TemporaryLog() { return TempFolder() + "\\KIV Quindex Setup.log"; }

class Deployment : public ::testing::Test {
 protected:
  // Starts from a machine without the product, even when an earlier run was killed before its
  // TearDown. The old temporary log goes too, since its rows could satisfy a later Logged check.
  void SetUp() override {
    ForgetProduct();
    RemoveTree(kRoot);
    CreateDirectoryA(kRoot, nullptr);
    DeleteFileW(Wide(TemporaryLog()).c_str());
    // Taken last, after the clean-up, as the list that later calls of PayloadFiles must equal: a
    // run that leaves one of its own files behind makes them differ.
    before_ = PayloadFiles();
  }
  void TearDown() override {
    ForgetProduct();
    RemoveTree(kRoot);
    DeleteFileW(Wide(TemporaryLog()).c_str());
  }

  // Nothing of the product is on the machine, and setup left nothing behind.
  void ExpectNothingInstalled() {
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
    EXPECT_FALSE(Associated());
    EXPECT_FALSE(FileExists(ProgramsLink()));
    EXPECT_EQ(PayloadFiles(), before_);
  }

  std::string Path(const std::string& name) const { return std::string(kRoot) + "\\" + name; }

  std::vector<std::string> before_;
};

}  // namespace

TEST_F(Deployment, TheQuietSwitchesOfOtherInstallersInstallWithoutAnyWindow) {
  // Three spellings of one installation, as different tools write it. The folder has a space in
  // its name, so each also tests an argument that needs quotes.
  const std::vector<std::string> cases[] = {
      {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=" + Path("x y"), "/LOG=" + Path("setup.log")},
      {"/qn", "-d=" + Path("x y"), "-log=" + Path("setup.log")},
      {"-verysilent", "/SP-", "/D=" + Path("x y"), "/LOG=" + Path("setup.log")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    // The rounds share a destination and a log. Without this reset the files, registration and
    // last log line of the round before would satisfy the checks even if this round did nothing.
    ForgetProduct();
    RemoveTree(Path("x y"));
    DeleteFileA(Path("setup.log").c_str());
    EXPECT_EQ(RunUnattended(args), 0u);
    ExpectInstalledFiles(Path("x y"));
    ExpectRegistered(Path("x y"));
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "InstallDate"), Today());
    EXPECT_EQ(LastLine(Path("setup.log")), "end ok exit code 0: installed (or the help was shown)");
    EXPECT_EQ(PayloadFiles(), before_);
  }
}

TEST_F(Deployment, PassiveModeInstallsWithItsProgressWindowAndAsksNothing) {
  for (const char* passive : {"/SILENT", "/passive", "/qb"}) {
    SCOPED_TRACE(passive);
    ForgetProduct();
    RemoveTree(Path("passive"));
    DeleteFileA(Path("setup.log").c_str());
    // Declared inside the loop so that a window seen with one switch does not count for the next.
    bool window_seen = false;
    EXPECT_EQ(RunUnattended({passive, "/D=" + Path("passive"), "/DESKTOP=1", "/LOG=" + Path("setup.log")}, true,
                            &window_seen),
              0u);
    EXPECT_TRUE(window_seen) << "the dialog showed its progress";
    ExpectInstalledFiles(Path("passive"));
    EXPECT_TRUE(FileExists(DesktopLink())) << "the options as given";
    // The completion message went to the log, not to a box.
    EXPECT_TRUE(Logged(Path("setup.log"), "message", "not shown", "KIV quindex installed."));
    EXPECT_EQ(LastLine(Path("setup.log")), "end ok exit code 0: installed (or the help was shown)");
  }
}

TEST_F(Deployment, AWrongCommandLineUnattendedEndsWith3InTheLogOnlyAndChangesNothing) {
  WriteBytes(Path("a file"), "not a folder");
  const struct {
    std::vector<std::string> args;
    const char* logged;
  } cases[] = {
      {{"/VERYSILENT", "/BOGUS"}, "\"/BOGUS\" is not a switch"},
      {{"/SILENT", "/BOGUS"}, "\"/BOGUS\" is not a switch"},
      {{"/S", "/D=relative\\folder"}, "is not a full path"},
      {{"/qb", "/DIR=C:"}, "names a drive, not a folder"},
      {{"/S", "/D=" + Path("a file")}, "names a file, not a folder"},
      {{"/S", "/CURRENTUSER", "/ALLUSERS"}, "cannot both be given"},
  };
  // Taken after "a file" is written, so that file is part of the expected state and does not count
  // as a change.
  MachineState before = ReadMachineState(kRoot);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The logs folder does not exist yet, so setup makes it even for a run it refuses.
    std::string log = Path("logs\\bad.log");
    std::vector<std::string> args = c.args;
    // Added after the faulty arguments, so the log is only written if parsing goes on past the
    // error. It also means a /D= in the row is not the last argument.
    args.push_back("/LOG=" + log);
    // Windows are not allowed here, for the /SILENT and /qb rows too: a passive run that is
    // refused ends before its progress dialog appears.
    EXPECT_EQ(RunUnattended(args), 3u);
    EXPECT_TRUE(Logged(log, "command line", "failed", c.logged)) << Bytes(log);
    EXPECT_EQ(LastLine(log), "end failed exit code 3: the command line is wrong, or the log cannot be written");
    // The log and its folder lie below kRoot, whose state is compared next, so they have to go
    // first.
    DeleteFileA(log.c_str());
    RemoveDirectoryA(Path("logs").c_str());
    EXPECT_EQ(ReadMachineState(kRoot), before);
    ExpectNothingInstalled();
  }
}

// What an administrator's command lines get, each as it stands after the
// program's name: the exit code, and the lines of the log that says why
// (the one named, or the temporary folder's when the one named is a
// folder). None installs anything or shows a window; a log line names the
// wrong argument and the help switch, and only /? puts the list of switches
// in the log, a line for each of its lines.
TEST_F(Deployment, EachCommandLineThatCannotInstallEndsWith3AndItsLogSaysWhy) {
  const std::string log = Path("setup.log"), folder = Path("logs");
  CreateDirectoryA(folder.c_str(), nullptr);
  using Line = std::array<std::string, 3>;  // step, outcome, a text its message holds
  const std::vector<Line> help = {{"help", "ok", "/SUPPRESSMSGBOXES  no effect"},
                                  {"help", "ok", "3 bad command line   8 failed, not all undone"},
                                  {"command line", "failed", "which an unattended run does not show"}};
  const struct {
    std::string line;
    std::string log;  // where the lines are
    std::vector<Line> lines;
  } cases[] = {
      {"/S /? /LOG=" + log, log, help},
      {"/SILENT /HELP /LOG=" + log, log, help},
      {"/VERYSILENT /LOG=" + folder, TemporaryLog(),
       {{"command line", "failed",
         "\"/LOG=" + folder + "\" names a folder, not a file: give the log's file name too, as in \"/LOG=" + folder +
             "\\KIV Quindex Setup.log\". setup.exe /? lists the switches."}}},
      {"/S /LOG=" + Path("none") + "\\ /D=" + Path("x"), TemporaryLog(), {{"command line", "failed", "names a folder"}}},
      {"/D=" + Path("Program Files\\KIV Quindex") + " /S /LOG=" + log, log,
       {{"command line", "failed",
         "\"Files\\KIV\" is not a switch. If it is part of the folder, quote it (\"/D=" +
             Path("Program Files\\KIV Quindex") + "\") or give /D= last. setup.exe /? lists the switches."}}},
      {"/qn /BOGUS /LOG=" + log, log,
       {{"command line", "failed", "\"/BOGUS\" is not a switch of this setup program. setup.exe /? lists the switches."}}},
  };
  MachineState before = ReadMachineState(kRoot);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DeleteFileA(log.c_str());
    DeleteFileW(Wide(TemporaryLog()).c_str());
    EXPECT_EQ(RunRaw(c.line, false), 3u);
    for (const Line& l : c.lines) {
      EXPECT_TRUE(Logged(c.log, l[0], l[1], l[2])) << l[0] << " " << l[2] << "\n" << Bytes(c.log);
    }
    EXPECT_EQ(LastLine(c.log), "end failed exit code 3: the command line is wrong, or the log cannot be written");
    for (const auto& f : LogLines(c.log)) {
      ASSERT_EQ(f.size(), 5u);
      if (f[2] != "help") {
        EXPECT_EQ(f[4].find("/SUPPRESSMSGBOXES"), std::string::npos) << f[2] << ": " << f[4];
      }
      EXPECT_NE(f[3], "not shown") << f[4];
    }
    DeleteFileA(log.c_str());
    EXPECT_EQ(ReadMachineState(kRoot), before);
    ExpectNothingInstalled();
  }
}

TEST_F(Deployment, TheLogMakesItsFolderAndAnUnwritableLogStopsAnUnattendedRunBeforeAnyChange) {
  // A missing folder is made.
  std::string log = Path("new\\deeper\\setup log.txt");
  EXPECT_EQ(RunUnattended({"/S", "/D=" + Path("logged"), "/LOG=" + log}), 0u);
  EXPECT_EQ(LastLine(log), "end ok exit code 0: installed (or the help was shown)");
  // Takes the first installation off the machine, so that the next one is a new install and not a
  // second one over it.
  ForgetProduct();

  // /LOG alone: the temporary folder's log.
  EXPECT_EQ(RunUnattended({"/S", "/D=" + Path("temp log"), "/LOG"}), 0u);
  EXPECT_TRUE(Logged(TemporaryLog(), "install", "ok", "installed"));
  ForgetProduct();
  DeleteFileW(Wide(TemporaryLog()).c_str());

  // Below a file no folder can be made: nothing is installed, and the
  // temporary folder's log says why.
  WriteBytes(Path("a file"), "not a folder");
  MachineState before = ReadMachineState(kRoot);
  for (const char* mode : {"/S", "/SILENT"}) {
    SCOPED_TRACE(mode);
    // The parent of this path is a file, so the folder for the log can neither exist nor be made.
    std::string unwritable = Path("a file\\setup.log");
    EXPECT_EQ(RunUnattended({mode, "/D=" + Path("never"), "/LOG=" + unwritable}), 3u);
    EXPECT_EQ(ReadMachineState(kRoot), before);
    ExpectNothingInstalled();
    EXPECT_TRUE(Logged(TemporaryLog(), "log", "failed", "Cannot write the log file \"" + unwritable + "\"."))
        << Bytes(TemporaryLog());
    EXPECT_EQ(LastLine(TemporaryLog()), "end failed exit code 3: the command line is wrong, or the log cannot be written");
    // Removed before the second mode, whose checks would otherwise find the first mode's rows.
    DeleteFileW(Wide(TemporaryLog()).c_str());
  }
}

TEST_F(Deployment, AnUnquotedLastDestinationWithSpacesInstallsThere) {
  // Process::Start quotes only arguments with spaces: these words arrive as
  // the command line "/S /LOG=... /D=C:\kq_deploy_test\last with  spaces".
  EXPECT_EQ(RunRaw("/S /LOG=" + Path("setup.log") + " /D=" + Path("last with  spaces") + "  ", false), 0u);
  ExpectInstalledFiles(Path("last with  spaces"));
  ExpectRegistered(Path("last with  spaces"));
  EXPECT_TRUE(Logged(Path("setup.log"), "destination", "ok", Path("last with  spaces")));
}

TEST_F(Deployment, TheProductRunningEndsAnUnattendedInstallWith6AndChangesNothing) {
  std::string destination = Path("running");
  EXPECT_EQ(RunUnattended({"/S", "/D=" + destination}), 0u);
  // Not the carried program any more, so that the install has to replace it.
  const std::string exe = destination + "\\KIV Quindex.exe";
  WriteBytes(exe, Bytes(exe) + "x");
  Process product = Process::Start(exe);
  WaitTopWindow({"Untitled - KIV Quindex", "", product.Id()}, Millis(30000));
  MachineState before = ReadMachineState(destination);
  for (const char* mode : {"/S", "/SILENT"}) {
    SCOPED_TRACE(mode);
    std::string log = Path(std::string(mode) == "/S" ? "in use.log" : "in use passive.log");
    EXPECT_EQ(RunUnattended({mode, "/D=" + destination, "/LOG=" + log}, true), 6u);
    EXPECT_TRUE(Logged(log, "install", "failed", "\"" + destination + "\\KIV Quindex.exe\" is in use")) << Bytes(log);
    EXPECT_EQ(LastLine(log), "end failed exit code 6: files to replace are in use and no one can be asked");
    EXPECT_EQ(ReadMachineState(destination), before);
    EXPECT_EQ(PayloadFiles(), before_);
  }
  product.Terminate();
}

TEST_F(Deployment, PassiveCancelAndTheCloseBoxStopTheInstallWithoutAskingAndUndoIt) {
  std::string exe = LongSetup();  // an extraction that lasts
  std::string destination = Path("stopped");
  MachineState before = ReadMachineState(destination);
  for (bool close_box : {false, true}) {
    SCOPED_TRACE(close_box ? "close box" : "Cancel");
    std::string log = Path(close_box ? "closed.log" : "cancelled.log");
    Process p = Process::Start(exe, {"/SILENT", "/D=" + destination, "/LOG=" + log});
    HWND dialog = WaitTopWindow({kDialogCaption, "TForm1", p.Id()}, Millis(30000));
    HWND bar = FindControlByClass(dialog, "msctls_progress32");
    // Waits up to about 30 s (6000 * 5 ms) for the bar to pass 60, so that the stop comes in the
    // middle of the extraction, when there is something to undo. Stopping at once would prove
    // little.
    for (int i = 0; i < 6000; ++i) {
      DWORD_PTR position = 0;
      // The timeout keeps a hung dialog from blocking the test. A failed call returns 0, and the
      // position is then not looked at.
      if (SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &position) && position > 60) break;
      Sleep(5);
    }
    EXPECT_TRUE(IsWindowEnabled(FindControl(dialog, "Cancel"))) << "Cancel stays usable";
    if (close_box) Close(dialog);
    else ClickButton(dialog, "Cancel");
    // WaitWatching fails on a message box, so this call also checks that neither way of stopping
    // asks for confirmation.
    EXPECT_EQ(WaitWatching(p.Handle(), p.Id(), true), 2u);
    EXPECT_EQ(ReadMachineState(destination), before);
    EXPECT_TRUE(Logged(log, "install", "cancelled", "")) << Bytes(log);
    EXPECT_EQ(LastLine(log), "end cancelled exit code 2: cancelled");
    EXPECT_EQ(PayloadFiles(), before_);
  }
}

TEST_F(Deployment, ADriveWithTooLittleRoomEndsWith7AndNothingIsWritten) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix) GTEST_SKIP() << "WINEPREFIX is not set: no drive can be mapped";
  // A 64 KB file system, as drive K:, far smaller than the product.
  std::string mount = std::string(prefix) + "/../kq-small-drive";
  // Wine maps a drive letter through a link of this name in the prefix, so making the link adds K:
  // and removing it takes the drive away.
  std::string link = std::string(prefix) + "/dosdevices/k:";
  // What a run that was killed here left is taken down first; a K: of
  // anyone else's is left alone.
  std::string setup = "set -e; if [ -e '" + link + "' ] && [ \"$(readlink '" + link + "')\" != '" + mount +
                      "' ]; then exit 1; fi; rm -f '" + link + "'; umount '" + mount + "' 2>/dev/null || true; mkdir -p '" +
                      mount + "'; mount -t tmpfs -o size=64k kqsmall '" + mount + "'; ln -s '" + mount + "' '" + link + "'";
  // The script runs under "set -e", so a nonzero result means some step failed, and the test is
  // skipped, not failed.
  if (RunUnix({"/bin/sh", "-c", setup + " 2>/dev/null"}) != 0) {
    // Takes down a mount and folder that the script may have got as far as making. The link is not
    // touched, because the script also ends here when K: belongs to someone else.
    RunUnix({"/bin/sh", "-c", "umount '" + mount + "' 2>/dev/null; rmdir '" + mount + "' 2>/dev/null; true"});
    GTEST_SKIP() << "cannot mount a small tmpfs as K: here (needs root and a free K:); the disk-full exit code is "
                    "not checked";
  }
  // Undoes the mount in its destructor, so it also happens when the ASSERT in the loop leaves the
  // test early. The order matters: the link goes first, then the file system, and rmdir can only
  // remove the folder once nothing is mounted on it.
  struct Unmount {
    std::string mount, link;
    ~Unmount() { RunUnix({"/bin/sh", "-c", "rm -f '" + link + "'; umount '" + mount + "'; rmdir '" + mount + "'"}); }
  } unmount{mount, link};

  for (const char* mode : {"/S", "/SILENT"}) {
    SCOPED_TRACE(mode);
    // On C:, because the log has to be writable while the small drive has no room.
    std::string log = Path("full.log");
    DeleteFileA(log.c_str());
    EXPECT_EQ(RunUnattended({mode, "/D=K:\\KIV Quindex", "/LOG=" + log}, true), 7u);
    EXPECT_TRUE(Logged(log, "install", "failed", "There is not enough free space")) << Bytes(log);
    EXPECT_EQ(LastLine(log), "end failed exit code 7: not enough free space");
    // If K: had gone, the search below would find nothing and pass for an empty drive, so this has
    // to hold first.
    ASSERT_NE(GetFileAttributesW(L"K:\\"), INVALID_FILE_ATTRIBUTES) << "K: is there";
    WIN32_FIND_DATAW found;
    std::vector<std::string> names;
    HANDLE search = FindFirstFileW(L"K:\\*", &found);  // an empty root has not even "." and ".."
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = Utf8(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    EXPECT_EQ(names, std::vector<std::string>{}) << "K: stays empty";
    ExpectNothingInstalled();
  }
}

TEST_F(Deployment, HelpListsTheSwitchesOfBothProgramsInColumnsAndEveryExitCode) {
  Process p = Process::Start(SetupExe(), {"-?"});
  MsgBox box = WaitMsgBox(p.Id(), Millis(30000));
  CreateDirectoryW(Wide(Dist() + "\\screenshots").c_str(), nullptr);
  Screenshot(Dist() + "\\screenshots\\setup-help.png", ScreenRect(box.hwnd));
  for (const char* item : {"/VERYSILENT", "/qn", "/PASSIVE", "/qb", "/DIR=", "/SUPPRESSMSGBOXES", "/NORESTART",
                           "/SP-", "/CURRENTUSER", "/ALLUSERS", "uninstall.exe switches", "KIV Quindex Setup.log"})
    EXPECT_NE(box.text.find(item), std::string::npos) << item;
  // Each exit code starts a line or, after a tab, a column.
  for (int code = 0; code <= 8; ++code)
    EXPECT_TRUE(box.text.find("\n" + std::to_string(code) + " ") != std::string::npos ||
                box.text.find("\t" + std::to_string(code) + " ") != std::string::npos)
        << "exit code " << code;
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 0u);
}

TEST_F(Deployment, TheManifestsSwitchesJoinedAsAPackageManagerJoinsThemInstallAndLog) {
  // The manifest of this setup program, and from its installer file the
  // switches of each mode with the tokens replaced by paths with spaces,
  // joined with spaces as the package manager joins them.
  std::string work = std::string(std::getenv("KQ_DIST")) + "/manifest-test";
  std::string dist = std::getenv("KQ_DIST");
  // Both paths hold spaces, so the manifest's own quotes around its tokens have to keep each one
  // together as a single argument.
  std::string location = Path("winget target"), log = Path("winget logs\\install log.txt");
  // Builds the manifest in an emptied folder, then writes one file per mode holding the joined
  // line. The paths go into Python as raw strings, r'...', so their backslashes stay as they are.
  // "set -e" makes a failure of either program fail the whole script.
  std::string script =
      "set -e; rm -rf '" + work + "'; mkdir -p '" + work + "'; cd '" + work + "'; '" + std::getenv("KQ_HOST_TOOLS") +
      "/fspack' manifest '" + dist + "/setup.exe' --out . 2>/dev/null >/dev/null; python3 -c \"import glob, yaml\n"
      "m = yaml.safe_load(open(glob.glob('manifests/k/KIVSoft/KIVQuindex/2.0/KIVSoft.KIVQuindex.installer.yaml')[0]))\n"
      "s = m['Installers'][0]['InstallerSwitches']\n"
      "for mode in ('Silent', 'SilentWithProgress'):\n"
      "    line = ' '.join([s[mode], s['Custom'], s['InstallLocation'].replace('<INSTALLPATH>', r'" + location +
      "'), s['Log'].replace('<LOGPATH>', r'" + log + "')])\n"
      "    open(mode + '.txt', 'w').write(line)\"";
  ASSERT_EQ(RunUnix({"/bin/sh", "-c", script}), 0);
  for (const char* mode : {"Silent", "SilentWithProgress"}) {
    SCOPED_TRACE(mode);
    ForgetProduct();
    RemoveTree(location);
    RemoveTree(Path("winget logs"));
    std::string arguments = Bytes(FromUnix(work + "/" + mode + ".txt"));
    // Python's replace does nothing when the token is missing, so this makes sure the destination
    // really got into the line before setup is started with it.
    ASSERT_NE(arguments.find(location), std::string::npos) << arguments;
    // Only the Silent mode forbids windows; SilentWithProgress may show its dialog, but no message
    // box.
    EXPECT_EQ(RunRaw(arguments, std::string(mode) != "Silent"), 0u) << arguments;
    ExpectInstalledFiles(location);
    ExpectRegistered(location);
    EXPECT_EQ(LastLine(log), "end ok exit code 0: installed (or the help was shown)") << arguments;
  }
}
