/*
 * Looks at the machine through Win32 calls and puts it back to a state without the product. Single
 * values go through ReadRaw, ReadText, SetRaw and SetText, which open the key on each call and
 * keep nothing between calls. ReadMachineState walks the install folder, the registration keys and
 * the four shortcuts into one comparable snapshot. ForgetProduct deletes the same keys and
 * shortcuts that the snapshot reads, so a key added to one list belongs in the other as well.
 */
#include "tests/registration/machine_state.h"

#include <vector>

#include "platform/win/handles.h"

const char kAppPathKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex.exe";
const char kOldAppPathKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex";
const char kUninstallEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KIV Quindex";
const char kVersionKey[] = "SOFTWARE\\KIV Quindex";
const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

namespace {
// Any failure to open gives an empty handle, so callers cannot tell a missing key from a refused
// one.
unique_hkey Open(HKEY root, const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return unique_hkey();
  return unique_hkey(h);
}
}  // namespace

std::optional<RawValue> ReadRaw(HKEY root, const std::string& key, const std::string& name) {
  unique_hkey h = Open(root, key);
  if (!h) return std::nullopt;
  // The first query passes no buffer and only learns the size; the second fetches the bytes.
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(h.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  // The spare byte keeps the buffer non-empty for a zero-size value. It is not part of the result,
  // which takes exactly `size` bytes.
  std::vector<char> data(size + 1);
  if (RegQueryValueExA(h.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return RawValue{type, std::string(data.data(), size)};
}

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = Utf8(found.cFileName);
      // Without this skip the recursion would enter the same folder again, or climb into its
      // parent.
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else DeleteFileW(Wide(path).c_str());
    } while (FindNextFileW(h, &found));
    // The search must be closed before the folder is removed, because an open search handle can
    // keep the folder in place.
    FindClose(h);
  }
  // Succeeds only on an empty folder. If some file could not be deleted, the folder stays and the
  // caller is not told.
  RemoveDirectoryW(Wide(folder).c_str());
}

std::optional<std::string> ReadText(HKEY root, const std::string& key, const std::string& name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, Wide(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
  // Takes ownership right after the open, so each return below closes the key.
  unique_hkey owner(h);
  DWORD type = 0, size = 0;
  std::wstring wname = Wide(name);
  if (RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  // `size` counts bytes, while the string counts wchar_t units. The extra unit covers an odd size:
  // 5 bytes give 2 + 1 units, room for 6 bytes.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size / sizeof(wchar_t));
  // A stored empty text is one zero unit and passes, giving "". A value of no bytes fails here and
  // gives nothing.
  if (type != REG_SZ || data.empty() || data.back() != L'\0') return std::nullopt;
  data.pop_back();
  return Utf8(data);
}

void SetText(HKEY root, const std::string& key, const std::string& name, const std::string& text) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(root, Wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return;
  unique_hkey owner(h);
  std::wstring wide = Wide(text);
  // The size is in bytes and includes the terminating zero: "ab" is stored as (2 + 1) * 2 = 6
  // bytes.
  RegSetValueExW(h, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 DWORD((wide.size() + 1) * sizeof(wchar_t)));
}

int ValueCount(HKEY root, const std::string& key) {
  unique_hkey h = Open(root, key);
  if (!h) return -1;
  DWORD values = 0;
  // A key's default value counts too once it has been set, and a key without values gives 0, not
  // -1.
  if (RegQueryInfoKeyA(h.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return -1;
  return static_cast<int>(values);
}

bool KeyExists(HKEY root, const std::string& key) { return static_cast<bool>(Open(root, key)); }

// Removes the key itself along with its subkeys and values. The result is dropped, so a missing
// key is no error.
void DeleteKeyTree(HKEY root, const std::string& key) { RegDeleteTreeA(root, key.c_str()); }

void SetRaw(HKEY root, const std::string& key, const std::string& name, DWORD type, const std::string& data) {
  HKEY h = nullptr;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return;
  unique_hkey owner(h);
  // Passes exactly the bytes given and adds no terminator, which lets tests store unterminated or
  // empty values. Callers wanting a normal REG_SZ append the zero themselves.
  RegSetValueExA(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size()));
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ShellFolderOf(const char* name) { return ReadText(HKEY_CURRENT_USER, kShellFolders, name).value_or("") + "\\"; }
std::string CommonShellFolderOf(const char* name) {
  return ReadText(HKEY_LOCAL_MACHINE, kShellFolders, name).value_or("") + "\\";
}
std::string ProgramsLink() { return CommonShellFolderOf("Common Programs") + "KIV Quindex.lnk"; }
std::string DesktopLink() { return CommonShellFolderOf("Common Desktop") + "KIV Quindex.lnk"; }
std::string UserFolderProgramsLink() { return ShellFolderOf("Programs") + "KIV Quindex.lnk"; }
std::string UserFolderDesktopLink() { return ShellFolderOf("Desktop") + "KIV Quindex.lnk"; }

void ForgetProduct() {
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kAppPathKey);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kOldAppPathKey);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallEntryKey);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kVersionKey);
  DeleteKeyTree(HKEY_CURRENT_USER, kVersionKey);
  DeleteKeyTree(HKEY_CLASSES_ROOT, ".kiv");
  DeleteKeyTree(HKEY_CLASSES_ROOT, "KIV file");
  for (const std::string& link : {ProgramsLink(), DesktopLink(), UserFolderProgramsLink(), UserFolderDesktopLink()})
    DeleteFileW(Wide(link).c_str());
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  // Sharing for reading and writing lets the file be read while another handle has it open for
  // writing.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  // At the end of the file ReadFile succeeds with n == 0, which ends the loop.
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return bytes;
}

namespace {

// `below` is either empty or ends in a backslash, so it can be joined directly: "sub\" searches
// folder\sub\*.
void ReadFolder(const std::string& folder, const std::string& below, MachineState& state) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\" + below + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The entry makes an empty subfolder count in comparisons.
      state.files[below + name + "\\"] = "";
      ReadFolder(folder, below + name + "\\", state);
    } else {
      state.files[below + name] = FileBytes(folder + "\\" + below + name);
    }
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

void ReadKeyTree(HKEY root, const std::string& root_name, const std::string& key, MachineState& state) {
  unique_hkey h = Open(root, key);
  if (!h) return;
  // Recorded before any value is read, so a key without values still shows in the snapshot.
  state.keys.insert(root_name + key);
  char name[16384];
  for (DWORD i = 0;; ++i) {
    // The call overwrites `length` with the length of the name found, so the full capacity must be
    // set again each time.
    DWORD length = sizeof name;
    if (RegEnumValueA(h.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // The default value has an empty name, so its map key ends in a backslash.
    if (std::optional<RawValue> value = ReadRaw(root, key, name)) state.values[root_name + key + "\\" + name] = *value;
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (RegEnumKeyExA(h.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  for (const std::string& sub : subkeys) ReadKeyTree(root, root_name, key + "\\" + sub, state);
}

}  // namespace

MachineState ReadMachineState(const std::string& folder) {
  MachineState state;
  DWORD attributes = GetFileAttributesA(folder.c_str());
  state.folder_exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (state.folder_exists) ReadFolder(folder, "", state);
  for (const char* key : {kAppPathKey, kOldAppPathKey, kUninstallEntryKey, kVersionKey})
    ReadKeyTree(HKEY_LOCAL_MACHINE, "HKLM\\", key, state);
  // The version key exists under two roots; the root prefix keeps their entries apart in the maps.
  ReadKeyTree(HKEY_CURRENT_USER, "HKCU\\", kVersionKey, state);
  for (const char* key : {".kiv", "KIV file"}) ReadKeyTree(HKEY_CLASSES_ROOT, "HKCR\\", key, state);
  for (const std::string& link : {ProgramsLink(), DesktopLink(), UserFolderProgramsLink(), UserFolderDesktopLink()})
    if (FileExists(link)) state.shortcuts[link] = FileBytes(link);
  return state;
}

std::ostream& operator<<(std::ostream& os, const MachineState& state) {
  os << (state.folder_exists ? "folder with" : "no folder;");
  for (const auto& f : state.files) os << " " << f.first << " (" << f.second.size() << " bytes)";
  os << "; keys:";
  for (const auto& k : state.keys) os << " " << k;
  os << "; values:";
  // c_str() stops at the first zero, so a REG_SZ prints without its terminator and binary data may
  // print cut short.
  for (const auto& v : state.values) os << " " << v.first << "=" << v.second.data.c_str();
  os << "; shortcuts:";
  for (const auto& l : state.shortcuts) os << " " << l.first;
  return os;
}
