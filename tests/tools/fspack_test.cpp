#include "tools/fspack/fspack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "filestore/FileSrc.h"
#include "tests/filestore/test_util.h"

using namespace testutil;

namespace {

struct Result {
  int code;
  std::string out, err;
};

Result Fspack(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = fspack::Run(args, out, err);
  return {code, out.str(), err.str()};
}

Bytes PackStream(const Bytes& in) {
  TMemoryStream source(in), dest;
  TCompressStream().PackStream(source, dest, int64_t(in.size()));
  return dest.Bytes();
}

}  // namespace

TEST(FspackCompress, CompressWritesTheStreamAndDecompressReadsItBack) {
  TempDir dir;
  for (size_t n : {size_t(0), size_t(1), size_t(100000)}) {
    Bytes in = TextLike(n, uint32_t(n));
    WriteFile(dir.File("in"), in);
    Result r = Fspack({"compress", dir.File("in"), dir.File("in.pmcs")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("in.pmcs")), PackStream(in));
    r = Fspack({"decompress", dir.File("in.pmcs"), dir.File("out")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("out")), in);
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in", "in.pmcs", "out"}));
}

TEST(FspackCompress, FailuresLeaveNoOutput) {
  TempDir dir;
  Bytes good = PackStream(TextLike(70000, 4));
  Bytes wrong_type = good;
  wrong_type[0] = 'X';
  Bytes damaged = good;
  damaged[10] = 0;  // first stored length 0
  Bytes truncated(good.begin(), good.end() - 1);
  struct Case {
    const char* what;
    Bytes stream;
    std::string message;
  } cases[] = {
      {"wrong signature", wrong_type, "Wrong file type"},
      {"damaged length", damaged, "Compressed data is damaged"},
      {"truncated", truncated, "Stream read error"},
  };
  for (const auto& c : cases) {
    WriteFile(dir.File("bad"), c.stream);
    Result r = Fspack({"decompress", dir.File("bad"), dir.File("out")});
    EXPECT_EQ(r.code, fspack::kExitFailure) << c.what;
    EXPECT_EQ(r.err, "fspack decompress: " + c.message + "\n") << c.what;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bad"}) << c.what;
  }
  Result r = Fspack({"compress", dir.File("missing"), dir.File("out")});
  EXPECT_EQ(r.code, fspack::kExitFailure);
  EXPECT_NE(r.err.find("Cannot open file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.File("missing")), std::string::npos) << r.err;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bad"});
}

TEST(FspackCompress, ReplacesAnExistingOutputOnlyWhenDone) {
  TempDir dir;
  WriteFile(dir.File("out"), FromText("old"));
  WriteFile(dir.File("bad"), FromText("PMCS10"));
  EXPECT_EQ(Fspack({"decompress", dir.File("bad"), dir.File("out")}).code, fspack::kExitFailure);
  EXPECT_EQ(ReadFile(dir.File("out")), FromText("old"));
  WriteFile(dir.File("in"), FromText("new"));
  EXPECT_EQ(Fspack({"compress", dir.File("in"), dir.File("out")}).code, 0);
  EXPECT_EQ(ReadFile(dir.File("out")), PackStream(FromText("new")));
}

TEST(FspackCommandLine, HelpListsTheCommandsAndBadUsageFails) {
  Result help = Fspack({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* c : {"compress IN OUT", "decompress IN OUT"}) EXPECT_NE(help.out.find(c), std::string::npos) << c;
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{}}, {{"frobnicate"}}, {{"compress", "one"}}, {{"decompress", "a", "b", "c"}}};
  for (const auto& c : cases) {
    Result r = Fspack(c.args);
    EXPECT_EQ(r.code, fspack::kExitUsage);
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(FspackCommandLine, TheBuiltToolExitsNonZeroOnFailure) {
  const char* tools = std::getenv("KQ_TOOLS");
  ASSERT_NE(tools, nullptr);
  TempDir dir;
  WriteFile(dir.File("bad"), FromText("not a stream"));
  std::string command = std::string(tools) + "/fspack decompress " + dir.File("bad") + " " + dir.File("out") + " 2>" +
                        dir.File("err");
  int status = std::system(command.c_str());
  EXPECT_NE(status, 0);
  EXPECT_EQ(ReadFile(dir.File("err")), FromText("fspack decompress: Wrong file type\n"));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bad", "err"}));
}
