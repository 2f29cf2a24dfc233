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
#include "platform/win/text.h"

using text::ToWide;

namespace {

// A held file: read and written through its handle; others may read it when
// they share writing, and never write, delete or rename it.
constexpr DWORD kHeldAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kHeldShare = FILE_SHARE_READ;

}  // namespace

TFileStream::TFileStream(const std::string& path, FileMode mode) : path_(path) {
  DWORD access = mode == FileMode::OpenRead ? GENERIC_READ : kHeldAccess;
  // A reader shares writing, because otherwise it could not open a file that a held stream has
  // open for writing. Create and OpenReadWrite share nothing and fail while anyone else has the
  // file open.
  DWORD share = mode == FileMode::OpenRead    ? FILE_SHARE_READ | FILE_SHARE_WRITE
                : mode == FileMode::CreateNew ? kHeldShare
                                              : 0;
  DWORD disposition = mode == FileMode::Create ? CREATE_ALWAYS : mode == FileMode::CreateNew ? CREATE_NEW : OPEN_EXISTING;
  HANDLE h = CreateFileW(ToWide(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The text is fetched before anything else runs, since later system calls may replace the
    // thread's last error.
    std::string reason = files::LastErrorText();
    if (mode == FileMode::Create || mode == FileMode::CreateNew) files::RaiseCannotCreate(path, reason);
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), reason.c_str()));
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

size_t TFileStream::Read(void* buffer, size_t count) {
  DWORD n = 0;
  // A failed read gives 0, the same as the end of the file.
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return n;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  DWORD n = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return n;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  // Failure is reported as -1, the same value lseek gives in the POSIX version.
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, &result, method)) return -1;
  return result.QuadPart;
}

namespace files {

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesW(ToWide(path).c_str()); }

// Opens a file or a folder for reading its attributes only, sharing
// everything, so that the check disturbs no one.
unique_hfile OpenForAttributes(const std::string& path, DWORD flags) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Callers add
  // FILE_FLAG_OPEN_REPARSE_POINT to get a link itself, or pass 0 to reach what it leads to.
  return unique_hfile(CreateFileW(ToWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

// The path the system reached through the handle, without the "\\?\"
// prefix ("\\?\UNC\" becomes "\\"); "" when it cannot tell.
std::string FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::string();
    // On success n leaves out the terminating zero and so is below the buffer size; otherwise it
    // is the size needed. The loop asks again, as the path may have changed in between.
    if (n < buffer.size()) {
      std::string path = text::ToUtf8(buffer.data(), n);
      // This prefix is tested first because the shorter one matches it too. From
      // "\\?\UNC\srv\share", substr(7) is "\srv\share", and the added backslash makes it
      // "\\srv\share".
      if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\" + path.substr(7);
      if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
      return path;
    }
    buffer.resize(n + 1);
  }
}

}  // namespace

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // A value above the size passed in means the buffer was too small and holds no path; that gives
  // "", like a failure.
  std::string path = n > 0 && n <= MAX_PATH + 1 ? text::ToUtf8(buffer, n) : std::string();
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::string ProgramPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return std::string();
    // When the path does not fit, the call cuts it and returns the full buffer size, so only a
    // smaller value proves that it is complete. Otherwise the buffer doubles, from 260 to 520 and
    // so on.
    if (n < path.size()) return text::ToUtf8(path.data(), n);
    path.resize(path.size() * 2);
  }
}

int CurrentSecond() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wSecond % 60;
}

bool Exists(const std::string& path) {
  DWORD attributes = Attributes(path);
  // The attributes are those of the entry itself, so a file link exists here even when its target
  // is gone, unlike in the POSIX version.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Taken(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool ListFolder(const std::string& folder, std::vector<std::pair<std::string, bool>>& entries) {
  WIN32_FIND_DATAW found;
  // An empty folder gives "*", the current folder; "C:\" gives "C:\*" and "C:\docs" gives
  // "C:\docs\*".
  std::wstring pattern = ToWide(folder.empty() || folder.back() == '\\' ? folder + "*" : folder + "\\*");
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // As on POSIX, a folder that is not there is an empty listing and not a failure.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    // A link or junction to a folder carries the directory attribute as well, so it is listed as a
    // folder; LinkJudge tells the two apart.
    entries.emplace_back(text::ToUtf8(found.cFileName), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns false both at the end and on an error. The reason must be read before
  // FindClose can replace it; after an error the entries found so far stay in the vector.
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

bool Delete(const std::string& path) {
  // Only a missing file counts as already deleted; a missing folder on the way to it gives another
  // error and false.
  return DeleteFileW(ToWide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

int64_t ModifiedTime(const std::string& path) {
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;  // 1970 in 100 ns units since 1601
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return int64_t(std::time(nullptr));
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // The subtraction is unsigned, so a time before 1970 would wrap round to a huge number; it
  // becomes 0 instead.
  if (t.QuadPart < kUnixEpoch) return 0;
  // A second has 10,000,000 units of 100 ns: 25,000,000 units after the epoch give 2, the fraction
  // being dropped.
  return int64_t((t.QuadPart - kUnixEpoch) / 10000000ULL);
}

std::string FullPath(const std::string& path) {
  if (path.empty()) return std::string();
  std::wstring wide = ToWide(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // The path is worked out from its text and the current folder; the file need not exist.
    DWORD n = GetFullPathNameW(wide.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::string();
    if (n < buffer.size()) return text::ToUtf8(buffer.data(), n);
    // Here the size returned for a short buffer already includes the terminating zero, so n is
    // enough.
    buffer.resize(n);
  }
}

std::string FoldName(const std::string& name) {
  std::wstring wide = ToWide(name);
  // LCMapStringW refuses a length of zero, so an empty name is answered beforehand.
  if (wide.empty()) return std::string();
  std::wstring upper(wide.size(), L'\0');
  // The invariant locale gives the same result whatever the user's language; under Turkish rules
  // "i" would get a different capital. If the mapping fails, the name is returned as it came.
  int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), &upper[0], int(upper.size()));
  return n > 0 ? text::ToUtf8(upper.data(), size_t(n)) : name;
}

CreateResult CreateNew(const std::string& path, std::unique_ptr<TFileStream>& held, bool renamable) {
  std::wstring wide = ToWide(path);
  // RenameHeld works through the handle and needs the DELETE right on it. It is asked for only
  // when wanted, because a handle with that right forces every other opener to share deleting.
  HANDLE h = CreateFileW(wide.c_str(), kHeldAccess | (renamable ? DELETE : 0), kHeldShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    held = std::make_unique<TFileStream>(path, reinterpret_cast<intptr_t>(h));
    return CreateResult::Created;
  }
  // The error is kept because the attribute check below may replace it.
  DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return CreateResult::AlreadyExists;
  // A folder of that name, or a file being deleted, also answers "access
  // denied"; only a name that is really there is in use.
  if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return CreateResult::AlreadyExists;
  // The first error is put back, so that LastErrorText explains the failed creation to the caller.
  SetLastError(error);
  return CreateResult::Failed;
}

void DeleteHeldFile(std::unique_ptr<TFileStream> file) {
  if (!file) return;
  std::string path = file->Path();
  BY_HANDLE_FILE_INFORMATION held;
  // The volume serial number and file index identify the file. They have to be read now, while the
  // handle is still open.
  bool known = GetFileInformationByHandle(reinterpret_cast<HANDLE>(file->Handle()), &held);
  // The held handle may not delete: it was opened without delete access, so
  // that readers need not share deleting. It goes first, then the name is
  // opened again, without following a link put there, and deleted only if it
  // is still the same file.
  file.reset();
  // Without an identity to compare, the file is left in place.
  if (!known) return;
  unique_hfile again(CreateFileW(ToWide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION now;
  // The name may be gone or refuse to open by now; there is then nothing this function can delete.
  if (!again || !GetFileInformationByHandle(again.get(), &now)) return;
  if (now.dwVolumeSerialNumber != held.dwVolumeSerialNumber || now.nFileIndexHigh != held.nFileIndexHigh ||
      now.nFileIndexLow != held.nFileIndexLow)
    return;
  FILE_DISPOSITION_INFO dispose = {TRUE};
  // This only marks the file; Windows removes it once its handles are closed, with again closing
  // on return.
  SetFileInformationByHandle(again.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

// The handle must come from CreateNew with renamable set, or the system refuses the rename. Path()
// keeps giving the old name afterwards.
bool RenameHeld(TFileStream& file, const std::string& to) {
  std::wstring target = ToWide(to);
  // FILE_RENAME_INFO already contains one character of the name, which leaves room for a zero
  // after the copied text; the vector starts out zeroed.
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  // The length is in bytes and leaves out the terminating zero: the four characters of "C:\a" give
  // 8.
  info->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  return SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.Handle()), FileRenameInfo, info, DWORD(buffer.size()));
}

bool Replace(const std::string& from, const std::string& to) {
  // Copying is not allowed as a substitute, so a move to another volume fails.
  return MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

// ResolvesElsewhere, with the final paths of folders already judged kept in
// folders (by the folder's name as given).
bool JudgeEntry(const std::string& path, std::string* target, std::map<std::string, std::string>& folders) {
  unique_hfile entry = OpenForAttributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  // An entry that can't be opened, a missing one included, is not reported as leading elsewhere.
  if (!entry) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool reparse = GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
                 (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  std::string reached;
  if (reparse) {
    // A Windows link opened as itself: where it leads is what following it
    // reaches.
    unique_hfile followed = OpenForAttributes(path, 0);
    // If the target can't be opened, reached stays empty, yet the entry still counts as a link and
    // the result is true.
    if (followed) reached = FinalPath(followed.get());
  } else {
    // Wine follows a Unix symbolic link even when asked not to; the final
    // path then names the target instead of the entry. The folder is judged
    // by its own final path, so that a mapped drive or a linked parent does
    // not count.
    reached = FinalPath(entry.get());
    std::string folder = FolderOf(path);
    auto known = folders.find(folder);
    if (known == folders.end()) {
      // The backslash matters for a bare drive: "C:" alone means the current folder of that drive,
      // "C:\" its root.
      unique_hfile opened = OpenForAttributes(folder.empty() ? "." : folder + "\\", 0);
      // A folder that could not be resolved is stored as "", so it is not tried again for its
      // other entries.
      known = folders.emplace(folder, opened ? FinalPath(opened.get()) : std::string()).first;
    }
    const std::string& folder_path = known->second;
    // Without both paths there is nothing to compare, and the entry is taken as an ordinary one.
    if (reached.empty() || folder_path.empty()) return false;
    // Say X: is mapped to \\srv\share. For X:\docs\a.txt the folder resolves to \\srv\share\docs,
    // so meant is \\srv\share\docs\a.txt. The entry resolves to the same path and is no link. A
    // root such as "C:\" already ends in a backslash and gets no second one.
    std::string meant = folder_path.back() == '\\' ? folder_path + BaseName(path) : folder_path + "\\" + BaseName(path);
    // The final path has the case stored on disk while the caller may have typed another, so both
    // are folded first.
    if (FoldName(meant) == FoldName(reached)) return false;
  }
  if (target) *target = reached;
  return true;
}

}  // namespace

bool LinkJudge::ResolvesElsewhere(const std::string& path, std::string* target) {
  // The folder paths live in the object: one LinkJudge used for a whole listing resolves its
  // folder once, but won't notice if that folder is redirected later.
  return JudgeEntry(path, target, folders_);
}

std::unique_ptr<TFileStream> OpenReader(const TFileStream& file) {
  // The new handle has its own file position. It must share writing and deleting because the held
  // handle may have both rights; otherwise the system would refuse it.
  HANDLE reader = ReOpenFile(reinterpret_cast<HANDLE>(file.Handle()), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (reader == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<TFileStream>(file.Path(), reinterpret_cast<intptr_t>(reader));
}

std::string LastErrorText() { return SystemErrorText(GetLastError()); }

std::string SystemMessage(uint32_t code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the cast argument, so LocalFree must release it. Placeholders such as %1 stay as they
  // are, since no values are supplied. An unknown code gives "".
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = buffer ? text::ToUtf8(buffer, n) : std::string();
  if (buffer) LocalFree(buffer);
  // System messages end in a line break, which would upset text put together around them.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

}  // namespace files
