// Private working folders and the removal of dead runs' ones (work_folder.h).
#include "runstate/work_folder.h"

#include <sddl.h>

#include <cstdio>
#include <vector>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/win/own_entry.h"
#include "platform/win/text.h"
#include "runstate/trust.h"

namespace work_folder {
namespace {

using text::ToUtf8;
using text::ToWide;

constexpr int kNameAttempts = 100;

std::string Join(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

uint64_t CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

std::string Hex16(uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// The process and its creation time a working folder's name gives; false
// when the name is not one of ours.
bool ParseName(const std::string& name, const std::string& prefix, DWORD* pid, uint64_t* created) {
  if (files::FoldName(name.substr(0, prefix.size())) != files::FoldName(prefix)) return false;
  std::size_t at = prefix.size();
  auto digits = [&name, &at](int base, uint64_t* value) {
    std::size_t start = at;
    *value = 0;
    for (; at < name.size(); ++at) {
      char c = name[at];
      int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) break;
      *value = *value * uint64_t(base) + uint64_t(d);
    }
    return at > start && at - start <= 16;
  };
  uint64_t id = 0, time = 0, n = 0;
  if (!digits(10, &id) || at >= name.size() || name[at++] != '-') return false;
  if (!digits(16, &time) || at >= name.size() || name[at++] != '-') return false;
  if (!digits(10, &n) || at != name.size()) return false;
  *pid = DWORD(id);
  *created = time;
  return true;
}

// The process that made the folder still runs: it exists, has not ended,
// and started when the name says (a process id is reused). One that exists
// and may not be asked counts as running.
bool Running(DWORD pid, uint64_t created) {
  unique_handle_null process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return false;
  return CreationTime(process.get()) == created;
}

// A security descriptor that lets only this user and the administrators in,
// not inheriting the parent's entries; its entries pass on to what is made
// inside.
unique_localmem PrivateDescriptor() {
  std::vector<BYTE> user = trust::ProcessUser();
  wchar_t* sid_text = nullptr;
  if (user.empty() || !ConvertSidToStringSidW(user.data(), &sid_text)) return {};
  unique_localmem sid_owner(sid_text);
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")(A;OICI;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return {};
  return unique_localmem(descriptor);
}

unique_hfile OpenLock(const std::string& path, DWORD disposition) {
  return unique_hfile(CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  disposition, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Deletes the files of folder that are ours (the lock first: a run that
// goes on in another process holds it, and then nothing goes), then the
// folder when that left it empty; true when it is gone. The folder is held,
// as itself, while its files go, so that it cannot be swapped for a link
// meanwhile; each file is deleted through a handle that reached it.
bool RemoveOurs(const std::string& folder, NameRule ours) {
  files::LinkJudge judge;
  files::OwnEntry held = files::OpenOwnEntry(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, judge);
  if (held.reach != files::Reach::Done || !held.folder) return false;
  if (judge.Delete(Join(folder, kLockName)) == files::Reach::Failed) return false;
  std::vector<files::FolderEntry> entries;
  files::ListFolder(folder, entries);
  for (const files::FolderEntry& entry : entries)
    if (!entry.folder && ours(entry.name)) judge.Delete(Join(folder, entry.name));
  held.handle.reset();
  return RemoveDirectoryW(ToWide(folder).c_str()) != 0;
}

}  // namespace

Folder Create(const std::string& parent, const std::string& prefix) {
  std::string base =
      Format("%s%lu-%s-", prefix.c_str(), GetCurrentProcessId(), Hex16(CreationTime(GetCurrentProcess())).c_str());
  unique_localmem descriptor = PrivateDescriptor();
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.get(), FALSE};
  for (int n = 0; n < kNameAttempts; ++n) {
    std::string path = Join(parent, Format("%s%d", base.c_str(), n));
    if (!CreateDirectoryW(ToWide(path).c_str(), descriptor ? &attributes : nullptr)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      files::RaiseCannotCreate(path, files::LastErrorText());
    }
    Folder folder{path, OpenLock(Join(path, kLockName), CREATE_NEW)};
    if (!folder.lock) {
      std::string reason = files::LastErrorText();
      RemoveDirectoryW(ToWide(path).c_str());
      files::RaiseCannotCreate(Join(path, kLockName), reason);
    }
    return folder;
  }
  files::RaiseCannotCreate(Join(parent, Format("%s%d", base.c_str(), kNameAttempts)),
                           Format("The %d names before it are taken as well.", kNameAttempts));
}

void Discard(Folder folder, NameRule ours) {
  folder.lock.reset();
  if (!folder.path.empty()) RemoveOurs(folder.path, ours);
}

bool ShareWith(const Folder& folder, HANDLE process) {
  HANDLE copy = nullptr;
  return folder.lock && DuplicateHandle(GetCurrentProcess(), folder.lock.get(), process, &copy, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS);
}

bool IsInside(const std::string& path, const std::string& parent, const std::string& prefix) {
  std::string folder = files::FolderOf(path);
  DWORD pid = 0;
  uint64_t created = 0;
  return ParseName(files::BaseName(folder), prefix, &pid, &created) &&
         files::FoldName(files::FolderOf(folder)) == files::FoldName(parent);
}

std::vector<std::string> RemoveDead(const std::string& parent, const std::string& prefix, NameRule ours) {
  std::vector<std::string> removed;
  std::vector<files::FolderEntry> entries;
  files::ListFolder(parent, entries, prefix);  // a temporary folder can hold many thousands of names
  for (const files::FolderEntry& entry : entries) {
    DWORD pid = 0;
    uint64_t created = 0;
    if (!entry.folder || !ParseName(entry.name, prefix, &pid, &created) || Running(pid, created)) continue;
    std::string folder = Join(parent, entry.name);
    if (RemoveOurs(folder, ours)) removed.push_back(folder);
  }
  return removed;
}

}  // namespace work_folder
