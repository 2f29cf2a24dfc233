/*
 * Turns an entry's name into the checked names of its path and decides whether a list of entries
 * can be installed side by side. TargetPath splits a name and puts each piece through IsSafeName;
 * CheckInstallable takes its result through the tests of a single name, then into a LandingPlaces,
 * which remembers earlier entries and so finds collisions. Refusals leave as zipfault exceptions,
 * but LandingPlaces::Add returns the earlier entry's name and leaves the raising to its caller.
 */
#include "zip/format/entry_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/files.h"
#include "product/install_record.h"
#include "zip/format/upcase.h"
#include "zip/format/utf8.h"
#include "zip/format/zip_error.h"
#include "zip/kqzipdll.h"

namespace entrynames {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// KQZIP_TEMP_PREFIX, decimal digits, KQZIP_TEMP_SUFFIX, in any case.
bool IsTempName(const std::string& name) {
  const size_t prefix = std::strlen(KQZIP_TEMP_PREFIX), suffix = std::strlen(KQZIP_TEMP_SUFFIX);
  // Asks for at least one digit, and keeps the subtractions below from wrapping and the two
  // compared pieces from overlapping.
  if (name.size() < prefix + 1 + suffix) return false;
  // The pieces are compared where they lie (no range-checked copies).
  if (!files::EqualsNoCase({name.data(), prefix}, KQZIP_TEMP_PREFIX) ||
      !files::EqualsNoCase({name.data() + name.size() - suffix, suffix}, KQZIP_TEMP_SUFFIX))
    return false;
  for (size_t i = prefix; i < name.size() - suffix; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

bool IsSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || !utf8::IsValid(name)) return false;
  // Unsigned, since the bytes of a multi-byte UTF-8 character (0x80 and up) would be negative in a
  // signed char and pass for control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::strchr("<>:\"|?*/\\", c)) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !files::IsDeviceName(name) && !IsTempName(name);
}

std::vector<std::string> TargetPath(const std::string& entry_name, bool keep_folders) {
  const bool folder = !entry_name.empty() && IsSeparator(entry_name.back());
  std::string path(entry_name.data(), entry_name.size() - (folder ? 1 : 0));
  if (folder && !keep_folders) return {};
  std::vector<std::string> names;
  if (keep_folders) {
    size_t start = 0;
    // Runs one past the end so that the last name is added too. Doubled or leading separators give
    // an empty name, which is refused below: "a//b" splits into "a", "" and "b".
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || IsSeparator(path[i])) {
        names.emplace_back(path.data() + start, i - start);
        start = i + 1;
      }
    }
  } else {
    size_t last = path.find_last_of("/\\");
    size_t from = last == std::string::npos ? 0 : last + 1;
    names.emplace_back(path.data() + from, path.size() - from);
  }
  // Only the names kept are checked: "../a.txt" is refused with folders, but without them gives
  // "a.txt".
  for (const std::string& n : names)
    if (!IsSafeName(n)) zipfault::RefusedName(entry_name);
  return names;
}

std::string LandingPlaces::Add(const std::string& entry_name, const std::vector<std::string>& path, bool folder) {
  std::vector<std::string> keys;
  std::string key;
  for (const std::string& name : path) {
    if (!key.empty()) key += '/';
    key += upcase::Fold(name);
    keys.push_back(key);
  }
  // An entry lands on every folder of its path too, so when a path is not
  // a place, no longer one is.
  size_t i = 0;
  // The keys are the path's prefixes, shortest first: "a/b/c" gives "A", "A/B" and "A/B/C". The
  // search stops at the first one not yet a place.
  for (; i < keys.size(); ++i) {
    size_t place = places_.Find(keys[i]);
    if (place == NameIndex::kAbsent) break;
    bool last = i + 1 == keys.size();
    // A folder on the way may be one already there; the place itself only
    // when both are folders.
    if (!(place & 1) || (last && !folder)) return entry_names_[place / 2];
  }
  // Reached with every key present only by a folder already known, or by an empty path.
  if (i == keys.size()) return std::string();
  // Taken before the push, so it is the new entry's index doubled: the third entry's file gets 4
  // and its new folders 5, and halving either gives index 2. Folders found above keep the number
  // of the entry that brought them.
  size_t number = 2 * entry_names_.size();
  entry_names_.push_back(entry_name);
  for (; i < keys.size(); ++i) {
    bool last = i + 1 == keys.size();
    places_.Add(std::move(keys[i]), number + (!last || folder ? 1 : 0));
  }
  return std::string();
}

namespace {

// U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069 in UTF-8.
bool HoldsDirectionMark(const std::string& name) {
  // Matches raw bytes, which in valid UTF-8 cannot start in the middle of a character, as D8 and
  // E2 are lead bytes only. CheckInstallable calls this after TargetPath has refused invalid
  // UTF-8.
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(name[i]), b = static_cast<unsigned char>(name[i + 1]);
    if (a == 0xD8 && b == 0x9C) return true;
    if (i + 2 >= name.size() || a != 0xE2) continue;
    unsigned char c = static_cast<unsigned char>(name[i + 2]);
    if (b == 0x80 && (c == 0x8E || c == 0x8F || (c >= 0xAA && c <= 0xAE))) return true;
    if (b == 0x81 && c >= 0xA6 && c <= 0xA9) return true;
  }
  return false;
}

// Expects a name already folded, hence the capitals in the two prefixes.
bool IsSetupsOwnName(const std::string& folded) {
  for (const char* own : {kiv::kZipLibraryName, kiv::kUnzipLibraryName, kiv::kInstallListName})
    if (folded == upcase::Fold(own)) return true;
  return folded.rfind("~KQ", 0) == 0 || folded.rfind("~FS", 0) == 0;
}

}  // namespace

void CheckInstallable(const std::vector<std::string>& entry_names) {
  LandingPlaces places;
  for (const std::string& entry : entry_names) {
    // Dropping folders leaves a single name, so "a/x.txt" and "b/X.TXT" collide below.
    std::vector<std::string> path = TargetPath(entry, false);
    if (path.empty()) continue;  // a folder entry: nothing lands
    const std::string& name = path.back();
    if (IsSetupsOwnName(upcase::Fold(name))) zipfault::SetupsOwnName(entry);
    if (HoldsDirectionMark(name)) zipfault::DirectionMark(entry);
    if (upcase::Utf16Length(name) > kMaxInstalledNameLength) zipfault::NameTooLong(entry, kMaxInstalledNameLength);
    std::string earlier = places.Add(entry, path, false);
    if (!earlier.empty()) zipfault::CollidingNames(earlier, entry);
  }
}

void CheckNoFolders(const std::vector<std::string>& entry_names) {
  for (const std::string& entry : entry_names)
    if (entry.find_first_of("/\\") != std::string::npos) zipfault::InFolder(entry);
}

}  // namespace entrynames
