// The uninstaller's command line: what it accepts, what it refuses and why,
// and the arguments the first stage hands to its copy.
#include "product/uninstall_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// After /remove come the folder and up to two optional numbers, the process and then the lock
// handle. An argument such as "/S" in a number's place ends them and is read as a switch. The
// log's name begins after the first "=", so "/LOG=a=b.log" names "a=b.log".
TEST(UninstallCommand, ReadsTheSwitchesInAnyCaseAndOrder) {
  struct Case {
    Args args;
    bool silent;
    std::string log;
    bool remove;
    std::string folder;
    // Zero stands for a process id that was not given, which is why the parser refuses a literal
    // "0". The largest value is 4294967295, the limit of 32 bits.
    uint32_t process;
    // The default lets rows without a handle leave it out and still expect 0.
    uint32_t lock = 0;
  } cases[] = {
      {{}, false, "", false, "", 0},
      {{"/S"}, true, "", false, "", 0},
      {{"/s", "/S"}, true, "", false, "", 0},
      {{"/LOG=C:\\a b\\x.log"}, false, "C:\\a b\\x.log", false, "", 0},
      {{"/log=x.log", "/s"}, true, "x.log", false, "", 0},
      {{"/Log=C:\\Программы\\журнал 日本.log"}, false, "C:\\Программы\\журнал 日本.log", false, "", 0},
      {{"/LOG=a=b.log"}, false, "a=b.log", false, "", 0},
      {{"/remove", "C:\\Apps\\KIV Quindex", "123"}, false, "", true, "C:\\Apps\\KIV Quindex", 123},
      {{"/REMOVE", "C:\\x"}, false, "", true, "C:\\x", 0},
      {{"/remove", "C:\\x", "/S", "/LOG=l.log"}, true, "l.log", true, "C:\\x", 0},
      {{"/S", "/remove", "C:\\x", "4294967295"}, true, "", true, "C:\\x", 4294967295u},
      {{"/remove", "C:\\x", "12", "180", "/S"}, true, "", true, "C:\\x", 12, 180},
  };
  for (const Case& c : cases) {
    // An error does not leave the options unset, so a row that should parse has to be checked for
    // both: the empty error here and the values after it.
    kiv::ParsedCommand parsed = kiv::ParseUninstallCommand(c.args);
    std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error, "") << where;
    EXPECT_EQ(parsed.options.silent, c.silent) << where;
    EXPECT_EQ(parsed.options.log_file, c.log) << where;
    EXPECT_EQ(parsed.options.remove, c.remove) << where;
    EXPECT_EQ(parsed.options.folder, c.folder) << where;
    EXPECT_EQ(parsed.options.original_process, c.process) << where;
    EXPECT_EQ(parsed.options.lock_handle, c.lock) << where;
  }
}

// With several mistakes the first one is reported: "/BOGUS" before "/OTHER". Numbers must be
// decimal and whole, so "12a" and "0x20" fail, and 4294967296 is one more than 32 bits can hold
// and must not wrap round to 0. /LOG and /remove may appear once, even with the same value, while
// a repeated /S is harmless.
TEST(UninstallCommand, RefusesUnknownSwitchesAndMalformedValuesSayingWhich) {
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"/BOGUS"}, "Unknown switch \"/BOGUS\"."},
      {{"/S=1"}, "Unknown switch \"/S=1\"."},
      {{"/SILENT"}, "Unknown switch \"/SILENT\"."},
      {{"/LOG:x.log"}, "Unknown switch \"/LOG:x.log\"."},
      {{"-S"}, "Unexpected argument \"-S\"."},
      {{"x.log"}, "Unexpected argument \"x.log\"."},
      {{""}, "Unexpected argument \"\"."},
      {{"/LOG"}, "The switch /LOG needs the log file's name: /LOG=<file>."},
      {{"/LOG="}, "The switch /LOG needs the log file's name: /LOG=<file>."},
      {{"/LOG=a|b.log"}, "The log file name \"a|b.log\" is not a valid file name."},
      {{"/LOG=a\"b"}, "The log file name \"a\"b\" is not a valid file name."},
      {{"/LOG=a\tb"}, "The log file name \"a\tb\" is not a valid file name."},
      {{"/LOG=a.log", "/LOG=a.log"}, "The switch /LOG is given more than once."},
      {{"/remove"}, "The switch /remove needs the installation folder."},
      {{"/remove", "/S"}, "The switch /remove needs the installation folder."},
      {{"/remove", ""}, "The switch /remove needs the installation folder."},
      {{"/remove", "C:\\x", "12a"}, "The switch /remove: \"12a\" is not a process id."},
      {{"/remove", "C:\\x", "0"}, "The switch /remove: \"0\" is not a process id."},
      {{"/remove", "C:\\x", "4294967296"}, "The switch /remove: \"4294967296\" is not a process id."},
      {{"/remove", "C:\\x", "1", "/remove", "C:\\y"}, "The switch /remove is given more than once."},
      {{"/remove", "C:\\x", "1", "0x20"}, "The switch /remove: \"0x20\" is not a handle."},
      {{"/remove", "C:\\x", "1", "2", "3"}, "Unexpected argument \"3\"."},
      {{"/BOGUS", "/OTHER"}, "Unknown switch \"/BOGUS\"."},
  };
  // Just the error is compared here; what the options hold after a refusal is the next test's
  // subject.
  for (const Case& c : cases)
    EXPECT_EQ(kiv::ParseUninstallCommand(c.args).error, c.error) << testing::PrintToString(c.args);
}

TEST(UninstallCommand, ASilentLoggedRunStaysSilentAndLoggedWhenTheLineIsBad) {
  // The refusal must be reported as the run asked: in the log, without a box.
  kiv::ParsedCommand parsed = kiv::ParseUninstallCommand({"/BOGUS", "/S", "/LOG=x.log"});
  // Parsing has to go on past the bad switch, because /S and /LOG stand after it. Stopping there
  // would show a box in a silent run and leave the log without the reason.
  EXPECT_EQ(parsed.error, "Unknown switch \"/BOGUS\".");
  EXPECT_TRUE(parsed.options.silent);
  EXPECT_EQ(parsed.options.log_file, "x.log");
}

TEST(UninstallCommand, TheCopyIsHandedTheFolderTheProcessAndTheSwitches) {
  kiv::UninstallOptions first;
  // With neither switch set, the list ends after the process id and the lock handle; no empty /LOG
  // is added, which the parser would refuse.
  EXPECT_EQ(kiv::SecondStageArguments(first, "C:\\Apps\\KIV", 42, 100, ""),
            (Args{"/remove", "C:\\Apps\\KIV", "42", "100"}));
  first.silent = true;
  first.log_file = "relative.log";
  // The log's full path is passed separately and replaces "relative.log" in the result. A relative
  // name would be looked up from the copy's own current folder and could end up as a second log
  // somewhere else.
  Args args = kiv::SecondStageArguments(first, "C:\\Программы\\KIV Quindex 日本", 7, 268, "C:\\Logs\\full path.log");
  EXPECT_EQ(args, (Args{"/remove", "C:\\Программы\\KIV Quindex 日本", "7", "268", "/S", "/LOG=C:\\Logs\\full path.log"}));
  // Feeding the arguments back to the parser ties the two functions together: a change to the
  // order or the form on one side fails here.
  kiv::ParsedCommand copy = kiv::ParseUninstallCommand(args);
  EXPECT_EQ(copy.error, "");
  EXPECT_TRUE(copy.options.remove && copy.options.silent);
  EXPECT_EQ(copy.options.folder, "C:\\Программы\\KIV Quindex 日本");
  EXPECT_EQ(copy.options.original_process, 7u);
  EXPECT_EQ(copy.options.lock_handle, 268u);
  EXPECT_EQ(copy.options.log_file, "C:\\Logs\\full path.log");
}

// Backslashes are ordinary characters unless a quote follows them. Before a quote in the text they
// are doubled and one more is added, so one backslash and a quote become three and a quote. Before
// the closing quote they are doubled, or "C:\a b\" would swallow it and run on into the next
// argument. "C:\no\spaces\" gets no quotes, so its last backslash stays single. An empty argument
// needs quotes, or it would vanish from the line.
TEST(UninstallCommand, QuotesOnlyWhatNeedsItAndEscapesQuotesAndTheirBackslashes) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"C:\\a b\\\\", "\"C:\\a b\\\\\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"C:\\Программы\\KIV Quindex 日本", "\"C:\\Программы\\KIV Quindex 日本\""},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::QuoteArgument(c.arg), c.quoted) << c.arg;
  // The program is quoted although its path has no space, while the arguments are quoted by need:
  // "9" stays bare and "C:\A B\" gets its last backslash doubled.
  EXPECT_EQ(kiv::CommandLine("C:\\T\\kq-uninstall-1-0.exe", {"/remove", "C:\\A B\\", "9"}),
            "\"C:\\T\\kq-uninstall-1-0.exe\" /remove \"C:\\A B\\\\\" 9");
}

}  // namespace
