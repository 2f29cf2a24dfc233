// The journal's text, and the places a journal may act on. Recovery acts on
// a journal only inside the product's own places, a second wall behind the
// rule of who could have written it (runstate/trust.h): the installation
// folder that its first record names (which must pass the folder rule,
// product/removal_target.h), the earlier folder of a move that its second
// record may name, the shortcut folders with the shortcut name the install
// writes, and the registry keys the install writes (App Paths, the uninstall
// entry, the product's key, ".kiv" and "KIV file"). One record outside them
// and the journal is not replayed at all. Portable: it judges text.
//
// Format, UTF-8 text, one record per line ending in CR LF, fields separated
// by tabs (no path, key or value name of ours holds a tab or a line break):
//   KIV Quindex journal 2
//   installation <folder>       first: the folder installed into
//   earlier <folder>            second, for a move: the folder moved from
//   replace <path> <aside>      path is about to be replaced or removed; what
//                               was there is moved to aside first ("" when
//                               nothing was there). Undo: aside back over
//                               path when aside exists, else path deleted
//                               when nothing was there. Commit: aside deleted.
//   folder <path>               a folder about to be made; undo removes it
//                               when empty.
//   remove-folder <path>        a folder to remove on commit when empty.
//   sweep <folder>              temporary names of the install and of the
//                               zip library ("~kqnew<n>.tmp",
//                               "~kqzip<n>.tmp") in folder go on undo.
//   reg-key <root> <key>        a key about to be made; undo removes it when
//                               it holds no value and no subkey.
//   reg-value <root> <key> <name> <type> <hex>   a value's old data.
//   reg-none <root> <key> <name>                 a value that was missing.
//   bytes <path> <hex>          a small file's old bytes (a shortcut).
//   committed                   the run succeeded; what is left is the
//                               commit.
// A last line without its line break was cut off by the kill, before the
// change it announced; it is ignored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "product/removal_target.h"

namespace journal {

inline constexpr const char* kHeader = "KIV Quindex journal 2";

struct Record {
  std::string kind;
  std::vector<std::string> fields;
};

// A record as its line, line break included.
std::string Line(const Record& record);

// The records of a journal's text; nothing when its first line is not
// kHeader. Every complete line counts, whatever it holds (FirstOutside
// judges them).
std::optional<std::vector<Record>> Parse(std::string_view text);

// A registry key, its root by name ("HKEY_LOCAL_MACHINE").
struct Key {
  std::string root;
  std::string path;
};

struct Places {
  std::vector<Key> keys;                      // the keys the install writes, and what lies inside them
  std::vector<std::string> shortcut_folders;  // where its shortcuts go
  std::string shortcut_name;                  // and what they are named
  // When given, installation folders must lie inside it ("": none passes).
  std::optional<std::string> within;
  kiv::SystemFolders system;                  // the folder rule's
  // A folder as Windows names it (long names, ".." resolved) for the folder
  // rule; as it is when not given.
  std::function<std::string(const std::string&)> canonical;
};

// The first record of records that falls outside places, as its line
// without the line break, with what is wrong; "" when every record is
// inside (a journal cut off before its first record changed nothing). The
// first record must be "installation" with a folder that passes
// the folder rule (and lies in places.within when that is given), an
// "earlier" one may follow it; files are the installation's or the earlier
// folder's own (directly inside, "~kqold<n>.tmp" for what was moved aside)
// and shortcuts; folders are made or removed only at those two folders and
// their parents; keys are the places' keys and keys inside them, and, to be
// removed when empty, their parents.
std::string FirstOutside(const std::vector<Record>& records, const Places& places);

}  // namespace journal
