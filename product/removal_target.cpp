// The uninstaller's rule for the folder it may act on (removal_target.h).
#include "product/removal_target.h"

#include "platform/files.h"

namespace kiv {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// The path without a "\\?\" or "\\.\" prefix ("\\?\UNC\" becomes "\\"), so
// that both forms of one folder compare equal.
std::string WithoutDevicePrefix(std::string_view path) {
  std::string canonical = CanonicalPath(path);
  if (StartsWithNoCase(canonical, "\\\\?\\UNC\\")) return CanonicalPath("\\\\" + canonical.substr(8));
  if (StartsWithNoCase(canonical, "\\\\?\\") || StartsWithNoCase(canonical, "\\\\.\\"))
    return CanonicalPath(canonical.substr(4));
  return canonical;
}

bool Same(std::string_view a, std::string_view b) { return SamePath(WithoutDevicePrefix(a), WithoutDevicePrefix(b)); }

}  // namespace

bool IsRootFolder(std::string_view path) {
  std::string p = WithoutDevicePrefix(path);
  if (p.size() == 3 && p[1] == ':' && p[2] == '\\') return true;
  if (p.size() == 2 && p[1] == ':') return true;
  if (p.rfind("\\\\", 0) != 0) return false;
  // "\\server" and "\\server\share" are roots; anything deeper is a folder.
  std::size_t server_end = p.find('\\', 2);
  return server_end == std::string::npos || p.find('\\', server_end + 1) == std::string::npos;
}

bool IsSameOrInside(std::string_view path, std::string_view folder) {
  std::string p = files::FoldName(WithoutDevicePrefix(path));
  std::string f = files::FoldName(WithoutDevicePrefix(folder));
  if (f.empty()) return false;
  if (p == f) return true;
  if (f.back() != '\\') f += '\\';
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

Target CheckTarget(const Record& record, const FolderFacts& facts) {
  std::string folder = WithoutDevicePrefix(facts.folder);
  if (RegisteredFolder(record).empty()) return Target::NotInstalled;
  if (folder.empty() || !RegisteredIn(record, folder) || !Same(facts.recorded_folder, folder))
    return Target::InstalledElsewhere;
  if (facts.folder_is_link || IsRootFolder(folder)) return Target::SystemFolder;
  for (const std::string& system : facts.system_folders)
    if (!system.empty() && Same(folder, system)) return Target::SystemFolder;
  for (const std::string& tree : facts.system_trees)
    if (IsSameOrInside(folder, tree)) return Target::SystemFolder;
  if (!facts.holds_uninstaller) return Target::NoUninstaller;
  return Target::Ok;
}

}  // namespace kiv
