#include "app/command_line.h"

#include <windows.h>

#include "platform/win/handles.h"
#include "platform/win/shell.h"
#include "platform/win/text.h"

const char kSetupUsage[] =
    "setup.exe [/S] [/D=folder] [/ASSOC=0|1] [/STARTMENU=0|1] [/DESKTOP=0|1] [/LOG=file]\r\n"
    "\r\n"
    "/S\tSilent: installs without any window into the proposed folder, with the dialog's options.\r\n"
    "/D=folder\tThe destination folder (in quotes when it holds spaces).\r\n"
    "/ASSOC=0|1\tAssociate *.kiv files with KIV Quindex (default 1).\r\n"
    "/STARTMENU=0|1\tInclude KIV Quindex in the Start Menu (default 1).\r\n"
    "/DESKTOP=0|1\tInclude KIV Quindex on the Desktop (default 0).\r\n"
    "/LOG=file\tAppend one line per step to the file (UTF-8).\r\n"

    "/? or /HELP\tThis list.\r\n"
    "\r\n"
    "Exit codes: 0 installed; 1 the installation failed; 2 cancelled by the user; 3 the command line is wrong; "
    "4 the setup program is damaged or cannot read what it carries.";

namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

SetupCommandLine ParseSetupCommandLine(const std::vector<std::string>& args) {
  SetupCommandLine line;
  auto refuse = [&line](const std::string& why) {
    if (line.error.empty()) line.error = "The command line is not understood: " + why;
  };
  for (const std::string& arg : args) {
    size_t equals = arg.find('=');
    std::string name = Upper(arg.substr(0, equals));
    bool has_value = equals != std::string::npos;
    std::string value = has_value ? arg.substr(equals + 1) : std::string();
    std::optional<bool>* option = name == "/ASSOC"       ? &line.associate
                                  : name == "/STARTMENU" ? &line.start_menu
                                  : name == "/DESKTOP"   ? &line.desktop
                                                         : nullptr;
    if (option && has_value) {
      if (value == "0" || value == "1") *option = value == "1";
      else refuse(Quoted(arg) + " takes 0 or 1.");
    } else if (name == "/D" && has_value) {
      if (value.find_first_not_of(' ') != std::string::npos) line.destination = value;
      else refuse(Quoted(arg) + " needs a folder.");
    } else if (name == "/LOG" && has_value) {
      if (!value.empty()) line.log_file = value;
      else refuse(Quoted(arg) + " needs a file name.");
    } else if (!has_value && (name == "/ALLUSERS" || name == "/CURRENTUSER")) {
      line.all_users = name == "/ALLUSERS";
    } else if (!has_value && name == "/S") {
      line.silent = true;
    } else if (!has_value && (name == "/?" || name == "/HELP")) {
      line.help = true;
    } else {
      refuse(Quoted(arg) + " is not a switch of this setup program (setup.exe /? lists them).");
    }
  }
  return line;
}

std::vector<std::string> ProgramArguments() {
  // Most starts have no arguments: then shell32, which splits them, is not
  // even loaded. The program's name ends at its closing quote, or at the
  // first space when unquoted, as CommandLineToArgvW has it.
  const wchar_t* line = GetCommandLineW();
  const wchar_t* p = line;
  if (*p == L'"') {
    for (++p; *p && *p != L'"'; ++p) {}
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  if (!*p) return {};
  int count = 0;
  unique_localmem argv(ShellCommandLineToArgv(line, &count));
  std::vector<std::string> args;
  auto** words = static_cast<wchar_t**>(argv.get());
  for (int i = 1; words && i < count; ++i) args.push_back(text::ToUtf8(words[i]));
  return args;
}
