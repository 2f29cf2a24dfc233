// files::ResolvesElsewhere: what it calls a link and what it does not. The
// Windows build checks the plain cases here; Unix symbolic links planted
// under Wine are checked by the install sequence's tests, which can call out
// to Unix.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/streams.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char kSep[] = "\\";
#else
const char kSep[] = "/";
#endif

class ResolvesElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = files::TempFolder() + kSep + "kq_files_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    Make(root_);
    Make(Path("inside"));
    Make(Path("outside"));
    TFileStream(Path("inside") + kSep + "plain.txt", FileMode::Create).WriteBuffer("plain", 5);
    TFileStream(Path("outside") + kSep + "target.txt", FileMode::Create).WriteBuffer("target", 6);
  }
  void TearDown() override {
#ifdef _WIN32
    files::Delete(Path("inside") + kSep + "plain.txt");
    files::Delete(Path("outside") + kSep + "target.txt");
    for (const std::string& folder : {Path("inside"), Path("outside"), root_})
      RemoveDirectoryW(std::wstring(folder.begin(), folder.end()).c_str());
#else
    std::string command = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
#endif
  }
  std::string Path(const std::string& name) const { return root_ + kSep + name; }
  static void Make(const std::string& folder) {
#ifdef _WIN32
    CreateDirectoryW(std::wstring(folder.begin(), folder.end()).c_str(), nullptr);
#else
    ::mkdir(folder.c_str(), 0755);
#endif
  }
  std::string root_;
};

}  // namespace

TEST_F(ResolvesElsewhere, PlainEntriesAndMissingNamesDoNot) {
  for (const std::string& path : {Path("inside") + kSep + "plain.txt", Path("inside"), Path("inside") + kSep + "missing.txt",
                                  Path("missing") + kSep + "missing.txt"}) {
    std::string target = "unchanged";
    EXPECT_FALSE(files::ResolvesElsewhere(path, &target)) << path;
    EXPECT_EQ(target, "unchanged") << path;
  }
}

#ifndef _WIN32
TEST_F(ResolvesElsewhere, LinksDoWhereverTheyLeadAndOnlyTheLastNameCounts) {
  std::string target = Path("outside") + kSep + "target.txt";
  ASSERT_EQ(::symlink(target.c_str(), Path("inside/to_file.txt").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", Path("inside/to_folder").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside/gone.txt").c_str(), Path("inside/dangling.txt").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("linked").c_str()), 0);
  char real[4096];
  ASSERT_TRUE(::realpath(Path("outside").c_str(), real));
  const std::string outside = real;
  const struct {
    std::string path;
    bool elsewhere;
    std::string target;
  } cases[] = {
      {Path("inside/to_file.txt"), true, outside + "/target.txt"},
      {Path("inside/to_folder"), true, outside},
      {Path("inside/dangling.txt"), true, ""},
      // A file reached through a linked folder is that folder's own file.
      {Path("linked/target.txt"), false, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string target = "unchanged";
    EXPECT_EQ(files::ResolvesElsewhere(c.path, &target), c.elsewhere) << c.path;
    EXPECT_EQ(target, c.target) << c.path;
    EXPECT_EQ(files::ResolvesElsewhere(c.path), c.elsewhere) << c.path << " without a target";
  }
}
#endif

// The listing answers for the folder it read, as the system would have at that
// moment, and looks up what lies elsewhere.
TEST_F(ResolvesElsewhere, AFolderListingAnswersForItsFolderAsItWasRead) {
  const std::string inside = Path("inside"), sub = inside + kSep + "sub", later = inside + kSep + "later.txt";
  Make(sub);
  const files::FolderListing listing(inside + kSep), missing(Path("missing")), unlisted;
  TFileStream(later, FileMode::Create).WriteBuffer("later", 5);
  const struct {
    const files::FolderListing& listing;
    std::string path;
    bool exists, taken;
  } cases[] = {
      {listing, inside + kSep + "plain.txt", true, true},
      {listing, inside + kSep + "PLAIN.TXT", true, true},  // names compare as the system folds them
      {listing, sub, false, true},                          // a folder is taken, but no file
      {listing, inside + kSep + "none.txt", false, false},
      {listing, later, false, false},                       // made after the listing
      {listing, Path("outside") + kSep + "target.txt", true, true},  // elsewhere: looked up
      {missing, Path("missing") + kSep + "x.txt", false, false},
      {unlisted, later, true, true},
      {unlisted, sub, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.listing.Exists(c.path), c.exists) << c.path;
    EXPECT_EQ(c.listing.Taken(c.path), c.taken) << c.path;
  }
  files::Delete(later);
#ifdef _WIN32
  RemoveDirectoryW(std::wstring(sub.begin(), sub.end()).c_str());
#endif
}
