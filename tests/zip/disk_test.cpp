// Extraction onto disk: files land only inside the folder, existing files are
// overwritten or kept as asked, and a failed entry leaves no file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/zip/test_util.h"
#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"

using namespace ziptest;

namespace {

// Extracts, creates and checks real archives in temporary folders, then compares the folder
// listing, file contents and metadata with what is expected. Most archives are built from raw
// entries, so names, checksums and data can be wrong on purpose; others come from the library
// itself or from outside tools. ExtractFault turns a thrown EZipFault into its code and returns
// ZipFault(0) if nothing was thrown, while other exceptions pass through. Listings are compared
// whole, so a stray or temporary file fails a test just as a missing one does.
ZipFault ExtractFault(const std::string& archive, const std::string& folder, const ExtractOptions& o) {
  try {
    zipdisk::ExtractArchiveFile(archive, folder, o);
  } catch (const EZipFault& e) {
    return e.Fault();
  }
  return ZipFault(0);
}

}  // namespace

TEST(ZipDisk, FlatExtractionKeepsEverythingInsideTheFolder) {
  TempDir dir;
  WriteFile(dir / "a.zip", BuildRaw({Entry("../../up.txt", "up"), Entry("/abs/root.txt", "root"),
                                     Entry("docs/deep/inner.txt", "inner"), Entry("docs/", "")})
                               .bytes);
  // The default options drop the folders of an entry's name and keep its last part:
  // "docs/deep/inner.txt" becomes inner.txt.
  ExtractOptions flat;
  ExtractResult r = zipdisk::ExtractArchiveFile(dir / "a.zip", dir / "out/nested", flat);
  // Four entries but three files: "docs/" is a folder, so flat extraction writes nothing for it
  // and does not count it.
  EXPECT_EQ(3u, r.extracted);
  // The listing starts at the temporary folder, above the target. "../../up.txt" taken literally
  // from out/nested would land beside a.zip, and would show here.
  EXPECT_EQ(".\n./a.zip\n./out\n./out/nested\n./out/nested/inner.txt\n./out/nested/root.txt\n./out/nested/up.txt\n",
            Listing(dir.path()));
  EXPECT_EQ("up", ReadFile(dir / "out/nested/up.txt"));
}

TEST(ZipDisk, FoldersAreRecreatedInsideTheFolderOnly) {
  TempDir dir;
  WriteFile(dir / "ok.zip", BuildRaw({Entry("docs/deep/inner.txt", "inner"), Entry("empty/", "")}).bytes);
  ExtractOptions keep;
  keep.keep_folders = true;
  zipdisk::ExtractArchiveFile(dir / "ok.zip", dir / "out", keep);
  // "empty/" has no file in it, so its folder can come only from the folder entry itself.
  EXPECT_EQ(".\n./docs\n./docs/deep\n./docs/deep/inner.txt\n./empty\n", Listing(dir / "out"));

  // The good entry comes first on purpose: if names were looked at one by one during extraction,
  // fine.txt would already be on disk when the second is refused.
  WriteFile(dir / "bad.zip", BuildRaw({Entry("fine.txt", "x"), Entry("docs/../../up.txt", "up")}).bytes);
  EXPECT_EQ(ZipFault::RefusedName, ExtractFault(dir / "bad.zip", dir / "out2", keep));
  EXPECT_EQ(".\n", Listing(dir / "out2"));  // refused before anything is written
}

TEST(ZipDisk, OverwriteOrKeepExistingFiles) {
  TempDir dir;
  WriteFile(dir / "a.zip", BuildRaw({Entry("one.txt", "new one"), Entry("two.txt", "new two")}).bytes);
  Shell("mkdir '" + (dir / "out") + "'");
  // Longer than the replacement, so that an overwrite which did not shorten the file would leave
  // the old tail and fail the last comparison.
  WriteFile(dir / "out/one.txt", "old one, longer than the new one");
  ExtractOptions keep_existing;
  keep_existing.overwrite = false;
  ExtractResult r = zipdisk::ExtractArchiveFile(dir / "a.zip", dir / "out", keep_existing);
  EXPECT_EQ(1u, r.extracted);
  // A file kept is counted as skipped and is no error; two.txt, which did not exist, is still
  // written.
  EXPECT_EQ(1u, r.skipped);
  EXPECT_EQ("old one, longer than the new one", ReadFile(dir / "out/one.txt"));

  ExtractOptions overwrite;
  r = zipdisk::ExtractArchiveFile(dir / "a.zip", dir / "out", overwrite);
  // Both count now, since two.txt is left from the first run and is overwritten too.
  EXPECT_EQ(2u, r.extracted);
  EXPECT_EQ("new one", ReadFile(dir / "out/one.txt"));
}

TEST(ZipDisk, ALinkInTheFolderIsReplacedNotFollowed) {
  TempDir dir;
  WriteFile(dir / "outside.txt", "untouched");
  WriteFile(dir / "outside2.txt", "untouched too");
  // One link under an entry's name, one under the first temporary name.
  Shell("mkdir '" + (dir / "out") + "' && ln -s ../outside.txt '" + (dir / "out/link.txt") + "' && ln -s ../outside2.txt '" +
        (dir / "out/~kqzip0.tmp") + "'");
  WriteFile(dir / "a.zip", BuildRaw({Entry("link.txt", "entry")}).bytes);
  zipdisk::ExtractArchiveFile(dir / "a.zip", dir / "out", ExtractOptions());
  EXPECT_EQ("untouched", ReadFile(dir / "outside.txt"));
  EXPECT_EQ("untouched too", ReadFile(dir / "outside2.txt"));
  struct stat st;
  // lstat looks at the name itself. stat would follow a link that was still there and report its
  // regular target, hiding the mistake.
  ASSERT_EQ(0, lstat((dir / "out/link.txt").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was written through";
  EXPECT_EQ("entry", ReadFile(dir / "out/link.txt"));
  // The link under the temporary name stays and its target is unchanged, so extraction has to take
  // another temporary name when the first exists.
  EXPECT_EQ(".\n./link.txt\n./~kqzip0.tmp\n", Listing(dir / "out"));  // the planted link is not ours
}

TEST(ZipDisk, AFailingEntryStopsExtractionInArchiveOrderAndLeavesNoTemporaryFile) {
  TempDir dir;
  Shell("mkdir '" + (dir / "out") + "'");
  WriteFile(dir / "out/second.txt", "old second");
  WriteFile(dir / "out/fourth.txt", "old fourth");
  // The checksum is known to be wrong only after the data has been read, so part of the new
  // content is already written by then. It must not have gone into the existing second.txt.
  RawEntry bad = Entry("second.txt", Sample(600000));  // more than one buffer is written before the check
  bad.crc = 1;
  bad.crc_set = true;
  WriteFile(dir / "a.zip",
            BuildRaw({Entry("first.txt", "new first"), bad, Entry("third.txt", "new third"), Entry("fourth.txt", "new")})
                .bytes);
  // The failing entry is the second of four, with a new and an existing name after it: third.txt
  // must not appear and fourth.txt must keep its old text.
  EXPECT_EQ(ZipFault::CrcMismatch, ExtractFault(dir / "a.zip", dir / "out", ExtractOptions()));
  // What a sequential extraction that stopped at the second entry leaves.
  EXPECT_EQ(".\n./first.txt\n./fourth.txt\n./second.txt\n", Listing(dir / "out"));
  EXPECT_EQ("new first", ReadFile(dir / "out/first.txt"));
  EXPECT_EQ("old second", ReadFile(dir / "out/second.txt"));
  EXPECT_EQ("old fourth", ReadFile(dir / "out/fourth.txt"));

  // Done again without the damage, every file is new and no temporary file is left.
  WriteFile(dir / "a.zip", BuildRaw({Entry("first.txt", "new first"), Entry("second.txt", "new second"),
                                     Entry("third.txt", "new third"), Entry("fourth.txt", "new fourth")})
                               .bytes);
  zipdisk::ExtractArchiveFile(dir / "a.zip", dir / "out", ExtractOptions());
  EXPECT_EQ(".\n./first.txt\n./fourth.txt\n./second.txt\n./third.txt\n", Listing(dir / "out"));
  EXPECT_EQ("new fourth", ReadFile(dir / "out/fourth.txt"));
}

TEST(ZipDisk, EntriesKeepTheirModificationTime) {
  TempDir dir;
  WriteFile(dir / "in.txt", "content");
  // The second is even because the DOS time in a ZIP entry counts in steps of two seconds; 8 is
  // kept exactly, where 7 could not be.
  Shell("touch -d '2021-03-04 05:06:08 UTC' '" + (dir / "in.txt") + "'");
  zipdisk::CreateArchiveFile(dir / "a.zip", {dir / "in.txt"}, 9);
  zipdisk::ExtractArchiveFile(dir / "a.zip", dir / "out", ExtractOptions());
  struct stat st;
  ASSERT_EQ(0, stat((dir / "out/in.txt").c_str(), &st));
  // 2021-03-04 05:06:08 UTC in seconds since 1970: 1614816000 for the start of the day plus 18368
  // for 5 h 6 min 8 s.
  EXPECT_EQ(1614834368, st.st_mtime);
}

TEST(ZipDisk, ACreatedArchiveIsReadableByOthersAsAnyNewFileIs) {
  // Its temporary file is private while it is written; the archive is not.
  TempDir dir;
  WriteFile(dir / "in.txt", "content");
  // The umask belongs to the whole process, so it is fixed for this one call and put back before
  // the assertions. With 022 an ordinary new file gets 0666 less 022, which is 0644.
  mode_t mask = umask(022);
  zipdisk::CreateArchiveFile(dir / "a.zip", {dir / "in.txt"}, 9);
  umask(mask);
  struct stat st;
  ASSERT_EQ(0, stat((dir / "a.zip").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
}

TEST(ZipDisk, AnArchiveThatCannotBeOpenedIsNotReadable) {
  TempDir dir;
  // The same fault stands for an archive that does not exist and, in the checking test below, for
  // a file that is not an archive.
  EXPECT_EQ(ZipFault::NotReadable, ExtractFault(dir / "missing.zip", dir / "out", ExtractOptions()));
}

TEST(ZipDisk, NamesInAnyScriptFromPythonAndInfoZip) {
  // A missing tool fails the test instead of skipping it.
  ASSERT_TRUE(HaveTool("zip") && HaveTool("python3"));
  // "Программы/日本語.txt", "Ключ.txt" and a plain name, made by each tool.
  const std::string folder = "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B";
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
  const std::string key = "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87.txt";
  TempDir dir;
  Shell("mkdir -p '" + (dir / ("src/" + folder)) + "'");
  WriteFile(dir / ("src/" + folder + "/" + japanese), Sample(5000));
  WriteFile(dir / ("src/" + key), "key");
  WriteFile(dir / "src/plain.txt", "plain");
  // -D leaves out folder entries, so the archive holds the three files and the Cyrillic folder has
  // to be made from a file's path. The locale makes zip read the names as UTF-8.
  ASSERT_EQ(0, Shell("cd '" + (dir / "src") + "' && LC_ALL=C.UTF-8 zip -q -r -D ../infozip.zip ."));
  WriteFile(dir / "make.py",
            "import os, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for root, dirs, files in os.walk(sys.argv[1]):\n"
            "        for f in files:\n"
            "            p = os.path.join(root, f)\n"
            "            z.write(p, os.path.relpath(p, sys.argv[1]))\n");
  ASSERT_EQ(0, Shell("LC_ALL=C.UTF-8 python3 '" + (dir / "make.py") + "' '" + (dir / "src") + "' '" +
                     (dir / "python.zip") + "'"));

  // The target folder has a space and non-ASCII letters as well, so the path given by the caller
  // is tested along with the names in the archive.
  const std::string target = "KIV \xE6\x97\xA5\xE6\x9C\xAC";  // "KIV 日本"
  for (const char* archive : {"infozip.zip", "python.zip"}) {
    SCOPED_TRACE(archive);
    std::string out = dir / (std::string("out-") + archive + "/" + folder + "/" + target);
    ExtractOptions keep;
    keep.keep_folders = true;
    ExtractResult r = zipdisk::ExtractArchiveFile(dir / archive, out, keep);
    EXPECT_EQ(3u, r.extracted);
    // The names come in byte order: "p" is 0x70, the key's name starts D0 9A and the folder's D0
    // 9F.
    EXPECT_EQ(".\n./plain.txt\n./" + key + "\n./" + folder + "\n./" + folder + "/" + japanese + "\n", Listing(out));
    EXPECT_EQ(Sample(5000), ReadFile(out + "/" + folder + "/" + japanese));

    std::string flat = dir / (std::string("flat-") + archive);
    zipdisk::ExtractArchiveFile(dir / archive, flat, ExtractOptions());
    // Flat extraction drops the Cyrillic folder but keeps the Japanese file name in it.
    EXPECT_EQ(".\n./plain.txt\n./" + key + "\n./" + japanese + "\n", Listing(flat));
  }
}

TEST(ZipDisk, CheckingAnArchiveFindsWhatExtractionWouldAndWritesNothing) {
  TempDir dir;
  WriteFile(dir / "good.zip", BuildRaw({Entry("docs/", ""), Entry("docs/KIV Quindex.exe", Sample(3000)),
                                        Entry("uninstall.exe", Sample(500), 0)})
                                  .bytes);
  RawEntry damaged = Entry("second.txt", Sample(2000));
  damaged.crc = 7;
  damaged.crc_set = true;
  WriteFile(dir / "damaged.zip", BuildRaw({Entry("first.txt", "1"), damaged}).bytes);
  // The names differ in folder and in case only. Without folders both become setup.ini, compared
  // without regard to case, so flat extraction has to refuse them.
  WriteFile(dir / "colliding.zip", BuildRaw({Entry("a/setup.ini", "1"), Entry("b/SETUP.INI", "2")}).bytes);
  WriteFile(dir / "text.zip", "not an archive");
  // Taken after the archives are written and compared at the end, so that a file or folder made by
  // any of the checks shows up.
  const std::string before = Listing(dir.path());

  ExtractOptions flat, keep;
  keep.keep_folders = true;
  // The last argument asks for the entries' data to be checked too; with false the damaged archive
  // below is accepted.
  zipdisk::ArchiveLanding landing = zipdisk::CheckArchiveFile(dir / "good.zip", flat, true);
  EXPECT_EQ((std::vector<std::string>{"KIV Quindex.exe", "uninstall.exe"}), landing.files);
  // 3000 + 500; the folder entry adds neither a file nor bytes.
  EXPECT_EQ(3500u, landing.total_bytes);
  EXPECT_EQ((std::vector<std::string>{"docs/KIV Quindex.exe", "uninstall.exe"}),
            zipdisk::CheckArchiveFile(dir / "good.zip", keep, false).files);

  // The damage in an entry's data shows only when the data is checked.
  EXPECT_EQ(2u, zipdisk::CheckArchiveFile(dir / "damaged.zip", flat, false).files.size());
  struct {
    const char* archive;
    ZipFault fault;
    const char* message;
  } refused[] = {
      {"damaged.zip", ZipFault::CrcMismatch, "CRC mismatch in zip entry \"second.txt\""},
      {"colliding.zip", ZipFault::DuplicateName,
       "Zip entries \"a/setup.ini\" and \"b/SETUP.INI\" would be written under the same name"},
      {"text.zip", ZipFault::NotReadable, "Error reading Zip File"},
      {"missing.zip", ZipFault::NotReadable, "Error reading Zip File"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.archive);
    try {
      zipdisk::CheckArchiveFile(dir / r.archive, flat, true);
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // other archives are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const EZipFault& e) {
      EXPECT_EQ(int(r.fault), int(e.Fault()));
      EXPECT_EQ(r.message, e.Message());
    }
  }
  EXPECT_EQ(before, Listing(dir.path()));
}

TEST(ZipDisk, WithThePoolADamagedEntryInTheMiddleLeavesWhatOneByOneExtractionWould) {
  // 48 entries in folders of their own; the 17th is large with a wrong CRC,
  // two later ones fail at once (and so first, when threads race).
  std::vector<RawEntry> entries;
  for (int i = 0; i < 48; ++i) {
    // Two digits in each name make the listing's order the same as the archive's: d02 comes before
    // d10.
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%02d.txt", i, i);
    // Index 16 gets 3 MiB, the others 10000 bytes, so it takes longest to reach its verdict. The
    // index is also passed to Sample.
    entries.push_back(Entry(name, Sample(i == 16 ? (3u << 20) : 10000, unsigned(i))));
  }
  // Flipping one bit of the right checksum gives a wrong one whatever the content is.
  entries[16].crc = Crc(entries[16].content) ^ 1;
  entries[16].crc_set = true;
  for (int late : {30, 40}) {
    entries[late].data = std::string("\xFF\xFF\xFF\xFF", 4);
    entries[late].data_set = true;
  }
  TempDir dir;
  WriteFile(dir / "a.zip", BuildRaw(entries).bytes);
  // Expected are the first 16 entries, each a folder and its file, such as "./d00" and
  // "./d00/f00.txt".
  std::string expected = ".\n";
  for (int i = 0; i < 16; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "./d%02d\n./d%02d/f%02d.txt\n", i, i, i);
    expected += line;
  }
  expected += "./d16\n";  // made before its entry failed, as one by one
  // The order in which threads finish can change from run to run, so the same extraction is
  // repeated into a new folder each time.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::string out = dir / ("out" + std::to_string(round));
    ExtractOptions keep;
    keep.keep_folders = true;
    try {
      zipdisk::ExtractArchiveFile(dir / "a.zip", out, keep);
      ADD_FAILURE() << "accepted";
    } catch (const EZipFault& e) {
      // The fault reported is that of the earliest bad entry in the archive, not of 30 or 40,
      // which may fail sooner.
      EXPECT_EQ("CRC mismatch in zip entry \"d16/f16.txt\"", e.Message());
    }
    // Nothing from d17 onwards may remain, even if a thread had already finished it.
    EXPECT_EQ(expected, Listing(out));
  }
}
