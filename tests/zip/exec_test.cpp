// The libraries' C interface: codes and messages for each outcome, and the
// kqzip tool over the same code.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zip/test_util.h"
#include "zip/dll/exec.h"

using namespace ziptest;

namespace {

// Calls the zip library's C request functions with filled argument structures and compares codes,
// messages and counts, then drives the kqzip tool through the shell. Unzip owns the strings and
// the message buffer that its args point to, so it must outlive Run and must not be copied, as a
// copy would point into the first object. Its constructor sets everything a plain request needs; a
// test changes args afterwards for a smaller buffer, a progress callback or a wrong size.
struct Unzip {
  KqUnzipArgs args{};
  char message[64];
  Unzip(const std::string& archive, const std::string& folder, unsigned long options) {
    // The callee compares this with the structure size it expects; the wrong_size case below shows
    // that 4 is refused.
    args.cb = sizeof args;
    archive_ = archive;
    folder_ = folder;
    args.archive = archive_.c_str();
    args.base_dir = folder_.c_str();
    args.options = options;
    args.message = message;
    args.message_size = sizeof message;
    // With no zero byte in the buffer beforehand, an empty message after success proves that the
    // library wrote the terminator.
    std::memset(message, 'X', sizeof message);
  }
  int Run() { return RunUnzipRequest(&args); }
  std::string archive_, folder_;
};

}  // namespace

TEST(ZipExec, UnzipCodesAndMessages) {
  TempDir dir;
  WriteFile(dir / "good.zip", BuildRaw({Entry("a/one.txt", "1"), Entry("two.txt", "2")}).bytes);
  RawZip damaged = BuildRaw({Entry("a.txt", "1")});
  // Breaks the first byte of the entry's local header, leaving the rest of the archive as built.
  damaged.bytes[damaged.local_offsets[0]] = 'Q';
  WriteFile(dir / "damaged.zip", damaged.bytes);
  RawEntry long_name = Entry(std::string(200, 'n') + "/../x", "1");
  WriteFile(dir / "refused.zip", BuildRaw({long_name}).bytes);
  WriteFile(dir / "colliding.zip", BuildRaw({Entry("a/x.txt", "1"), Entry("b/X.txt", "2")}).bytes);

  // The order counts, since the cases share one output folder: the second, without the overwrite
  // flag, extracts 0 files because the first has already written both.
  struct {
    const char* archive;
    unsigned long options;
    int code;
    std::string message;
    unsigned long extracted;
  } cases[] = {
      {"good.zip", KQZIP_EXTR_OVERWRITE, KQZIP_OK, "", 2},
      {"good.zip", 0, KQZIP_OK, "", 0},  // everything already there
      {"good.zip", KQZIP_EXTR_OVERWRITE | KQZIP_EXTR_DIRNAMES, KQZIP_OK, "", 2},
      {"damaged.zip", KQZIP_EXTR_OVERWRITE, KQZIP_LOCAL_HEADER, "Error 4 reading Zip file", 0},
      {"missing.zip", KQZIP_EXTR_OVERWRITE, KQZIP_NOT_READABLE, "Error reading Zip File", 0},
      {"colliding.zip", KQZIP_EXTR_OVERWRITE, KQZIP_DUPLICATE_NAME,
       "Zip entries \"a/x.txt\" and \"b/X.txt\" would be written under the ", 0},
      {"colliding.zip", KQZIP_EXTR_OVERWRITE | KQZIP_EXTR_DIRNAMES, KQZIP_OK, "", 2},
      // Messages are cut to the buffer, always terminated.
      {"refused.zip", KQZIP_EXTR_DIRNAMES, KQZIP_REFUSED_NAME,
       "Refused zip entry name \"" + std::string(200, 'n').substr(0, 63 - 24), 0},
  };
  // The buffer is 64 bytes, so 63 characters fit. The refusal's opening text takes 24 of them,
  // which leaves 39 of the 200 letters.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + std::to_string(c.options));
    Unzip u(dir / c.archive, dir / "out", c.options);
    EXPECT_EQ(c.code, u.Run());
    EXPECT_EQ(c.message, std::string(u.message));
    EXPECT_EQ(c.extracted, u.args.extracted);
  }
  // The first run dropped the folder and the one with KQZIP_EXTR_DIRNAMES kept it, so the same
  // entry is there twice.
  EXPECT_EQ("1", ReadFile(dir / "out/one.txt"));
  EXPECT_EQ("1", ReadFile(dir / "out/a/one.txt"));

  // A message is cut before a character, never inside one: "Refused zip entry
  // name "" and 40 bytes of two-byte letters, which one byte too many would split.
  std::string letters;
  for (int i = 0; i < 20; ++i) letters += "\xD0\xAF";
  RawEntry cyrillic = Entry(letters + "/../x", "1");
  cyrillic.flags = 0x0800;  // UTF-8
  WriteFile(dir / "letters.zip", BuildRaw({cyrillic}).bytes);
  Unzip cut(dir / "letters.zip", dir / "out", KQZIP_EXTR_DIRNAMES);
  // 24 + 38 + 2 is 64, and one byte goes to the terminator. The 39 bytes left for letters hold 19
  // whole ones, 38 bytes; the odd byte must stay unused.
  cut.args.message_size = 24 + 2 * 19 + 2;  // room for 19 letters and half of the 20th
  EXPECT_EQ(KQZIP_REFUSED_NAME, cut.Run());
  EXPECT_EQ("Refused zip entry name \"" + letters.substr(0, 38), std::string(cut.message));

  Unzip wrong_size(dir / "good.zip", dir / "out", 0);
  wrong_size.args.cb = 4;
  EXPECT_EQ(KQZIP_BAD_ARGUMENT, wrong_size.Run());
  // A null request gives a code as well, where no message could be returned.
  EXPECT_EQ(KQZIP_BAD_ARGUMENT, RunUnzipRequest(nullptr));
}

TEST(ZipExec, UnzipReportsProgressAndStopsWhenAsked) {
  TempDir dir;
  WriteFile(dir / "a.zip", BuildRaw({Entry("one.txt", Sample(1000)), Entry("two.txt", Sample(2000, 2))}).bytes);
  struct Seen {
    std::vector<unsigned long long> done;
    unsigned long long total = 0;
    std::vector<std::string> entries;
    // Counted from 0. The default -1 matches no call, because the position compared with it is at
    // least 0.
    int stop_at = -1;  // the call that asks to stop
  };
  // It captures nothing, so it converts to the plain function pointer the C interface takes; its
  // state comes through the context pointer. A result other than 0 asks for a stop.
  auto callback = [](void* context, unsigned long long done, unsigned long long total, const char* entry) -> int {
    auto* seen = static_cast<Seen*>(context);
    seen->done.push_back(done);
    seen->total = total;
    // Building a std::string from a null pointer is undefined, so a null name is recorded as text.
    seen->entries.push_back(entry ? entry : "<null>");
    return int(seen->done.size()) - 1 == seen->stop_at ? 1 : 0;
  };
  Seen all;
  Unzip u(dir / "a.zip", dir / "out", KQZIP_EXTR_OVERWRITE);
  u.args.progress = callback;
  u.args.progress_context = &all;
  ASSERT_EQ(KQZIP_OK, u.Run()) << u.message;
  // The number of calls is left open. What is fixed is a first call with 0 bytes done and a last
  // one with the full 1000 + 2000.
  ASSERT_GE(all.done.size(), 2u);
  EXPECT_EQ(0u, all.done.front());
  EXPECT_EQ(3000u, all.done.back());
  EXPECT_EQ(3000u, all.total);
  EXPECT_EQ("one.txt", all.entries.front());
  EXPECT_EQ("two.txt", all.entries.back());

  Seen stopping;
  // Stops at the first call, when no bytes are done. The output folder has been made by then but
  // stays empty.
  stopping.stop_at = 0;
  Unzip stopped(dir / "a.zip", dir / "stopped", KQZIP_EXTR_OVERWRITE);
  stopped.args.progress = callback;
  stopped.args.progress_context = &stopping;
  EXPECT_EQ(KQZIP_CANCELLED, stopped.Run());
  EXPECT_EQ("Extraction cancelled", std::string(stopped.message));
  EXPECT_EQ(0u, stopped.args.extracted);
  EXPECT_EQ(".\n", Listing(dir / "stopped"));
}

TEST(ZipExec, ZipCreatesFromFilesOrLeavesTheOldArchive) {
  TempDir dir;
  WriteFile(dir / "one.txt", "one");
  WriteFile(dir / "out.zip", "old archive");
  std::string one = dir / "one.txt", missing = dir / "missing.txt";
  // The missing file comes second, so the request fails although its first file can be read.
  const char* files[] = {one.c_str(), missing.c_str()};
  std::string archive = dir / "out.zip";
  char message[256];
  KqZipArgs args{};
  args.cb = sizeof args;
  args.archive = archive.c_str();
  args.files = files;
  args.file_count = 2;
  args.level = 9;
  args.message = message;
  args.message_size = sizeof message;
  EXPECT_EQ(KQZIP_WRITE_ERROR, RunZipRequest(&args));
  EXPECT_NE(std::string::npos, std::string(message).find("missing.txt"));
  EXPECT_EQ("old archive", ReadFile(archive));
  // Neither a partial archive nor a temporary file may remain beside the old one.
  EXPECT_EQ(".\n./one.txt\n./out.zip\n", Listing(dir.path()));

  // The same structure is used again with the count cut to 1, which hides the missing file; now
  // the old archive is replaced.
  args.file_count = 1;
  EXPECT_EQ(KQZIP_OK, RunZipRequest(&args));
  EXPECT_EQ(1u, args.added);
  EXPECT_EQ(0, Shell("unzip -tq '" + archive + "' >/dev/null"));
}

TEST(Kqzip, CreateListExtract) {
  // The folder of the built tools comes from the environment; without it the test fails here
  // instead of running a wrong path.
  const char* tools = std::getenv("KQ_TOOLS");
  ASSERT_NE(nullptr, tools);
  std::string kqzip = std::string(tools) + "/kqzip";
  TempDir dir;
  Shell("mkdir -p '" + (dir / "in/sub") + "'");
  WriteFile(dir / "in/KIV Quindex.exe", Sample(70000));
  WriteFile(dir / "in/sub/uninstall.exe", Sample(9000, 2));
  // Opens a single quote and leaves it open; each use closes it after the file name, so that "KIV
  // Quindex.exe" stays one argument.
  std::string q = "'" + dir.path() + "/";
  ASSERT_EQ(0, Shell(kqzip + " create " + q + "p.zip' " + q + "in/KIV Quindex.exe' " + q + "in/sub/uninstall.exe'"));
  EXPECT_EQ(0, Shell("unzip -tq " + q + "p.zip' >/dev/null"));
  ASSERT_EQ(0, Shell(kqzip + " list " + q + "p.zip' > " + q + "list.txt'"));
  std::string list = ReadFile(dir / "list.txt");
  EXPECT_NE(std::string::npos, list.find("\"KIV Quindex.exe\""));
  EXPECT_NE(std::string::npos, list.find("\"uninstall.exe\""));  // base name only
  ASSERT_EQ(0, Shell(kqzip + " extract " + q + "p.zip' " + q + "out'"));
  EXPECT_EQ(Sample(9000, 2), ReadFile(dir / "out/uninstall.exe"));

  // A failed create leaves the earlier archive as it was, and no temporary file.
  std::string before = ReadFile(dir / "p.zip");
  // Exit code 1 means the work failed, here and for a file that is no archive; an unknown command
  // gives 2.
  EXPECT_EQ(1, Shell(kqzip + " create " + q + "p.zip' " + q + "in/missing' 2>/dev/null"));
  EXPECT_EQ(before, ReadFile(dir / "p.zip"));
  EXPECT_EQ(".\n./in\n./in/KIV Quindex.exe\n./in/sub\n./in/sub/uninstall.exe\n./list.txt\n./out\n"
            "./out/KIV Quindex.exe\n./out/uninstall.exe\n./p.zip\n",
            Listing(dir.path()));
  EXPECT_EQ(2, Shell(kqzip + " frobnicate 2>/dev/null"));
  EXPECT_EQ(1, Shell(kqzip + " list " + q + "list.txt' 2>/dev/null"));
}
