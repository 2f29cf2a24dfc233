// The uninstaller's quoting against Windows' own splitting: whatever the
// first stage hands its copy, CommandLineToArgvW gives back unchanged.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/text.h"
#include "product/uninstall_command.h"

namespace {

std::vector<std::string> Split(const std::string& command_line) {
  int count = 0;
  // On failure argv is null, the loop is skipped, and the empty list fails the caller's
  // comparison.
  wchar_t** argv = CommandLineToArgvW(text::ToWide(command_line).c_str(), &count);
  std::vector<std::string> args;
  for (int i = 0; argv && i < count; ++i) args.push_back(text::ToUtf8(argv[i]));
  // Windows returns the array and its strings as one block, so a single call frees everything.
  LocalFree(argv);
  return args;
}

TEST(CommandLine, CommandLineToArgvWGivesBackEveryArgument) {
  const std::string program = "C:\\users\\Дарья\\Temp\\kq-uninstall-12-0.exe";
  // A backslash before a quote escapes it, so a quoted folder ending in a backslash would swallow
  // its closing quote unless that backslash is doubled. The empty argument would disappear if it
  // were not quoted.
  const std::vector<std::vector<std::string>> cases = {
      {"/remove", "C:\\Программы\\KIV Quindex 日本", "12", "/S", "/LOG=C:\\Логи\\uninstall log.txt"},
      {"/remove", "C:\\Program Files\\KIV Quindex\\", "1"},
      {"/remove", "C:\\a\\\\", "1"},
      {"", "a\"b", "a\\\"b", "\\\\server\\share\\x y\\", "tab\tin", "trailing space "},
      {"\\\"", "\"\"", "\\\\\"\\"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> expected = args;
    expected.insert(expected.begin(), program);
    EXPECT_EQ(Split(kiv::CommandLine(program, args)), expected) << kiv::CommandLine(program, args);
  }
}

}  // namespace
