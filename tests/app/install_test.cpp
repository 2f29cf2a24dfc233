// Installing through the real program, as a user does: the machine state
// after each way through the install sequence.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>

#include "product/install_record.h"
#include "tests/app/install_fixture.h"
#include "tests/app/remote_controls.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

// Successful installs in these tests all go beneath this folder. It is removed before and after
// each test, so nothing worth keeping may be put there.
const char kRoot[] = "C:\\kq_install_test";

// Fixture shared by the tests. SetUp takes the baseline of payload files, a test starts setup and
// keeps it in setup_, and EndsCleanly closes the last box, checks the exit code and compares
// against the baseline. EndsCleanly reads setup_ without testing it, so a run must have been
// started first.
class Install : public ::testing::Test {
 protected:
  // Cleans up before the test as well as after it, because a test run that was itself killed never
  // reached TearDown. The baseline lets payload files that were already there count as expected,
  // so that a leftover from elsewhere does not fail this test.
  void SetUp() override {
    ForgetProduct();
    RemoveTree(kRoot);
    before_ = PayloadFiles();
  }
  // GoogleTest calls this even after a failed ASSERT has ended the test body early, so a
  // half-finished test does not hand its registration or files to the next one.
  void TearDown() override {
    ForgetProduct();
    RemoveTree(kRoot);
  }

  // Starts setup, sets the destination and the options, clicks Install and
  // returns the first message box it shows, leaving it up.
  MsgBox RunInstall(const std::string& destination, bool associate = true, bool start_menu = true,
                    bool desktop = false, const std::string& exe = SetupExe(),
                    const std::vector<std::string>& args = {}) {
    // Replaces the Running of an earlier call, so a test may install several times; EndsCleanly
    // then speaks of the latest run only.
    setup_.emplace(StartSetup(exe, args));
    HWND dialog = setup_->dialog;
    SetText(FindControlByClass(dialog, "Edit"), destination);
    const std::pair<const char*, bool> options[] = {{"Associate *.kiv files with KIV Quindex", associate},
                                                    {"Include KIV Quindex in Start Menu", start_menu},
                                                    {"Include KIV Quindex on Desktop", desktop}};
    for (const auto& [caption, wanted] : options) {
      HWND box = FindControl(dialog, caption);
      // A click toggles the box, so it is clicked only when its state differs from the wanted one.
      // A box that is checked and wanted checked must be left alone, or it would end up unchecked.
      if ((SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED) != wanted) {
        Click(box);
        // The click may be handled after Click has returned. This polls for about a second (50
        // times 20 ms) so that Install is not pressed while the box still shows its old state.
        for (int i = 0; i < 50 && (SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED) != wanted; ++i) Sleep(20);
      }
    }
    ClickButton(dialog, "Install");
    // The first box comes either at the end of the install or when it fails, so the minute allowed
    // has to cover a complete install.
    return WaitMsgBox(setup_->process.Id(), Millis(60000));
  }

  // Answers the box and expects the program to end with the exit code,
  // leaving no temporary file of its own.
  void EndsCleanly(const MsgBox& box, DWORD exit_code = 0) {
    // Has to be checked before OK is clicked: after that the program ends and its dialog no longer
    // exists.
    EXPECT_FALSE(IsWindowVisible(setup_->dialog)) << "the dialog is hidden while the box is up";
    ClickButton(box.hwnd, "OK");
    // The exit is awaited before the payload files are compared, since a program still running may
    // not have deleted its own yet.
    EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), exit_code);
    EXPECT_EQ(PayloadFiles(), before_);
  }

  // Empty until a test starts setup. Tests that expect a box instead of the dialog mostly keep a
  // plain Process of their own.
  std::optional<Running> setup_;
  // Payload file names found before the test started anything, in the form PayloadFiles returns
  // them, so the two lists compare directly.
  std::vector<std::string> before_;
};

}  // namespace

TEST_F(Install, IntoANewNestedFolderCompletesAndEnds) {
  // SetUp has removed the root, so none of the four levels below the drive exists and setup has to
  // create them all.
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
  // Every file gets contents that match no real one, so a file the second install left alone would
  // be caught by ExpectInstalledFiles.
  for (const char* name : {"KIV Quindex.exe", "README.txt", "zipdll.dll", "unzdll.dll"})
    WriteBytes(destination + "\\" + name, "an older version");
  // RunInstall returns the first box shown. That this is already the completion box proves that no
  // question about overwriting came before it.
  MsgBox box = RunInstall(destination);
  EXPECT_EQ(box.text, "KIV quindex installed.");
  EndsCleanly(box);
  ExpectInstalledFiles(destination);
}

TEST_F(Install, EachCombinationOfOptionsMakesExactlyItsAssociationAndShortcuts) {
  // No option, each one alone, then all three. The single ones show that an option does not bring
  // another's shortcut or association with it.
  const struct {
    bool associate, start_menu, desktop;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "associate " << c.associate << ", start menu " << c.start_menu << ", desktop "
                                    << c.desktop);
    // Takes away what the case before it made. Without this, the association from the second case
    // would still be there in the third, which expects none.
    ForgetProduct();
    std::string destination = std::string(kRoot) + "\\options";
    EndsCleanly(RunInstall(destination, c.associate, c.start_menu, c.desktop));
    // Expected in every case, even with all options off: the registration does not depend on the
    // check boxes.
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
  // The exit code alone would not show a registration made before the failure, so the registry is
  // looked at as well.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
  EXPECT_FALSE(Associated());
}

TEST_F(Install, ArchiveEntriesWithFolderNamesAreRefusedByThePacker) {
  // Setup would install them flat, so the packer refuses to build such a
  // setup program, as a publisher would try.
  std::string work = std::string(std::getenv("KQ_DIST")) + "/flat-test";
  // With "set -e" the script ends at its first failing command, and its exit code is that
  // command's. "rm -f" clears the result of an earlier run, so that the check for the file below
  // speaks of this one. The archive holds a folder entry, two files in folders and one plain file.
  // KQ_DIST and KQ_HOST_TOOLS must both be set in the environment.
  std::string script =
      "set -e; mkdir -p '" + work + "'; cd '" + work + "'; rm -f setup-folders.exe; python3 -c \"import zipfile\n"
      "z = zipfile.ZipFile('folders.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('docs/', '')\n"
      "z.writestr('docs/guide.txt', 'guide')\n"
      "z.writestr('deep/er/notes.txt', 'notes')\n"
      "z.writestr('top.txt', 'top')\n"
      "z.close()\"; '" + std::getenv("KQ_HOST_TOOLS") + "/fspack' build --stub '" + std::getenv("KQ_DIST") +
      "/setup-stub.exe' --zipdll '" + std::getenv("KQ_DIST") + "/zipdll.dll' --unzdll '" + std::getenv("KQ_DIST") +
      "/unzdll.dll' --zip folders.zip -o setup-folders.exe 2>/dev/null";
  EXPECT_NE(RunUnix({"/bin/sh", "-c", script}), 0);
  // INVALID_FILE_ATTRIBUTES is what Windows returns for a file that does not exist. The script
  // worked with a Unix path, so it is translated first.
  EXPECT_EQ(GetFileAttributesA(FromUnix(work + "/setup-folders.exe").c_str()), INVALID_FILE_ATTRIBUTES)
      << "no output";
}

// ---- the install as a transaction, seen from outside ----

TEST_F(Install, TheProductRunningGivesRetryOrCancelAndCancelChangesNothing) {
  std::string destination = std::string(kRoot) + "\\running";
  EndsCleanly(RunInstall(destination));
  std::string exe = destination + "\\KIV Quindex.exe";
  // Not the carried program any more (an upgrade leaves a program in place
  // alone, running or not): the install has to replace it.
  WriteBytes(exe, Bytes(exe) + "x");
  Process product = Process::Start(exe);
  // The window shows that the product has really started; installing sooner could find the program
  // file not yet in use.
  WaitTopWindow({"Untitled - KIV Quindex", "", product.Id()}, Millis(30000));
  // Read after the extra byte was written, so the comparison after Cancel also covers the altered
  // program: it must still be the altered one.
  MachineState before = ReadMachineState(destination);

  MsgBox busy = RunInstall(destination);
  EXPECT_EQ(busy.caption, "KIV Quindex Setup");
  EXPECT_NE(busy.text.find("\"" + exe + "\" is in use"), std::string::npos) << busy.text;
  EXPECT_NE(busy.text.find("KIV Quindex may be running"), std::string::npos) << busy.text;
  EXPECT_EQ(busy.buttons, (std::vector<std::string>{"&Retry", "Cancel"}));
  ClickButton(busy.hwnd, "Cancel");
  // EndsCleanly does not fit here because it answers with OK, and this box has only Retry and
  // Cancel.
  EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), 2u) << "cancelled";
  EXPECT_EQ(ReadMachineState(destination), before);

  // Retry once the product is closed: the install goes through.
  busy = RunInstall(destination);
  // The product has to be gone before Retry is pressed, otherwise the file would still be in use
  // at the second attempt.
  product.Terminate();
  ClickButton(busy.hwnd, "&Retry");
  // Without this wait, WaitMsgBox could find the old box again, still on its way out, and take it
  // for the completion box.
  WaitWindowGone(busy.hwnd);
  MsgBox done = WaitMsgBox(setup_->process.Id(), Millis(60000));
  EXPECT_EQ(done.text, "KIV quindex installed.");
  EndsCleanly(done);
  ExpectInstalledFiles(destination);
}

TEST_F(Install, QueuedClicksAndCloseRequestsNeitherInstallTwiceNorDismissTheReport) {
  std::string destination = std::string(kRoot) + "\\queued";
  // Setup is driven by hand instead of through RunInstall, which clicks once and then waits for a
  // box; here three messages have to be queued before any waiting.
  setup_.emplace(StartSetup());
  SetText(FindControlByClass(setup_->dialog, "Edit"), destination);
  HWND install = FindControl(setup_->dialog, "Install");
  Click(install);  // all three wait in the queue before the first is handled
  Click(install);
  Close(setup_->dialog);

  // The close request, handled during the install, asks; "No" goes on.
  MsgBox question = WaitMsgBox(setup_->process.Id(), Millis(60000));
  EXPECT_EQ(question.text, "Stop the installation? Everything it has done so far will be undone.");
  ClickButton(question.hwnd, "&No");
  // As after Retry above, the answered box must be gone before the next one is looked for.
  WaitWindowGone(question.hwnd);
  MsgBox done = WaitMsgBox(setup_->process.Id(), Millis(60000));
  EXPECT_EQ(done.text, "KIV quindex installed.");
  // Another close request while the box is up does not take it down.
  Close(setup_->dialog);
  // That something does not happen can only be seen by giving it time: the close request gets a
  // second to do its work before the box is checked.
  Sleep(1000);
  EXPECT_TRUE(IsWindowVisible(done.hwnd));
  // "#32770" is the window class Windows gives its standard dialogs, message boxes among them.
  // Setup's own dialog has another class and is not counted, so a second box from the second
  // Install click would make this 2.
  EXPECT_EQ(TopWindows({"", "#32770", setup_->process.Id()}).size(), 1u) << "one completion box";
  EndsCleanly(done);
  ExpectInstalledFiles(destination);
}

TEST_F(Install, StoppingFromTheCloseBoxUndoesTheInstall) {
  std::string destination = std::string(kRoot) + "\\stopped";
  // Read before setup starts, so the comparison at the end covers everything the run did, not only
  // what came after the click.
  MachineState before = ReadMachineState(destination);
  setup_.emplace(StartSetup());
  SetText(FindControlByClass(setup_->dialog, "Edit"), destination);
  ClickButton(setup_->dialog, "Install");
  // Sent straight after the click, so that the request arrives while the install is under way and
  // brings up the question.
  Close(setup_->dialog);
  MsgBox question = WaitMsgBox(setup_->process.Id(), Millis(60000));
  ClickButton(question.hwnd, "&Yes");
  // The same exit code as Cancel in the dialog: for a caller, a stopped install that was undone
  // equals one never begun.
  EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), 2u) << "stopped by the user";
  EXPECT_EQ(ReadMachineState(destination), before);
  EXPECT_EQ(PayloadFiles(), before_);
}

TEST_F(Install, ARegistryValueOfTheWrongTypeEndsInTheErrorReport) {
  // Plants a number where setup expects text. The length 4 is needed because a std::string made
  // from the literal alone would end at the first zero byte and hold one byte instead of four.
  SetRaw(HKEY_LOCAL_MACHINE, kOldAppPathKey, "Path", REG_DWORD, std::string("\x01\0\0\0", 4));
  // Started directly because the error box comes up at the start, without anyone clicking Install.
  Process p = Process::Start(SetupExe());
  MsgBox box = WaitMsgBox(p.Id(), Millis(30000));
  EXPECT_EQ(box.caption, "KIV Quindex Setup");
  EXPECT_EQ(box.text, "Invalid data type for 'Path'");  // ends in a quote: no full stop
  EXPECT_EQ(box.icon, Icon::Error);
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 1u);
  EXPECT_EQ(PayloadFiles(), before_);
}

TEST_F(Install, EscIsCancelAndEnterPressesTheFocusedButton) {
  setup_.emplace(StartSetup());
  HWND dialog = setup_->dialog;
  HWND readme = FindControl(dialog, "View ReadMe ...");
  for (int i = 0; i < 50 && Focus(dialog) != readme; ++i) Sleep(100);
  // Fatal on purpose: Enter presses whichever button has the focus, so going on with the focus
  // elsewhere would press the wrong one.
  ASSERT_EQ(Focus(dialog), readme);
  PressKey(dialog, VK_RETURN);
  // Finding this window is the proof that Enter pressed the focused button and not a default one
  // such as Install.
  HWND help = WaitTopWindow({"KIV Quindex ReadMe", "", setup_->process.Id()});
  Close(help);
  WaitWindowGone(help);
  // The key goes where the focus is, which comes back into the dialog a
  // moment after the dialog is active again; one sent before is lost.
  for (int i = 0; i < 50 && !(ActiveWindow(dialog) == dialog && IsChild(dialog, Focus(dialog))); ++i) Sleep(100);
  PressKey(dialog, VK_ESCAPE);
  EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), 2u) << "cancelled";
}

// ---- unattended installs and the command line ----

TEST_F(Install, SilentlyWithEachOptionInstallsWhatTheDialogWouldWithoutAnyWindow) {
  // Two opposite settings, so that each option is seen both on and off with only two installs.
  const struct {
    bool associate, start_menu, desktop;
  } cases[] = {{true, true, false}, {false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "associate " << c.associate << ", start menu " << c.start_menu
                                    << ", desktop " << c.desktop);
    ForgetProduct();
    RemoveTree(kRoot);
    // The log goes directly into the root, beside the destination, and the root has just been
    // removed.
    CreateDirectoryA(kRoot, nullptr);
    std::string destination = std::string(kRoot) + "\\silent with spaces", log = std::string(kRoot) + "\\setup.log";
    // The switches are written in upper, lower and mixed case, so the run also shows that case
    // does not matter. The destination contains spaces and must arrive as one argument.
    DWORD code = RunWithoutWindows(SetupExe(), {"/S", "/D=" + destination, std::string("/ASSOC=") + (c.associate ? "1" : "0"),
                                                std::string("/startmenu=") + (c.start_menu ? "1" : "0"),
                                                std::string("/Desktop=") + (c.desktop ? "1" : "0"), "/LOG=" + log});
    EXPECT_EQ(code, 0u);
    ExpectInstalledFiles(destination);
    ExpectRegistered(destination);
    EXPECT_EQ(Associated(), c.associate);
    EXPECT_EQ(FileExists(ProgramsLink()), c.start_menu);
    EXPECT_EQ(FileExists(DesktopLink()), c.desktop);
    // The program's path is in quotes because it contains spaces; without them a caller would cut
    // the command at "silent".
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "QuietUninstallString"),
              "\"" + destination + "\\UNINSTALL.EXE\" /S");
    EXPECT_EQ(PayloadFiles(), before_);

    std::vector<std::string> steps;
    for (const auto& fields : LogLines(log)) {
      // A log line has five fields; those used in these tests are the program at 1, the step at 2,
      // its result at 3 and the message at 4. The check is fatal because the lines below index
      // into the fields.
      ASSERT_EQ(fields.size(), 5u);
      EXPECT_EQ(fields[1], "setup");
      steps.push_back(fields[2] + " " + fields[3]);
    }
    // Compares the whole list, so an extra, missing or reordered step fails too. A line with step
    // "extract" and result "ok" appears here as "extract ok".
    EXPECT_EQ(steps, (std::vector<std::string>{"start ok", "payload ok", "destination ok", "check ok", "folder ok",
                                               "zipdll.dll ok", "unzdll.dll ok", "extract ok", "register ok",
                                               "install ok", "end ok"}));
  }
}

TEST_F(Install, SilentlyIntoAnImpossibleFolderFailsWithTheMessageInTheLogAndChangesNothing) {
  CreateDirectoryA(kRoot, nullptr);
  // A plain file standing where the first case needs a folder, so that no folder can be created
  // beneath it.
  WriteBytes(std::string(kRoot) + "\\a file", "not a folder");
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string win_ini = std::string(windows) + "\\win.ini";
  // Kept to show afterwards that the attempt to install beneath win.ini left the file itself as it
  // was.
  const std::string win_ini_bytes = Bytes(win_ini);
  // Three different reasons to fail: a file in the middle of the path, a place inside the Windows
  // folder, and a character that Windows does not allow in a name.
  const struct {
    std::string destination, message;
  } cases[] = {
      {std::string(kRoot) + "\\a file\\KIV Quindex", "Unable to create directory."},
      // Inside the Windows folder, which setup never installs into.
      {win_ini + "\\sub", win_ini + "\\sub is a folder of the system. Choose a folder of its own for KIV Quindex."},
      {std::string(kRoot) + "\\a|b", "Unable to create directory. \"" + std::string(kRoot) + "\\a|b\" is not a valid folder name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    std::string log = std::string(kRoot) + "\\setup.log";
    MachineState before = ReadMachineState(kRoot);
    EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + c.destination, "/LOG=" + log}), 1u);
    std::vector<std::vector<std::string>> lines = LogLines(log);
    // Guards the index below. The last line of a log is the "end" step, so the failure and its
    // message stand in the line before it.
    ASSERT_GE(lines.size(), 2u);
    std::vector<std::string> failed = lines[lines.size() - 2];
    EXPECT_EQ(failed[2] + " " + failed[3], "install failed");
    EXPECT_EQ(failed[4], c.message);
    // The last field is the message a user reads. It must not mention temporary names such as
    // those starting with "~kq", which mean nothing outside setup.
    for (const auto& line : lines)
      for (const char* internal : {"~kq", "~fs"})
        EXPECT_EQ(line.back().find(internal), std::string::npos) << "names an internal file: " << line.back();
    // The log lies in the root and was not there when "before" was read, so it has to go before
    // the two states are compared.
    DeleteFileA(log.c_str());
    EXPECT_EQ(ReadMachineState(kRoot), before);
    EXPECT_EQ(Bytes(win_ini), win_ini_bytes);
    EXPECT_EQ(PayloadFiles(), before_);
  }
}

TEST_F(Install, SilentlyOverAUnixLinkInTheDestinationStopsWithExitCode1AndLeavesItsTargetAlone) {
  std::string destination = std::string(kRoot) + "\\linked", log = std::string(kRoot) + "\\setup.log";
  // A complete installation first, so that the link takes the place of a file which the second run
  // would replace.
  EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + destination}), 0u);
  std::string outside = std::string(kRoot) + "\\outside.txt", link = destination + "\\README.txt";
  WriteBytes(outside, "not the installer's to change");
  // "ln -s" refuses a name that already exists, so the installed file has to make way first.
  DeleteFileA(link.c_str());
  ASSERT_EQ(RunUnix({"/bin/ln", "-s", UnixPath(outside), UnixPath(destination) + "/README.txt"}), 0);
  // Read with the link already in place: the failed run must leave the link there as well, not
  // merely spare its target.
  MachineState before = ReadMachineState(destination);
  EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + destination, "/LOG=" + log}), 1u);
  std::vector<std::vector<std::string>> lines = LogLines(log);
  DeleteFileA(log.c_str());
  ASSERT_GE(lines.size(), 2u);
  // The message has to name both the link and its target, so that the user knows what to remove
  // and what it points to.
  EXPECT_EQ(lines[lines.size() - 2][4], link + " is a link to " + outside + ". Remove it, then run setup again.");
  EXPECT_EQ(Bytes(outside), "not the installer's to change");
  EXPECT_EQ(ReadMachineState(destination), before);
  // "rm" deletes the link itself and not the file it points to, and it does so before TearDown
  // clears the tree.
  EXPECT_EQ(RunUnix({"/bin/rm", "-f", UnixPath(destination) + "/README.txt"}), 0);
}

TEST_F(Install, ABadCommandLineIsNamedAndChangesNothing) {
  // With windows: a box that names it.
  Process p = Process::Start(SetupExe(), {"/BOGUS"});
  MsgBox box = WaitMsgBox(p.Id(), Millis(30000));
  EXPECT_EQ(box.caption, "KIV Quindex Setup");
  // rfind with position 0 can match only at the very start, so this is a test for a prefix; the
  // text may go on after it. The same form is used for other messages in these tests.
  EXPECT_EQ(box.text.rfind("The command line is not understood: \"/BOGUS\" is not a switch", 0), 0u) << box.text;
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 3u);
  // Silent: only the log says it.
  CreateDirectoryA(kRoot, nullptr);
  std::string log = std::string(kRoot) + "\\setup.log";
  // A value out of range, a folder left empty, an unknown switch and a word that is no switch. The
  // faulty argument has to stand last in each list, because the checks below take it from
  // args.back().
  const std::vector<std::string> bad[] = {{"/S", "/ASSOC=2"}, {"/S", "/D="}, {"/S", "/X"}, {"/S", "loose"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    // Removes the log of the case before, so that the second line read below is certain to come
    // from this run.
    DeleteFileA(log.c_str());
    // The log switch is added to a copy, which leaves the faulty argument last in args.
    std::vector<std::string> with_log = args;
    with_log.push_back("/LOG=" + log);
    EXPECT_EQ(RunWithoutWindows(SetupExe(), with_log), 3u);
    std::vector<std::vector<std::string>> lines = LogLines(log);
    ASSERT_GE(lines.size(), 2u);
    // The first line is the start of the run, so the complaint is expected as the second.
    EXPECT_EQ(lines[1][2], "command line");
    EXPECT_NE(lines[1][4].find("\"" + args.back() + "\""), std::string::npos) << lines[1][4];
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
  EXPECT_EQ(PayloadFiles(), before_);
}

TEST_F(Install, HelpListsTheSwitchesAndTheExitCodes) {
  Process p = Process::Start(SetupExe(), {"/?"});
  MsgBox box = WaitMsgBox(p.Id(), Millis(30000));
  // Only fragments are looked for, so the wording around them may change without breaking the
  // test.
  for (const char* item : {"/S", "/D=folder", "/ASSOC=0|1", "/STARTMENU=0|1", "/DESKTOP=0|1", "/LOG=file",
                           "4 damaged setup"})
    EXPECT_NE(box.text.find(item), std::string::npos) << item;
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 0u);
  // Unattended there is no box to show it in: not "installed".
  EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/HELP"}), 3u);
}

// Installed, cancelled or refused for its command line: the run says once,
// at its end, that its log could not be written, and ends as it would
// have with the log.
TEST_F(Install, AnInteractiveRunWhoseLogCannotBeWrittenSaysSoOnceAtItsEnd) {
  CreateDirectoryA(kRoot, nullptr);
  const std::string log = std::string(kRoot) + "\\held.log";
  // Held by the test and shared with no one: setup cannot open it.
  HANDLE held = CreateFileW(Wide(log).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // Fatal because without the exclusive handle setup could write its log and the rest of the test
  // would check nothing.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string told = "Cannot write the log file \"" + log + "\".";
  // After the box before it, when there is one, has gone.
  auto expect_told_then_end = [&](DWORD code, HWND before = nullptr) {
    if (before) {
      // The box before it must have gone, or WaitMsgBox could return that one again and the text
      // check below would fail.
      EXPECT_TRUE(WaitWindowGone(before));
    }
    MsgBox box = WaitMsgBox(setup_->process.Id(), Millis(30000));
    EXPECT_EQ(box.caption, "KIV Quindex Setup");
    EXPECT_EQ(box.text.rfind(told, 0), 0u) << box.text;
    ClickButton(box.hwnd, "OK");
    EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), code);
  };

  std::string destination = std::string(kRoot) + "\\logged";
  // The defaults are written out only to reach the last parameter, which passes the log switch.
  MsgBox installed = RunInstall(destination, true, true, false, SetupExe(), {"/LOG=" + log});
  EXPECT_EQ(installed.text, "KIV quindex installed.");
  ClickButton(installed.hwnd, "OK");
  expect_told_then_end(0, installed.hwnd);
  ExpectInstalledFiles(destination);

  setup_.emplace(StartSetup(SetupExe(), {"/LOG=" + log}));
  // The dialog is already up at this point, so setup has had its chance to complain early and must
  // have kept the failure for the end.
  EXPECT_FALSE(FindMsgBox(setup_->process.Id())) << "nothing is said before the end";
  ClickButton(setup_->dialog, "Cancel");
  expect_told_then_end(2);

  Process refused = Process::Start(SetupExe(), {"/BOGUS", "/LOG=" + log});
  MsgBox error = WaitMsgBox(refused.Id(), Millis(30000));
  EXPECT_EQ(error.text.rfind("The command line is not understood: \"/BOGUS\"", 0), 0u) << error.text;
  ClickButton(error.hwnd, "OK");
  // The helper works on setup_, so the process is moved there, with no dialog because none was
  // shown. "refused" must not be used from here on.
  setup_.emplace(Running{std::move(refused), nullptr});
  expect_told_then_end(3, error.hwnd);
  // Kept open until all three runs have ended, and closed before TearDown removes the folder with
  // the log in it.
  CloseHandle(held);
}

// With the user's "Programs" value missing, a per-user installation's
// Start-menu shortcut goes into the Windows folder's "Programs", in a silent
// run and a dialog's alike: setup reads the value before it asks the shell
// for its folders (the folder rule), which writes the value anew. The
// uninstaller, which finds the value written again, still removes it.
TEST_F(Install, WithoutTheUsersProgramsValueTheShortcutGoesIntoTheWindowsFolder) {
  const std::optional<RawValue> saved = ReadRaw(HKEY_CURRENT_USER, kShellFolders, "Programs");
  // Fatal because the value is dereferenced for the restore below; without a saved value the test
  // could not put the user's setting back.
  ASSERT_TRUE(saved);
  const std::string programs = ShellFolderOf("Programs") + kiv::kUserShortcutName;
  char windows[MAX_PATH + 1] = "";
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH + 1), 0u);
  const std::string fallback = std::string(windows) + "\\Programs";
  const std::string link = fallback + "\\" + kiv::kUserShortcutName;
  // The folder is removed with everything in it at the end, so the test stops here rather than
  // delete one that existed before.
  ASSERT_FALSE(FileExists(fallback)) << fallback << " is not the test's";
  ASSERT_TRUE(CreateDirectoryA(fallback.c_str(), nullptr));
  // Puts the user's value back however the test ends, since a destructor also runs when a failed
  // ASSERT returns early. It holds references, so "saved" and "fallback" must be declared before
  // it, which makes them outlive it.
  struct Restore {
    const RawValue& saved;
    const std::string& fallback;
    ~Restore() {
      SetRaw(HKEY_CURRENT_USER, kShellFolders, "Programs", saved.type, saved.data);
      RemoveTree(fallback);
      ForgetUserRegistration();
    }
  } restore{*saved, fallback};
  const std::string destination = std::string(kRoot) + "\\fallback";
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "dialog");
    // Deleted again in each round, because the run before it has caused the value to be written
    // anew.
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kShellFolders, "Programs");
    if (silent) {
      EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/CURRENTUSER", "/D=" + destination, "/ASSOC=0"}), 0u);
    } else {
      EndsCleanly(RunInstall(destination, false, true, false, SetupExe(), {"/CURRENTUSER"}));
    }
    EXPECT_TRUE(FileExists(link));
    EXPECT_FALSE(FileExists(programs)) << "the real Programs folder";
    EXPECT_EQ(RunWithoutWindows(destination + "\\uninstall.exe", {"/S"}), 0u);
    EXPECT_FALSE(FileExists(link)) << "the uninstaller looks where setup put it";
    // The checks above do not stop the test, so a shortcut wrongly left by the silent round is
    // removed here to keep it from deciding the dialog's round.
    DeleteFileA(link.c_str());
    DeleteFileA(programs.c_str());
    ForgetUserRegistration();
  }
}

TEST_F(Install, TheSwitchesPresetTheDialog) {
  std::string destination = std::string(kRoot) + "\\preset";
  Process p = Process::Start(SetupExe(), {"/D=" + destination, "/ASSOC=0", "/STARTMENU=0", "/DESKTOP=1"});
  HWND dialog = WaitTopWindow({kDialogCaption, "TForm1", p.Id()});
  EXPECT_EQ(Text(FindControlByClass(dialog, "Edit")), destination);
  // One box is set against the other two, so a switch that reached the wrong box would show.
  const std::pair<const char*, int> boxes[] = {{"Associate *.kiv files with KIV Quindex", BST_UNCHECKED},
                                               {"Include KIV Quindex in Start Menu", BST_UNCHECKED},
                                               {"Include KIV Quindex on Desktop", BST_CHECKED}};
  for (const auto& [caption, state] : boxes) EXPECT_EQ(Describe(FindControl(dialog, caption), dialog).check, state);
  // Ends without installing: only what the dialog shows at the start matters here.
  ClickButton(dialog, "Cancel");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 2u);
}

// ---- a long install: many small files, so that the extraction lasts ----

namespace {

// Returns the bar's position, or -1 if the dialog does not answer. As -1 lies below every position
// waited for, the polling loops simply try again.
int BarPosition(HWND dialog) {
  DWORD_PTR position = 0;
  HWND bar = FindControlByClass(dialog, "msctls_progress32");
  // A plain SendMessage would block the test for as long as setup hangs. This gives up after five
  // seconds, or sooner if Windows already regards the window as hung.
  if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &position)) return -1;
  return int(position);
}

// Waits until the bar shows the extraction under way (between 60 and 70).
int WaitExtracting(HWND dialog) {
  for (int i = 0; i < 6000; ++i) {
    int position = BarPosition(dialog);
    // Both ends are excluded, so 61 to 69 count as under way; 60 and 70 may belong to the steps
    // before and after the extraction.
    if (position > 60 && position < 70) return position;
    Sleep(5);
  }
  // Records a failure without ending the test, so callers go on with -1.
  ADD_FAILURE() << "the bar never went past 60";
  return -1;
}

// The names that only an install of ours, cut off, leaves in a folder.
std::vector<std::string> OwnTemporaryNames(const std::string& folder) {
  std::vector<std::string> names;
  // Position 0 makes this a test for a prefix: "~kq1" would count, "a~kq" would not.
  for (const auto& file : ReadMachineState(folder).files)
    if (file.first.rfind("~kq", 0) == 0) names.push_back(file.first);
  return names;
}

}  // namespace

namespace {

// Waits until the bar has reached position (at most a minute).
bool WaitBar(HWND dialog, int position) {
  for (int i = 0; i < 12000; ++i) {
    // Asks for "at least" because the bar may jump between two polls: waiting for exactly 65 would
    // miss a step from 64 to 66.
    if (BarPosition(dialog) >= position) return true;
    Sleep(5);
  }
  return false;
}

// Deletes the payload files a killed setup could not delete.
void ForgetPayloadOfKilledRuns(const std::vector<std::string>& before) {
  // Deletes only names that are not in the baseline, so payload files from before the test stay
  // where they are.
  for (const std::string& name : PayloadFiles())
    if (std::find(before.begin(), before.end(), name) == before.end()) DeleteFileW(Wide(TempFolder() + "\\" + name).c_str());
}

// Setup and the uninstaller must both show exactly this text, in a box or in the log.
const char kBusyText[] =
    "Another installation or removal of KIV Quindex is running. Wait until it has finished, then try again.";

}  // namespace

TEST_F(Install, AnUpgradeKilledAtAnyPointIsPutBackByTheNextStartAndTheRunAfterInstallsCleanly) {
  std::string destination = std::string(kRoot) + "\\killed";
  EndsCleanly(RunInstall(destination));  // the earlier installation, which each killed run replaces
  WriteBytes(destination + "\\notes of the user.txt", "mine");
  // Read after the user's file was written, so each recovery has to preserve that file along with
  // the installation.
  const MachineState earlier = ReadMachineState(destination);
  std::string exe = LongSetup();
  // Early in the extraction, half way, and near its end.
  for (int kill_at : {61, 65, 69}) {
    SCOPED_TRACE(testing::Message() << "killed once the bar reached " << kill_at);
    setup_.emplace(StartSetup(exe));
    SetText(FindControlByClass(setup_->dialog, "Edit"), destination);
    ClickButton(setup_->dialog, "Install");
    EXPECT_TRUE(WaitBar(setup_->dialog, kill_at));
    // Ends the process at once, with no chance to undo anything, so the next start has only what
    // lies on disk to work from.
    setup_->process.Terminate();
    setup_->process.WaitExit(Millis(30000));
    // Shows that the kill came in the middle of the work. Without it, a run killed too early would
    // pass the checks for recovery with nothing to recover.
    EXPECT_FALSE(OwnTemporaryNames(destination).empty()) << "killed after the install had begun";
    ForgetPayloadOfKilledRuns(before_);

    // The next start, cancelled in its dialog, has put everything back first.
    setup_.emplace(StartSetup());
    // Cancel installs nothing, so whatever has been put back by now is the work of the start
    // itself.
    ClickButton(setup_->dialog, "Cancel");
    EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), 2u);
    EXPECT_EQ(ReadMachineState(destination), earlier);
    EXPECT_EQ(OwnTemporaryNames(destination), std::vector<std::string>{});
  }

  EXPECT_EQ(RunWithoutWindows(exe, {"/S", "/D=" + destination}), 0u);
  EXPECT_EQ(OwnTemporaryNames(destination), std::vector<std::string>{});
  MachineState after = ReadMachineState(destination);
  EXPECT_EQ(after.files.size(), size_t(kLongFiles) + 2 + 2 + 2)
      << "its files and two programs, the libraries, its list and the user's file: the earlier version's files it "
         "no longer "
         "carries are gone";
  EXPECT_EQ(Bytes(destination + "\\notes of the user.txt"), "mine");
  EXPECT_EQ(Bytes(destination + "\\part-0000.dat").size(), kLongFileBytes);
  // The long setup does not carry this file, so a complete upgrade has to remove it, although each
  // recovery before had to bring it back.
  EXPECT_FALSE(FileExists(destination + "\\README.txt"));
  ExpectRegistered(destination);
}

TEST_F(Install, TheUninstallerAfterAKilledUpgradePutsTheEarlierInstallationBackThenRemovesIt) {
  std::string destination = std::string(kRoot) + "\\killed then removed";
  EndsCleanly(RunInstall(destination));
  WriteBytes(destination + "\\notes of the user.txt", "mine");
  setup_.emplace(StartSetup(LongSetup()));
  SetText(FindControlByClass(setup_->dialog, "Edit"), destination);
  ClickButton(setup_->dialog, "Install");
  // Position 63 is well inside the extraction, so the earlier files have been moved aside and some
  // new ones may be in place.
  EXPECT_TRUE(WaitBar(setup_->dialog, 63));
  setup_->process.Terminate();
  setup_->process.WaitExit(Millis(30000));
  ForgetPayloadOfKilledRuns(before_);
  ASSERT_FALSE(FileExists(destination + "\\uninstall.exe")) << "moved aside by the killed run";

  // An uninstaller in the installation folder under a name of its own (the
  // killed run moved "uninstall.exe" aside): its first stage puts the
  // earlier installation back, then has its copy remove it.
  std::string copy = destination + "\\kq-install-test-uninstall.exe", log = std::string(kRoot) + "\\uninstall.log";
  ASSERT_TRUE(CopyFileW(Wide(ProductDir() + "\\uninstall.exe").c_str(), Wide(copy).c_str(), FALSE));
  EXPECT_EQ(RunWithoutWindows(copy, {"/S", "/LOG=" + log}), 0u);
  DeleteFileW(Wide(copy).c_str());
  std::vector<std::string> steps;
  for (const auto& fields : LogLines(log)) steps.push_back(fields[2] + " " + fields[3]);
  DeleteFileA(log.c_str());
  // Only the recovery step is looked for, not the complete list, since what matters is that it
  // took place before the removal.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "recover ok"), steps.end());
  for (const std::string& entry : ArchiveEntries()) EXPECT_FALSE(FileExists(destination + "\\" + entry)) << entry;
  // Checked apart from the archive's entries because setup installs the two libraries in steps of
  // their own, before the extraction.
  for (const char* library : {"zipdll.dll", "unzdll.dll"}) EXPECT_FALSE(FileExists(destination + "\\" + library));
  EXPECT_EQ(OwnTemporaryNames(destination), std::vector<std::string>{});
  // A file only the killed upgrade carried: it must not survive either, although the earlier
  // installation never listed it.
  EXPECT_FALSE(FileExists(destination + "\\part-0000.dat"));
  EXPECT_EQ(Bytes(destination + "\\notes of the user.txt"), "mine");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
}

TEST_F(Install, ASecondRunWhileOneWaitsInItsDialogIsBusyAndChangesNothing) {
  std::string destination = std::string(kRoot) + "\\second";
  CreateDirectoryA(kRoot, nullptr);
  MachineState before = ReadMachineState(kRoot);
  setup_.emplace(StartSetup());  // holds the run lock while its dialog waits
  // Taken while the first setup is waiting, so it includes what that one unpacked. The baseline
  // before_ would not fit here.
  const std::vector<std::string> unpacked = PayloadFiles();  // the first run's

  // A second setup with its dialog: one box, then exit code 5.
  Process second = Process::Start(SetupExe());
  MsgBox box = WaitMsgBox(second.Id(), Millis(60000));
  EXPECT_EQ(box.text, kBusyText);
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(second.WaitExit(Millis(30000)), 5u);

  // Silent: the log says it, nothing is shown.
  std::string log = TempFolder() + "\\kq-second-setup.log";
  EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + destination, "/LOG=" + log}), 5u);
  std::string text = Bytes(log);
  DeleteFileA(log.c_str());
  EXPECT_NE(text.find(kBusyText), std::string::npos) << text;

  // The uninstaller, silent and with its dialog.
  std::string uninstaller = ProductDir() + "\\uninstall.exe";
  // The uninstaller reports busy while a setup is open, so both programs respect the same lock.
  EXPECT_EQ(RunWithoutWindows(uninstaller, {"/S"}), 5u);
  Process removal = Process::Start(uninstaller);
  MsgBox busy = WaitMsgBox(removal.Id(), Millis(60000));
  EXPECT_EQ(busy.text, kBusyText);
  ClickButton(busy.hwnd, "OK");
  EXPECT_EQ(removal.WaitExit(Millis(30000)), 5u);

  EXPECT_EQ(ReadMachineState(kRoot), before);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
  EXPECT_EQ(PayloadFiles(), unpacked) << "the busy runs unpacked nothing";

  // Once the first has gone, the next run may go ahead.
  ClickButton(setup_->dialog, "Cancel");
  // The first run has to be over, not just its dialog closed, before the next can expect to get
  // the lock.
  EXPECT_EQ(setup_->process.WaitExit(Millis(30000)), 2u);
  EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + destination}), 0u);
  ExpectRegistered(destination);
}

TEST_F(Install, TheWindowPaintsAndTheBarMovesDuringALongInstall) {
  std::string destination = std::string(kRoot) + "\\long";
  setup_.emplace(StartSetup(LongSetup()));
  HWND dialog = setup_->dialog;
  SetText(FindControlByClass(dialog, "Edit"), destination);
  ClickButton(dialog, "Install");
  std::vector<int> seen = {WaitExtracting(dialog)};
  Sleep(200);  // long enough for a window that no longer paints to show it
  // Fails without harm if the folder is already there, so the result is not looked at.
  CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
  Screenshot(Dist() + "\\screenshots\\setup-installing.png", ScreenRect(dialog));
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (const char* caption : {"Associate *.kiv files with KIV Quindex", "Include KIV Quindex on Desktop"})
    EXPECT_EQ(DominantColour(ScreenRect(FindControl(dialog, caption))), face) << caption;
  EXPECT_FALSE(IsWindowEnabled(FindControl(dialog, "Install"))) << "no input while it installs";
  // Ends when the bar leaves the range, and also when the dialog stops answering, since
  // BarPosition then gives -1. A hung setup therefore cannot keep the test in this loop.
  for (int position; (position = BarPosition(dialog)) > 60 && position < 70;) {
    // Repeated readings are dropped, so two entries mean that the bar really moved: readings of
    // 61, 61, 63 leave 61 and 63.
    if (position != seen.back()) seen.push_back(position);
    Sleep(5);
  }
  EXPECT_GE(seen.size(), 2u) << "the bar moved between 60 and 70";
  // The bar may pause or jump ahead but must never go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  MsgBox done = WaitMsgBox(setup_->process.Id(), Millis(120000));
  EXPECT_EQ(done.text, "KIV quindex installed.");
  EndsCleanly(done);
}

TEST_F(Install, APublishersArchiveOfFortyMoreFilesIsRemovedWholeWithTheFoldersSetupMade) {
  // Built with the packer from the product's two programs and 40 files more.
  std::string work = std::string(std::getenv("KQ_DIST")) + "/forty-test";
  std::string dist = std::getenv("KQ_DIST");
  // Builds the archive with Python, which gets the product's folder as its first argument, and
  // then packs it. The loop writes extra-00.txt to extra-39.txt, and the checks after the install
  // rebuild the same names.
  std::string script =
      "set -e; mkdir -p '" + work + "'; cd '" + work + "'; python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile('forty.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "for name in ('KIV Quindex.exe', 'uninstall.exe'): z.write(sys.argv[1] + '/' + name, name)\n"
      "for i in range(40): z.writestr('extra-%02d.txt' % i, 'extra %d' % i)\n"
      "z.close()\" '" + UnixPath(ProductDir()) + "'; '" + std::getenv("KQ_HOST_TOOLS") + "/fspack' build --stub '" +
      dist + "/setup-stub.exe' --zipdll '" + dist + "/zipdll.dll' --unzdll '" + dist +
      "/unzdll.dll' --zip forty.zip -o setup-forty.exe";
  ASSERT_EQ(RunUnix({"/bin/sh", "-c", script}), 0);
  // Made by the test before the state is read, so the uninstaller has to leave this folder and
  // remove only "made by setup" and "forty" beneath it.
  CreateDirectoryA(kRoot, nullptr);
  MachineState before = ReadMachineState(kRoot);

  // Into a folder whose parent setup makes too.
  std::string destination = std::string(kRoot) + "\\made by setup\\forty";
  EXPECT_EQ(RunWithoutWindows(FromUnix(work + "/setup-forty.exe"), {"/S", "/D=" + destination}), 0u);
  for (int i = 0; i < 40; ++i) {
    // A name such as "extra-07.txt" takes 12 characters and the closing zero, so it fits into 16.
    char name[16];
    std::snprintf(name, sizeof name, "extra-%02d.txt", i);
    EXPECT_TRUE(FileExists(destination + "\\" + name)) << name;
  }
  ExpectRegistered(destination);

  // Runs the uninstaller that was just installed, which has to work from what this setup recorded,
  // since the forty names are no part of the product itself.
  EXPECT_EQ(RunWithoutWindows(destination + "\\uninstall.exe", {"/S"}), 0u);
  EXPECT_EQ(ReadMachineState(kRoot), before) << "not a file of it, nor the folder setup made for it";
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
}
