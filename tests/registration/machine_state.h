// What the tests read back from the machine: registry values and files,
// through advapi32 and kernel32 directly rather than the install module, and
// the reset to a machine on which the product was never registered.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "tests/driver/guidriver.h"

// Keys RegisterProduct and RegisterFileType write.
extern const char kAppPathKey[];        // HKEY_LOCAL_MACHINE, App Paths\KIV Quindex.exe
extern const char kOldAppPathKey[];     // HKEY_LOCAL_MACHINE, App Paths\KIV Quindex
extern const char kUninstallEntryKey[]; // HKEY_LOCAL_MACHINE
extern const char kVersionKey[];        // HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
extern const char kShellFolders[];      // HKEY_CURRENT_USER, and HKEY_LOCAL_MACHINE's common ones

struct RawValue {
  DWORD type;
  std::string data;  // every byte stored, terminating zero included
  bool operator==(const RawValue& o) const { return type == o.type && data == o.data; }
};

// The value as stored, as a reader of the ANSI calls sees it (REG_SZ text in
// the ANSI code page), or nothing when the key or value is missing.
std::optional<RawValue> ReadRaw(HKEY root, const std::string& key, const std::string& name);
// A REG_SZ value's text in UTF-8 (read with the wide call, without its
// terminating zero), or nothing when it is missing, not REG_SZ or not
// zero-terminated. Keys and names are UTF-8 too.
std::optional<std::string> ReadText(HKEY root, const std::string& key, const std::string& name);
// Writes a REG_SZ value with the wide call.
void SetText(HKEY root, const std::string& key, const std::string& name, const std::string& text);
// Number of values in a key; -1 when the key is missing.
int ValueCount(HKEY root, const std::string& key);
bool KeyExists(HKEY root, const std::string& key);
void DeleteKeyTree(HKEY root, const std::string& key);
void SetRaw(HKEY root, const std::string& key, const std::string& name, DWORD type, const std::string& data);

// Files by UTF-8 paths, through the wide calls.
bool FileExists(const std::string& path);
std::string FileBytes(const std::string& path);  // "" when it cannot be read
using guidriver::Utf8;  // UTF-8 and UTF-16, as the driver converts them
using guidriver::Wide;
// The user's shell folder as the system records it, with a trailing backslash.
std::string ShellFolderOf(const char* name);
// A common shell folder ("Common Programs") as the system records it, with a
// trailing backslash.
std::string CommonShellFolderOf(const char* name);
// Where a machine-wide installation's Start-menu and desktop shortcuts go:
// the common folders.
std::string ProgramsLink();
std::string DesktopLink();
// Where machine-wide installations used to put them: the user's folders.
std::string UserFolderProgramsLink();
std::string UserFolderDesktopLink();

// Removes every key and shortcut the product's registration makes.
void ForgetProduct();
// Deletes a folder with everything in it (what can be deleted).
void RemoveTree(const std::string& folder);

// Everything an installation into a folder can change, as it is now: the
// folder's files (names and bytes, the folder's own subfolders included),
// every key and value of the product's registration, the shortcuts (in the
// common folders and in the user's).
struct MachineState {
  bool folder_exists = false;
  std::map<std::string, std::string> files;      // path below the folder -> bytes ("sub\" for a folder)
  std::set<std::string> keys;                    // "HKLM\..." of every key that exists
  std::map<std::string, RawValue> values;        // "HKLM\key\name" -> value
  std::map<std::string, std::string> shortcuts;  // path -> bytes, for those that exist
  bool operator==(const MachineState& o) const {
    return folder_exists == o.folder_exists && files == o.files && keys == o.keys && values == o.values &&
           shortcuts == o.shortcuts;
  }
};
MachineState ReadMachineState(const std::string& folder);
std::ostream& operator<<(std::ostream& os, const MachineState& state);
