// File streams and file-system services on Windows, through kernel32's wide calls.
#include <windows.h>

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <map>
#include <vector>

#include "platform/files.h"
#include "platform/streams.h"
#include "platform/win/handles.h"
#include "platform/win/own_entry.h"
#include "platform/win/text.h"

using text::ToWide;

namespace {

// A held file: read and written through its handle; others may read it when
// they share writing, and never write, delete or rename it.
constexpr DWORD kHeldAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kHeldShare = FILE_SHARE_READ;

}  // namespace

// A stream opened for reading lets others read and write. CreateNew lets them only read, and the
// other two modes share nothing, so a second open fails while the stream lives.
TFileStream::TFileStream(const std::string& path, FileMode mode) : path_(path) {
  DWORD access = mode == FileMode::OpenRead ? GENERIC_READ : kHeldAccess;
  DWORD share = mode == FileMode::OpenRead    ? FILE_SHARE_READ | FILE_SHARE_WRITE
                : mode == FileMode::CreateNew ? kHeldShare
                                              : 0;
  // CREATE_ALWAYS empties an existing file, CREATE_NEW fails on one, and both open modes require
  // one.
  DWORD disposition = mode == FileMode::Create ? CREATE_ALWAYS : mode == FileMode::CreateNew ? CREATE_NEW : OPEN_EXISTING;
  HANDLE h = CreateFileW(ToWide(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Fetched first, before another call can replace the thread's last error.
    std::string reason = files::LastErrorText();
    if (mode == FileMode::Create || mode == FileMode::CreateNew) files::RaiseCannotCreate(path, reason);
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), reason.c_str()));
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

// Returns 0 both at the end of the file and on failure.
size_t TFileStream::Read(void* buffer, size_t count) {
  DWORD n = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return n;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  DWORD n = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return n;
}

// Returns the new position from the start of the file, or -1 on failure. With the end as origin,
// an offset of -10 means ten bytes before it.
int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, &result, method)) return -1;
  return result.QuadPart;
}

namespace files {

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesW(ToWide(path).c_str()); }

// Opens a file or a folder for reading its attributes only, sharing
// everything, so that the check disturbs no one.
unique_hfile OpenForAttributes(const std::string& path, DWORD flags) {
  // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS. Without
  // FILE_FLAG_OPEN_REPARSE_POINT in flags, a link is followed to its target.
  return unique_hfile(CreateFileW(ToWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

}  // namespace

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // A result larger than the buffer is the size needed, not a length, and nothing usable was
  // written then.
  std::string path = n > 0 && n <= MAX_PATH + 1 ? text::ToUtf8(buffer, n) : std::string();
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::string ProgramPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return std::string();
    // On a short buffer the name is cut and n equals the buffer size, so only a smaller n proves
    // the path whole. Otherwise the buffer doubles, from 260 to 520 and on.
    if (n < path.size()) return text::ToUtf8(path.data(), n);
    path.resize(path.size() * 2);
  }
}

int CurrentSecond() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wSecond % 60;
}

// The attributes are those of the entry itself, so a file link counts even when its target is
// gone.
bool Exists(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Taken(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, const std::string& prefix) {
  WIN32_FIND_DATAW found;
  // The system does the prefix matching: "C:\Data" and "ab" give "C:\Data\ab*". An empty folder
  // leaves a relative pattern, which searches the current folder.
  std::wstring pattern = ToWide((folder.empty() || folder.back() == '\\' ? folder : folder + "\\") + prefix + "*");
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // No match and no such folder both count as a complete, empty list.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  do {
    // In this loop continue goes on to the FindNextFileW test, so the search still advances.
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    FolderEntry entry;
    entry.name = text::ToUtf8(found.cFileName);
    entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.size = uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    // The raw file time, in 100 ns units since 1601. It differs from the POSIX build's value in
    // unit and origin, so it serves for comparison with other listings made here.
    entry.write_time = int64_t(uint64_t(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  // The loop also ends on a read error, which leaves the list partial. The code is read before
  // FindClose can change it.
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

// A missing file counts as deleted, but a missing parent folder gives another error and returns
// false.
bool Delete(const std::string& path) {
  return DeleteFileW(ToWide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

int64_t ModifiedTime(const std::string& path) {
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;  // 1970 in 100 ns units since 1601
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return int64_t(std::time(nullptr));
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // The difference below is unsigned and would wrap for dates before 1970, so they become 0.
  if (t.QuadPart < kUnixEpoch) return 0;
  // From 100 ns units to whole seconds: 25000000 units past the epoch give 2.
  return int64_t((t.QuadPart - kUnixEpoch) / 10000000ULL);
}

std::string FoldName(const std::string& name) {
  std::wstring wide = ToWide(name);
  // LCMapStringW rejects a length of zero, so an empty name is answered here.
  if (wide.empty()) return std::string();
  std::wstring upper(wide.size(), L'\0');
  // The invariant locale keeps the result the same whatever language the user has set. If the
  // mapping fails, the name is returned as it was.
  int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), &upper[0], int(upper.size()));
  return n > 0 ? text::ToUtf8(upper.data(), size_t(n)) : name;
}

CreateResult CreateNew(const std::string& path, std::unique_ptr<TFileStream>& held, bool renamable) {
  std::wstring wide = ToWide(path);
  // DELETE access is what RenameHeld needs later. Its price is that anyone opening the file
  // meanwhile must share deleting.
  HANDLE h = CreateFileW(wide.c_str(), kHeldAccess | (renamable ? DELETE : 0), kHeldShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    held = std::make_unique<TFileStream>(path, reinterpret_cast<intptr_t>(h));
    return CreateResult::Created;
  }
  DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return CreateResult::AlreadyExists;
  // A folder of that name, or a file being deleted, also answers "access
  // denied"; only a name that is really there is in use.
  if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return CreateResult::AlreadyExists;
  // The attribute check above may have changed the last error; this puts back the reason the
  // creation failed, for LastErrorText.
  SetLastError(error);
  return CreateResult::Failed;
}

void DeleteHeldFile(std::unique_ptr<TFileStream> file) {
  if (!file) return;
  // Copied because the stream, and its path with it, is gone after the reset below.
  std::string path = file->Path();
  BY_HANDLE_FILE_INFORMATION held;
  // The identity must be read while the handle is open; afterwards only the name would be left to
  // go by.
  bool known = GetFileInformationByHandle(reinterpret_cast<HANDLE>(file->Handle()), &held);
  // The held handle may not delete: it was opened without delete access, so
  // that readers need not share deleting. It goes first, then the name is
  // opened again, without following a link put there, and deleted only if it
  // is still the same file.
  file.reset();
  // Without an identity to compare, the file stays rather than risk deleting another one.
  if (!known) return;
  unique_hfile again(CreateFileW(ToWide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION now;
  if (!again || !GetFileInformationByHandle(again.get(), &now)) return;
  // Volume serial number and file index together tell whether the name still leads to the same
  // file.
  if (now.dwVolumeSerialNumber != held.dwVolumeSerialNumber || now.nFileIndexHigh != held.nFileIndexHigh ||
      now.nFileIndexLow != held.nFileIndexLow)
    return;
  FILE_DISPOSITION_INFO dispose = {TRUE};
  // This only marks the file; it disappears once its handles are closed, ours when again goes out
  // of scope.
  SetFileInformationByHandle(again.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

// Works only for a stream whose handle has DELETE access, as CreateNew gives it with renamable
// set. The path stored in the stream is not updated here.
bool RenameHeld(TFileStream& file, const std::string& to) {
  return RenameByHandle(reinterpret_cast<HANDLE>(file.Handle()), to, true);
}

bool Replace(const std::string& from, const std::string& to) {
  // Copying is not allowed by these flags, so a move to another volume fails.
  return MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::string();
    if (n < buffer.size()) {
      std::string path = text::ToUtf8(buffer.data(), n);
      // Must come before the shorter prefix, which matches too. "\\?\UNC\server\share" is cut to
      // "\server\share" and gets one backslash back: "\\server\share".
      if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\" + path.substr(7);
      if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
      return path;
    }
    // For a short buffer n is the size needed, so the next round normally succeeds.
    buffer.resize(n + 1);
  }
}

// The answer is kept for the life of the judge, failures included as empty strings, so a folder is
// opened once however many of its files are judged.
const std::string& LinkJudge::FinalPathOf(const std::string& folder) {
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    // The added backslash turns "C:" into the root of the drive; alone it would mean the current
    // folder there.
    unique_hfile opened = OpenForAttributes(folder.empty() ? "." : folder + "\\", 0);
    known = folders_.emplace(folder, opened ? FinalPath(opened.get()) : std::string()).first;
  }
  return known->second;
}

namespace {

// Callers treat Unknown differently: OpenOwnEntry reports it as Elsewhere, so nothing is changed
// through it, while ResolvesElsewhere takes it as the entry's own place.
enum class Place {
  Own,       // the entry the path names
  Reparse,   // a Windows link, the handle on the link itself
  Followed,  // the handle reached another place (under Wine, a Unix symbolic link's target)
  Unknown,   // the place cannot be told
};

// Where the entry held by handle (opened as itself) lies: a Windows link is
// told by its attributes. Wine follows a Unix symbolic link even when asked
// not to; the final path then names the target instead of the entry, so the
// entry is compared with its folder's own final path, which a mapped drive
// or a linked parent does not change.
Place PlaceOf(HANDLE handle, const std::string& path, LinkJudge& judge, bool* folder, std::string* reached) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return Place::Unknown;
  *folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Opened a second time, now following the link, to learn its target. For a broken link this
    // fails and reached stays empty.
    unique_hfile followed = OpenForAttributes(path, 0);
    if (followed) *reached = FinalPath(followed.get());
    return Place::Reparse;
  }
  *reached = FinalPath(handle);
  const std::string& folder_path = judge.FinalPathOf(FolderOf(path));
  if (reached->empty() || folder_path.empty()) return Place::Unknown;
  std::string meant = folder_path;
  // The final path of a drive root, such as "C:\", already ends in a backslash.
  if (meant.back() != '\\') meant += '\\';
  meant += BaseName(path);
  // With X: mapped to "D:\data", "X:\a.txt" is expected at "D:\data\a.txt". Both sides are folded
  // since the caller's spelling may differ in case from the stored name.
  return FoldName(meant) == FoldName(*reached) ? Place::Own : Place::Followed;
}

}  // namespace

OwnEntry OpenOwnEntry(const std::string& path, DWORD access, DWORD share, LinkJudge& judge) {
  OwnEntry entry;
  // FILE_READ_ATTRIBUTES is added because PlaceOf queries the handle, whatever access the caller
  // wants.
  entry.handle.reset(CreateFileW(ToWide(path).c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.handle) {
    // Kept in the entry, since the thread's last error may change before the caller looks.
    entry.error = GetLastError();
    entry.reach = entry.error == ERROR_FILE_NOT_FOUND || entry.error == ERROR_PATH_NOT_FOUND ? Reach::Missing : Reach::Failed;
    return entry;
  }
  Place place = PlaceOf(entry.handle.get(), path, judge, &entry.folder, &entry.target);
  entry.reach = place == Place::Own ? Reach::Done : Reach::Elsewhere;
  entry.link_itself = place == Place::Reparse;
  // PlaceOf fills in the reached path for an ordinary entry as well; target is kept only where it
  // names another place.
  if (place == Place::Own || place == Place::Unknown) entry.target.clear();
  return entry;
}

bool RenameByHandle(HANDLE handle, const std::string& to, bool replace) {
  std::wstring target = ToWide(to);
  // The name follows the structure in the same block. The structure's own size already includes
  // one character, so the zeroed buffer also leaves the name terminated.
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  // Counted in bytes without the terminator: "a.txt" gives 10.
  info->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  // The handle must have been opened with DELETE access.
  return SetFileInformationByHandle(handle, FileRenameInfo, info, DWORD(buffer.size()));
}

// Tries name(1) up to name(attempts). The rename itself finds out whether a name is free, so
// nobody can take it between a check and its use. An empty result means that no rename succeeded.
std::string RenameToFreeName(HANDLE handle, const FunctionRef<std::string(int n)>& name, int attempts) {
  for (int n = 1; n <= attempts; ++n) {
    std::string candidate = name(n);
    if (RenameByHandle(handle, candidate, false)) return candidate;
    DWORD error = GetLastError();
    // Only a taken name is worth another try; any other error would meet the next candidate too.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  return {};
}

bool DeleteByHandle(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  // Windows refuses to delete a read-only file this way, so the attribute is cleared first. That
  // needs FILE_WRITE_ATTRIBUTES on the handle, which OpenOwnFile asks for.
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    // Zero in this structure means "leave unchanged". A file whose only attribute was read-only
    // would thus keep it, so the normal attribute is set instead.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO dispose = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose);
}

bool LinkJudge::ResolvesElsewhere(const std::string& path, std::string* target) {
  unique_hfile entry = OpenForAttributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  // An entry that cannot be opened gives false as well, with target untouched.
  if (!entry) return false;
  bool folder = false;
  std::string reached;
  // A place that cannot be told is taken as the entry's own here.
  Place place = PlaceOf(entry.get(), path, *this, &folder, &reached);
  if (place == Place::Own || place == Place::Unknown) return false;
  if (target) *target = reached;
  return true;
}

namespace {

// A file of ours, opened to be deleted or renamed: its own entry, and not a
// folder.
OwnEntry OpenOwnFile(const std::string& path, LinkJudge& judge, Reach* reach) {
  OwnEntry entry = OpenOwnEntry(path, DELETE | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, judge);
  *reach = entry.reach == Reach::Done && entry.folder ? Reach::Elsewhere : entry.reach;
  // Restores the error saved at opening, so LastErrorText can explain a Failed result.
  if (entry.reach == Reach::Failed) SetLastError(entry.error);
  return entry;
}

}  // namespace

// Folders and links come back as Elsewhere and stay untouched. The file is judged and deleted
// through one handle, so swapping the name in between cannot redirect the deletion.
Reach LinkJudge::Delete(const std::string& path) {
  Reach reach;
  OwnEntry entry = OpenOwnFile(path, *this, &reach);
  if (reach != Reach::Done) return reach;
  return DeleteByHandle(entry.handle.get()) ? Reach::Done : Reach::Failed;
}

// Like Delete, this acts on the very handle that was judged. A file already at the new name is
// replaced.
Reach LinkJudge::Rename(const std::string& from, const std::string& to) {
  Reach reach;
  OwnEntry entry = OpenOwnFile(from, *this, &reach);
  if (reach != Reach::Done) return reach;
  return RenameByHandle(entry.handle.get(), to, true) ? Reach::Done : Reach::Failed;
}

std::unique_ptr<TFileStream> OpenReader(const TFileStream& file) {
  // Opens the same file from its handle, not its name, with a position of its own. Sharing must
  // include writing, because the held handle has write access and the open would otherwise be
  // refused.
  HANDLE reader = ReOpenFile(reinterpret_cast<HANDLE>(file.Handle()), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (reader == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<TFileStream>(file.Path(), reinterpret_cast<intptr_t>(reader));
}

}  // namespace files
