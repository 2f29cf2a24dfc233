// Registry values, the ".kiv" association and the shortcuts of an installation,
// written through advapi32 (behind the RegistryApi seam) and the shell's link
// object. Contracts are in install.h.
#include "registration/install.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cctype>

#include "platform/exceptions.h"
#include "platform/win/handles.h"
#include "platform/win/shell.h"

namespace {

const char kProductName[] = "KIV Quindex";
const char kProductVersion[] = "2.0";
const char kDataFileExtension[] = ".kiv";
const char kDataFileType[] = "KIV file";
const char kApplicationTitle[] = "KIV Quindex Setup";
const char kUninstallerName[] = "UNINSTALL.EXE";
const int kDataFileIconIndex = 1;  // the executable's second icon

const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char kAppPathsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kProductKey[] = "SOFTWARE\\KIV Quindex";

// ---- the system's registry ----

LONG SystemCreateKey(HKEY root, const char* path, REGSAM access, HKEY* key) {
  return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
}
LONG SystemOpenKey(HKEY root, const char* path, REGSAM access, HKEY* key) {
  return RegOpenKeyExA(root, path, 0, access, key);
}
LONG SystemSetValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExA(key, name, 0, type, data, size);
}
LONG SystemQueryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
  return RegQueryValueExA(key, name, nullptr, type, data, size);
}

const RegistryApi kSystemRegistry = {SystemCreateKey, SystemOpenKey, SystemSetValue, SystemQueryValue};
const RegistryApi* g_registry = &kSystemRegistry;

// A key, or nothing when the call failed (whatever it left in its out slot).
unique_hkey CreateKey(HKEY root, const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  if (g_registry->CreateKey(root, path.c_str(), access, &key) != ERROR_SUCCESS) return unique_hkey();
  return unique_hkey(key);
}
unique_hkey OpenKey(HKEY root, const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  if (g_registry->OpenKey(root, path.c_str(), access, &key) != ERROR_SUCCESS) return unique_hkey();
  return unique_hkey(key);
}

// value's bytes and its terminating zero, as REG_SZ.
bool SetString(HKEY key, const std::string& name, const std::string& value) {
  return g_registry->SetValue(key, name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// The class-registry write of the platform's COM support: one value of one
// key under HKEY_CLASSES_ROOT.
void WriteClassesRootString(const std::string& key, const std::string& name, const std::string& value) {
  unique_hkey hkey = CreateKey(HKEY_CLASSES_ROOT, key, KEY_READ | KEY_WRITE);
  if (!hkey || !SetString(hkey.get(), name, value)) throw EOleError("Error creating system registry entry");
}

// The system's text for an HRESULT, without its line break.
std::string OleSysErrorText(HRESULT hr) {
  char text[1024];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(hr), 0, text, sizeof text, nullptr);
  std::string message(text, n < sizeof text ? n : 0);
  while (!message.empty() && static_cast<unsigned char>(message.back()) <= ' ') message.pop_back();
  if (message.empty()) message = Format("OLE error %.8x", static_cast<unsigned>(hr));
  return message;
}

// The extension of a path: from the last "." after the last "\" or ":".
std::string ExtractFileExt(const std::string& path) {
  size_t dot = path.find_last_of(".\\:");
  if (dot == std::string::npos || path[dot] != '.') return std::string();
  return path.substr(dot);
}

// The folder part of a path, up to and including its last "\" or ":".
std::string ExtractFilePath(const std::string& path) {
  size_t end = path.find_last_of("\\:");
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::wstring ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

void DefaultPlainMessage(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), kApplicationTitle, MB_OK | MB_TASKMODAL);
}

}  // namespace

PlainMessageProc ShowPlainMessage = DefaultPlainMessage;

const RegistryApi& SystemRegistry() { return kSystemRegistry; }

const RegistryApi* SetRegistryApi(const RegistryApi* api) {
  const RegistryApi* previous = g_registry;
  g_registry = api ? api : &kSystemRegistry;
  return previous;
}

// ---- Registry and shell-location helpers ------------------------------------

void WriteRegString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
  unique_hkey hkey = CreateKey(root, key, KEY_ALL_ACCESS);
  if (!hkey || !SetString(hkey.get(), name, value))
    throw ERegistryException(Format("Failed to set data for '%s'", name.c_str()));
}

std::string ReadRegString(HKEY root, const std::string& key, const std::string& name) {
  // Reading needs no more than read access; asking for more would hide the
  // values from a user who may not write them.
  unique_hkey hkey = OpenKey(root, key, KEY_READ);
  if (!hkey) return std::string();
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (g_registry->QueryValue(hkey.get(), name.c_str(), &type, nullptr, &size) != ERROR_SUCCESS) return std::string();
  std::string text;
  for (;;) {
    if (size == 0) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw ERegistryException(Format("Invalid data type for '%s'", name.c_str()));
    text.assign(size, '\0');
    DWORD got = size;
    LONG rc = g_registry->QueryValue(hkey.get(), name.c_str(), &type, reinterpret_cast<BYTE*>(&text[0]), &got);
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
      if (got < size) text.resize(got);
      break;
    }
    // The value changed between the two queries (grew, or changed its type):
    // judge it again as it now is.
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return std::string();
    size = got;
  }
  // A stored string need not end in a zero byte, nor end at its first one.
  return text.substr(0, text.find('\0'));
}

std::string GetWindowsFolder() {
  const UINT kBufferChars = 1023;
  char buffer[kBufferChars];
  UINT n = GetWindowsDirectoryA(buffer, kBufferChars);
  std::string folder = n > 0 && n < kBufferChars ? std::string(buffer, n) : std::string();
  if (folder.size() >= 3) folder += '\\';
  return folder;
}

std::string GetShellFolder(const std::string& name) {
  std::string folder = ReadRegString(HKEY_CURRENT_USER, kShellFoldersKey, name) + "\\";
  if (folder == "\\") folder = GetWindowsFolder() + name + "\\";
  return folder;
}

std::string GetDefaultInstallDir() {
  const std::string appPaths = kAppPathsKey;
  std::string dir = ReadRegString(HKEY_LOCAL_MACHINE, appPaths + kProductName, "Path");
  if (dir.empty()) dir = ReadRegString(HKEY_LOCAL_MACHINE, appPaths + kProductName + ".exe", "Path");
  if (dir.empty())
    dir = ReadRegString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "ProgramFilesDir") + "\\" + kProductName;
  return dir;
}

// ---- File-type association and shortcuts ------------------------------------

void RegisterFileType(const std::string& extension, const std::string& typeName, const std::string& description,
                      const std::string& exePath, int iconIndex) {
  WriteClassesRootString(extension, "", typeName);
  WriteClassesRootString(typeName, "", description);
  WriteClassesRootString(typeName + "\\Shell\\Open\\command", "", "\"" + exePath + "\" \"%1\"");
  WriteClassesRootString(typeName + "\\DefaultIcon", "", exePath + "," + std::to_string(iconIndex));
}

void CreateShellLink(const std::string& target, const std::string& arguments, const std::string& linkPath,
                     const std::string& description) {
  std::string extension = ExtractFileExt(linkPath);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (extension != ".LNK") {
    ShowPlainMessage("Error: link path extension must be .LNK");
    return;
  }

  com_ptr<IShellLinkA> link;
  // __uuidof, not CLSID_ShellLink and the IID_ constants: those come from
  // libuuid's one object of every GUID the headers know (36 KB).
  HRESULT hr = CoCreateInstance(__uuidof(ShellLink), nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                __uuidof(IShellLinkA), link.put_void());
  if (FAILED(hr)) throw EOleSysError(OleSysErrorText(hr));

  // The setters' and Save's results are deliberately not examined: a shortcut
  // that cannot be made is not worth stopping the installation for.
  link->SetPath(target.c_str());
  link->SetArguments(arguments.c_str());
  link->SetWorkingDirectory(ExtractFilePath(target).c_str());
  link->SetDescription(description.c_str());

  com_ptr<IPersistFile> file;
  if (SUCCEEDED(link->QueryInterface(__uuidof(IPersistFile), file.put_void())))
    file->Save(ToWide(linkPath).c_str(), FALSE);
}

// ---- Product registration ----------------------------------------------------

void RegisterProduct(const std::string& destination, bool associate, bool startMenu, bool desktop) {
  const std::string folder = destination + "\\";
  const std::string executable = folder + kProductName + ".exe";
  const std::string uninstaller = folder + kUninstallerName;
  const std::string linkName = std::string(kProductName) + ".lnk";
  const std::string appPathKey = std::string(kAppPathsKey) + kProductName + ".exe";
  const std::string uninstallKey = std::string(kUninstallKey) + kProductName;

  WriteRegString(HKEY_LOCAL_MACHINE, appPathKey, "", executable);
  WriteRegString(HKEY_LOCAL_MACHINE, appPathKey, "Path", destination);
  WriteRegString(HKEY_LOCAL_MACHINE, uninstallKey, "DisplayName", kProductName);
  // A command line: quoted, or a destination with spaces would make Windows
  // try "C:\Program.exe" and the like first.
  WriteRegString(HKEY_LOCAL_MACHINE, uninstallKey, "UninstallString", "\"" + uninstaller + "\"");
  WriteRegString(HKEY_LOCAL_MACHINE, kProductKey, "InstalledVersion", kProductVersion);
  WriteRegString(HKEY_CURRENT_USER, kProductKey, "InstalledVersion", kProductVersion);

  if (associate) {
    RegisterFileType(kDataFileExtension, kDataFileType, kProductName, executable, kDataFileIconIndex);
    // So that Explorer shows the new type without a restart.
    ShellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  }
  if (startMenu) CreateShellLink(executable, "", GetShellFolder("Programs") + linkName, kProductName);
  if (desktop) CreateShellLink(executable, "", GetShellFolder("Desktop") + linkName, kProductName);
}
