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
// (files::FoldName), so that two entries whose names differ only in case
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

}  // namespace entrynames
