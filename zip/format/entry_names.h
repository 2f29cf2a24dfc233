// Where an entry may land: the rules that keep extraction inside its folder.
// They apply to the decoded UTF-8 name (name_encoding.h). Both '/' and '\'
// separate folder names, as either does on Windows. A name (file or folder)
// is refused when it is not UTF-8, is empty, "." or "..", holds a control
// character or one of < > : " | ? *, ends in a dot or a space (Windows would
// silently drop them), or is a reserved device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9 and COM or LPT followed by a superscript 1, 2 or 3, CONIN$,
// CONOUT$), with or without an extension, or has the form of extraction's
// temporary files (kqzipdll.h KQZIP_TEMP_PREFIX, digits, KQZIP_TEMP_SUFFIX).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zip/format/name_index.h"

namespace entrynames {

bool IsSafeName(const std::string& name);

// The path, as names relative to the extraction folder, at which the entry is
// written. Without folders only the last name counts; with them every name of
// the path is checked. A folder entry (ending in a separator) gives its
// folder path with folders and an empty list without them (nothing to do).
// Raises EZipFault RefusedName naming the entry.
std::vector<std::string> TargetPath(const std::string& entry_name, bool keep_folders);

// The places entries land on, compared as Windows compares file names
// (upcase.h: one table on every system), so that two entries whose names differ only in case
// are found to collide; a file also collides with a folder of its name,
// whether a folder entry or the folder of another entry's path. Two folder
// entries of one folder do not collide.
class LandingPlaces {
 public:
  // Records the entry at path (TargetPath's result) and returns "", or, when
  // it collides, the name of the entry it collides with (recording nothing).
  std::string Add(const std::string& entry_name, const std::vector<std::string>& path, bool folder);

 private:
  // By folded path, '/' separated: twice the entry that landed there first
  // (its place in entry_names_), plus one when the place is a folder.
  NameIndex places_;
  std::vector<std::string> entry_names_;
};

// The longest installation folder setup accepts, in UTF-16 units, and so the
// longest name of an installed file: the folder, a backslash and the name
// fit in MAX_PATH (260 units with the terminating null), as the install's
// paths and the libraries' must, setup's own temporary names included.
constexpr size_t kMaxDestinationLength = 130;
constexpr size_t kMaxInstalledNameLength = 260 - 1 - kMaxDestinationLength - 1;

// The rule for a product archive, which setup installs flat into one folder
// beside its two libraries and its install list: the packer applies it
// before it builds a setup program and setup before it changes anything, so
// both refuse the same archives with the same message. Folder names are
// dropped (only an entry's last name counts). In archive order, the first
// entry that
//   - has a name extraction refuses (IsSafeName),
//   - is named like a file setup writes itself: the two libraries, the
//     install list, or a name beginning "~kq" or "~fs" (setup's and its
//     libraries' temporary names), in any case,
//   - holds a character that changes the direction of text (U+061C,
//     U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which would
//     show a name other than the file's,
//   - is longer than kMaxInstalledNameLength UTF-16 units, or
//   - lands on the name of an earlier one once both are folded (upcase.h)
// raises EZipFault RefusedName (DuplicateName for the last) naming it.
void CheckInstallable(const std::vector<std::string>& entry_names);

// The packer's own, stricter rule, applied before CheckInstallable: the
// entries of an archive it builds into a setup program carry no folder
// names, since setup would install them flat. Raises EZipFault RefusedName
// for the first entry with a folder name ("docs/guide.txt", or a folder
// entry "docs/").
void CheckNoFolders(const std::vector<std::string>& entry_names);

}  // namespace entrynames
