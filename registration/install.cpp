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
#include "platform/threads.h"
#include "platform/win/handles.h"
#include "platform/win/shell.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "product/win/system_folders.h"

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

std::string GetShellFolder(const std::string& name) { return UserShellFolder(name) + "\\"; }

std::string GetDefaultInstallDir(InstallScope scope) {
  if (scope == InstallScope::User) {
    std::string dir = ReadRegString(HKEY_CURRENT_USER, kAppPathsKey, kAppFolderValue);
    if (dir.empty()) dir = ReadRegString(HKEY_CURRENT_USER, kUninstallKey, kInstallLocationValue);
    if (dir.empty()) dir = JoinPath(JoinPath(LocalAppDataFolder(), kUserProgramsFolder), kProductName);
    return dir;
  }
  std::string dir = ReadRegString(HKEY_LOCAL_MACHINE, kOldAppPathsKey, kAppFolderValue);
  if (dir.empty()) dir = ReadRegString(HKEY_LOCAL_MACHINE, kAppPathsKey, kAppFolderValue);
  if (dir.empty())
    dir = Format("%s\\%s", ReadRegString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, kProgramFilesValue).c_str(),
                 kProductName);
  return dir;
}

// ---- File-type association and shortcuts ------------------------------------

void RegisterFileType(const std::string& extension, const std::string& typeName, const std::string& description,
                      const std::string& exePath, int iconIndex, const ScopeRoots& roots) {
  WriteClassesRootString(roots, extension, "", typeName);
  WriteClassesRootString(roots, typeName, "", description);
  WriteClassesRootString(roots, typeName + "\\Shell\\Open\\command", "", Format("\"%s\" \"%%1\"", exePath.c_str()));
  WriteClassesRootString(roots, typeName + "\\DefaultIcon", "", Format("%s,%d", exePath.c_str(), iconIndex));
}

HRESULT CreateShellLink(const std::string& target, const std::string& arguments, const std::string& linkPath,
                        const std::string& description) {
  std::string extension = ExtractFileExt(linkPath);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (extension != ".LNK") {
    ShowPlainMessage("Error: link path extension must be .LNK");
    return S_OK;
  }

  com_ptr<IShellLinkW> link;
  // __uuidof, not CLSID_ShellLink and the IID_ constants: those come from
  // libuuid's one object of every GUID the headers know (36 KB).
  HRESULT hr = CoCreateInstance(__uuidof(ShellLink), nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                __uuidof(IShellLinkW), link.put_void());
  if (FAILED(hr)) throw EOleSysError(OleSysErrorText(hr));

  // The setters' results are deliberately not examined, and Save's only
  // returned: a shortcut that cannot be made is not worth stopping the
  // installation for.
  link->SetPath(text::ToWide(target).c_str());
  link->SetArguments(text::ToWide(arguments).c_str());
  link->SetWorkingDirectory(text::ToWide(ExtractFilePath(target)).c_str());
  link->SetDescription(text::ToWide(description).c_str());

  com_ptr<IPersistFile> file;
  hr = link->QueryInterface(__uuidof(IPersistFile), file.put_void());
  if (SUCCEEDED(hr)) hr = file->Save(text::ToWide(linkPath).c_str(), FALSE);
  return hr;
}

std::string ShellLinkTarget(const std::string& linkPath) {
  com_ptr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(__uuidof(ShellLink), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IShellLinkW),
                              link.put_void())))
    return std::string();
  com_ptr<IPersistFile> file;
  if (FAILED(link->QueryInterface(__uuidof(IPersistFile), file.put_void())) ||
      FAILED(file->Load(text::ToWide(linkPath).c_str(), STGM_READ)))
    return std::string();
  wchar_t target[MAX_PATH] = {};
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) return std::string();
  return text::ToUtf8(target);
}

void ForgetEarlierRegistration(const std::string& old_folder, bool associate, bool startMenu, bool desktop,
                               InstallScope scope, TUndoLog& undo) {
  const ScopeRoots roots = RootsOf(scope);
  const std::string old_executable = JoinPath(old_folder, kExecutableName);
  const ShortcutFolders folders = ShortcutFoldersOf(scope);
  for (auto [wanted, folder] : {std::pair{startMenu, folders.programs}, std::pair{desktop, folders.desktop}}) {
    std::string link = JoinPath(folder, ShortcutName(scope));
    if (!wanted && files::Exists(link) && SamePath(ShellLinkTarget(link), old_executable)) undo.MoveAside(link);
  }
  if (associate) return;
  std::string command = ReadRegString(roots.classes_root, roots.ClassesKey(kOpenCommandKey), "");
  if (ReadRegString(roots.classes_root, roots.ClassesKey(kFileExtension), "") != kFileType ||
      !SamePath(CommandProgram(command), old_executable))
    return;
  undo.OnRollback([] { ShellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); });
  for (const char* key : {kFileExtension, kOpenCommandKey, kDefaultIconKey, kFileType}) {
    undo.KeepRegistryValue(roots.classes_root, roots.ClassesKey(key), "");
    registry::DeleteValue(roots.classes_root, roots.ClassesKey(key), "");
  }
  ShellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

UserFolderShortcuts ForgetUserFolderShortcuts(const std::vector<std::string>& executables, TUndoLog& undo) {
  const ShortcutFolders user = ShortcutFoldersOf(InstallScope::User);
  UserFolderShortcuts found;
  for (auto [there, folder] : {std::pair{&found.start_menu, user.programs}, std::pair{&found.desktop, user.desktop}}) {
    std::string link = JoinPath(folder, kShortcutName);
    if (!files::Exists(link)) continue;
    std::string target = ShellLinkTarget(link);
    for (const std::string& executable : executables)
      if (SamePath(target, executable)) *there = true;
    if (*there) undo.MoveAside(link);
  }
  return found;
}

// ---- Product registration ----------------------------------------------------

std::vector<std::string> RegisterProduct(const std::string& destination, bool associate, bool startMenu, bool desktop,
                                         TUndoLog* undo, uint32_t sizeKB, InstallScope scope, const StepReport& report,
                                         const setupdata::Release& release) {
  const ScopeRoots roots = RootsOf(scope);
  const HKEY records = roots.records;
  // A drive root ("T:\\") already ends in its backslash; any other folder
  // gets one, as typed (the install sequence hands over canonical paths).
  const bool root = destination.size() == 3 && destination[1] == ':' && destination[2] == '\\';
  const std::string folder = root ? destination : destination + "\\";
  const std::string executable = folder + kExecutableName;
  const std::string uninstaller = folder + kUninstallerName;
  struct Text {
    HKEY root;
    const char* key;
    const char* name;
    std::string value;
  };
  std::vector<Text> texts = {
      {records, kAppPathsKey, "", executable},
      {records, kAppPathsKey, kAppFolderValue, destination},
      {records, kUninstallKey, kDisplayNameValue, kProductName},
      // A command line: quoted, or a destination with spaces would make
      // Windows try "C:\Program.exe" and the like first.
      {records, kUninstallKey, kUninstallStringValue, Format("\"%s\"", uninstaller.c_str())},
      {records, kProductKey, kVersionValue, release.version},
  };
  if (records != HKEY_CURRENT_USER) texts.push_back({HKEY_CURRENT_USER, kProductKey, kVersionValue, release.version});
  std::vector<std::pair<const char*, uint32_t>> numbers;  // in the uninstall key
  if (sizeKB) {
    logging::LocalTime today = logging::Now();
    texts.insert(texts.end(),
                 {{records, kUninstallKey, kQuietUninstallStringValue, Format("\"%s\" /S", uninstaller.c_str())},
                  {records, kUninstallKey, kDisplayVersionValue, release.version},
                  {records, kUninstallKey, kPublisherValue, release.publisher},
                  {records, kUninstallKey, kDisplayIconValue, executable},
                  {records, kUninstallKey, kInstallLocationValue, destination},
                  {records, kUninstallKey, kInstallDateValue,
                   Format("%04d%02d%02d", today.year, today.month, today.day)}});
    numbers = {{kEstimatedSizeValue, sizeKB}, {kNoModifyValue, 1}, {kNoRepairValue, 1}};
  }

  // Every value written here is kept in one journal batch, on disk before
  // the first of them is written.
  if (undo) {
    std::vector<TUndoLog::RegistryName> kept;
    for (const Text& t : texts) kept.push_back({t.root, t.key, t.name});
    for (const auto& [name, value] : numbers) kept.push_back({records, kUninstallKey, name});
    if (associate) {
      for (const char* key : {kFileExtension, kFileType, kOpenCommandKey, kDefaultIconKey})
        kept.push_back({roots.classes_root, roots.ClassesKey(key), ""});
      // So that Explorer forgets the association again.
      undo->OnRollback([] { ShellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); });
    }
    undo->KeepRegistryValues(kept);
  }
  for (const Text& t : texts) WriteRegString(t.root, t.key, t.name, t.value);
  for (const auto& [name, value] : numbers) {
    registry::RawValue raw{REG_DWORD, {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)}};
    if (registry::WriteRaw(records, kUninstallKey, name, raw) != ERROR_SUCCESS)
      throw ERegistryException(Format("Failed to set data for '%s'", name));
  }

  // The shell's notice of a new type takes its time (some 20 ms under Wine)
  // and nothing here needs it done: it goes on beside the shortcuts.
  threads::WorkerGroup notice;
  if (associate) {
    RegisterFileType(kFileExtension, kFileType, kFileTypeDescription, executable, kFileIconIndex, roots);
    // So that Explorer shows the new type without a restart.
    auto notify = [] { ShellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); };
    if (!notice.Start(notify)) notify();
  }
  std::vector<std::string> saved;
  auto link = [&](const std::string& folder) {
    std::string path = JoinPath(folder, ShortcutName(scope));
    if (undo) undo->KeepFileBytes(path);
    HRESULT hr = CreateShellLink(executable, "", path, kShortcutDescription);
    if (FAILED(hr) && report)
      report("shortcut", "skipped", Format("%s: %s", path.c_str(), OleSysErrorText(hr).c_str()));
    if (SUCCEEDED(hr)) saved.push_back(path);
  };
  if (startMenu || desktop) {
    const ShortcutFolders folders = ShortcutFoldersOf(scope);
    if (startMenu) link(folders.programs);
    if (desktop) link(folders.desktop);
  }
  notice.Join();
  return saved;
}
