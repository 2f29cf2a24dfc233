// Start-up as a user meets it: the splash while the payload unpacks, the
// payload's temporary files while the dialog is up and after each way of
// ending, and the refusal of damaged setup programs.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <regex>

#include "platform/win/handles.h"
#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

std::string UnixDist() { return std::getenv("KQ_DIST"); }
std::string Tools() { return std::getenv("KQ_HOST_TOOLS"); }
std::string Work() { return UnixDist() + "/startup-test"; }

// Runs a shell script in the test's work folder, for at most timeout.
void Shell(const std::string& script, Millis timeout = Millis(30000)) {
  ASSERT_EQ(RunUnix({"/bin/sh", "-c", "set -e; mkdir -p '" + Work() + "'; cd '" + Work() + "'; " + script}, timeout),
            0)
      << script;
}

// Every thread of a process suspended for the object's life.
class HeldProcess {
 public:
  explicit HeldProcess(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != pid) continue;
      if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
        SuspendThread(thread);
        threads_.push_back(thread);
      }
    }
    CloseHandle(snapshot);
  }
  ~HeldProcess() {
    for (HANDLE thread : threads_) {
      ResumeThread(thread);
      CloseHandle(thread);
    }
  }

 private:
  std::vector<HANDLE> threads_;
};

std::vector<std::string> NewPayloadFiles(const std::vector<std::string>& before) {
  std::vector<std::string> now = PayloadFiles(), added;
  for (const auto& name : now)
    if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
  return added;
}

// The payload's working files are named ~fs<seconds><counter><extension>.
void ExpectThreePayloadFiles(const std::vector<std::string>& names) {
  int libraries = 0, archives = 0;
  std::regex pattern("~fs([0-9]|[1-5][0-9])[0-9]+\\.(dll|zip)");
  for (const auto& name : names) {
    EXPECT_TRUE(std::regex_match(name, pattern)) << name;
    libraries += name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0;
    archives += name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
  }
  EXPECT_EQ(libraries, 2);
  EXPECT_EQ(archives, 1);
}

// Starts a setup program that must refuse to start: its "Application Error"
// box, answered, then exit code 1 and no temporary file left.
MsgBox ExpectRefused(const std::string& exe) {
  std::vector<std::string> before = PayloadFiles();
  Process p = Process::Start(exe);
  MsgBox box = WaitMsgBox(p.Id(), Millis(30000));
  EXPECT_EQ(box.caption, "Application Error");
  EXPECT_EQ(box.icon, Icon::Error);
  EXPECT_FALSE(FindTopWindow({kDialogCaption, "TForm1", p.Id()}));
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 1u);
  EXPECT_EQ(NewPayloadFiles(before), std::vector<std::string>{});
  return box;
}

}  // namespace

TEST(Startup, PayloadFilesLiveExactlyAsLongAsTheDialog) {
  for (const char* ending : {"Cancel", "close box"}) {
    SCOPED_TRACE(ending);
    std::vector<std::string> before = PayloadFiles();
    Running setup = StartSetup();
    ExpectThreePayloadFiles(NewPayloadFiles(before));
    if (std::string(ending) == "Cancel") ClickButton(setup.dialog, "Cancel");
    else Close(setup.dialog);
    EXPECT_EQ(setup.process.WaitExit(), 2u) << "cancelled";
    EXPECT_EQ(NewPayloadFiles(before), std::vector<std::string>{});
  }
}

std::vector<std::string> NewFolders(const std::vector<std::string>& before) {
  std::vector<std::string> added;
  for (const auto& folder : SetupWorkingFolders())
    if (std::find(before.begin(), before.end(), folder) == before.end()) added.push_back(folder);
  return added;
}

TEST(Startup, EachRunHasAWorkingFolderOfItsOwnAndAKilledRunsGoesAtTheNextStart) {
  std::vector<std::string> before = SetupWorkingFolders();
  // In-process tests of the install make their file sources' working files
  // in the temporary folder itself; only what this program makes counts.
  const std::vector<std::string> loose = NamesLike(TempFolder(), "~fs*");
  Running killed = StartSetup();
  std::vector<std::string> first = NewFolders(before);
  ASSERT_EQ(first.size(), 1u);
  ExpectThreePayloadFiles(PayloadFiles(first[0]));
  EXPECT_EQ(NamesLike(TempFolder(), "~fs*"), loose) << "none in the temporary folder itself";
  killed.process.Terminate();
  killed.process.WaitExit(Millis(30000));
  ASSERT_EQ(PayloadFiles(first[0]).size(), 3u) << "a killed run cannot clear up";

  Running next = StartSetup();
  EXPECT_EQ(GetFileAttributesW(Wide(first[0]).c_str()), INVALID_FILE_ATTRIBUTES) << "the dead run's folder, payload and all";
  std::vector<std::string> second = NewFolders(before);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  ExpectThreePayloadFiles(PayloadFiles(second[0]));
  ClickButton(next.dialog, "Cancel");
  EXPECT_EQ(next.process.WaitExit(), 2u);
  EXPECT_EQ(NewFolders(before), std::vector<std::string>{}) << "a run that ends takes its folder with it";
}

TEST(Startup, SplashCoversTheUnpackingWithTheHourglass) {
  // A 1 GB stored archive makes the unpacking take long enough to watch, and
  // shows that a 32-bit setup program carries one. Making it takes time of
  // its own (the packer deflates the large entry in blocks: some 24 s here).
  Shell("[ setup-big.exe -nt '" + UnixDist() + "/setup-stub.exe' ] || { python3 -c \"import os, zipfile\n"
        "with zipfile.ZipFile('big.zip', 'w', zipfile.ZIP_STORED) as z:\n"
        "    z.writestr('KIV Quindex.exe', 'program'); z.writestr('uninstall.exe', 'uninstaller')\n"
        "    with z.open('big.bin', 'w', force_zip64=True) as f:\n"
        "        for _ in range(1024): f.write(os.urandom(1 << 20))\"; '" +
        Tools() + "/fspack' build --stub '" + UnixDist() + "/setup-stub.exe' --zipdll '" + UnixDist() +
        "/zipdll.dll' --unzdll '" + UnixDist() + "/unzdll.dll' --zip big.zip -o setup-big.exe; rm big.zip; }",
        Millis(180000));
  Process p = Process::Start(FromUnix(Work() + "/setup-big.exe"));
  HWND splash = WaitTopWindow({"KIV Quindex Setup", "Tf_splash", p.Id()}, Millis(30000));
  // Seen while the payload unpacks: the dialog is not there yet.
  EXPECT_FALSE(FindTopWindow({kDialogCaption, "TForm1", p.Id()})) << "the splash comes first";
  EXPECT_EQ(ClientSize(splash), (Size{289, 68}));
  // Reading the cursor takes longer than the unpacking may: the program is
  // held where it is, busy unpacking, while the cursor is read.
  {
    HeldProcess held(p.Id());
    EXPECT_FALSE(FindTopWindow({kDialogCaption, "TForm1", p.Id(), false})) << "still unpacking";
    EXPECT_EQ(CurrentCursor(splash), CursorShape::Wait);
  }

  HWND dialog = WaitTopWindow({kDialogCaption, "TForm1", p.Id()}, Millis(120000));
  EXPECT_TRUE(WaitWindowGone(splash));
  EXPECT_EQ(CurrentCursor(dialog), CursorShape::Arrow);
  ClickButton(dialog, "Cancel");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 2u);
}

TEST(Startup, AWrongPayloadStreamEndsInTheApplicationErrorBox) {
  // The dialog's form data with fs_zipdll's content not a compressed stream.
  Shell("head -c 200 /dev/urandom > wrong.bin; sed \"/object fs_zipdll/,/end/ s/Store = True/Store = True\\n"
        "    FileData = binary('wrong.bin')/\" '" + std::string(std::getenv("KQ_SOURCE")) +
        "/resources/fmain.dfm' > wrong.dfm; '" + Tools() + "/formc' wrong.dfm wrong.form; '" + Tools() +
        "/fspack' attach '" + UnixDist() + "/setup-stub.exe' wrong.form -o setup-wrong.exe");
  MsgBox box = ExpectRefused(FromUnix(Work() + "/setup-wrong.exe"));
  EXPECT_TRUE(std::regex_match(box.text, std::regex("Exception EReadError in module setup-wrong\\.exe at [0-9A-F]{8}\\.\r?\n"
                                                    "Error reading fs_zipdll\\.FileData: Wrong file type\\.")))
      << box.text;
}

namespace {

// The damaged-setup report for the program at unix_path: the box, and
// silently the exit code alone, with no window and no payload file left.
void ExpectReportedAsDamaged(const std::string& unix_path) {
  MsgBox box = ExpectRefused(FromUnix(unix_path));
  EXPECT_NE(box.text.find("damaged"), std::string::npos) << box.text;
  std::vector<std::string> before = PayloadFiles();
  Process silent = Process::Start(FromUnix(unix_path), {"/S"});
  std::optional<DWORD> code;
  for (int i = 0; i < 600 && !code; ++i) {
    EXPECT_EQ(FindTopWindow({"", "", silent.Id()}), nullptr) << "a window was shown";
    code = silent.WaitExit(Millis(50));
  }
  EXPECT_EQ(code, std::optional<DWORD>(4)) << "damaged";
  EXPECT_EQ(NewPayloadFiles(before), std::vector<std::string>{});
}

}  // namespace

TEST(Startup, ADamagedSetupProgramIsRefused) {
  const struct {
    const char* what;
    const char* script;  // makes damaged.exe from setup.exe and product.zip, the last thing in it
  } cases[] = {
      {"a byte flipped in the archive", "python3 -c \"import sys; b = bytearray(open(sys.argv[1], 'rb').read()); "
                                        "b[-5000] ^= 0x20; open('damaged.exe', 'wb').write(b)\" "},
      {"a byte flipped in a library", "python3 -c \"import os, sys; b = bytearray(open(sys.argv[1], 'rb').read()); "
                                      "b[len(b) - os.path.getsize(sys.argv[2]) - 50000] ^= 0x01; "
                                      "open('damaged.exe', 'wb').write(b)\" "},
      {"the end cut off", "python3 -c \"import sys; b = open(sys.argv[1], 'rb').read(); "
                          "open('damaged.exe', 'wb').write(b[:-70000])\" "},
      // Loading fails on it first ("Wrong file type"); the damage is what is
      // reported. The overlay's header is the last "KQSETUP": the program's
      // own packed resources, before it, start with the signature too.
      // The program itself: a byte of its code section past the code (what
      // a damaged download changes as readily as any other), and one in the
      // middle of its read-only data.
      {"a byte changed in the program's code section",
       "python3 -c \"import struct, sys; b = bytearray(open(sys.argv[1], 'rb').read()); "
       "pe = struct.unpack_from('<I', b, 0x3C)[0]; n = struct.unpack_from('<H', b, pe + 6)[0]; "
       "table = pe + 24 + struct.unpack_from('<H', b, pe + 20)[0]; "
       "s = [struct.unpack_from('<8sIIII', b, table + 40 * i) for i in range(n)]; "
       "name, vsize, va, raw, at = [x for x in s if x[0].rstrip(b'\\0') == b'.text'][0]; "
       "b[at + vsize + (raw - vsize) // 2 if raw > vsize else at + raw - 1] ^= 0x01; "
       "open('damaged.exe', 'wb').write(b)\" "},
      {"a byte changed in the program's read-only data",
       "python3 -c \"import struct, sys; b = bytearray(open(sys.argv[1], 'rb').read()); "
       "pe = struct.unpack_from('<I', b, 0x3C)[0]; n = struct.unpack_from('<H', b, pe + 6)[0]; "
       "table = pe + 24 + struct.unpack_from('<H', b, pe + 20)[0]; "
       "s = [struct.unpack_from('<8sIIII', b, table + 40 * i) for i in range(n)]; "
       "name, vsize, va, raw, at = [x for x in s if x[0].rstrip(b'\\0') == b'.rdata'][0]; "
       "b[at + raw // 2] ^= 0x01; open('damaged.exe', 'wb').write(b)\" "},
      {"a library's stream signature changed",
       "python3 -c \"import sys; b = bytearray(open(sys.argv[1], 'rb').read()); "
       "b[b.index(b'PMCS10', b.rindex(b'KQSETUP\\x1a'))] ^= 0x20; open('damaged.exe', 'wb').write(b)\" "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell(std::string(c.script) + "'" + UnixDist() + "/setup.exe' '" + UnixDist() + "/product.zip'");
    ExpectReportedAsDamaged(Work() + "/damaged.exe");
  }
}

TEST(Startup, AByteChangedInAnyBlockOfALargeEntryIsReportedAsDamage) {
  // The product with a 9 MB file, which fspack build carries in 4 MB blocks.
  Shell("python3 -c \"import random, sys, zipfile; r = random.Random(7); "
        "src = zipfile.ZipFile(sys.argv[1]); out = zipfile.ZipFile('large.zip', 'w', zipfile.ZIP_DEFLATED); "
        "[out.writestr(i, src.read(i)) for i in src.infolist()]; "
        "out.writestr('big.dat', ' '.join(str(r.randrange(10 ** 6)) for _ in range(1400000)).encode()[:9 << 20]); "
        "out.close()\" '" + UnixDist() + "/product.zip'; '" + Tools() + "/fspack' build --stub '" + UnixDist() +
        "/setup-stub.exe' --zipdll '" + UnixDist() + "/zipdll.dll' --unzdll '" + UnixDist() +
        "/unzdll.dll' --zip large.zip -o large.exe; '" + Tools() + "/fspack' extract large.exe carried >/dev/null");
  for (int block : {0, 1, 2}) {
    SCOPED_TRACE("block " + std::to_string(block));
    // The block's offset from its table, the archive's place in the program
    // from its first bytes.
    Shell("python3 -c \"import struct, sys, zipfile; b = bytearray(open('large.exe', 'rb').read()); "
          "z = open('carried/zip.zip', 'rb').read(); base = b.index(z[:4096]); "
          "i = [i for i in zipfile.ZipFile('carried/zip.zip').infolist() if i.filename == 'big.dat'][0]; "
          "x = i.extra; at = 0\n"
          "while struct.unpack_from('<H', x, at)[0] != 0x4B51: at += 4 + struct.unpack_from('<H', x, at + 2)[0]\n"
          "assert struct.unpack_from('<I', x, at + 9)[0] == 3; "
          "offset = struct.unpack_from('<Q', x, at + 13 + 44 * " + std::to_string(block) + ")[0]; "
          "n, e = struct.unpack_from('<HH', z, i.header_offset + 26); "
          "b[base + i.header_offset + 30 + n + e + offset + 1000] ^= 0x01; open('damaged.exe', 'wb').write(b)\"");
    ExpectReportedAsDamaged(Work() + "/damaged.exe");
  }
}

TEST(Startup, ALibraryPlantedBesideTheProgramIsNeverLoaded) {
  // A downloads folder with libraries named like system ones beside the
  // setup program, and Wine told to prefer such copies to its own.
  Shell("rm -rf planted; mkdir planted; cp '" + UnixDist() + "/setup.exe' planted/; cp '" + UnixDist() +
        "'/planted-libraries/*.dll planted/");
  wchar_t saved[1024] = L"";
  DWORD had = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", saved, 1024);
  ASSERT_LT(had, 1024u);
  std::wstring overrides = std::wstring(saved) + (had ? L";" : L"") + L"msimg32,comctl32=n,b";
  ASSERT_TRUE(SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides.c_str()));
  std::vector<std::string> before = PayloadFiles();
  Running setup = StartSetup(FromUnix(Work() + "/planted/setup.exe"));
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", had ? saved : nullptr);
  // Past the start: the dialog is up, painted, its controls subclassed and
  // the Browse glyph drawn with TransparentBlt.
  Sleep(300);
  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(), 2u);
  EXPECT_EQ(NewPayloadFiles(before), std::vector<std::string>{});
  for (const char* library : {"msimg32.dll", "comctl32.dll"}) {
    DWORD marker = GetFileAttributesA(FromUnix(Work() + "/planted/" + library + ".loaded").c_str());
    EXPECT_EQ(marker, INVALID_FILE_ATTRIBUTES) << library << " beside setup.exe was loaded";
  }
}

TEST(Startup, ASignedSetupProgramStillStartsAndCarriesTheSameFiles) {
  Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=KQ-test "
        "2>/dev/null; rm -rf signed.exe plain carried; mkdir plain carried; osslsigncode sign -certs cert.pem -key key.pem -n 'KIV Quindex Setup' -in '" +
        UnixDist() + "/setup.exe' -out signed.exe >/dev/null; '" + Tools() +
        "/fspack' extract '" + UnixDist() + "/setup.exe' plain; '" + Tools() + "/fspack' extract signed.exe carried; "
        "diff -r plain carried; osslsigncode verify -CAfile cert.pem -in signed.exe >/dev/null 2>&1 || "
        "osslsigncode verify -in signed.exe 2>&1 | grep -q 'Signature'");
  std::vector<std::string> before = PayloadFiles();
  Running setup = StartSetup(FromUnix(Work() + "/signed.exe"));
  ExpectThreePayloadFiles(NewPayloadFiles(before));
  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(), 2u);
}

// A killed run's journal that cannot be put back (the file it moved aside is
// held by another program): the splash goes before the box that names what
// is left, nothing is unpacked and the program ends with 8. That is said
// once: the journal is kept aside for the administrator, and the next run
// installs.
TEST(Startup, AKilledRunThatCannotBePutBackIsReportedOnceAndTheNextRunInstalls) {
  wchar_t common[MAX_PATH];  // the common application data folder
  ASSERT_GT(GetEnvironmentVariableW(L"ProgramData", common, MAX_PATH), 0u);
  const std::string setup_folder = Utf8(common) + "\\KIV Quindex\\Setup";
  const std::string journal = setup_folder + "\\journal.txt", kept = setup_folder + "\\journal-failed-1.txt";
  const std::string folder = "C:\\kq startup test";
  const std::string lost = folder + "\\notes.txt", aside = folder + "\\~kqold0.tmp";
  ASSERT_EQ(GetFileAttributesW(Wide(journal).c_str()), INVALID_FILE_ATTRIBUTES) << "no journal of another run";
  CreateDirectoryW(Wide(Utf8(common) + "\\KIV Quindex").c_str(), nullptr);
  CreateDirectoryW(Wide(setup_folder).c_str(), nullptr);
  CreateDirectoryW(Wide(folder).c_str(), nullptr);
  WriteBytes(aside, "the user's notes");
  const std::string text =
      "KIV Quindex journal 2\r\ninstallation\t" + folder + "\r\nreplace\t" + lost + "\t" + aside + "\r\n";
  WriteBytes(journal, text);
  struct Cleanup {  // whatever happens: a journal left behind would stop later starts
    std::string folder;
    std::vector<std::string> files;
    ~Cleanup() {
      for (const std::string& f : files) DeleteFileW(Wide(f).c_str());
      RemoveTree(folder);
      ForgetProduct();
    }
  } cleanup{folder, {journal, kept}};
  unique_hfile holder(CreateFileW(Wide(aside).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);

  std::vector<std::string> before = PayloadFiles();
  Process p = Process::Start(SetupExe());
  MsgBox box = WaitMsgBox(p.Id(), Millis(60000));
  EXPECT_EQ(box.caption, "KIV Quindex Setup");
  EXPECT_EQ(box.icon, Icon::Error);
  EXPECT_NE(box.text.find("could not be undone"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find(lost), std::string::npos) << box.text;
  EXPECT_NE(box.text.find(kept), std::string::npos) << "where the journal went: " << box.text;
  EXPECT_FALSE(FindTopWindow({"KIV Quindex Setup", "Tf_splash", p.Id(), false})) << "the splash would cover the box";
  EXPECT_FALSE(FindTopWindow({kDialogCaption, "TForm1", p.Id(), false}));
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(p.WaitExit(Millis(30000)), 8u);
  EXPECT_EQ(NewPayloadFiles(before), std::vector<std::string>{});
  EXPECT_EQ(GetFileAttributesW(Wide(journal).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Bytes(kept), text) << "kept for the administrator";
  holder.reset();
  EXPECT_EQ(Bytes(aside), "the user's notes");

  EXPECT_EQ(RunWithoutWindows(SetupExe(), {"/S", "/D=" + folder + "\\KIV"}), 0u);
  EXPECT_TRUE(FileExists(folder + "\\KIV\\KIV Quindex.exe"));
  EXPECT_EQ(Bytes(kept), text) << "still kept";
}
