// The install list: what an installation put on the machine beyond its
// registry values. Setup keeps it in the installation folder under
// kiv::kInstallListName (written, like every change, through the install's
// journal); the uninstaller reads it and removes exactly these files, then
// these folders where they are empty, and setup reads an earlier one to tell
// what an upgrade or a move leaves behind. An installation recorded before
// the list existed has no such file; it is removed by kiv::InstalledFiles().
// The list does not name itself: the uninstaller removes it with the files.
//
// Text format, UTF-8, lines ending in CR LF (LF alone is read too):
//   KIV Quindex install list 1
//   scope <machine|user>
//   file <name relative to the installation folder>     (one per file)
//   sum <size> <last write> <SHA-256> <name>          (what a file held when the list was written:
//                                                      its size in bytes and last-write time in
//                                                      decimal, Windows' FILETIME, and its SHA-256 in
//                                                      hexadecimal; after the file's line)
//   folder <full path of a folder setup created>       (one per folder, outermost first)
//   shortcut <full path of a shortcut setup saved>     (one per shortcut)
// A reader that knows no "sum" or "shortcut" line skips it, as it skips any
// other.
//
// Anyone who may write into the installation folder may change the list, so
// what it says is trusted only as far as it stays inside the installation:
// a name is made canonical first and judged once, and only names inside the
// folder (kiv::IsInsideName) and folders that are the installation folder
// or its parents are kept. Acting on those deletes nothing that whoever could
// write the list could not delete already. A shortcut line is acted on only
// where the uninstaller would look for the shortcut anyway (the scope's
// shortcut folders, under the shortcut name), and only when the shortcut
// starts the installation's program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "product/install_record.h"

namespace kiv {

// What a file held when the list was written.
struct FileSum {
  uint64_t size = 0;
  int64_t write_time = 0;  // FILETIME
  std::string sha256;      // the 32 bytes of its digest
  bool operator==(const FileSum& o) const {
    return size == o.size && write_time == o.write_time && sha256 == o.sha256;
  }
};

struct InstallList {
  std::string scope = kMachineScope;
  std::vector<std::string> files;    // relative names, e.g. "KIV Quindex.exe"
  std::vector<std::string> folders;  // full paths: the installation folder and the parents setup made for it
  std::map<std::string, FileSum> sums;  // by a file's name as Windows compares it (files::FoldName)
  std::vector<std::string> shortcuts;  // full paths, as written (canonical when read)
  // What reading the list left out, each line as it stood and why: for the
  // log. Never written.
  std::vector<std::string> skipped;
};

std::string FormatInstallList(const InstallList& list);

// Reads a list kept in folder (a canonical full path). Nothing when the text
// is not such a list. Each name is made canonical (CanonicalPath: spaces,
// tabs and surrounding quotes trimmed, '/' turned into '\') before it is
// judged; a file name that is not inside the folder (kiv::IsInsideName: no
// drive, stream, "..", device name and the like) is skipped, and so is a
// folder that is neither folder itself nor one of its parents (or is a
// root); a name given twice (as Windows compares names) counts once, and a
// file line naming the list itself is dropped. A sum line that is not one
// setup writes is skipped. Each name is looked up once,
// in an ordered set: a list of n names takes n log n steps.
std::optional<InstallList> ParseInstallList(std::string_view text, std::string_view folder);

}  // namespace kiv
