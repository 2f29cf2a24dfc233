#include "app/command_line.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/win/handles.h"
#include "platform/win/shell.h"
#include "platform/win/text.h"

namespace {

struct UsageRow {
  const char* left;
  const char* right;
};

// Each row on one line of a message box, which wraps its text at a fixed
// width (Wine's at some 250 pixels at 96 DPI; the README says each at
// length), and few enough lines, no blank ones, for the box to fit a screen
// 768 pixels high at 144 DPI.
const UsageRow kSetupSwitches[] = {
    {"/S", "silent: no window, no box"},
    {"/SILENT", "passive: progress only"},
    {"/D=folder", "destination, a full path"},
    {"/ASSOC=0|1", "associate .kiv (default 1)"},
    {"/STARTMENU=0|1", "Start menu (default 1)"},
    {"/DESKTOP=0|1", "desktop (default 0)"},
    {"/CURRENTUSER", "per user, no admin rights"},
    {"/ALLUSERS", "all users, asks for rights"},
    {"/LOG=file", "log each step to the file"},
    {"/LOG", "log to the temporary folder"},
    {"/? or /HELP", "this list"},
};

// The names other installers use; a column of their own, since the longest
// would push the first table's too far right.
const UsageRow kOtherNames[] = {
    {"/VERYSILENT, /qn", "as /S"},
    {"/PASSIVE, /qb", "as /SILENT"},
    {"/DIR=folder", "as /D=folder"},
    {"/SUPPRESSMSGBOXES", "no effect"},
    {"/NORESTART, /SP-", "no effect"},
};

const char kNotes[] =
    "Quote a folder with spaces, or give /D= last.\r\n"
    "/LOG alone writes \"KIV Quindex Setup.log\".\r\n";

const UsageRow kUninstallerSwitches[] = {
    {"/S", "silent: no questions"},
    {"/LOG=file", "log each step to the file"},
};

// Two columns, 0 to 4 and 5 to 8.
const UsageRow kExitCodes[] = {
    {"0 installed", "5 another setup runs"},
    {"1 failed, no change", "6 files in use"},
    {"2 cancelled", "7 not enough space"},
    {"3 bad command line", "8 failed, not all undone"},
    {"4 damaged setup", ""},
};
const char kUninstallerExitCodes[] =
    "uninstall.exe: 0 removed, 4 damaged,\r\n"
    "1, 2, 3 and 5 as setup.exe.";

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

// '/' or '-' and then a letter or '?': what reads as a switch, so that a
// folder part such as "-" or "- old" does not.
bool LooksLikeSwitch(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  char c = arg[1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '?';
}

// The switch's name, upper case, with '/' in front: "-dir=x" gives "/DIR".
std::string SwitchName(const std::string& arg) {
  std::string name = Upper(arg.substr(0, arg.find('=')));
  if (!name.empty() && name[0] == '-') name[0] = '/';
  return name;
}

bool IsDestinationSwitch(const std::string& arg) {
  std::string name = SwitchName(arg);
  return arg.find('=') != std::string::npos && (name == "/D" || name == "/DIR");
}

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Why the folder cannot be a destination given on the command line; "" when
// it can.
std::string DestinationProblem(const std::string& arg, const std::string& folder) {
  std::string trimmed = folder;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  bool drive = trimmed.size() >= 2 && IsDriveLetter(trimmed[0]) && trimmed[1] == ':';
  if (drive && trimmed.size() == 2)
    return Format("\"%s\" names a drive, not a folder: give the folder too, as in \"/D=C:\\KIV Quindex\".",
                  arg.c_str());
  bool absolute = (drive && IsSeparator(trimmed[2])) ||
                  (trimmed.size() > 2 && IsSeparator(trimmed[0]) && IsSeparator(trimmed[1]));
  if (!absolute)
    return Format("\"%s\" is not a full path: give the folder with its drive, as in \"/D=C:\\KIV Quindex\".",
                  arg.c_str());
  if (files::Exists(trimmed)) return Format("\"%s\" names a file, not a folder.", arg.c_str());
  return "";
}

int CharacterCount(const std::string& text, void*) { return int(text::ToWide(text).size()); }

int PixelWidth(const std::string& text, void* dc) {
  std::wstring wide = text::ToWide(text);
  SIZE size{};
  GetTextExtentPoint32W(static_cast<HDC>(dc), wide.c_str(), int(wide.size()), &size);
  return int(size.cx);
}

// How the columns are measured: by width in the units of tab, or (tab 0)
// in characters.
struct Measure {
  int (*width)(const std::string&, void*) = CharacterCount;
  void* context = nullptr;
  int tab = 0;
};

// Where the second column may start: past the widest first column and two
// spaces, so that the columns never touch.
int Widest(const UsageRow* rows, size_t count, const Measure& m) {
  int widest = 0;
  for (size_t i = 0; i < count; ++i) widest = std::max(widest, m.width(rows[i].left + std::string("  "), m.context));
  return widest;
}

// Lays out rows in two columns, the second starting at widest: with a tab,
// at the first tab stop there or after, reached by as many tabs as each row
// needs; without, padded with spaces. A row without a second column is its
// first alone.
void AppendColumns(std::string* out, const UsageRow* rows, size_t count, const Measure& m, int widest) {
  for (size_t i = 0; i < count; ++i) {
    const UsageRow& row = rows[i];
    std::string left = row.left;
    *out += left;
    int at = m.width(left, m.context);
    if (m.tab > 0) {
      for (int column = (widest + m.tab - 1) / m.tab * m.tab; *row.right && at < column; at = (at / m.tab + 1) * m.tab)
        *out += '\t';
    } else if (*row.right) {
      *out += std::string(size_t(widest - at), ' ');
    }
    *out += row.right;
    *out += "\r\n";
  }
}

}  // namespace

std::string SetupUsage(UsageLayout layout) {
  Measure m;
  HDC dc = nullptr;
  HFONT font = nullptr;
  HGDIOBJ old = nullptr;
  if (layout == UsageLayout::Boxed) {
    // A message box draws its text with the system's message font, tabs
    // expanded every eight average character widths.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    dc = GetDC(nullptr);
    font = CreateFontIndirectW(&metrics.lfMessageFont);
    old = SelectObject(dc, font);
    TEXTMETRICW text_metrics{};
    GetTextMetricsW(dc, &text_metrics);
    m = {PixelWidth, dc, std::max<int>(1, 8 * text_metrics.tmAveCharWidth)};
  }
  // Both programs' switches in one column.
  int widest = std::max(Widest(kSetupSwitches, std::size(kSetupSwitches), m),
                        Widest(kUninstallerSwitches, std::size(kUninstallerSwitches), m));
  std::string out = "setup.exe switches:\r\n";
  AppendColumns(&out, kSetupSwitches, std::size(kSetupSwitches), m, widest);
  out += kNotes;
  AppendColumns(&out, kOtherNames, std::size(kOtherNames), m, Widest(kOtherNames, std::size(kOtherNames), m));
  out += "uninstall.exe switches:\r\n";
  AppendColumns(&out, kUninstallerSwitches, std::size(kUninstallerSwitches), m, widest);
  out += "Exit codes:\r\n";
  AppendColumns(&out, kExitCodes, std::size(kExitCodes), m, Widest(kExitCodes, std::size(kExitCodes), m));
  out += kUninstallerExitCodes;
  if (dc) {
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }
  return out;
}

SetupCommandLine ParseSetupCommandLine(const std::vector<std::string>& args) {
  SetupCommandLine line;
  auto refuse = [&line](const std::string& why) {
    if (line.error.empty()) line.error = "The command line is not understood: " + why;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    size_t equals = arg.find('=');
    std::string name = SwitchName(arg);
    bool has_value = equals != std::string::npos;
    std::string value = has_value ? arg.substr(equals + 1) : std::string();
    std::optional<bool>* option = name == "/ASSOC"       ? &line.associate
                                  : name == "/STARTMENU" ? &line.start_menu
                                  : name == "/DESKTOP"   ? &line.desktop
                                                         : nullptr;
    bool is_switch = true;
    if (option && has_value) {
      if (value == "0" || value == "1") *option = value == "1";
      else refuse(Format("\"%s\" takes 0 or 1.", arg.c_str()));
    } else if ((name == "/D" || name == "/DIR") && has_value) {
      // Words after it that are no switches: the rest of a folder with
      // spaces, most likely, unquoted and with a switch after it.
      size_t words = i + 1;
      while (words < args.size() && !LooksLikeSwitch(args[words])) ++words;
      if (words > i + 1) {
        std::string folder = arg;
        for (size_t w = i + 1; w < words; ++w) folder.append(" ").append(args[w]);
        refuse(Format("\"%s\" is not a switch. If it is part of the folder, quote it (\"%s\") or give %s last.",
                      args[i + 1].c_str(), folder.c_str(), arg.substr(0, equals + 1).c_str()));
        i = words - 1;
      } else if (value.find_first_not_of(' ') == std::string::npos) {
        refuse(Format("\"%s\" needs a folder.", arg.c_str()));
      } else if (std::string problem = DestinationProblem(arg, value); !problem.empty()) {
        refuse(problem);
      } else {
        line.destination = value;
      }
    } else if (name == "/LOG" && has_value) {
      if (value.empty()) {
        refuse(Format("\"%s\" needs a file name.", arg.c_str()));
      } else if (value.back() == '\\' || value.back() == '/' || files::FolderExists(value)) {
        std::string example = arg.substr(0, equals + 1) + value;
        if (example.back() != '\\' && example.back() != '/') example += '\\';
        refuse(Format("\"%s\" names a folder, not a file: give the log's file name too, as in \"%s%s\".",
                      arg.c_str(), example.c_str(), kTemporaryLogName));
        // Its lines go where those of a log that cannot be written go.
        line.log_file.clear();
        line.log_in_temp = true;
      } else {
        line.log_file = value;
        line.log_in_temp = false;
      }
    } else if (has_value) {
      is_switch = false;
    } else if (name == "/S" || name == "/VERYSILENT" || name == "/QN") {
      line.silent = true;
    } else if (name == "/SILENT" || name == "/PASSIVE" || name == "/QB") {
      line.passive = true;
    } else if (name == "/SUPPRESSMSGBOXES" || name == "/NORESTART" || name == "/SP-") {
      // Accepted for the tools that send them; nothing here needs them.
    } else if (name == "/LOG") {
      line.log_file.clear();
      line.log_in_temp = true;
    } else if (name == "/CURRENTUSER" || name == "/ALLUSERS") {
      (name == "/CURRENTUSER" ? line.current_user : line.all_users) = true;
      if (line.current_user && line.all_users) refuse("\"/CURRENTUSER\" and \"/ALLUSERS\" cannot both be given.");
    } else if (name == "/?" || name == "/HELP") {
      line.help = true;
    } else {
      is_switch = false;
    }
    if (!is_switch) refuse(Format("\"%s\" is not a switch of this setup program.", arg.c_str()));
  }
  return line;
}

std::vector<std::string> SplitSetupCommandLine(const std::wstring& command_line) {
  // Most starts have no arguments: then shell32, which splits them, is not
  // even loaded. The program's name ends at its closing quote, or at the
  // first space when unquoted, as CommandLineToArgvW has it.
  const wchar_t* p = command_line.c_str();
  if (*p == L'"') {
    for (++p; *p && *p != L'"'; ++p) {}
    if (*p) ++p;
  } else {
    while (*p && !IsSpace(*p)) ++p;
  }
  while (IsSpace(*p)) ++p;
  if (!*p) return {};
  int count = 0;
  unique_localmem argv(ShellCommandLineToArgv(command_line.c_str(), &count));
  std::vector<std::string> args;
  auto** words = static_cast<wchar_t**>(argv.get());
  for (int i = 1; words && i < count; ++i) args.push_back(text::ToUtf8(words[i]));

  // An unquoted /D= that no switch follows: the rest of the line. It is
  // found as the last place where its text starts a word; the rest holds no
  // quote, so what follows it there is what was split into the later words.
  size_t last_switch = args.size();
  for (size_t i = 0; i < args.size(); ++i)
    if (LooksLikeSwitch(args[i])) last_switch = i;
  if (last_switch == args.size() || !IsDestinationSwitch(args[last_switch])) return args;
  std::string rest = text::ToUtf8(p);
  const std::string& word = args[last_switch];
  for (size_t at = rest.rfind(word); at != std::string::npos; at = at ? rest.rfind(word, at - 1) : std::string::npos) {
    if (at > 0 && rest[at - 1] != ' ' && rest[at - 1] != '\t') continue;
    std::string tail = rest.substr(at);
    if (tail.find('"') != std::string::npos) break;
    while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.pop_back();
    args.resize(last_switch);
    args.push_back(tail);
    break;
  }
  return args;
}

std::vector<std::string> ProgramArguments() { return SplitSetupCommandLine(GetCommandLineW()); }
