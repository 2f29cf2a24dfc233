// Registry values, the ".kiv" association and the shortcuts of an installation,
// written through the platform's registry layer (behind its RegistryApi seam)
// and the shell's link object. Contracts are in install.h.
#include "registration/install.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cctype>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/win/handles.h"
#include "platform/win/shell.h"
#include "platform/win/text.h"
#include "product/install_record.h"

namespace {

using namespace kiv;

const char kApplicationTitle[] = "KIV Quindex Setup";

// The class-registry write of the platform's COM support: one value of one
// key of HKEY_CLASSES_ROOT's, where the scope keeps its classes.
void WriteClassesRootString(const ScopeRoots& roots, const std::string& key, const std::string& name,
                            const std::string& value) {
  if (registry::WriteString(roots.classes_root, roots.ClassesKey(key), name, value, KEY_READ | KEY_WRITE) !=
      ERROR_SUCCESS)
    throw EOleError("Error creating system registry entry");
}

// The system's text for an HRESULT, or "OLE error <hex>" when it has none.
std::string OleSysErrorText(HRESULT hr) {
  std::string message = files::SystemMessage(static_cast<uint32_t>(hr));
  return message.empty() ? Format("OLE error %.8x", static_cast<unsigned>(hr)) : message;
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

// The user's local (not roaming) application data folder; "" when the
// system has none.
std::string LocalAppDataFolder() {
  wchar_t path[MAX_PATH];
  if (FAILED(ShellGetFolderPath(CSIDL_LOCAL_APPDATA, SHGFP_TYPE_CURRENT, path))) return {};
  return text::ToUtf8(path);
}

void DefaultPlainMessage(const std::string& text) {
  MessageBoxW(nullptr, text::ToWide(text).c_str(), text::ToWide(kApplicationTitle).c_str(), MB_OK | MB_TASKMODAL);
}

}  // namespace

PlainMessageProc ShowPlainMessage = DefaultPlainMessage;

// ---- Registry and shell-location helpers ------------------------------------

void WriteRegString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
  if (registry::WriteString(root, key, name, value) != ERROR_SUCCESS)
    throw ERegistryException(Format("Failed to set data for '%s'", name.c_str()));
}

std::string ReadRegString(HKEY root, const std::string& key, const std::string& name) {
  registry::StringValue value = registry::ReadString(root, key, name);
  if (value.status == registry::Read::WrongType)
    throw ERegistryException(Format("Invalid data type for '%s'", name.c_str()));
  return value.text;
}

std::string GetWindowsFolder() {
  const UINT kBufferChars = 1023;
  wchar_t buffer[kBufferChars];
  UINT n = GetWindowsDirectoryW(buffer, kBufferChars);
  std::string folder = n > 0 && n < kBufferChars ? text::ToUtf8(buffer, n) : std::string();
  if (folder.size() >= 3) folder += '\\';
  return folder;
}

std::string GetShellFolder(const std::string& name) {
  std::string folder = ReadRegString(HKEY_CURRENT_USER, kShellFoldersKey, name) + "\\";
  if (folder == "\\") folder = GetWindowsFolder() + name + "\\";
  return folder;
}

std::string GetDefaultInstallDir(InstallScope scope) {
  if (scope == InstallScope::User) {
    std::string dir = ReadRegString(HKEY_CURRENT_USER, kAppPathsKey, kAppFolderValue);
    if (dir.empty()) dir = ReadRegString(HKEY_CURRENT_USER, kUninstallKey, kInstallLocationValue);
    if (dir.empty()) dir = JoinPath(JoinPath(LocalAppDataFolder(), kUserProgramsFolder), kProductName);
    return dir;
  }
  std::string dir = ReadRegString(HKEY_LOCAL_MACHINE, kOldAppPathsKey, kAppFolderValue);
  if (dir.empty()) dir = ReadRegString(HKEY_LOCAL_MACHINE, kAppPathsKey, kAppFolderValue);
  if (dir.empty()) dir = ReadRegString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, kProgramFilesValue) + "\\" + kProductName;
  return dir;
}

// ---- File-type association and shortcuts ------------------------------------

void RegisterFileType(const std::string& extension, const std::string& typeName, const std::string& description,
                      const std::string& exePath, int iconIndex, const ScopeRoots& roots) {
  WriteClassesRootString(roots, extension, "", typeName);
  WriteClassesRootString(roots, typeName, "", description);
  WriteClassesRootString(roots, typeName + "\\Shell\\Open\\command", "", "\"" + exePath + "\" \"%1\"");
  WriteClassesRootString(roots, typeName + "\\DefaultIcon", "", exePath + "," + std::to_string(iconIndex));
}

void CreateShellLink(const std::string& target, const std::string& arguments, const std::string& linkPath,
                     const std::string& description) {
  std::string extension = ExtractFileExt(linkPath);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (extension != ".LNK") {
    ShowPlainMessage("Error: link path extension must be .LNK");
    return;
  }

  com_ptr<IShellLinkW> link;
  // __uuidof, not CLSID_ShellLink and the IID_ constants: those come from
  // libuuid's one object of every GUID the headers know (36 KB).
  HRESULT hr = CoCreateInstance(__uuidof(ShellLink), nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                __uuidof(IShellLinkW), link.put_void());
  if (FAILED(hr)) throw EOleSysError(OleSysErrorText(hr));

  // The setters' and Save's results are deliberately not examined: a shortcut
  // that cannot be made is not worth stopping the installation for.
  link->SetPath(text::ToWide(target).c_str());
  link->SetArguments(text::ToWide(arguments).c_str());
  link->SetWorkingDirectory(text::ToWide(ExtractFilePath(target)).c_str());
  link->SetDescription(text::ToWide(description).c_str());

  com_ptr<IPersistFile> file;
  if (SUCCEEDED(link->QueryInterface(__uuidof(IPersistFile), file.put_void())))
    file->Save(text::ToWide(linkPath).c_str(), FALSE);
}

// ---- Product registration ----------------------------------------------------

void RegisterProduct(const std::string& destination, bool associate, bool startMenu, bool desktop, TUndoLog* undo,
                     uint32_t sizeKB, InstallScope scope) {
  const ScopeRoots roots = RootsOf(scope);
  const HKEY records = roots.records;
  const std::string folder = destination + "\\";
  const std::string executable = folder + kExecutableName;
  const std::string uninstaller = folder + kUninstallerName;
  auto write = [undo](HKEY root, const char* key, const char* name, const std::string& value) {
    if (undo) undo->KeepRegistryValue(root, key, name);
    WriteRegString(root, key, name, value);
  };

  write(records, kAppPathsKey, "", executable);
  write(records, kAppPathsKey, kAppFolderValue, destination);
  write(records, kUninstallKey, kDisplayNameValue, kProductName);
  // A command line: quoted, or a destination with spaces would make Windows
  // try "C:\Program.exe" and the like first.
  write(records, kUninstallKey, kUninstallStringValue, "\"" + uninstaller + "\"");
  write(records, kProductKey, kVersionValue, kProductVersion);
  if (records != HKEY_CURRENT_USER) write(HKEY_CURRENT_USER, kProductKey, kVersionValue, kProductVersion);
  if (sizeKB) {
    write(records, kUninstallKey, kQuietUninstallStringValue, "\"" + uninstaller + "\" /S");
    write(records, kUninstallKey, kDisplayVersionValue, kProductVersion);
    write(records, kUninstallKey, kDisplayIconValue, executable);
    write(records, kUninstallKey, kInstallLocationValue, destination);
    logging::LocalTime today = logging::Now();
    write(records, kUninstallKey, kInstallDateValue, Format("%04d%02d%02d", today.year, today.month, today.day));
    auto number = [&](const char* name, uint32_t value) {
      if (undo) undo->KeepRegistryValue(records, kUninstallKey, name);
      registry::RawValue raw{REG_DWORD, {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)}};
      if (registry::WriteRaw(records, kUninstallKey, name, raw) != ERROR_SUCCESS)
        throw ERegistryException(Format("Failed to set data for '%s'", name));
    };
    number(kEstimatedSizeValue, sizeKB);
    number(kNoModifyValue, 1);
    number(kNoRepairValue, 1);
  }

  if (associate) {
    if (undo) {
      // So that Explorer forgets the association again.
      undo->OnRollback([] { ShellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); });
      for (const char* key : {kFileExtension, kFileType, kOpenCommandKey, kDefaultIconKey})
        undo->KeepRegistryValue(roots.classes_root, roots.ClassesKey(key), "");
    }
    RegisterFileType(kFileExtension, kFileType, kFileTypeDescription, executable, kFileIconIndex, roots);
    // So that Explorer shows the new type without a restart.
    ShellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  }
  auto link = [&](const char* shell_folder) {
    std::string path = GetShellFolder(shell_folder) + ShortcutName(scope);
    if (undo) undo->KeepFileBytes(path);
    CreateShellLink(executable, "", path, kShortcutDescription);
  };
  if (startMenu) link(kStartMenuFolder);
  if (desktop) link(kDesktopFolder);
}
