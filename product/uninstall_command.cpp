// Reading and writing the uninstaller's command line (uninstall_command.h).
#include "product/uninstall_command.h"

namespace kiv {
namespace {

// Turns the uninstaller's arguments into options and, when they are refused, one error message,
// and builds the command line that hands the same choices to the working copy.
// ParseUninstallCommand reads its list from left to right; SecondStageArguments writes a list in
// the order that parser expects, and CommandLine quotes it so that splitting gives the same
// strings back. A switch or position changed on one side must change on the other. A separate
// check recognises the names of the program files in a working folder.
constexpr std::string_view kSilentSwitch = "/S";
constexpr std::string_view kLogSwitch = "/LOG";
constexpr std::string_view kRemoveSwitch = "/REMOVE";
// What Windows refuses in a file name, besides control characters.
constexpr std::string_view kNotInFileNames = "\"<>|?*";

// Folds only ASCII a to z, whatever the locale, so the bytes of UTF-8 letters pass through
// unchanged.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool IsSwitch(const std::string& arg) { return !arg.empty() && arg[0] == '/'; }

// The value may be a whole path, so colons and backslashes pass. The cast matters where char is
// signed: UTF-8 bytes from 0x80 up would otherwise be negative and count as control characters.
bool ValidFileName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || kNotInFileNames.find(c) != std::string_view::npos) return false;
  return true;
}

// A process id or a handle value in decimal: digits only, at least one,
// within 32 bits, not 0.
bool ParseNumber(const std::string& text, uint32_t* id) {
  // Ten digits cannot overflow the 64-bit sum; 4294967296 still fits this length and is refused by
  // the range check below. On failure *id keeps its old value.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value == 0 || value > 0xFFFFFFFFu) return false;
  *id = uint32_t(value);
  return true;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

bool IsUninstallerWorkName(const std::string& name) {
  std::string upper = Upper(name);
  if (upper == Upper(kUninstallerCopyName)) return true;
  for (const char* prefix : {kUninstallerWorkPrefix, kUninstallerMovedPrefix}) {
    std::string p = Upper(prefix);
    // Requires at least one character between prefix and extension: "installed-.exe" has 14,
    // exactly 10 + 4, and fails, while "installed-7.exe" leaves "7" to be checked as digits.
    if (upper.size() <= p.size() + 4 || upper.compare(0, p.size(), p) != 0 ||
        upper.compare(upper.size() - 4, 4, ".EXE") != 0)
      continue;
    std::string digits = upper.substr(p.size(), upper.size() - p.size() - 4);
    if (digits.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return false;
}

ParsedCommand ParseUninstallCommand(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  UninstallOptions& o = parsed.options;
  // The first error is kept, but reading goes on, so that /S and /LOG further
  // on still decide how the error is reported.
  auto refuse = [&parsed](std::string error) {
    if (parsed.error.empty()) parsed.error = std::move(error);
  };
  bool log_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsSwitch(arg)) {
      refuse("Unexpected argument " + Quoted(arg) + ".");
      continue;
    }
    std::size_t equals = arg.find('=');
    // Without an equals sign this takes the whole argument. Only the name is folded, so the switch
    // constants must be in capitals; the value keeps its case and may itself contain "=".
    std::string name = Upper(std::string_view(arg).substr(0, equals));
    if (name == kLogSwitch) {
      std::string value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
      if (log_given) {
        refuse("The switch /LOG is given more than once.");
      } else if (value.empty()) {
        refuse("The switch /LOG needs the log file's name: /LOG=<file>.");
      } else if (!ValidFileName(value)) {
        refuse("The log file name " + Quoted(value) + " is not a valid file name.");
      } else {
        o.log_file = value;
      }
      // Set for a refused value too, so any later /LOG counts as a repeat and does not replace
      // log_file.
      log_given = true;
    } else if (equals == std::string::npos && name == kSilentSwitch) {
      o.silent = true;
    } else if (equals == std::string::npos && name == kRemoveSwitch) {
      if (o.remove) {
        refuse("The switch /remove is given more than once.");
      } else if (i + 1 >= args.size() || args[i + 1].empty() || IsSwitch(args[i + 1])) {
        refuse("The switch /remove needs the installation folder.");
      } else {
        o.remove = true;
        o.folder = args[++i];
        // Both numbers are optional and read by position. Each ++i happens only once a further
        // argument that is no switch is known to exist, and it leaves i on the argument the error
        // quotes. A valid process id makes this condition false, which leads on to the handle.
        if (i + 1 < args.size() && !IsSwitch(args[i + 1]) && !ParseNumber(args[++i], &o.original_process))
          refuse("The switch /remove: " + Quoted(args[i]) + " is not a process id.");
        else if (i + 1 < args.size() && !IsSwitch(args[i + 1]) && !ParseNumber(args[++i], &o.lock_handle))
          refuse("The switch /remove: " + Quoted(args[i]) + " is not a handle.");
      }
    } else {
      refuse("Unknown switch " + Quoted(arg) + ".");
    }
  }
  return parsed;
}

std::vector<std::string> SecondStageArguments(const UninstallOptions& first, const std::string& folder,
                                              uint32_t process_id, uint32_t lock_handle, const std::string& log_file) {
  // The parser reads these three values by position, so they must directly follow /remove.
  std::vector<std::string> args = {"/remove", folder, std::to_string(process_id), std::to_string(lock_handle)};
  if (first.silent) args.push_back("/S");
  if (!log_file.empty()) args.push_back("/LOG=" + log_file);
  return args;
}

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: there each one doubles,
    // and one more escapes the quote itself.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // they precede the closing quote
  out += '"';
  return out;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = Quoted(program);
  for (const std::string& arg : args) line += " " + QuoteArgument(arg);
  return line;
}

}  // namespace kiv
