// TZipMaster under Wine with the real unzdll.dll (copied into a temporary
// folder as the install sequence does) and with stand-ins that lack its
// functions: what lands where, and the message of each failure.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/streams.h"
#include "platform/win/handles.h"
#include "platform/win/text.h"
#include "zip/ZipMaster.h"
#include "zip/kqzipdll.h"
#include "zip/format/block_table.h"
#include "zip/format/zip_writer.h"
#include "tests/zip/install_rule_cases.h"

using text::ToWide;

namespace {

// The libraries under test lie beside the test program. Asking for its path, not the current
// folder, keeps this right after Extract or a test has changed the current folder.
std::string TestFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return files::FolderOf(text::ToUtf8(path, n));
}

bool IsFile(const std::string& p) { return files::Exists(p); }
bool IsFolder(const std::string& p) { return files::FolderExists(p); }
bool MakeFolder(const std::string& p) { return CreateDirectoryW(ToWide(p).c_str(), nullptr) != 0; }
// FALSE lets the copy replace an existing file, which the rounds that copy several archives onto
// one path need.
bool Copy(const std::string& from, const std::string& to) {
  return CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE) != 0;
}

// Works depth first, since RemoveDirectoryW takes only an empty folder. A folder that does not
// exist is no error: the search finds nothing and the last call fails unnoticed, so SetUp can call
// this before the folder was ever made.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(ToWide(folder + "\\*").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = text::ToUtf8(data.cFileName);
      // In a do-while loop, continue goes to the condition, so FindNextFileW still advances.
      // Without this test the recursion would enter the folder itself and then its parent.
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        files::Delete(path);
    } while (FindNextFileW(h, &data));
    // Closed before the folder is removed, since an open search handle can keep Windows from
    // letting the folder go.
    FindClose(h);
  }
  RemoveDirectoryW(ToWide(folder).c_str());
}

// The names in a folder, sorted, '|' between them.
std::string Names(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(ToWide(folder + "\\*").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = text::ToUtf8(data.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &data));
    FindClose(h);
  }
  // The file system promises no order, so the names are sorted by their bytes. Expected strings
  // must follow that: capitals before small letters, '~' after both, and non-ASCII UTF-8 names
  // last.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

std::string ReadAll(const std::string& path) {
  TFileStream f(path, FileMode::OpenRead);
  std::string s(size_t(f.Size()), '\0');
  if (!s.empty()) f.ReadBuffer(&s[0], s.size());
  return s;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  TFileStream f(path, FileMode::Create);
  f.WriteBuffer(bytes.data(), bytes.size());
}

// A file of the source tree, as Wine shows it (drive Z:).
std::string SourceFile(const std::string& relative) {
  // Building a std::string from a null pointer is undefined, hence the test. Without KQ_SOURCE the
  // path begins at the root of Z:, and a Copy from it fails unless the file happens to be there.
  const char* root = std::getenv("KQ_SOURCE");
  std::string out = "Z:" + std::string(root ? root : "") + "/" + relative;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

struct Item {
  std::string name, content;
};

// An archive made with the component's own writer.
std::string MakeArchive(const std::vector<Item>& items) {
  TMemoryStream out;
  ZipWriter w(out, 9);
  for (const Item& i : items) {
    TMemoryStream in(std::vector<uint8_t>(i.content.begin(), i.content.end()));
    w.Add(i.name, in, 1600000000);
  }
  w.Finish();
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

// Tests refer to these entries by index, so their order matters. Entry 1 is the one with a folder
// in its name, which tells flat extraction from extraction with folders. Entry 0 is 50007 bytes
// long and deflates well.
const std::vector<Item> kProduct = {{"KIV Quindex.exe", std::string(50000, 'K') + "program"},
                                    {"docs/readme.txt", "read me\r\n"},
                                    {"uninstall.exe", "uninstaller"}};

// Catches just EZipMaster. An exception of an unrelated type passes through and fails the test, so
// a wrong exception type is not mistaken for a wrong message.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZipMaster& e) {
    return e.Message();
  }
  return "<no exception>";
}

class ZipMasterTest : public ::testing::Test {
 protected:
  // The process id and the test name in the folder's name keep runs side by side apart. Removing
  // the folder first clears what a killed run with the same id may have left.
  void SetUp() override {
    root_ = files::TempFolder() + "\\kqzipmaster-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(root_);
    ASSERT_TRUE(MakeFolder(root_));
    dest_ = root_ + "\\Program Files\\KIV Quindex";
    MakeFolder(root_ + "\\Program Files");
    MakeFolder(dest_);
    archive_ = root_ + "\\~fs370.zip";
    WriteAll(archive_, MakeArchive(kProduct));
    // The install sequence copies the library into the destination under this name.
    ASSERT_TRUE(Copy(TestFolder() + "\\real_unzdll.dll", dest_ + "\\unzdll.dll"));
  }
  void TearDown() override {
    // Windows does not remove a folder that is a process's current one, and both Extract and
    // LibraryFailures move the current folder below root_. So the process steps out before the
    // tree is deleted.
    SetCurrentDirectoryW(ToWide(TestFolder()).c_str());
    RemoveTree(root_);
  }
  // A folder holding one stand-in library as UNZDLL.DLL.
  std::string FakeFolder(const std::string& variant) {
    std::string folder = root_ + "\\" + variant;
    MakeFolder(folder);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only
    // in functions returning void.
    EXPECT_TRUE(Copy(TestFolder() + "\\fake_unzdll_" + variant + ".dll", folder + "\\UNZDLL.DLL"));
    return folder;
  }
  // SetZipFilename reads the entry list at once and throws for a damaged archive, so archive_ must
  // be written before this call. The extraction options are left alone: a test that sets none runs
  // without overwriting.
  void Configure(TZipMaster& zip, const std::string& dll_folder) {
    zip.SetDLLDirectory(dll_folder + "\\");
    zip.SetZipFilename(archive_);
    zip.SetExtrBaseDir(dest_);
  }

  std::string root_, dest_, archive_;
};

}  // namespace

TEST_F(ZipMasterTest, ExtractsEveryEntryFlatOverwritingAndReleasesTheLibrary) {
  // At 45 characters against 11, the old file would leave its tail behind if the new one were
  // written over it without being cut to length.
  WriteAll(dest_ + "\\uninstall.exe", "an older uninstaller, longer than the new one");
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  Configure(zip, dest_);
  EXPECT_EQ(dest_, zip.DLLDirectory());  // one trailing backslash dropped
  ASSERT_EQ(3, zip.Count());
  EXPECT_EQ("docs/readme.txt", zip.ZipContents()[1].FileName);

  zip.Extract();
  EXPECT_EQ(3, zip.SuccessCnt());
  EXPECT_EQ(kProduct[0].content, ReadAll(dest_ + "\\KIV Quindex.exe"));
  EXPECT_EQ("read me\r\n", ReadAll(dest_ + "\\readme.txt"));  // its folder name dropped
  EXPECT_FALSE(IsFolder(dest_ + "\\docs"));
  EXPECT_EQ("uninstaller", ReadAll(dest_ + "\\uninstall.exe"));

  // Extract leaves the destination as the process's current folder. Both sides are folded before
  // comparing, so a difference in case does not count.
  wchar_t current[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
  EXPECT_EQ(files::FoldName(dest_), files::FoldName(text::ToUtf8(current, n)));
  // Released after the call: not loaded, and the file can be replaced.
  EXPECT_EQ(nullptr, GetModuleHandleW(ToWide(dest_ + "\\unzdll.dll").c_str()));
  // Windows refuses to delete a library that is still mapped, so this succeeds only if no
  // reference to it is left.
  EXPECT_TRUE(DeleteFileW(ToWide(dest_ + "\\unzdll.dll").c_str()));
}

TEST_F(ZipMasterTest, ReadsAnArchiveThatTheCallerHoldsOpenAgainstChanges) {
  // The setup program holds its payload files so: writing, sharing reading only.
  unique_hfile held(CreateFileW(ToWide(archive_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  // The holder has write access, and Windows refuses a second open whose share mode does not allow
  // the access already granted. Whoever opens the archive by its name here therefore has to share
  // writing, even though it only reads.
  Configure(zip, dest_);
  EXPECT_EQ(3, zip.Count());
  zip.Extract();
  EXPECT_EQ(3, zip.SuccessCnt());
  EXPECT_EQ("uninstaller", ReadAll(dest_ + "\\uninstall.exe"));
}

TEST_F(ZipMasterTest, AHeldArchiveIsReadOnlyThroughItsHandle) {
  // The attack on a held payload file: its folder renamed away and made
  // again with another archive of the same name. The entry list and the
  // library read the held file, never the name.
  std::string folder = root_ + "\\work", moved = root_ + "\\moved";
  ASSERT_TRUE(MakeFolder(folder));
  std::string path = folder + "\\~fs370.zip";
  WriteAll(path, MakeArchive(kProduct));
  unique_hfile held(CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  // release() takes the handle from unique_hfile, which would otherwise close it as well. The
  // stream is declared before zip and so outlives it.
  TFileStream held_stream(path, reinterpret_cast<intptr_t>(held.release()));
  // Three entries like the real archive, so the count cannot tell the two apart. The name at index
  // 1, the list of files written and the program's content do.
  const std::vector<Item> other = {{"KIV Quindex.exe", "someone else's program"}, {"uninstall.exe", "theirs"},
                                   {"extra.dll", "planted"}};
  // The rename carries the held file along to "moved", and the path then leads to the other
  // archive. A failed ASSERT in here leaves just the lambda, not the test.
  auto swap = [&] {
    ASSERT_TRUE(MoveFileW(ToWide(folder).c_str(), ToWide(moved).c_str())) << GetLastError();
    ASSERT_TRUE(MakeFolder(folder));
    WriteAll(path, MakeArchive(other));
  };

  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  zip.SetDLLDirectory(dest_);
  zip.SetExtrBaseDir(dest_);
  swap();  // before the list is read, and so before the extraction too
  // The path already leads to the other archive at this point, so a correct list can come only
  // from the stream.
  zip.SetZipFile(path, held_stream);
  ASSERT_EQ(3, zip.Count());
  EXPECT_EQ("docs/readme.txt", zip.ZipContents()[1].FileName);
  zip.CheckEntries();
  zip.Extract();
  EXPECT_EQ(3, zip.SuccessCnt());
  EXPECT_EQ("KIV Quindex.exe|readme.txt|uninstall.exe|unzdll.dll", Names(dest_));
  EXPECT_EQ(kProduct[0].content, ReadAll(dest_ + "\\KIV Quindex.exe"));
}

TEST_F(ZipMasterTest, TellsWhereEachEntryLandsAndHowMuchItWrites) {
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  Configure(zip, dest_);
  ASSERT_EQ(3, zip.Count());
  EXPECT_EQ("KIV Quindex.exe", zip.ZipContents()[0].LandingName);
  EXPECT_EQ("readme.txt", zip.ZipContents()[1].LandingName);
  // 50007 + 9 + 11 = 50027 bytes for the three entries.
  EXPECT_EQ(kProduct[0].content.size() + kProduct[1].content.size() + kProduct[2].content.size(),
            zip.TotalUncompressedSize());
  // The landing names follow the options in force when they are asked for. The archive is not set
  // again between the two checks.
  zip.SetExtrOptions(ExtrOverWrite | ExtrDirNames);
  EXPECT_EQ("docs\\readme.txt", zip.ZipContents()[1].LandingName);

  // Two entries on one name refuse the archive before anything is written.
  WriteAll(archive_, MakeArchive({{"a/first.txt", "1"}, {"a/readme.txt", "2"}, {"b/README.TXT", "3"}}));
  // The writer accepts these entries because their full names differ. They meet only when the
  // folders are dropped and case is ignored: "readme.txt" and "README.TXT" are one file to
  // Windows.
  TZipMaster colliding(nullptr);
  colliding.SetExtrOptions(ExtrOverWrite);
  Configure(colliding, dest_);
  EXPECT_EQ("Zip entries \"a/readme.txt\" and \"b/README.TXT\" would be written under the same name",
            Message([&] { colliding.Extract(); }));
  EXPECT_EQ("unzdll.dll", Names(dest_));
  // With folders kept, the same component and the same archive pass, as the files become
  // a\readme.txt and b\README.TXT.
  colliding.SetExtrOptions(ExtrOverWrite | ExtrDirNames);
  colliding.Extract();
  EXPECT_EQ("3", ReadAll(dest_ + "\\b\\README.TXT"));
}

TEST_F(ZipMasterTest, CheckEntriesRefusesWhatThePackerRefusesWithItsMessage) {
  // The table the packer's test runs through fspack build natively.
  for (const installrule::Case& c : installrule::Cases()) {
    WriteAll(archive_, installrule::ArchiveOf(c));
    TZipMaster zip(nullptr);
    zip.SetExtrOptions(ExtrOverWrite);
    Configure(zip, dest_);
    // An empty refusal marks a case that must pass. It is compared with the text Message returns
    // when nothing was thrown.
    EXPECT_EQ(c.refusal.empty() ? "<no exception>" : c.refusal, Message([&] { zip.CheckEntries(); })) << c.what;
  }
  // What passes installs as checked, each name its own file.
  WriteAll(archive_, installrule::ArchiveOf(installrule::Cases()[0]));
  // This needs Cases()[0] to remain a case without a refusal. In the expected list the name
  // starting with C3 comes last, since the sort goes by bytes.
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  Configure(zip, dest_);
  zip.Extract();
  EXPECT_EQ("KIV Quindex.exe|Quindex \xCF\x83.chm|readme.txt|uninstall.exe|unzdll.dll|\xC3\xA9t\xC3\xA9.kiv",
            Names(dest_));
}

TEST_F(ZipMasterTest, AMessageOfHundredsOfCharactersComesWhole) {
  // Two names of over 200 characters, landing on one name without their
  // folders: the message is over 400.
  std::string a = "a/" + std::string(200, 'x'), b = "b/" + std::string(200, 'X');
  // Each name is 202 bytes long. The writer takes both because the full names differ, and the
  // collision comes from 'x' and 'X' being equal once case is ignored. The whole text is compared,
  // so a message cut to a fixed buffer fails.
  WriteAll(archive_, MakeArchive({{a, "1"}, {b, "2"}}));
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  Configure(zip, dest_);
  EXPECT_EQ("Zip entries \"" + a + "\" and \"" + b + "\" would be written under the same name",
            Message([&] { zip.Extract(); }));
  EXPECT_EQ("unzdll.dll", Names(dest_));
}

TEST_F(ZipMasterTest, ReportsProgressAndStopsWhenTheHookSaysSo) {
  struct Call {
    uint64_t done, total;
    std::string entry;
  };
  std::vector<Call> calls;
  DWORD thread = GetCurrentThreadId();
  bool other_thread = false;
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  Configure(zip, dest_);
  // Returning true lets the extraction go on. The hook fills the vector without a lock, which is
  // sound only if it runs on the thread that called Extract; the thread id is recorded to check
  // just that.
  zip.OnProgress = [&](uint64_t done, uint64_t total, const std::string& entry) {
    calls.push_back({done, total, entry});
    other_thread |= GetCurrentThreadId() != thread;
    return true;
  };
  zip.Extract();
  EXPECT_FALSE(other_thread) << "the hook ran on another thread";
  // At least two calls are needed to tell start from end: the first reports 0 bytes done with the
  // first entry's name, the last reports done equal to total with the last entry's name.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(0u, calls.front().done);
  EXPECT_EQ("KIV Quindex.exe", calls.front().entry);
  EXPECT_EQ(zip.TotalUncompressedSize(), calls.back().done);
  EXPECT_EQ(zip.TotalUncompressedSize(), calls.back().total);
  EXPECT_EQ("uninstall.exe", calls.back().entry);

  // Stopped at the start, nothing of the archive is written.
  std::string before = Names(dest_);
  TZipMaster stopping(nullptr);
  Configure(stopping, dest_);
  // Replaces the base folder that Configure set. The test does not create this one, and Names
  // gives "" for a missing folder as for an empty one, so the check below holds whether or not
  // Extract had made it.
  stopping.SetExtrBaseDir(root_ + "\\stopped");
  stopping.OnProgress = [](uint64_t, uint64_t, const std::string&) { return false; };
  // A try block instead of Message, because here the exception's type matters as well as its text.
  try {
    stopping.Extract();
    ADD_FAILURE() << "not stopped";
  } catch (const EZipCancelled& e) {
    EXPECT_EQ("Extraction cancelled", e.Message());
  }
  EXPECT_EQ("", Names(root_ + "\\stopped"));

  // The hook's own exception comes out of Extract as it was.
  TZipMaster throwing(nullptr);
  Configure(throwing, dest_);
  throwing.SetExtrBaseDir(root_ + "\\thrown");
  throwing.OnProgress = [](uint64_t, uint64_t, const std::string&) -> bool { throw std::runtime_error("from the hook"); };
  try {
    throwing.Extract();
    ADD_FAILURE() << "no exception";
  } catch (const EZipMaster& e) {
    ADD_FAILURE() << "became " << e.Message();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string("from the hook"), e.what());
  }
  EXPECT_EQ("", Names(root_ + "\\thrown"));
  // The stopped and the throwing run had other base folders, so the files of the first extraction
  // must be just as they were.
  EXPECT_EQ(before, Names(dest_));
}

TEST_F(ZipMasterTest, WithoutOverwriteExistingFilesStay) {
  WriteAll(dest_ + "\\uninstall.exe", "kept");
  TZipMaster zip(nullptr);
  // No ExtrOptions are set, so overwriting is off. An existing file is then counted as skipped and
  // is no error: 2 written + 1 skipped = 3 entries.
  Configure(zip, dest_);
  zip.Extract();
  EXPECT_EQ(2, zip.SuccessCnt());
  EXPECT_EQ(1, zip.SkippedCnt());
  EXPECT_EQ("kept", ReadAll(dest_ + "\\uninstall.exe"));
}

TEST_F(ZipMasterTest, WithDirNamesFoldersAreMadeInsideTheBase) {
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite | ExtrDirNames);
  Configure(zip, dest_);
  zip.Extract();
  EXPECT_EQ("read me\r\n", ReadAll(dest_ + "\\docs\\readme.txt"));
  // The file must lie in docs alone, with no second copy at the flat place.
  EXPECT_FALSE(IsFile(dest_ + "\\readme.txt"));
}

TEST_F(ZipMasterTest, LibraryFailures) {
  struct {
    std::string dll_folder;
    std::string message;
  } cases[] = {
      {root_, "UNZDLL.DLL not found"},  // no library there, none in the system folder
      {FakeFolder("empty"), "UnzDllExec function not found in UNZDLL.DLL"},
      {FakeFolder("noversion"), "GetZipDllVersion function not found in UNZDLL.DLL"},
      {FakeFolder("fatal"), "Fatal DLL Error: abort exception"},
      {FakeFolder("future"), Format("UNZDLL.DLL version %d.00 is not supported", KQZIP_DLL_VERSION / 100 + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dll_folder);
    TZipMaster zip(nullptr);
    Configure(zip, c.dll_folder);
    EXPECT_EQ(c.message, Message([&] { zip.Extract(); }));
    EXPECT_FALSE(IsFile(dest_ + "\\readme.txt"));
  }
  // A library that is there but cannot be loaded: the system's text, with
  // the library's path where the text has an insert for the file ("Bad EXE
  // format for %1."), so that the report names what to replace.
  const std::string real = ReadAll(dest_ + "\\unzdll.dll");
  const struct {
    const char* what;
    std::string bytes;
  } unloadable[] = {{"text", "not a library at all, only some words"}, {"cut off", real.substr(0, real.size() / 2)}};
  for (const auto& c : unloadable) {
    SCOPED_TRACE(c.what);
    std::string folder = root_ + "\\unloadable";
    MakeFolder(folder);
    WriteAll(folder + "\\UNZDLL.DLL", c.bytes);
    TZipMaster zip(nullptr);
    Configure(zip, folder);
    std::string message = Message([&] { zip.Extract(); });
    EXPECT_EQ(0u, message.rfind("UNZDLL.DLL could not be loaded: ", 0)) << message;
    EXPECT_NE(std::string::npos, message.find(files::FullPath(folder + "\\UNZDLL.DLL"))) << message;
    EXPECT_EQ(std::string::npos, message.find('%')) << message;
    EXPECT_FALSE(IsFile(dest_ + "\\readme.txt"));
  }

  // A library planted in the current folder is not picked up either.
  std::string planted = root_ + "\\planted";
  MakeFolder(planted);
  ASSERT_TRUE(Copy(dest_ + "\\unzdll.dll", planted + "\\UNZDLL.DLL"));
  SetCurrentDirectoryW(ToWide(planted).c_str());
  TZipMaster elsewhere(nullptr);
  Configure(elsewhere, root_);
  elsewhere.SetExtrBaseDir(root_ + "\\nowhere");
  EXPECT_EQ("UNZDLL.DLL not found", Message([&] { elsewhere.Extract(); }));

  TZipMaster unnamed(nullptr);
  unnamed.SetDLLDirectory(dest_);
  EXPECT_EQ("Error - no zip file specified", Message([&] { unnamed.Extract(); }));
}

TEST_F(ZipMasterTest, DamagedArchives) {
  std::string good = MakeArchive(kProduct);
  // Without an archive comment, the end-of-central-directory record is the last 22 bytes of the
  // file.
  size_t end = good.size() - 22;
  // The record keeps the directory's offset at +16 as four little-endian bytes. Three are enough
  // here, because the archive is far below 16 MB and the top byte is zero.
  uint32_t directory = uint8_t(good[end + 16]) | uint8_t(good[end + 17]) << 8 | uint8_t(good[end + 18]) << 16;
  // Changes one byte in a fresh copy, so each case has exactly one damage and the good archive
  // stays as it is.
  auto patched = [&](size_t at, char value) {
    std::string s = good;
    s[at] = value;
    return s;
  };
  // The value 0x40 goes into the top byte of the directory offset and moves it past 0x40000000,
  // about 1 GB, far outside the file. The two 'X' cases spoil the first byte of a signature. The
  // last case is a bare end record of 4 + 18 = 22 bytes that counts zero entries.
  struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"not a zip", "just some text, no zip at all", "Error reading Zip File"},
      {"cut short", good.substr(0, good.size() - 5), "Error reading Zip File"},
      {"directory outside the file", patched(end + 19, 0x40), "Error 2 reading Zip file"},
      {"directory record damaged", patched(directory, 'X'), "Error 3 reading Zip file"},
      {"local header damaged", patched(0, 'X'), "Error 4 reading Zip file"},
      {"no entries", std::string("PK\5\6", 4) + std::string(18, '\0'), "No valid zip entries found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(archive_, c.bytes);
    TZipMaster zip(nullptr);
    // The list and the local headers are read when the name is set, so these damages show without
    // Extract and without the library. A failed read leaves the component with no entries.
    EXPECT_EQ(c.message, Message([&] { zip.SetZipFilename(archive_); }));
    EXPECT_EQ(0, zip.Count());
  }
  TZipMaster zip(nullptr);
  EXPECT_EQ("Error reading Zip File", Message([&] { zip.SetZipFilename(root_ + "\\missing.zip"); }));
}

TEST_F(ZipMasterTest, EntryFailuresDuringExtraction) {
  // A wrong CRC shows only when extracting; the damaged file is not left behind.
  std::string archive = MakeArchive({{"first.txt", "fine"}, {"second.txt", std::string(1000, 's')}});
  // The first match is the name in the local header, where 30 fixed bytes stand before it; the CRC
  // is at +14. The last match, used below, is in the central directory, where 46 bytes stand
  // before the name and the CRC is at +16. Flipping the lowest bit makes a value that is sure to
  // differ.
  size_t second = archive.find("second.txt") - 30;
  archive[second + 14] ^= 1;  // local CRC
  size_t directory_record = archive.rfind("second.txt") - 46;
  archive[directory_record + 16] ^= 1;  // directory CRC, so that the two agree
  WriteAll(archive_, archive);
  // The component has to pick another temporary name and leave this file's content untouched,
  // which the checks after the extraction confirm.
  WriteAll(dest_ + "\\~kqzip0.tmp", "a leftover of a killed run, taken as a name in use");
  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  Configure(zip, dest_);
  EXPECT_EQ("CRC mismatch in zip entry \"second.txt\"", Message([&] { zip.Extract(); }));
  // An entry finished before the failing one stays in the folder; the extraction is not undone.
  EXPECT_EQ("first.txt|unzdll.dll|~kqzip0.tmp", Names(dest_));  // no temporary file of ours
  EXPECT_EQ("a leftover of a killed run, taken as a name in use", ReadAll(dest_ + "\\~kqzip0.tmp"));

  // A refused name stops the archive before anything is written.
  std::string hostile = MakeArchive({{"ok.txt", "ok"}, {"x", "device"}});
  // The bytes 55 54 open the extra field that follows the name. Searching for them too finds the
  // one-letter name in its two headers and no other 'x'. The new name has the same length, so no
  // size or offset in the archive changes.
  size_t at = hostile.find("x\x55\x54");  // local name, then the directory's
  hostile.replace(at, 1, "\x01");
  hostile.replace(hostile.rfind("x\x55\x54"), 1, "\x01");
  WriteAll(archive_, hostile);
  TZipMaster refusing(nullptr);
  Configure(refusing, dest_);
  // The control byte appears in the message as the four printable characters \x01.
  EXPECT_EQ("Refused zip entry name \"\\x01\"", Message([&] { refusing.Extract(); }));
  EXPECT_FALSE(IsFile(dest_ + "\\ok.txt"));
}

TEST_F(ZipMasterTest, WithThePoolADamagedEntryInTheMiddleIsTheOneReported) {
  // The 13th of 40 entries is large with a wrong CRC (found at its end); two
  // later ones are damaged at their first bytes, so with several threads
  // they fail first.
  std::vector<Item> items;
  // Two-digit numbers make the sorted order of the names equal to the order in the archive, which
  // the expected list below relies on. Every line of content holds its own offset, so no two lines
  // of an entry are alike.
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    std::string content;
    while (content.size() < (i == 12 ? 3000000u : 20000u))
      content += "entry " + std::to_string(i) + " line " + std::to_string(content.size()) + "\r\n";
    items.push_back({name, content});
  }
  std::string archive = MakeArchive(items);
  // The first match is the local header's name, since the central directory comes after all the
  // local headers.
  auto local = [&](const std::string& name) { return archive.find(name) - 30; };
  size_t big = local("f12.txt");
  archive[big + 14] ^= 1;                              // local CRC
  archive[archive.rfind("f12.txt") - 46 + 16] ^= 1;    // and the directory's, so that the two agree
  for (const char* late : {"f25.txt", "f33.txt"}) {
    size_t header = local(late);
    // The length of the extra field stands at +28 as two little-endian bytes. The data follows the
    // 30 fixed bytes, the name and that field: with a 7-byte name and 9 bytes of extra field it
    // would begin at 30 + 7 + 9 = 46.
    size_t extra = uint8_t(archive[header + 28]) | uint8_t(archive[header + 29]) << 8;
    size_t data = header + 30 + std::strlen(late) + extra;
    // A first byte of FF gives a deflate block the reserved type 11, so inflating fails at once
    // and does not wait for the CRC at the end.
    archive.replace(data, 4, "\xFF\xFF\xFF\xFF");
  }
  WriteAll(archive_, archive);
  std::string expected;
  // The result must look as if the entries had been taken one by one: f00 to f11 stay, and nothing
  // from f12 on is left, not even an entry that another thread had already finished.
  for (int i = 0; i < 12; ++i) expected += items[i].name + "|";
  expected += "unzdll.dll";
  // Which thread fails first can change from run to run, hence several rounds. The files of one
  // round are still there in the next, so ExtrOverWrite is needed to have them written again.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TZipMaster zip(nullptr);
    zip.SetExtrOptions(ExtrOverWrite);
    Configure(zip, dest_);
    EXPECT_EQ("CRC mismatch in zip entry \"f12.txt\"", Message([&] { zip.Extract(); }));
    EXPECT_EQ(expected, Names(dest_));
  }
}

TEST_F(ZipMasterTest, AnEntryInBlocksIsWrittenWholeByTheLibraryAndADamagedBlockLeavesNothingOfIt) {
  // 40 blocks of 64 KB, between two plain entries; the large one replaces an
  // older file, so that its blocks go into a temporary file renamed over it.
  constexpr uint32_t kBlock = 64 << 10;
  std::string big;
  while (big.size() < 40 * kBlock - 5) big += "block text " + std::to_string(big.size() * 7919 % 100003) + "\r\n";
  big.resize(40 * kBlock - 5);
  TMemoryStream out;
  ZipWriter w(out, 6);
  for (const char* name : {"first.txt", "big.dat", "last.txt"}) {
    if (std::string(name) == "big.dat") {
      w.AddInBlocks(name, big.size(), 1600000000, kBlock, [&](ByteSink& sink) { sink.Write(big.data(), big.size()); });
    } else {
      TMemoryStream in(std::vector<uint8_t>(name, name + std::strlen(name)));
      w.Add(name, in, 1600000000);
    }
  }
  w.Finish();
  const std::string archive(out.Bytes().begin(), out.Bytes().end());
  WriteAll(archive_, archive);
  WriteAll(dest_ + "\\big.dat", "an older file");
  {
    TZipMaster zip(nullptr);
    zip.SetExtrOptions(ExtrOverWrite);
    Configure(zip, dest_);
    zip.Extract();
    EXPECT_EQ(3, zip.SuccessCnt());
    EXPECT_EQ(big, ReadAll(dest_ + "\\big.dat"));
    EXPECT_EQ("big.dat|first.txt|last.txt|unzdll.dll", Names(dest_));
  }
  // A byte changed in a block in the middle: the file stays as it was.
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  ZipReader reader(source);
  const ZipEntry& entry = reader.Entries()[1];
  const blocktable::Table table = blocktable::Parse(entry);
  ASSERT_EQ(40u, table.Count());
  for (size_t block : {size_t(0), size_t(20), size_t(39)}) {
    SCOPED_TRACE("block " + std::to_string(block));
    blocktable::Span span = table.SpanOf(block);
    std::string damaged = archive;
    damaged[size_t(entry.data_offset + span.input_offset + span.input_bytes / 2)] ^= 0x01;
    WriteAll(archive_, damaged);
    WriteAll(dest_ + "\\big.dat", "an older file");
    TZipMaster zip(nullptr);
    zip.SetExtrOptions(ExtrOverWrite);
    Configure(zip, dest_);
    std::string message = Message([&] { zip.Extract(); });
    EXPECT_TRUE(message == "CRC mismatch in zip entry \"big.dat\"" || message == "Zip entry \"big.dat\" is damaged")
        << message;
    EXPECT_EQ("an older file", ReadAll(dest_ + "\\big.dat"));
    EXPECT_EQ("big.dat|first.txt|last.txt|unzdll.dll", Names(dest_));  // no temporary file of ours
  }
}

TEST_F(ZipMasterTest, NamesInAnyScriptLandInAFolderNamedInAnyScript) {
  std::string programs = root_ + "\\Программы", dest = programs + "\\KIV 日本";
  ASSERT_TRUE(MakeFolder(programs) && MakeFolder(dest));
  // The library also lies in the folder with the non-ASCII name, so loading it must cope with such
  // a path as well.
  ASSERT_TRUE(Copy(TestFolder() + "\\real_unzdll.dll", dest + "\\unzdll.dll"));
  std::string archive = root_ + "\\Архив.zip";
  struct {
    std::string bytes;  // the archive, or empty to copy seed
    const char* seed;   // from the reader fuzzer's corpus
    unsigned options;
  } rounds[] = {
      // The component's own writer: UTF-8 names, flagged.
      {MakeArchive({{"Руководство.txt", "guide"}, {"日本語/メモ.txt", "memo"}}), nullptr, 0},
      // Info-ZIP zip on a UTF-8 system: UTF-8 bytes, not flagged, made on Unix.
      {"", "infozip_names.zip", ExtrDirNames},
      // Code page 437 names, one with a Unicode Path field, one with a stale one.
      {"", "cp437_unicode_path.zip", 0},
  };
  // All rounds extract into the same folder, and the names are checked once at the end. Each round
  // replaces the archive at the same path, so the last one is still there for the listing below.
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.seed ? r.seed : "writer");
    if (r.seed)
      ASSERT_TRUE(Copy(SourceFile(std::string("fuzz/corpus/zip_reader_fuzzer/") + r.seed), archive));
    else
      WriteAll(archive, r.bytes);
    TZipMaster zip(nullptr);
    zip.SetExtrOptions(ExtrOverWrite | r.options);
    zip.SetDLLDirectory(dest);
    zip.SetZipFilename(archive);
    zip.SetExtrBaseDir(dest);
    zip.Extract();
  }
  // In byte order the ASCII initials come first, then Latin with C3, Cyrillic with D0 and Japanese
  // with E3 and E6. "日本語" shows up in no top-level name: in the first round the folder was
  // dropped, and in the second it is a file inside a folder.
  EXPECT_EQ("plain.txt|unzdll.dll|xé.txt|über.txt|Ключ.txt|Программы|Руководство.txt|メモ.txt|日本.txt", Names(dest));
  EXPECT_EQ("guide", ReadAll(dest + "\\Руководство.txt"));
  EXPECT_EQ("memo", ReadAll(dest + "\\メモ.txt"));
  EXPECT_EQ("Японский текст\n", ReadAll(dest + "\\Программы\\日本語.txt"));
  EXPECT_EQ("Unicode Path field\n", ReadAll(dest + "\\日本.txt"));

  // No library folder is set, because reading the entry list does not need the library.
  TZipMaster listing(nullptr);
  listing.SetZipFilename(archive);
  ASSERT_EQ(3, listing.Count());
  EXPECT_EQ("über.txt", listing.ZipContents()[0].FileName);
}

TEST_F(ZipMasterTest, ZipDllMakesArchivesTheComponentExtracts) {
  WriteAll(root_ + "\\KIV Quindex.exe", "program");
  WriteAll(root_ + "\\uninstall.exe", "uninstaller");
  // The altered search path makes Windows look for the library's own dependencies beside it and
  // not beside the program. It calls for a full path, which TestFolder gives.
  unique_hmodule zipdll(LoadLibraryExW(ToWide(TestFolder() + "\\real_zipdll.dll").c_str(), nullptr,
                                       LOAD_WITH_ALTERED_SEARCH_PATH));
  ASSERT_TRUE(zipdll);
  // The detour through void (*)() keeps GCC from warning about a cast between unlike function
  // types.
  auto exec = reinterpret_cast<KqZipDllExecFn>(reinterpret_cast<void (*)()>(GetProcAddress(zipdll.get(), "ZipDllExec")));
  auto version = reinterpret_cast<KqGetZipDllVersionFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(zipdll.get(), "GetZipDllVersion")));
  ASSERT_TRUE(exec && version);
  EXPECT_EQ(KQZIP_DLL_VERSION, version());
  std::string a = root_ + "\\KIV Quindex.exe", b = root_ + "\\uninstall.exe";
  // The array holds pointers into a and b, so both strings must live unchanged until exec has
  // returned.
  const char* files[] = {a.c_str(), b.c_str()};
  char message[256];
  // Zeroed first, so a field not set below is passed as zero or null. The cb field carries the
  // structure's size.
  KqZipArgs args{};
  args.cb = sizeof args;
  args.archive = archive_.c_str();
  args.files = files;
  args.file_count = 2;
  args.level = 9;
  args.message = message;
  args.message_size = sizeof message;
  ASSERT_EQ(KQZIP_OK, exec(&args)) << message;

  TZipMaster zip(nullptr);
  zip.SetExtrOptions(ExtrOverWrite);
  Configure(zip, dest_);
  // SetUp left an archive of three entries at this path. A count of 2 shows that the library
  // replaced it and did not add to it. The files below land under their bare names, without the
  // source folder.
  EXPECT_EQ(2, zip.Count());
  zip.Extract();
  EXPECT_EQ("program", ReadAll(dest_ + "\\KIV Quindex.exe"));
  EXPECT_EQ("uninstaller", ReadAll(dest_ + "\\uninstall.exe"));
}

TEST(ZipLibraries, EachCarriesOnlyItsOwnHalf) {
  // zlib's inflate and deflate each carry their copyright text: a library
  // that links the other half's code links the other half of zlib with it.
  struct {
    const char* file;
    const char* own_export;
    const char* other_export;
    const char* own_zlib;
    const char* other_zlib;
  } libraries[] = {
      {"real_unzdll.dll", "UnzDllExec", "ZipDllExec", " inflate 1.", " deflate 1."},
      {"real_zipdll.dll", "ZipDllExec", "UnzDllExec", " deflate 1.", " inflate 1."},
  };
  for (const auto& l : libraries) {
    SCOPED_TRACE(l.file);
    std::string path = TestFolder() + "\\" + l.file;
    std::string bytes = ReadAll(path);
    // The export table shows just what a library offers; this text search also finds code of the
    // other half that was linked in without being exported.
    EXPECT_NE(std::string::npos, bytes.find(l.own_zlib));
    EXPECT_EQ(std::string::npos, bytes.find(l.other_zlib));
    unique_hmodule library(LoadLibraryExW(ToWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    ASSERT_TRUE(library);
    EXPECT_NE(nullptr, GetProcAddress(library.get(), l.own_export));
    EXPECT_EQ(nullptr, GetProcAddress(library.get(), l.other_export));
  }
}

namespace {
// The smallest root a stream can be read into. ClassName must match the class name written with
// BeginObject, since the form is also written back and compared byte by byte.
class TTestForm : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TTestForm"; }
};
}  // namespace

TEST(ZipMasterPersistence, ReadsTheSetupDialogsProperties) {
  RegisterZipMasterClass();
  RegisterZipMasterWriter();
  TMemoryStream data;
  TWriter w(data);
  w.WriteSignature();
  w.BeginObject("TTestForm", "Form");
  w.EndList();
  w.BeginObject("TZipMaster", "Zip");
  w.WriteInteger("AddCompLevel", 9);
  w.WriteSet("AddOptions", {});
  w.WriteSet("ExtrOptions", {"ExtrOverWrite"});
  w.WriteString("SFXCaption", "KIV Quindex self-extractor");
  w.WriteSet("SFXOptions", {});
  w.WriteIdent("SFXOverWriteMode", "OvrConfirm");
  w.WriteBoolean("Trace", false);
  w.WriteBoolean("Verbose", false);
  w.EndList();
  w.EndList();
  w.EndList();

  TTestForm form(nullptr);
  data.SetPosition(0);
  TReader r(data);
  r.ReadRootComponent(form);
  auto* zip = dynamic_cast<TZipMaster*>(form.FindComponent("Zip"));
  ASSERT_NE(nullptr, zip);
  EXPECT_EQ(unsigned(ExtrOverWrite), zip->ExtrOptions());
  EXPECT_EQ(9, zip->AddCompLevel());
  EXPECT_EQ("KIV Quindex self-extractor", zip->SFXCaption());
  EXPECT_EQ("OvrConfirm", zip->SFXOverWriteMode());
  EXPECT_FALSE(zip->Trace() || zip->Verbose());

  // Written back, the data is the same.
  TMemoryStream again;
  TWriter w2(again);
  w2.WriteRootComponent(form);
  EXPECT_EQ(data.Bytes(), again.Bytes());

  // An option the component does not have is refused.
  TMemoryStream bad;
  TWriter w3(bad);
  w3.WriteSignature();
  w3.BeginObject("TTestForm", "Form");
  w3.EndList();
  w3.BeginObject("TZipMaster", "Zip");
  w3.WriteSet("ExtrOptions", {"ExtrFreshen"});
  w3.EndList();
  w3.EndList();
  w3.EndList();
  TTestForm form2(nullptr);
  bad.SetPosition(0);
  TReader r2(bad);
  try {
    r2.ReadRootComponent(form2);
    ADD_FAILURE() << "accepted";
  } catch (const EReadError& e) {
    EXPECT_EQ("Error reading Zip.ExtrOptions: Invalid property value", e.Message());
  }
}
