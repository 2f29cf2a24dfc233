// The setup program's command line, read in-process: what each switch sets,
// what is refused and why, the unquoted last /D= taken from the raw line,
// and the help's columns.
#include "app/command_line.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/win/text.h"

namespace {

// Flattens the parsed fields into one string in a fixed order, so a table row compares them
// together and a field that was set by mistake shows up as extra text. The order is that of this
// code, not of the arguments: "/D=..." after "/S" and before it print the same.
std::string Describe(const SetupCommandLine& l) {
  std::ostringstream out;
  out << (l.silent ? "silent " : "") << (l.passive ? "passive " : "") << (l.help ? "help " : "");
  if (l.destination) out << "D=" << *l.destination << " ";
  // Prints an option only when it holds a value, which keeps "not given" apart from "given as 0":
  // /assoc=0 prints "assoc=0 ", an absent switch prints nothing.
  auto option = [&](const char* name, const std::optional<bool>& v) {
    if (v) out << name << "=" << *v << " ";
  };
  option("assoc", l.associate);
  option("startmenu", l.start_menu);
  option("desktop", l.desktop);
  out << (l.current_user ? "currentuser " : "") << (l.all_users ? "allusers " : "");
  if (!l.log_file.empty()) out << "log=" << l.log_file << " ";
  if (l.log_in_temp) out << "log-in-temp ";
  std::string s = out.str();
  // Each piece above ends with a space, so one is left over at the end. The check for empty is
  // needed because pop_back on an empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(SetupCommandLine, EachSwitchSetsItsFieldInAnyCaseWithSlashOrDash) {
  // Rows with two switches fix what happens on repeats. The later folder replaces the earlier one
  // ("/D=C:\a", "/DIR=C:\b" gives C:\b), and /LOG and /LOG=file displace each other in either
  // order, while /S and /SILENT both stay set.
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{}, ""},
      {{"/S"}, "silent"},
      {{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"}, "silent"},
      {{"-verysilent"}, "silent"},
      {{"/qn"}, "silent"},
      {{"/QN"}, "silent"},
      {{"/SILENT"}, "passive"},
      {{"-Passive"}, "passive"},
      {{"/qb"}, "passive"},
      {{"/S", "/SILENT"}, "silent passive"},  // Unattended either way, silent wins
      {{"/DIR=C:\\x y"}, "D=C:\\x y"},
      {{"-d=\\\\server\\share\\kiv"}, "D=\\\\server\\share\\kiv"},
      {{"/D=C:/forward/slashes"}, "D=C:/forward/slashes"},
      {{"/D=C:\\a", "/DIR=C:\\b"}, "D=C:\\b"},
      {{"/assoc=0", "-STARTMENU=1", "/Desktop=1"}, "assoc=0 startmenu=1 desktop=1"},
      {{"/CURRENTUSER"}, "currentuser"},
      {{"-allusers"}, "allusers"},
      {{"/LOG"}, "log-in-temp"},
      {{"/LOG", "/LOG=C:\\l.log"}, "log=C:\\l.log"},
      {{"/LOG=C:\\l.log", "-log"}, "log-in-temp"},
      {{"/?"}, "help"},
      {{"-help"}, "help"},
  };
  for (const auto& c : cases) {
    SetupCommandLine line = ParseSetupCommandLine(c.args);
    EXPECT_EQ(line.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(Describe(line), c.expected) << ::testing::PrintToString(c.args);
  }
  // Either quiet mode alone makes the run unattended; a destination and a log do not.
  EXPECT_TRUE(ParseSetupCommandLine({"/qb"}).Unattended());
  EXPECT_TRUE(ParseSetupCommandLine({"/qn"}).Unattended());
  EXPECT_FALSE(ParseSetupCommandLine({"/D=C:\\x", "/LOG"}).Unattended());
}

TEST(SetupCommandLine, WhatCannotBeUsedIsRefusedNamingTheArgumentAndTheRestIsStillRead) {
  const std::string file = "C:\\kq_command_line_test_file";
  std::ofstream(file) << "not a folder";
  const struct {
    std::vector<std::string> args;
    const char* named;   // the text the error must hold
  } cases[] = {
      {{"/S", "/BOGUS"}, "\"/BOGUS\" is not a switch"},
      {{"/S", "loose"}, "\"loose\" is not a switch"},
      {{"/S", "/S=1"}, "\"/S=1\" is not a switch"},
      {{"/S", "/ASSOC=yes"}, "\"/ASSOC=yes\" takes 0 or 1"},
      {{"/S", "/D=   "}, "needs a folder"},
      {{"/S", "/LOG="}, "needs a file name"},
      {{"/S", "/D=relative"}, "\"/D=relative\" is not a full path"},
      {{"/S", "/D=.\\here"}, "is not a full path"},
      {{"/S", "/D=\\rooted\\without\\drive"}, "is not a full path"},
      {{"/S", "/D=C:drive-relative"}, "is not a full path"},
      {{"/S", "/DIR=C:"}, "\"/DIR=C:\" names a drive, not a folder"},
      {{"/S", "/D=" + file}, "names a file, not a folder"},
      {{"/S", "/CURRENTUSER", "/ALLUSERS"}, "cannot both be given"},
      // An unquoted folder with spaces that another switch follows.
      {{"/D=C:\\Program", "Files\\KIV", "Quindex", "/S"},
       "\"Files\\KIV\" is not a switch. If it is part of the folder, quote it (\"/D=C:\\Program Files\\KIV "
       "Quindex\") or give /D= last."},
      {{"/S", "-dir=C:\\x", "- old", "/LOG"}, "(\"-dir=C:\\x - old\") or give -dir= last."},
      // A log that names a folder, there or by its last backslash.
      {{"/S", "/LOG=C:\\"},
       "\"/LOG=C:\\\" names a folder, not a file: give the log's file name too, as in \"/LOG=C:\\KIV Quindex "
       "Setup.log\"."},
      {{"/S", "/LOG=C:\\windows"}, "\"/LOG=C:\\windows\" names a folder"},
      {{"/S", "/LOG=C:\\no such logs/"}, "names a folder"},
  };
  for (const auto& c : cases) {
    SetupCommandLine line = ParseSetupCommandLine(c.args);
    EXPECT_EQ(line.error.rfind("The command line is not understood: ", 0), 0u) << line.error;
    EXPECT_NE(line.error.find(c.named), std::string::npos) << line.error;
    EXPECT_TRUE(line.silent) << "read on past the error";
    EXPECT_FALSE(line.destination) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(line.log_file.empty()) << "no log of a folder's name";
  }
  DeleteFileA(file.c_str());
  // The refusal of a folder for the log goes to the temporary folder's.
  EXPECT_TRUE(ParseSetupCommandLine({"/S", "/LOG=C:\\"}).log_in_temp);
  // The words of the folder are named once, not each as a switch of its own.
  EXPECT_EQ(ParseSetupCommandLine({"/D=C:\\a", "b", "/BOGUS"}).error.find("/BOGUS"), std::string::npos);
}

// The program's name is dropped from the result. In the "-dir=C:\a  two  spaces\b   " row the
// doubled spaces inside the path survive and the three at the end go. In "/D=C:\x y /S" a switch
// follows, so the line splits at its spaces into three arguments. The lone dash in "KIV - old
// copy" does not count as a switch.
TEST(SetupCommandLine, AnUnquotedLastDestinationTakesTheRestOfTheLineAsItStands) {
  const struct {
    const wchar_t* line;
    std::vector<std::string> expected;
  } cases[] = {
      {L"setup.exe", {}},
      {L"\"C:\\my setups\\setup.exe\"   ", {}},
      {L"setup.exe /S /D=C:\\Program Files\\KIV Quindex", {"/S", "/D=C:\\Program Files\\KIV Quindex"}},
      {L"setup.exe /S -dir=C:\\a  two  spaces\\b   ", {"/S", "-dir=C:\\a  two  spaces\\b"}},
      {L"\"C:\\x\\setup.exe\" /D=C:\\KIV - old copy", {"/D=C:\\KIV - old copy"}},
      // Quoted, or followed by another switch: split as always.
      {L"setup.exe \"/D=C:\\x y\" /S", {"/D=C:\\x y", "/S"}},
      {L"setup.exe /S \"/D=C:\\x  y\"", {"/S", "/D=C:\\x  y"}},
      {L"setup.exe /D=C:\\x y /S", {"/D=C:\\x", "y", "/S"}},
      {L"setup.exe /D=\"C:\\x y\" z", {"/D=C:\\x y", "z"}},
      {L"setup.exe /LOG=C:\\a b", {"/LOG=C:\\a", "b"}},
      // The switch's text inside a later word is not where it starts.
      {L"setup.exe /D=a x/D=a", {"/D=a x/D=a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitSetupCommandLine(c.line), c.expected) << text::ToUtf8(c.line);
}

// Whether item starts a line or, after two spaces or a tab, a column.
bool StartsAnItem(const std::string& text, const std::string& item) {
  for (const char* before : {"\r\n", "  ", "\t"})
    if (text.find(before + item) != std::string::npos) return true;
  return false;
}

TEST(SetupCommandLine, TheHelpListsEverySwitchInAlignedColumnsAndEveryExitCode) {
  std::string text = SetupUsage(UsageLayout::PlainText);
  for (const char* item : {"/S ", "/SILENT ", "/D=folder ", "/ASSOC=0|1 ", "/STARTMENU=0|1 ", "/DESKTOP=0|1 ",
                           "/CURRENTUSER ", "/ALLUSERS ", "/LOG=file ", "/LOG ", "/? or /HELP ", "/VERYSILENT", "/qn",
                           "/PASSIVE", "/qb", "/DIR=", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                           "uninstall.exe switches"})
    EXPECT_NE(text.find(item), std::string::npos) << item;
  for (int code = 0; code <= 8; ++code)
    EXPECT_TRUE(StartsAnItem(text, std::to_string(code) + " ")) << "exit code " << code;
  // The switch rows come in tables, each a run of rows: the descriptions of
  // a table start in one column, and the first table's (setup.exe's) and
  // the last one's (uninstall.exe's) in the same.
  std::istringstream lines(text);
  std::vector<std::vector<size_t>> tables(1);
  for (std::string row; std::getline(lines, row);) {
    bool switch_row = !row.empty() && row[0] == '/' && row.find("  ") != std::string::npos;
    if (switch_row) tables.back().push_back(row.find_first_not_of(' ', row.find("  ")));
    else if (!tables.back().empty()) tables.emplace_back();
  }
  if (tables.back().empty()) tables.pop_back();
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].size() + tables[1].size() + tables[2].size(), 18u);
  for (const auto& table : tables)
    for (size_t i = 1; i < table.size(); ++i) EXPECT_EQ(table[i], table[0]) << "switch row " << i;
  EXPECT_EQ(tables[2][0], tables[0][0]) << "both programs' switches";
  EXPECT_GT(tables[1][0], tables[0][0]) << "the other names, past the longest of them";

  // In the box the columns are tab stops: every switch row has a tab and no
  // padding of spaces.
  std::istringstream boxed(SetupUsage(UsageLayout::Boxed));
  int rows = 0;
  for (std::string row; std::getline(boxed, row);) {
    if (row.empty() || row[0] != '/' || row.find('\t') == std::string::npos) continue;
    ++rows;
    EXPECT_EQ(row.find("  "), std::string::npos) << row;
  }
  EXPECT_EQ(rows, 18) << "every switch row has its tab";
}

}  // namespace
