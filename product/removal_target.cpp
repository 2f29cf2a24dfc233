// The rule for the folders an installation may live in (removal_target.h).
#include "product/removal_target.h"

#include "platform/files.h"

namespace kiv {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && files::EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// The path without a "\\?\" or "\\.\" prefix ("\\?\UNC\" becomes "\\"), so
// that both forms of one folder compare equal.
std::string WithoutDevicePrefix(std::string_view path) {
  std::string canonical = CanonicalPath(path);
  // This longer prefix must be tested first, since "\\?\" matches it too and would leave
  // "UNC\server\share". Dropping its eight characters and adding "\\" gives "\\server\share".
  if (StartsWithNoCase(canonical, "\\\\?\\UNC\\")) return CanonicalPath("\\\\" + canonical.substr(8));
  if (StartsWithNoCase(canonical, "\\\\?\\") || StartsWithNoCase(canonical, "\\\\.\\"))
    return CanonicalPath(canonical.substr(4));
  return canonical;
}

bool Same(std::string_view a, std::string_view b) { return SamePath(WithoutDevicePrefix(a), WithoutDevicePrefix(b)); }

bool HasDevicePrefix(std::string_view path) {
  std::string canonical = CanonicalPath(path);
  return StartsWithNoCase(canonical, "\\\\?\\") || StartsWithNoCase(canonical, "\\\\.\\") ||
         StartsWithNoCase(canonical, "\\??\\");
}

constexpr const char* kSystemFolderText = " is a folder of the system. Choose a folder of its own for KIV Quindex.";
constexpr const char* kDeviceText =
    " is not a folder name: Windows takes it for a device. Choose a folder of its own for KIV Quindex.";

}  // namespace

bool IsRootFolder(std::string_view path) {
  std::string p = WithoutDevicePrefix(path);
  if (p.size() == 3 && p[1] == ':' && p[2] == '\\') return true;
  // "\\?\C:\" arrives here as "C:", because CanonicalPath drops the last backslash while the
  // prefix still hides the drive root.
  if (p.size() == 2 && p[1] == ':') return true;
  if (p.rfind("\\\\", 0) != 0) return false;
  // "\\server" and "\\server\share" are roots; anything deeper is a folder.
  std::size_t server_end = p.find('\\', 2);
  // "\\server\share" has one backslash after the server name and is a root; "\\server\share\KIV"
  // has a second and is not.
  return server_end == std::string::npos || p.find('\\', server_end + 1) == std::string::npos;
}

bool IsSameOrInside(std::string_view path, std::string_view folder) {
  std::string p = files::FoldName(WithoutDevicePrefix(path));
  std::string f = files::FoldName(WithoutDevicePrefix(folder));
  // An empty folder contains nothing; without this it would turn into "\" below, or equal an empty
  // path.
  if (f.empty()) return false;
  if (p == f) return true;
  // The closing backslash makes the match end at a whole name, so "C:\KIV2" is not inside
  // "C:\KIV". A drive root already has it.
  if (f.back() != '\\') f += '\\';
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

bool IsInsideName(std::string_view name) {
  // A colon would bring in a drive or a named stream of a file, and a leading backslash would
  // start again from a root.
  if (name.empty() || name.front() == '\\' || name.find(':') != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    std::size_t end = name.find('\\', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The test for a final dot also catches "." and "..". Windows drops dots and spaces at the end
    // of a name, so "KIV." would reach "KIV". An empty part means a doubled or trailing backslash.
    if (part.empty() || part.back() == '.' || part.back() == ' ' || files::IsDeviceName(part)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool IsPathInside(std::string_view path, std::string_view folder) {
  std::string p = CanonicalPath(path), f = CanonicalPath(folder);
  // The folder itself is not inside itself. A device prefix on the path is refused because
  // IsSameOrInside ignores it, while the cut below counts it.
  if (f.empty() || HasDevicePrefix(p) || !IsSameOrInside(p, f) || p.size() <= f.size()) return false;
  // For "C:\" the rest starts at 3; for "C:\KIV" it starts at 7, past the separating backslash.
  std::size_t from = f.back() == '\\' ? f.size() : f.size() + 1;
  return IsInsideName(std::string_view(p).substr(from));
}

bool NamesDevice(std::string_view path) {
  // Each part is tested, parent folders included, so one device name anywhere refuses the whole
  // path.
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("\\/", start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // "C:" is a drive, not a part to look at.
    if (!(start == 0 && part.size() == 2 && part[1] == ':') && files::IsDeviceName(part)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

FolderVerdict CheckFolder(std::string_view folder, const SystemFolders& system) {
  // This comes first because it looks at the path as given; the checks below compare it with any
  // "\\?\" or "\\.\" prefix taken off.
  if (HasDevicePrefix(folder) || NamesDevice(folder)) return FolderVerdict::Device;
  if (IsRootFolder(folder)) return FolderVerdict::SystemFolder;
  // An entry in folders refuses just that folder, one in trees also everything below it. Empty
  // entries match nothing in either list.
  for (const std::string& f : system.folders)
    if (!f.empty() && Same(folder, f)) return FolderVerdict::SystemFolder;
  for (const std::string& tree : system.trees)
    if (IsSameOrInside(folder, tree)) return FolderVerdict::SystemFolder;
  return FolderVerdict::Ok;
}

std::string FolderRefusalText(std::string_view folder, FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::SystemFolder:
      return std::string(folder) + kSystemFolderText;
    case FolderVerdict::Device:
      return std::string(folder) + kDeviceText;
    case FolderVerdict::Ok:
      break;
  }
  return {};
}

Target CheckTarget(const Record& record, const FolderFacts& facts) {
  // Recorded before setup refused the long form: compared without it.
  std::string folder = WithoutDevicePrefix(facts.folder);
  // The order decides which answer is given: first whether anything is registered, then whether it
  // is registered here, then whether the folder is allowed, and last whether the uninstaller is
  // there.
  if (RegisteredFolder(record).empty()) return Target::NotInstalled;
  // Both sources must agree: the registry values in the record, and the recorded folder among the
  // facts.
  if (folder.empty() || !RegisteredIn(record, folder) || !Same(facts.recorded_folder, folder))
    return Target::InstalledElsewhere;
  // A folder that is a link gets the same answer as a system folder, wherever it leads.
  if (facts.folder_is_link || CheckFolder(folder, facts.system) != FolderVerdict::Ok) return Target::SystemFolder;
  if (!facts.holds_uninstaller) return Target::NoUninstaller;
  return Target::Ok;
}

}  // namespace kiv
