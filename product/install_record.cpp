// Matching the setup program's records against an installation folder.
#include "product/install_record.h"

#include "platform/files.h"
#include "product/product_files.h"

namespace kiv {
namespace {

using files::EqualsNoCase;

// The result is a view into the caller's text and must not outlive it; text of spaces and tabs
// alone gives an empty view.
std::string_view Trim(std::string_view s) {
  std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The folder part of a file path, without its trailing backslash.
std::string FolderOf(std::string_view path) {
  std::string canonical = CanonicalPath(path);
  std::size_t slash = canonical.rfind('\\');
  if (slash == std::string::npos) return {};
  // The cut keeps the backslash so that "C:\a.exe" gives the drive root "C:\", which CanonicalPath
  // leaves alone; from "C:\KIV\a.exe" it takes "C:\KIV\" and drops the last backslash.
  return CanonicalPath(std::string_view(canonical).substr(0, slash + 1));
}

}  // namespace

// The match is exact: other case or surrounding spaces give nothing.
std::optional<InstallScope> ScopeNamed(std::string_view name) {
  if (name == kMachineScope) return InstallScope::Machine;
  if (name == kUserScope) return InstallScope::User;
  return std::nullopt;
}

bool IsSetupTemporaryName(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kPrefixSize = 6;  // "~kqold", "~kqnew", "~kqzip"
  // At least one digit is required: "~kqold.tmp" has 10 characters and fails, "~kqold1.tmp" has
  // 11. The check also keeps the size subtraction for the digits below from wrapping round.
  if (name.size() <= kPrefixSize + kSuffix.size() || !EqualsNoCase(name.substr(name.size() - kSuffix.size()), kSuffix))
    return false;
  std::string_view prefix = name.substr(0, kPrefixSize);
  if (!EqualsNoCase(prefix, "~kqold") && !EqualsNoCase(prefix, "~kqnew") && !EqualsNoCase(prefix, "~kqzip")) return false;
  std::string_view digits = name.substr(kPrefixSize, name.size() - kPrefixSize - kSuffix.size());
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string> InstalledFiles() {
  std::vector<std::string> names(std::begin(kArchiveFiles), std::end(kArchiveFiles));
  names.push_back(kZipLibraryName);
  names.push_back(kUnzipLibraryName);
  return names;
}

std::string CanonicalPath(std::string_view path) {
  path = Trim(path);
  // One pair of quotes is removed, and only when both ends have one; the size test keeps a single
  // quote character from counting as both.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = Trim(path.substr(1, path.size() - 2));
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i] == '/' ? '\\' : path[i];
    // Only the second character may repeat a backslash, so "\\\\server" still comes out as
    // "\\server".
    bool keep_double = (i == 1 && out == "\\");  // network path "\\server"
    if (c == '\\' && !out.empty() && out.back() == '\\' && !keep_double) continue;
    out += c;
  }
  bool drive_root = out.size() == 3 && out[1] == ':';
  // "C:/KIV//" has become "C:\KIV\" here and ends as "C:\KIV". "C:\" keeps its backslash, so it
  // does not equal a bare "C:" in SamePath.
  if (out.size() > 1 && out.back() == '\\' && !drive_root && out != "\\\\") out.pop_back();
  return out;
}

bool SamePath(std::string_view a, std::string_view b) {
  return files::FoldName(CanonicalPath(a)) == files::FoldName(CanonicalPath(b));
}

std::string CommandProgram(std::string_view command) {
  command = Trim(command);
  if (!command.empty() && command.front() == '"') {
    std::size_t close = command.find('"', 1);
    // The closing quote's index less one is the length of the quoted text; without a closing quote
    // the rest of the command is taken.
    return std::string(command.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // An unquoted path may hold spaces, so "C:\KIV Quindex.exe %1" must be cut after ".exe" and not
  // at the first space. In "a.exe.bak" the ".exe" is passed over because a dot follows it.
  for (std::size_t pos = 0; pos + 4 <= command.size(); ++pos) {
    if (EqualsNoCase(command.substr(pos, 4), ".exe") &&
        (pos + 4 == command.size() || command[pos + 4] == ' '))
      return std::string(command.substr(0, pos + 4));
  }
  return std::string(command.substr(0, command.find(' ')));
}

bool IsBracedGuid(std::string_view text) {
  // 38 characters are 32 digits, four dashes and two braces. With the brace at index 0 the first
  // eight digits fill 1 to 8, which puts the first dash at 9.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    char c = text[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  // For a drive root the backslash was stripped above and is put back here: "C:\" gives "C:\name".
  // An empty folder gives "\name", so the callers here rule that out themselves.
  out += '\\';
  out += name;
  return out;
}

bool AppPathIn(const Record& record, std::string_view folder) {
  // SamePath finds two empty paths equal, so an empty folder or an absent record value has to be
  // ruled out before comparing, here and in UninstallEntryIn.
  if (CanonicalPath(folder).empty()) return false;
  return (!CanonicalPath(record.app_path).empty() && SamePath(record.app_path, JoinPath(folder, kExecutableName))) ||
         (!CanonicalPath(record.app_folder).empty() && SamePath(record.app_folder, folder));
}

bool UninstallEntryIn(const Record& record, std::string_view folder) {
  if (CanonicalPath(folder).empty()) return false;
  std::string program = CommandProgram(record.uninstall_string);
  return !CanonicalPath(program).empty() && SamePath(FolderOf(program), folder);
}

bool RegisteredIn(const Record& record, std::string_view folder) {
  return AppPathIn(record, folder) || UninstallEntryIn(record, folder);
}

std::string RegisteredFolder(const Record& record) {
  // A value of nothing but blanks or an empty pair of quotes counts as absent, and the next value
  // is tried. CheckTarget takes an empty result to mean that the product is not installed.
  if (!CanonicalPath(record.app_folder).empty()) return CanonicalPath(record.app_folder);
  if (!record.app_path.empty()) return FolderOf(record.app_path);
  if (!record.uninstall_string.empty()) return FolderOf(CommandProgram(record.uninstall_string));
  return {};
}

bool AssociatedWith(const Record& record, std::string_view folder) {
  // The open command alone is not enough: ".kiv" may since have been given to another type while
  // the old command is still there.
  if (!EqualsNoCase(Trim(record.extension_type), kFileType)) return false;
  std::string program = CommandProgram(record.open_command);
  return !program.empty() && !CanonicalPath(folder).empty() &&
         SamePath(program, JoinPath(folder, kExecutableName));
}

}  // namespace kiv
