// The install sequence inside this process: the setup dialog restored from the
// built program's carried data, its message boxes caught through the
// application's box seam and its progress through the progress bar's; the
// transaction driven directly through the install module with a sink of the
// test's own, checking the whole machine state after each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/fmain.h"
#include "app/install_sequence.h"
#include "app/setup_main.h"
#include "filestore/LZRW1KH.h"
#include "filestore/crc32.h"
#include "filestore/SetupData.h"
#include "platform/files.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "runstate/install_list.h"
#include "runstate/run_lock.h"
#include "runstate/undo_log.h"
#include "tests/app/install_fixture.h"

using namespace install_test;

namespace {

// SetUp and TearDown delete this folder with everything in it, so it has to stay a name that
// nothing else uses. It does not exist when a test starts, which means an install into
// kDestination has to make two folders, the root and the one inside it.
const char kRoot[] = "C:\\kq_sequence_test";
const char kDestination[] = "C:\\kq_sequence_test\\KIV Quindex";

struct Box {
  std::string caption, text;
  UINT flags;
};

// Answers and records what the install asks.
class TestSink : public InstallSink {
 public:
  void Progress(int position) override { positions.push_back(position); }
  bool KeepGoing() override {
    ++calls;
    int reached = positions.empty() ? 0 : positions.back();
    return stop_from_position < 0 || reached < stop_from_position;
  }
  bool RetryFileInUse(const std::string& path) override {
    in_use.push_back(path);
    return on_in_use && on_in_use(path);
  }
  void Step(const char* step, const char* outcome, const std::string& detail) override {
    steps.push_back(std::string(step) + " " + outcome + ": " + detail);
  }

  std::vector<int> positions;
  int calls = 0;
  int stop_from_position = -1;  // asks to stop once the bar has reached it
  std::vector<std::string> in_use;
  std::function<bool(const std::string&)> on_in_use;
  std::vector<std::string> steps;
};

// A registry that refuses to set one value name once (Wine lets anyone write
// everywhere, so a late failure of the registration is played here); putting
// the value back afterwards is allowed.
std::optional<std::wstring> g_refused_value;
// A null name means a key's default value, so it is compared as an empty string and refusing L""
// hits the first default value written. The refusal is cleared before the error is returned, so
// the undo can write the same name again through this function.
LONG RefusingSetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
  if (g_refused_value && *g_refused_value == (name ? name : L"")) {
    g_refused_value.reset();
    return ERROR_ACCESS_DENIED;
  }
  return SystemRegistry().SetValue(key, name, type, data, size);
}
// Only SetValue differs from the system's table. The entries are given by position, so their order
// has to follow the members of RegistryApi.
const RegistryApi kRefusingRegistry = {SystemRegistry().CreateKey,  SystemRegistry().OpenKey,
                                       RefusingSetValue,            SystemRegistry().QueryValue,
                                       SystemRegistry().DeleteValue, SystemRegistry().DeleteTree};
// Swaps the registry table for the lifetime of the object, so the refusal reaches all code that
// goes through the table and ends even when a check returns early from the test.
class RefuseValue {
 public:
  explicit RefuseValue(const wchar_t* name) {
    g_refused_value = name;
    previous_ = SetRegistryApi(&kRefusingRegistry);
  }
  // Puts the earlier table back and also drops a refusal that was not used up, which would
  // otherwise strike in a later test that installs the table again.
  ~RefuseValue() {
    SetRegistryApi(previous_);
    g_refused_value.reset();
  }

 private:
  const RegistryApi* previous_;
};

const char kDamagedSetup[] =
    "The setup program is damaged (its carried data is incomplete or altered). Please download it again.";

// A file source for a file the test made, carrying its checksum as the setup
// program's own do.
std::unique_ptr<TFileSource> SourceFor(const std::string& path) {
  // The checksum is computed from the file as it is now, so an archive damaged beforehand still
  // matches its source. The install then gets past the check that reports a damaged setup program,
  // and the failure comes from the archive's own contents, which is what those tests are after.
  auto source = std::make_unique<TFileSource>(nullptr);
  source->SetFileName(path);
  std::string bytes = Bytes(path);
  source->SetFileCrc(crc::Update(0, bytes.data(), bytes.size()));
  return source;
}

// KQ_DIST has to be set, because a std::string cannot be built from the null that getenv returns
// otherwise. The result is a Unix path; callers pass it through setup_test::FromUnix before
// opening a file in it as a Windows path.
std::string Work() { return std::string(std::getenv("KQ_DIST")) + "/sequence-test"; }

// Runs a Python script in the test's work folder (Unix side).
void Python(const std::string& script) {
  // The script ends up between double quotes in a shell command, so it may not contain double
  // quotes, dollar signs, backquotes or backslashes meant for Python; the scripts below use single
  // quotes and real line breaks. With set -e a failed mkdir or cd ends the command with an error
  // instead of running the script in the wrong folder.
  std::string command = "set -e; mkdir -p '" + Work() + "'; cd '" + Work() + "'; python3 -c \"" + script + "\"";
  ASSERT_EQ(guidriver::RunUnix({"/bin/sh", "-c", command}), 0) << script;
}

class InstallSequence : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterSetupClasses();
    lzrw1kh::InitializeHashTable();
  }
  // Leaves the folder before removing the tree, since Windows does not delete a folder that is a
  // process's current directory. The table test below calls this again within one test, so
  // whatever a run changes, such as the exit code, the title or the main form, has to be set
  // afresh here.
  void SetUp() override {
    SetCurrentDirectoryA("C:\\");  // the extraction leaves the destination current
    ForgetProduct();
    RemoveTree(kRoot);
    // Answers each box with OK at once, so no modal window waits for a user. The hook captures
    // this fixture, which is why TearDown has to clear it before the fixture goes away.
    Application.message_box_hook = [this](const std::string& caption, const std::string& text, UINT flags) {
      boxes_.push_back({caption, text, flags});
      return IDOK;
    };
    // The failure boxes are expected to carry this title as their caption, while the completion
    // box says "Information".
    Application.SetTitle("KIV Quindex Setup");
    Application.SetExitCode(0);
    auto data = OpenSetupData(setup_test::SetupExe());
    form_ = std::make_unique<TForm1>(*data);
    Application.SetMainForm(form_.get());
    form_->progress->OnPositionChanged = [this](int position) { positions_.push_back(position); };
    form_->Show();
  }
  void TearDown() override {
    form_.reset();
    Application.message_box_hook = nullptr;
    MSG msg;  // the quit message that closing the main form posts
    // Empties the whole queue. A quit message left in it would end the next message loop run on
    // this thread, in a later test.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    SetCurrentDirectoryA("C:\\");
    ForgetProduct();
    RemoveTree(kRoot);
  }

  InstallPayload Payload() { return {*form_->fs_zipdll, *form_->fs_unzdll, *form_->fs_zip, *form_->Zip}; }
  // The options, the journal kept where a machine-wide run keeps it, under
  // the test's own hold on the run lock.
  InstallOptions Options(bool associate, bool start_menu, bool desktop) {
    InstallOptions options;
    options.associate = associate;
    options.start_menu = start_menu;
    options.desktop = desktop;
    options.journal = lock_.JournalPath();
    return options;
  }
  void InstallAllOptions(TestSink& sink, InstallPayload payload) {
    RunInstallSequence(kDestination, Options(true, true, true), payload, sink);
  }
  // Installs with every option, then makes the installation look older, so
  // that a second install that replaced a file and then undid it would show.
  MachineState EarlierInstallation() {
    TestSink sink;
    InstallAllOptions(sink, Payload());
    for (const char* name : {"KIV Quindex.exe", "README.txt", "unzdll.dll"})
      WriteBytes(std::string(kDestination) + "\\" + name, std::string("an older ") + name);
    WriteBytes(std::string(kDestination) + "\\notes of the user.txt", "mine");
    SetRaw(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion", REG_SZ, std::string("1.0\0", 4));
    return ReadMachineState(kDestination);
  }

  TRunLock lock_ = TRunLock::Take(kiv::InstallScope::Machine);
  std::unique_ptr<TForm1> form_;
  std::vector<int> positions_;
  std::vector<Box> boxes_;
};

// The positions the sequence names, in order, and nothing going backwards.
std::vector<int> NamedPositions(const std::vector<int>& positions) {
  // Keeps order and repeats, so a named position reported twice or out of turn breaks the
  // comparison. From 60, 61, 67, 70 it keeps 60 and 70; a report of 0 would be kept too, as a
  // multiple of 10.
  std::vector<int> named;
  for (int p : positions)
    if (p == 5 || p % 10 == 0) named.push_back(p);
  return named;
}

}  // namespace

TEST_F(InstallSequence, AdvancesThroughEveryPositionAndReportsCompletion) {
  form_->e_Dir->SetText(kDestination);
  form_->b_InstallClick(nullptr);
  // The 5 belongs to the dialog's part of the work: a sink handed straight to RunInstallSequence
  // sees 10 as its first named position. The sorted check that follows also covers the positions
  // in between, which NamedPositions drops.
  EXPECT_EQ(NamedPositions(positions_), (std::vector<int>{5, 10, 20, 30, 40, 50, 60, 70, 100}));
  EXPECT_TRUE(std::is_sorted(positions_.begin(), positions_.end()));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Information");
  EXPECT_EQ(boxes_[0].text, "KIV quindex installed.");
  EXPECT_FALSE(IsWindowVisible(form_->Handle()));
  EXPECT_EQ(Application.MainForm(), nullptr) << "closing the dialog ends the program";
  EXPECT_EQ(Application.ExitCode(), kExitInstalled);
  ExpectInstalledFiles(kDestination);
  ExpectRegistered(kDestination);
  // A second click, as one queued during the install would come, does nothing.
  boxes_.clear();
  form_->b_InstallClick(nullptr);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(InstallSequence, TheDestinationIsTheFullPathOfWhatWasTyped) {
  // Windows ignores trailing dots and spaces when it opens a name, so recording them as typed
  // would leave paths in the registry that differ from the folder really made. The other rows
  // cover a parent step inside the path and a trailing backslash.
  const struct {
    std::string typed, recorded;
  } cases[] = {
      {std::string(kRoot) + "\\TD.", std::string(kRoot) + "\\TD"},
      {std::string(kRoot) + "\\x\\..\\TR", std::string(kRoot) + "\\TR"},
      {std::string(kRoot) + "\\trailing\\", std::string(kRoot) + "\\trailing"},
      {std::string(kRoot) + "\\spaces  ", std::string(kRoot) + "\\spaces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(InstallDestination(c.typed), c.recorded);
  }
  // Spaces alone count as empty. Both spellings have to be refused here, or the full path of
  // nothing could turn out to be the current folder.
  for (const char* blank : {"", "   "}) {
    try {
      InstallDestination(blank);
      ADD_FAILURE() << "\"" << blank << "\" accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unable to create directory");
    }
  }
  // A relative name is taken from the current folder, as Windows does.
  SetCurrentDirectoryA("C:\\");
  EXPECT_EQ(InstallDestination("kq_sequence_test\\rel"), std::string(kRoot) + "\\rel");
}

TEST_F(InstallSequence, AFailureStopsTheSequenceAndChangesNothing) {
  const struct {
    const char* what;
    std::function<void(TForm1&)> arrange;
    const char* message_start;
    int exit_code;
  } cases[] = {
      {"empty destination", [](TForm1& f) { f.e_Dir->SetText(""); }, "Unable to create directory.", kExitFailed},
      {"library gone",
       [](TForm1& f) {
         f.e_Dir->SetText(kDestination);
         // A held working file cannot be deleted: the source is pointed away.
         f.fs_unzdll->SetFileName("C:\\kq_sequence_test\\gone\\unzdll.dll");
       },
       kDamagedSetup, kExitDamaged},
      {"archive gone",
       [](TForm1& f) {
         f.e_Dir->SetText(kDestination);
         f.fs_zip->SetFileName("C:\\kq_sequence_test\\gone\\product.zip");
       },
       kDamagedSetup, kExitDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    MachineState before = ReadMachineState(kDestination);
    c.arrange(*form_);
    form_->b_InstallClick(nullptr);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "KIV Quindex Setup");
    EXPECT_EQ(boxes_[0].text.rfind(c.message_start, 0), 0u) << boxes_[0].text;
    EXPECT_TRUE(boxes_[0].flags & MB_ICONERROR);
    EXPECT_EQ(Application.ExitCode(), c.exit_code);
    EXPECT_EQ(ReadMachineState(kDestination), before);
    EXPECT_FALSE(IsWindowVisible(form_->Handle()));
    TearDown();
    positions_.clear();
    boxes_.clear();
  }
}

TEST_F(InstallSequence, AnUpgradeThatFailsLateLeavesTheEarlierInstallationExactlyAsItWas) {
  MachineState before = EarlierInstallation();
  // Has to come after EarlierInstallation, whose own install writes the same value and would use
  // up the single refusal.
  RefuseValue refuse(L"InstalledVersion");  // the registration's last but one value
  TestSink sink;
  try {
    InstallAllOptions(sink, Payload());
    ADD_FAILURE() << "the install went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to set data for 'InstalledVersion'");
  }
  // Reaching 70 without 100 shows that the files were already in place when the registration
  // failed, so the equal state below comes from an undo and not from an install that stopped
  // early.
  EXPECT_EQ(NamedPositions(sink.positions), (std::vector<int>{10, 20, 30, 40, 50, 60, 70}));
  EXPECT_EQ(ReadMachineState(kDestination), before);
}

TEST_F(InstallSequence, AFirstInstallThatFailsLeavesNothing) {
  MachineState before = ReadMachineState(kDestination);
  ASSERT_FALSE(before.folder_exists);
  for (const wchar_t* refused : {L"", L"DisplayName", L"InstalledVersion"}) {
    ForgetProduct();
    SCOPED_TRACE(text::ToUtf8(refused));
    RefuseValue refuse(refused);
    TestSink sink;
    std::string nested = std::string(kRoot) + "\\new\\nested";
    InstallPayload payload = Payload();
    EXPECT_THROW(RunInstallSequence(nested, Options(true, true, true), payload, sink), Exception);
    EXPECT_EQ(ReadMachineState(kDestination), before);
    EXPECT_FALSE(files::FolderExists(kRoot + std::string("\\new"))) << "the folders it made are gone";
  }
}

TEST_F(InstallSequence, AnExtractionThatFailsHalfWayIsUndone) {
  // The third of five entries is damaged: the first two are written before
  // it fails.
  Python(
      "import zipfile\n"
      "z = zipfile.ZipFile('damaged.zip', 'w', zipfile.ZIP_STORED)\n"
      "for n in ['KIV Quindex.exe', 'README.txt', 'sample.kiv', 'uninstall.exe', 'extra.txt']:\n"
      "    z.writestr(n, n * 200)\n"
      "z.close()\n"
      "data = bytearray(open('damaged.zip', 'rb').read())\n"
      "at = data.find(b'sample.kiv' * 3) + 100\n"
      "data[at] ^= 0xFF\n"
      "open('damaged.zip', 'wb').write(data)\n");
  MachineState before = EarlierInstallation();
  auto damaged = SourceFor(setup_test::FromUnix(Work() + "/damaged.zip"));
  TestSink sink;
  try {
    InstallPayload payload{*form_->fs_zipdll, *form_->fs_unzdll, *damaged, *form_->Zip};
    RunInstallSequence(kDestination, Options(true, true, true), payload, sink);
    ADD_FAILURE() << "the install went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "CRC mismatch in zip entry \"sample.kiv\"");
  }
  EXPECT_EQ(ReadMachineState(kDestination), before);
}

TEST_F(InstallSequence, AFileInUseIsNamedAndCancelChangesNothing) {
  MachineState before = EarlierInstallation();
  std::string exe = std::string(kDestination) + "\\KIV Quindex.exe";
  // A share mode of 0 refuses any other open of the file, which is how a running program's file is
  // played here. The handle has to be closed before the state is read, or the reading would be
  // refused too.
  HANDLE running = CreateFileA(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  TestSink sink;
  EXPECT_THROW(InstallAllOptions(sink, Payload()), EAbort);
  EXPECT_EQ(sink.in_use, std::vector<std::string>{exe});
  CloseHandle(running);
  EXPECT_EQ(ReadMachineState(kDestination), before);

  // Retry once it is closed: the install goes through.
  running = CreateFileA(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  TestSink retry;
  // Closes the file from inside the question, as a user would before pressing Retry. One recorded
  // question then shows that the second try succeeded and the install did not ask again.
  retry.on_in_use = [&](const std::string&) {
    CloseHandle(running);
    return true;
  };
  InstallAllOptions(retry, Payload());
  EXPECT_EQ(retry.in_use.size(), 1u);
  ExpectInstalledFiles(kDestination);
  EXPECT_EQ(Bytes(std::string(kDestination) + "\\notes of the user.txt"), "mine");
}

TEST_F(InstallSequence, StoppingAtAnyStepUndoesEverything) {
  // Before anything, after the folder, after the first library, before and
  // during the extraction, before the registration.
  for (int stop : {0, 10, 20, 60, 61, 70}) {
    SCOPED_TRACE(testing::Message() << "stopped once the bar reached " << stop);
    ForgetProduct();
    RemoveTree(kRoot);
    // Rebuilt for each stop, so that a pass whose undo went wrong cannot distort the reference of
    // the next one.
    MachineState before = EarlierInstallation();
    TestSink sink;
    sink.stop_from_position = stop;
    EXPECT_THROW(InstallAllOptions(sink, Payload()), EAbort);
    EXPECT_EQ(ReadMachineState(kDestination), before);
  }
}

TEST_F(InstallSequence, LeftoversOfAKilledRunGoOnceItCommitsAndALinkPlantedInTheFolderIsReplacedNotFollowed) {
  ASSERT_TRUE(CreateDirectoryA(kRoot, nullptr));
  ASSERT_TRUE(CreateDirectoryA(kDestination, nullptr));
  std::string victim = std::string(kRoot) + "\\victim.txt";
  WriteBytes(victim, "not the installer's to change");
  ASSERT_TRUE(CreateHardLinkA((std::string(kDestination) + "\\README.txt").c_str(), victim.c_str(), nullptr));
  for (const char* name : {"~kqold0.tmp", "~kqzip12.tmp", "~kqnew3.tmp"})
    WriteBytes(std::string(kDestination) + "\\" + name, "left by a killed run");
  WriteBytes(std::string(kDestination) + "\\~kqold.txt", "not ours");

  // An install that fails leaves them as they are: "~kqold0.tmp" may be the
  // only copy left of an earlier version.
  {
    TestSink failing;
    RefuseValue refuse(L"NoRepair");
    InstallPayload payload = Payload();
    EXPECT_THROW(RunInstallSequence(kDestination, Options(true, true, true), payload, failing), Exception);
    EXPECT_EQ(Bytes(std::string(kDestination) + "\\~kqold0.tmp"), "left by a killed run");
  }

  TestSink sink;
  InstallAllOptions(sink, Payload());
  ExpectInstalledFiles(kDestination);
  EXPECT_EQ(Bytes(victim), "not the installer's to change");
  MachineState after = ReadMachineState(kDestination);
  for (const auto& file : after.files) EXPECT_FALSE(TUndoLog::IsLeftoverName(file.first)) << file.first;
  EXPECT_TRUE(after.files.count("~kqold.txt"));
}

TEST_F(InstallSequence, AnArchiveThatDoesNotFitIsRefusedBeforeAnythingChanges) {
  // One deflated entry that declares 2 TB (a Zip64 size) in a few bytes.
  Python(
      "import struct, zlib\n"
      "data = zlib.compress(b'', 9)[2:-4]\n"
      "name = b'huge.bin'\n"
      "size = 2 << 40\n"
      "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 8, 0, 0x21, 0, len(data), 0xFFFFFFFF, len(name), 20)\n"
      "local += name + struct.pack('<HHQQ', 1, 16, size, len(data)) + data\n"
      "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 8, 0, 0x21, 0, len(data), 0xFFFFFFFF,"
      " len(name), 12, 0, 0, 0, 0, 0) + name + struct.pack('<HHQ', 1, 8, size)\n"
      "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)\n"
      "open('huge.zip', 'wb').write(local + central + end)\n");
  MachineState before = ReadMachineState(kDestination);
  auto huge = SourceFor(setup_test::FromUnix(Work() + "/huge.zip"));
  TestSink sink;
  try {
    InstallPayload payload{*form_->fs_zipdll, *form_->fs_unzdll, *huge, *form_->Zip};
    RunInstallSequence(kDestination, Options(true, true, true), payload, sink);
    ADD_FAILURE() << "the install went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("There is not enough free space for C:\\kq_sequence_test\\KIV Quindex: it needs 2097152.", 0),
              0u)
        << e.Message();
    EXPECT_NE(e.Message().find(" MB are free"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(sink.positions.empty());
  EXPECT_EQ(ReadMachineState(kDestination), before);
}

TEST_F(InstallSequence, AnArchiveWithCollidingNamesIsRefusedBeforeAnythingIsWritten) {
  Python(
      "import zipfile\n"
      "z = zipfile.ZipFile('colliding.zip', 'w')\n"
      "for n in ['KIV Quindex.exe', 'docs/README.txt', 'help/readme.TXT']:\n"
      "    z.writestr(n, n)\n"
      "z.close()\n");
  MachineState before = EarlierInstallation();
  auto colliding = SourceFor(setup_test::FromUnix(Work() + "/colliding.zip"));
  TestSink sink;
  try {
    InstallPayload payload{*form_->fs_zipdll, *form_->fs_unzdll, *colliding, *form_->Zip};
    RunInstallSequence(kDestination, Options(true, true, true), payload, sink);
    ADD_FAILURE() << "the install went through";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("docs/README.txt"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("help/readme.TXT"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(sink.positions.empty());
  EXPECT_EQ(ReadMachineState(kDestination), before);
}

TEST_F(InstallSequence, ThePayloadCannotBeSwappedAndAChangedCopyIsNeverUsed) {
  // Another process of the same user tries to replace or rewrite the
  // unpacked payload while the dialog is up: the held files refuse it.
  for (TFileSource* source : {form_->fs_zipdll, form_->fs_unzdll, form_->fs_zip}) {
    std::wstring path = text::ToWide(source->FileName());
    SCOPED_TRACE(source->FileName());
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    WriteBytes(std::string(kRoot) + "-evil.dll", "not the carried library");
    EXPECT_FALSE(MoveFileExW(text::ToWide(std::string(kRoot) + "-evil.dll").c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING));
    DeleteFileW(text::ToWide(std::string(kRoot) + "-evil.dll").c_str());
  }
  TestSink sink;
  InstallAllOptions(sink, Payload());
  ExpectInstalledFiles(kDestination);

  // A source whose file no longer matches its recorded checksum is refused
  // before anything changes.
  SetCurrentDirectoryA("C:\\");
  ForgetProduct();
  RemoveTree(kRoot);
  MachineState before = ReadMachineState(kDestination);
  ASSERT_TRUE(CreateDirectoryA(kRoot, nullptr));
  std::string fake = std::string(kRoot) + "\\unzdll.dll";
  WriteBytes(fake, "a library of someone else's");
  TFileSource swapped(nullptr);
  swapped.SetFileName(fake);
  swapped.SetFileCrc(form_->fs_unzdll->FileCrc());
  InstallPayload payload{*form_->fs_zipdll, swapped, *form_->fs_zip, *form_->Zip};
  try {
    RunInstallSequence(kDestination, Options(true, true, true), payload, sink);
    ADD_FAILURE() << "the install went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kDamagedSetup);
  }
  RemoveTree(kRoot);
  EXPECT_EQ(ReadMachineState(kDestination), before);
}

// ---- what the install records, upgrades, moves, drive roots and links ----

namespace {

std::vector<std::string> Sorted(std::vector<std::string> names) {
  // Folding the case and sorting leaves only which names are present, so the list and the archive
  // may differ in order and spelling of case.
  for (std::string& name : names) name = files::FoldName(name);
  std::sort(names.begin(), names.end());
  return names;
}

kiv::InstallList ListIn(const std::string& folder) {
  std::optional<kiv::InstallList> list = kiv::ParseInstallList(Bytes(folder + "\\install.lst"), folder);
  EXPECT_TRUE(list) << "no install list in " << folder;
  // A missing or unreadable list has been reported as a failure by now; returning an empty one
  // lets the test go on to its comparisons without reading an optional that holds nothing.
  return list.value_or(kiv::InstallList());
}

// Plants a Unix symbolic link at the Windows path link, to the Windows path
// target.
void PlantUnixLink(const std::string& target, const std::string& link) {
  // The link does not exist yet, so its Unix path is put together from that of its folder and its
  // last name. The options -f and -n replace an existing link instead of creating one inside the
  // folder it points to.
  ASSERT_EQ(guidriver::RunUnix({"/bin/ln", "-sfn", guidriver::UnixPath(target),
                                guidriver::UnixPath(files::FolderOf(link)) + "/" + files::BaseName(link)}),
            0);
}

}  // namespace

// A file's identity on its volume: the same while the file is only read,
// new when it is written again under its name.
std::pair<DWORD, uint64_t> IdentityOf(const std::string& path) {
  unique_hfile file(CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(file && GetFileInformationByHandle(file.get(), &info)) << path;
  return {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// An upgrade with the same archive leaves every file already in place alone
// (its identity shows it): the ones the user changed, even to other bytes of
// the same size, or deleted are written again, and so are the libraries,
// which are held from their creation. Whether the earlier list knows what
// each file held, or the files are read to tell.
TEST_F(InstallSequence, AnUpgradeTouchesOnlyWhatChanged) {
  for (bool list_has_sums : {true, false}) {
    SCOPED_TRACE(list_has_sums ? "from the list's sums" : "from the files themselves");
    TestSink first;
    InstallAllOptions(first, Payload());
    const std::string d = kDestination;
    std::map<std::string, std::pair<DWORD, uint64_t>> before;
    for (const std::string& name : ArchiveEntries()) before[name] = IdentityOf(d + "\\" + name);
    kiv::InstallList list = ListIn(kDestination);
    EXPECT_EQ(list.sums.size(), ArchiveEntries().size()) << "the list keeps what each file held";
    if (!list_has_sums) {
      list.sums.clear();
      WriteBytes(d + "\\install.lst", kiv::FormatInstallList(list));
    }
    std::string readme = Bytes(d + "\\README.txt");
    readme[readme.size() / 2] ^= 0x20;
    WriteBytes(d + "\\README.txt", readme);  // the user's change, the same size
    ASSERT_TRUE(DeleteFileW(Wide(d + "\\sample.kiv").c_str()));

    TestSink upgrade;
    InstallAllOptions(upgrade, Payload());
    ExpectInstalledFiles(kDestination);
    for (const char* name : {"KIV Quindex.exe", "uninstall.exe"})
      EXPECT_EQ(IdentityOf(d + "\\" + name), before[name]) << name << " was in place: left alone";
    EXPECT_NE(IdentityOf(d + "\\README.txt"), before["README.txt"]) << "changed by the user: replaced";
    EXPECT_NE(std::find_if(upgrade.steps.begin(), upgrade.steps.end(),
                           [](const std::string& step) { return step.find("2 of them already in place") != std::string::npos; }),
              upgrade.steps.end());
    EXPECT_EQ(ListIn(kDestination).sums.size(), ArchiveEntries().size());
    for (const auto& file : ReadMachineState(kDestination).files)
      EXPECT_FALSE(TUndoLog::IsLeftoverName(file.first)) << file.first;
    SetCurrentDirectoryA("C:\\");
    ForgetProduct();
    RemoveTree(kRoot);
  }
}

TEST_F(InstallSequence, TheListNamesWhatWasWrittenAndAnUpgradeRemovesWhatTheArchiveNoLongerCarries) {
  TestSink sink;
  InstallAllOptions(sink, Payload());
  kiv::InstallList list = ListIn(kDestination);
  std::vector<std::string> written = ArchiveEntries();
  written.push_back("zipdll.dll");
  written.push_back("unzdll.dll");
  EXPECT_EQ(Sorted(list.files), Sorted(written));
  EXPECT_EQ(list.folders, (std::vector<std::string>{kRoot, kDestination})) << "made for it, outermost first";

  // An earlier version that carried one more file, and a file of the user's.
  list.files.push_back("old only.txt");
  // The list decides what an upgrade takes away. "old only.txt" is in it but not in the archive
  // and goes, while the user's notes are in neither and stay.
  WriteBytes(std::string(kDestination) + "\\install.lst", kiv::FormatInstallList(list));
  WriteBytes(std::string(kDestination) + "\\old only.txt", "of the earlier version");
  WriteBytes(std::string(kDestination) + "\\notes of the user.txt", "mine");
  MachineState before = ReadMachineState(kDestination);

  // Stopped, the earlier file is still there; completed, it is gone.
  TestSink stopped;
  stopped.stop_from_position = 70;
  EXPECT_THROW(InstallAllOptions(stopped, Payload()), EAbort);
  EXPECT_EQ(ReadMachineState(kDestination), before);
  TestSink upgrade;
  InstallAllOptions(upgrade, Payload());
  EXPECT_FALSE(FileExists(std::string(kDestination) + "\\old only.txt"));
  EXPECT_EQ(Bytes(std::string(kDestination) + "\\notes of the user.txt"), "mine");
  EXPECT_EQ(Sorted(ListIn(kDestination).files), Sorted(written));
  EXPECT_EQ(ListIn(kDestination).folders, (std::vector<std::string>{kRoot, kDestination}))
      << "the upgrade keeps the folders the first install made";
  for (const auto& file : ReadMachineState(kDestination).files)
    EXPECT_FALSE(TUndoLog::IsLeftoverName(file.first)) << file.first;
}

TEST_F(InstallSequence, InstallingIntoAnotherFolderMovesTheInstallationAndAFailureOrStopPutsItBack) {
  const std::string first = std::string(kRoot) + "\\A", second = std::string(kRoot) + "\\B";
  TestSink sink;
  InstallPayload payload = Payload();
  RunInstallSequence(first, Options(true, true, true), payload, sink);
  WriteBytes(first + "\\notes of the user.txt", "mine");
  const MachineState before = ReadMachineState(first);
  const std::optional<RawValue> registered = ReadRaw(HKEY_LOCAL_MACHINE, kAppPathKey, "Path");

  // A late failure (the registration's last value) and a stop while the
  // archive is extracted: the first folder and its registration stay whole.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "failed late" : "stopped");
    TestSink failing;
    std::optional<RefuseValue> refuse;
    if (attempt == 0)
      refuse.emplace(L"NoRepair");
    else
      failing.stop_from_position = 61;
    EXPECT_THROW(RunInstallSequence(second, Options(true, true, true), payload, failing), Exception);
    EXPECT_EQ(ReadMachineState(first), before);
    EXPECT_FALSE(ReadMachineState(second).folder_exists);
    EXPECT_EQ(ReadRaw(HKEY_LOCAL_MACHINE, kAppPathKey, "Path"), registered);
  }

  TestSink moving;
  RunInstallSequence(second, Options(true, true, true), payload, moving);
  MachineState left = ReadMachineState(first);
  EXPECT_EQ(left.files.size(), 1u) << left;
  EXPECT_EQ(Bytes(first + "\\notes of the user.txt"), "mine");
  ExpectInstalledFiles(second);
  ExpectRegistered(second);
  for (const auto& [name, value] : ReadMachineState(second).values)
    EXPECT_EQ(value.data.find(first + "\\"), std::string::npos) << name << " still names the earlier folder";

  // Back again: the folder the move made goes too, once emptied.
  TestSink back;
  RunInstallSequence(first, Options(true, true, true), payload, back);
  EXPECT_FALSE(ReadMachineState(second).folder_exists);
  ExpectInstalledFiles(first);
  EXPECT_EQ(Bytes(first + "\\notes of the user.txt"), "mine");
}

// A move says, once it has committed, which of the earlier installation's
// files went and what became of their folder: kept, with the user's own
// files and folders named, or removed when nothing else was in it.
TEST_F(InstallSequence, AMoveSaysWhichEarlierFilesWentAndWhatStayedInTheirFolder) {
  const std::string first = std::string(kRoot) + "\\A", second = std::string(kRoot) + "\\B";
  InstallPayload payload = Payload();
  TestSink installed;
  RunInstallSequence(first, Options(false, false, false), payload, installed);
  WriteBytes(first + "\\notes of the user.txt", "mine");
  ASSERT_TRUE(CreateDirectoryA((first + "\\letters").c_str(), nullptr));
  WriteBytes(first + "\\letters\\to Ann.txt", "also mine");
  auto steps_of = [](const TestSink& sink, const std::string& step) {
    std::vector<std::string> found;
    for (const std::string& s : sink.steps)
      if (s.rfind(step + " ", 0) == 0) found.push_back(s);
    return found;
  };

  TestSink moving;
  RunInstallSequence(second, Options(false, false, false), payload, moving);
  std::vector<std::string> files = steps_of(moving, "earlier files");
  ASSERT_EQ(files.size(), 1u) << testing::PrintToString(moving.steps);
  EXPECT_EQ(files[0].rfind("earlier files removed: " + first + ": ", 0), 0u) << files[0];
  for (const char* name : {"KIV Quindex.exe", "uninstall.exe", "README.txt", "zipdll.dll", "unzdll.dll", "install.lst"})
    EXPECT_NE(files[0].find(name), std::string::npos) << name << " in " << files[0];
  EXPECT_EQ(files[0].find("notes of the user.txt"), std::string::npos) << files[0];
  EXPECT_EQ(steps_of(moving, "earlier folder"),
            std::vector<std::string>{"earlier folder kept: " + first +
                                     " holds what the installation did not put there: letters\\, notes of the user.txt"});
  EXPECT_EQ(moving.steps.back().rfind("earlier folder", 0), 0u) << "told once the move is complete";
  EXPECT_EQ(Bytes(first + "\\notes of the user.txt"), "mine");
  EXPECT_EQ(Bytes(first + "\\letters\\to Ann.txt"), "also mine");

  // Back: nothing but the installation was in the second folder.
  TestSink back;
  RunInstallSequence(first, Options(false, false, false), payload, back);
  EXPECT_EQ(steps_of(back, "earlier folder"), std::vector<std::string>{"earlier folder removed: " + second});
  EXPECT_FALSE(ReadMachineState(second).folder_exists);

  // Stopped: nothing is said of the earlier folder, which stays whole.
  TestSink stopped;
  stopped.stop_from_position = 70;
  EXPECT_THROW(RunInstallSequence(second, Options(false, false, false), payload, stopped), EAbort);
  EXPECT_EQ(steps_of(stopped, "earlier folder"), std::vector<std::string>{});
  EXPECT_EQ(steps_of(stopped, "earlier files"), std::vector<std::string>{});
  ExpectInstalledFiles(first);
}

// A move takes files only from a folder the folder rule allows: an App
// Paths entry that names a folder of the system moves nothing out of it.
TEST_F(InstallSequence, AMoveFromAFolderOfTheSystemLeavesThatFolderAlone) {
  const std::string system = ShellFolderOf("Desktop");  // a folder of the system, the user's own
  const std::string decoy = system + "README.txt";
  ASSERT_FALSE(FileExists(decoy)) << decoy << " is not the test's to overwrite";
  WriteBytes(decoy, "the user's");
  SetText(HKEY_LOCAL_MACHINE, kAppPathKey, "Path", system.substr(0, system.size() - 1));
  TestSink sink;
  InstallPayload payload = Payload();
  RunInstallSequence(kDestination, Options(true, true, true), payload, sink);
  EXPECT_EQ(Bytes(decoy), "the user's");
  DeleteFileW(Wide(decoy).c_str());
  ExpectInstalledFiles(kDestination);
  EXPECT_NE(std::find_if(sink.steps.begin(), sink.steps.end(),
                         [](const std::string& step) { return step.rfind("earlier folder kept", 0) == 0; }),
            sink.steps.end());
}

// The last case plants beside the link enough leftover names for them to be
// judged side by side, each of them a link too: whichever range finds one,
// the first link in the order the install would touch them is the one named.
TEST_F(InstallSequence, AUnixLinkPlantedInTheDestinationIsNeverFollowedAndTheRunSaysSo) {
  const std::string outside = std::string(kRoot) + "\\outside.txt";
  const struct {
    const char* name;
    int leftovers;
  } cases[] = {{"README.txt", 0}, {"~kqnew0.tmp", 0}, {"zipdll.dll", 0}, {"README.txt", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " with " << c.leftovers << " leftovers");
    TestSink first;
    InstallAllOptions(first, Payload());
    WriteBytes(outside, "not the installer's to change");
    const std::string link = std::string(kDestination) + "\\" + c.name;
    // Makes room for the link. For the leftover name there is usually nothing to delete, and the
    // failing call is ignored.
    DeleteFileA(link.c_str());
    PlantUnixLink(outside, link);
    std::vector<std::string> planted{link};
    for (int n = 0; n < c.leftovers; ++n) {
      planted.push_back(std::string(kDestination) + "\\~kqnew" + std::to_string(100 + n) + ".tmp");
      PlantUnixLink(outside, planted.back());
    }
    std::string target;
    ASSERT_TRUE(files::ResolvesElsewhere(link, &target));
    EXPECT_TRUE(kiv::SamePath(target, outside)) << target;
    MachineState before = ReadMachineState(kDestination);
    TestSink sink;
    try {
      InstallAllOptions(sink, Payload());
      ADD_FAILURE() << "the install went through";
    } catch (const EInOutError& e) {
      // With 60 further links numbered 100 to 159 beside it, the message still has to name
      // README.txt, so the answer may not depend on which range of names was judged first.
      EXPECT_EQ(e.Message(), link + " is a link to " + target + ". Remove it, then run setup again");
    }
    EXPECT_EQ(Bytes(outside), "not the installer's to change");
    EXPECT_EQ(ReadMachineState(kDestination), before);
    // The Unix rm deletes the links themselves and leaves outside.txt alone. They have to go
    // before the next row, whose first install would otherwise be refused for them.
    for (const std::string& path : planted) EXPECT_EQ(guidriver::RunUnix({"/bin/rm", "-f", guidriver::UnixPath(path)}), 0);
  }
}

TEST_F(InstallSequence, AMoveWithoutShortcutsOrAssociationLeavesNoneStartingTheEarlierFolder) {
  const std::string first = std::string(kRoot) + "\\A", second = std::string(kRoot) + "\\B";
  InstallPayload payload = Payload();
  TestSink sink;
  RunInstallSequence(first, Options(true, true, true), payload, sink);
  const MachineState before = ReadMachineState(first);
  ASSERT_FALSE(before.shortcuts.empty());

  TestSink failing;
  RefuseValue refuse(L"NoRepair");
  EXPECT_THROW(RunInstallSequence(second, Options(false, false, false), payload, failing), Exception);
  EXPECT_EQ(ReadMachineState(first), before) << "shortcuts and association put back with the files";

  TestSink moving;
  RunInstallSequence(second, Options(false, false, false), payload, moving);
  EXPECT_FALSE(FileExists(ProgramsLink()));
  EXPECT_FALSE(FileExists(DesktopLink()));
  std::optional<std::string> command = ReadText(HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", "");
  EXPECT_EQ(command.value_or("").find(first + "\\"), std::string::npos) << *command;
  EXPECT_NE(ReadText(HKEY_CLASSES_ROOT, ".kiv", "").value_or(""), "KIV file");
  ExpectRegistered(second);
}

namespace {

// A sink that throws, once the bar has reached a position, what no part of
// the install raises itself.
class ThrowingSink : public TestSink {
 public:
  ThrowingSink(int position, std::function<void()> raise) : position_(position), raise_(std::move(raise)) {}
  // Throws from inside a question the install asks, so the exception passes through the install's
  // own code. Unlike TestSink it needs at least one reported position, and it does not ask to
  // stop.
  bool KeepGoing() override {
    if (!positions.empty() && positions.back() >= position_) raise_();
    return true;
  }

 private:
  int position_;
  std::function<void()> raise_;
};

}  // namespace

// Both types have to come out as EInOutError. Running out of memory gets a fixed message, while
// another standard exception keeps its own text. The undo must also be the last step reported,
// after the exception and not before it.
TEST_F(InstallSequence, AnExceptionOfAnyTypeIsUndoneAndReported) {
  const struct {
    const char* what;
    std::function<void()> raise;
    std::string message;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "There is not enough memory to install"},
      {"a library's error", [] { throw std::runtime_error("vector too long"); }, "vector too long"},
  };
  for (const auto& c : cases) {
    for (int position : {10, 20, 70}) {
      SCOPED_TRACE(testing::Message() << c.what << " once the bar reached " << position);
      ForgetProduct();
      RemoveTree(kRoot);
      MachineState before = EarlierInstallation();
      ThrowingSink sink(position, c.raise);
      try {
        InstallAllOptions(sink, Payload());
        ADD_FAILURE() << "the install went through";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
      EXPECT_EQ(ReadMachineState(kDestination), before);
      EXPECT_EQ(sink.steps.back(), "undo ok: nothing was changed");
    }
  }
}

// A machine-wide install: its Start-menu shortcut goes into the common
// programs folder.
TEST_F(InstallSequence, AShortcutThatCannotBeSavedIsSkippedAndTheLogSaysWhichAndWhy) {
  std::optional<std::string> programs = ReadText(HKEY_LOCAL_MACHINE, kShellFolders, kiv::kCommonStartMenuFolder);
  SetText(HKEY_LOCAL_MACHINE, kShellFolders, kiv::kCommonStartMenuFolder, std::string(kRoot) + "\\no such folder");
  TestSink sink;
  InstallAllOptions(sink, Payload());
  if (programs) SetText(HKEY_LOCAL_MACHINE, kShellFolders, kiv::kCommonStartMenuFolder, *programs);
  std::string link = std::string(kRoot) + "\\no such folder\\KIV Quindex.lnk";
  EXPECT_FALSE(FileExists(link));
  auto skipped = std::find_if(sink.steps.begin(), sink.steps.end(),
                              [](const std::string& step) { return step.rfind("shortcut skipped: ", 0) == 0; });
  ASSERT_NE(skipped, sink.steps.end());
  EXPECT_EQ(skipped->rfind("shortcut skipped: " + link + ": ", 0), 0u) << *skipped;
  EXPECT_GT(skipped->size(), ("shortcut skipped: " + link + ": ").size()) << "and why";
  ExpectRegistered(kDestination);
}

TEST_F(InstallSequence, ADeviceForADestinationIsRefusedBeforeAnythingChanges) {
  TestSink sink;
  InstallPayload payload = Payload();
  MachineState before = ReadMachineState(kDestination);
  try {
    RunInstallSequence(InstallDestination("NUL"), Options(true, true, true), payload, sink);
    ADD_FAILURE() << "the install went through";
  } catch (const EUndoIncomplete& e) {
    ADD_FAILURE() << "said to be left over: " << e.Message();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(),
              "NUL is not a folder name: Windows takes it for a device. Choose a folder of its own for KIV Quindex.");
  }
  EXPECT_EQ(std::count_if(sink.steps.begin(), sink.steps.end(),
                          [](const std::string& step) { return step.rfind("undo", 0) == 0; }),
            0)
      << "nothing was begun that needs undoing";
  EXPECT_EQ(ReadMachineState(kDestination), before);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
}
