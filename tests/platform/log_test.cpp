// The step log: its line format, appending from two writers to one file, and
// a log that cannot be written. Runs natively and under Wine, so both
// implementations of the file are exercised.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/streams.h"

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string TempPath(const std::string& name) { return files::TempFolder() + kSeparator + name; }

std::string ReadAll(const std::string& path) {
  TFileStream f(path, FileMode::OpenRead);
  std::string data(size_t(f.Size()), '\0');
  if (!data.empty()) f.ReadBuffer(&data[0], data.size());
  return data;
}

void WriteAll(const std::string& path, const std::string& data) {
  TFileStream f(path, FileMode::Create);
  if (!data.empty()) f.WriteBuffer(data.data(), data.size());
}

// The stamp has a fixed width: ten characters of date, a space and eight of time make 19.
std::string Stamp(const logging::LocalTime& t) { return logging::FormatLine(t, "", "", "", "").substr(0, 19); }

// A tab, CR or LF inside a field would split the line, so each becomes one space: "line\r\nbreak"
// comes out with two. Empty fields keep their tabs, so a line has four tabs whatever it holds.
TEST(Log, LinesHaveFiveFieldsWhateverTheyHold) {
  const logging::LocalTime t{2024, 3, 7, 9, 5, 1};
  struct Case {
    const char* program;
    const char* step;
    const char* outcome;
    const char* message;
    const char* line;
  } cases[] = {
      {"uninstall.exe", "file", "removed", "C:\\A\\b.txt",
       "2024-03-07 09:05:01\tuninstall.exe\tfile\tremoved\tC:\\A\\b.txt\r\n"},
      {"", "", "", "", "2024-03-07 09:05:01\t\t\t\t\r\n"},
      {"p", "two\twords", "line\r\nbreak", "cr\ronly lf\nonly",
       "2024-03-07 09:05:01\tp\ttwo words\tline  break\tcr only lf only\r\n"},
      {"p", "s", "o", "C:\\Программы\\KIV Quindex 日本",
       "2024-03-07 09:05:01\tp\ts\to\tC:\\Программы\\KIV Quindex 日本\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::FormatLine(t, c.program, c.step, c.outcome, c.message), c.line);
  EXPECT_EQ(Stamp({1999, 12, 31, 23, 59, 59}), "1999-12-31 23:59:59");
}

TEST(Log, TwoWritersAppendWholeLinesAfterWhatWasThere) {
  const std::string path = TempPath("kq log test журнал 日本.log");
  WriteAll(path, "earlier line\r\n");
  const std::string before = Stamp(logging::Now());
  {
    // Both logs are alive at once on the same file. The lines come out in the order one, two, one
    // only if each Write reaches the end of the file before the next; text held back until closing
    // would change the order.
    logging::Log first(path, "one"), second(path, "two");
    first.Write("a", "ok", "first");
    second.Write("b", "ok", "second");
    first.Write("c", "failed", "third");
    EXPECT_FALSE(first.failed());
    EXPECT_FALSE(second.failed());
    EXPECT_EQ(first.TakeFailure(), "");
  }
  const std::string after = Stamp(logging::Now());
  std::string data = ReadAll(path);
  // Deleted ahead of the assertions, because a failing ASSERT leaves the test at once and the file
  // would stay behind.
  files::Delete(path);

  ASSERT_EQ(data.rfind("earlier line\r\n", 0), 0u) << data;
  // The earlier line is 12 characters plus CR LF, hence 14.
  std::string rest = data.substr(14);
  const char* expected[] = {"\tone\ta\tok\tfirst\r\n", "\ttwo\tb\tok\tsecond\r\n", "\tone\tc\tfailed\tthird\r\n"};
  for (const char* tail : expected) {
    std::string line = rest.substr(0, rest.find("\r\n") + 2);
    std::string stamp = line.substr(0, 19);
    // Stamps are zero-padded from year down to second, so comparing them as strings compares the
    // times. The bounds are inclusive because all of this can happen within one second.
    EXPECT_TRUE(before <= stamp && stamp <= after) << stamp << " not within " << before << " .. " << after;
    EXPECT_EQ(line.substr(19), tail);
    rest.erase(0, line.size());
  }
  EXPECT_EQ(rest, "");
}

TEST(Log, AFileThatCannotBeOpenedIsReportedOnceAndNeverStopsTheWriter) {
  const std::string path = TempPath("kq-log-test-missing-folder") + kSeparator + "x.log";
  logging::Log log(path, "p");
  log.Write("a", "ok", "");
  log.Write("b", "ok", "");
  EXPECT_TRUE(log.failed());
  std::string failure = log.TakeFailure();
  EXPECT_EQ(failure.rfind("Cannot write the log file \"" + path + "\". ", 0), 0u) << failure;
  // The fixed text takes 30 characters, 27 up to the opening quote and 3 after the path, so a
  // longer message must hold something more.
  EXPECT_GT(failure.size(), path.size() + 30) << "the system's reason follows";
  EXPECT_EQ(log.TakeFailure(), "");
  EXPECT_FALSE(files::Exists(path));

  // A log made without a path is switched off: writing to it does nothing that counts as a
  // failure.
  logging::Log none;
  none.Write("a", "ok", "");
  EXPECT_FALSE(none.enabled());
  EXPECT_FALSE(none.failed());
}

}  // namespace
