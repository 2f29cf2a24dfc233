// Writing and reading the install list (install_list.h).
#include "runstate/install_list.h"

#include <set>

#include "platform/files.h"
#include "platform/hex.h"
#include "platform/sha256.h"
#include "product/removal_target.h"

namespace kiv {
namespace {

constexpr std::string_view kListHeader = "KIV Quindex install list 1";
constexpr std::string_view kScopeTag = "scope ";
constexpr std::string_view kFileTag = "file ";
constexpr std::string_view kFolderTag = "folder ";
constexpr std::string_view kSumTag = "sum ";

// The next word of text (up to a space), taken off it.
std::string_view Word(std::string_view& text) {
  // Only one space is taken off. From "12 34 ab my file.txt" three calls take "12", "34" and "ab"
  // and leave "my file.txt", so a name may contain spaces. Two spaces in a row give an empty word,
  // which Decimal refuses.
  std::size_t space = text.find(' ');
  std::string_view word = text.substr(0, space);
  text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  return word;
}

bool Decimal(std::string_view text, uint64_t* value) {
  // Nineteen digits reach at most 9999999999999999999, which is below the uint64_t limit of
  // 18446744073709551615, so the sum below cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + uint64_t(c - '0');
  }
  return true;
}

// A sum line's fields, then the file's name; false when it is not one.
bool ParseSum(std::string_view text, FileSum* sum, std::string* name) {
  uint64_t size = 0, time = 0;
  Sha256::Digest digest;
  // The order matters: || runs left to right and each Word call takes its field off text, so what
  // remains afterwards is the name.
  if (!Decimal(Word(text), &size) || !Decimal(Word(text), &time) || !Sha256::FromHex(Word(text), digest)) return false;
  sum->size = size;
  sum->write_time = int64_t(time);
  sum->sha256.assign(digest.begin(), digest.end());
  *name = CanonicalPath(text);
  // sum and name are already filled when this gives false, so the caller has to ignore them then.
  return IsInsideName(*name);
}
constexpr std::string_view kShortcutTag = "shortcut ";

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The folder itself or one of its parents, and not a root.
bool IsFolderOrParent(const std::string& candidate, std::string_view folder) {
  if (candidate.find('\\') == std::string::npos || CheckFolder(candidate, SystemFolders()) != FolderVerdict::Ok)
    return false;
  // Refuses "." and ".." as whole parts: in "C:\Apps\..\Other" the text starts like a parent
  // folder while the path leads elsewhere.
  for (std::size_t start = 0; start < candidate.size();) {
    std::size_t end = candidate.find('\\', start);
    std::string_view part = std::string_view(candidate).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "." || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The installation folder is tested for lying inside the candidate, not the reverse: for
  // "C:\Apps\KIV", "C:\Apps" passes and "C:\Apps\KIV\Data" does not.
  return IsSameOrInside(folder, candidate);
}

}  // namespace

// Writes the tags ParseInstallList reads, so the two have to change together. The skipped lines of
// a parsed list are not written back.
std::string FormatInstallList(const InstallList& list) {
  std::string text(kListHeader);
  text.append("\r\n").append(kScopeTag).append(list.scope).append("\r\n");
  for (const std::string& name : list.files) {
    text.append(kFileTag).append(name).append("\r\n");
    // Sums are keyed by folded name, so a difference in case between the two lists does not lose
    // one. A file without a sum gets its file line alone.
    auto sum = list.sums.find(files::FoldName(name));
    if (sum != list.sums.end())
      text.append(kSumTag)
          .append(std::to_string(sum->second.size))
          .append(" ")
          .append(std::to_string(sum->second.write_time))
          .append(" ")
          .append(hex::Of(sum->second.sha256))
          .append(" ")
          .append(name)
          .append("\r\n");
  }
  for (const std::string& folder : list.folders) text.append(kFolderTag).append(folder).append("\r\n");
  for (const std::string& shortcut : list.shortcuts) text.append(kShortcutTag).append(shortcut).append("\r\n");
  return text;
}

// Gives nullopt only when the header is missing or different. A file, sum or folder line that
// fails its check is put in skipped with the reason, and reading goes on.
std::optional<InstallList> ParseInstallList(std::string_view text, std::string_view folder) {
  InstallList list;
  bool header = false;
  // These sets hold folded names for finding duplicates, while the result keeps the spelling and
  // order of first appearance.
  std::set<std::string> files, folders;  // as Windows compares names
  const std::string own_name = files::FoldName(kInstallListName);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end is still read, and the loop ends once text is empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!header) {
      // The very first line has to match exactly; even a blank line before the header refuses the
      // whole text.
      if (line != kListHeader) return std::nullopt;
      header = true;
    } else if (StartsWith(line, kScopeTag)) {
      // With several scope lines the last one wins, and its text is taken as it stands.
      list.scope = std::string(line.substr(kScopeTag.size()));
    } else if (StartsWith(line, kFileTag)) {
      std::string name = CanonicalPath(line.substr(kFileTag.size()));
      if (!IsInsideName(name)) {
        list.skipped.push_back(std::string(line).append(": not a name inside the installation folder"));
        continue;
      }
      std::string folded = files::FoldName(name);
      // "file A.txt" followed by "file a.txt" leaves only "A.txt". The install list's own name is
      // left out too, without an entry in skipped.
      if (folded != own_name && files.insert(folded).second) list.files.push_back(std::move(name));
    } else if (StartsWith(line, kSumTag)) {
      FileSum sum;
      std::string name;
      if (!ParseSum(line.substr(kSumTag.size()), &sum, &name)) {
        list.skipped.push_back(std::string(line).append(": not a sum setup writes"));
        continue;
      }
      // A later sum for the same name replaces the earlier one. No matching file line is required,
      // so sums may hold names that files does not.
      list.sums[files::FoldName(name)] = std::move(sum);
    } else if (StartsWith(line, kFolderTag)) {
      std::string path = CanonicalPath(line.substr(kFolderTag.size()));
      if (!IsFolderOrParent(path, folder)) {
        list.skipped.push_back(std::string(line).append(": neither the installation folder nor one of its parents"));
        continue;
      }
      if (folders.insert(files::FoldName(path)).second) list.folders.push_back(std::move(path));
    } else if (StartsWith(line, kShortcutTag)) {
      list.shortcuts.push_back(CanonicalPath(line.substr(kShortcutTag.size())));
    }
  }
  // Reached without a header only when text was empty from the start.
  if (!header) return std::nullopt;
  return list;
}

}  // namespace kiv
