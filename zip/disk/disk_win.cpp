// Folders and output files of extraction on Windows, through kernel32's wide
// calls (paths are UTF-8 inside, platform/win/text.h converts them).
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/win/handles.h"
#include "platform/win/text.h"
#include "zip/disk/disk.h"
#include "zip/disk/positional_io_win.h"
#include "zip/format/zip_error.h"

using text::ToWide;

namespace zipdisk {

namespace {

// Temporary names tried before giving up: far more than a folder should hold.
constexpr unsigned kTempAttempts = 100000;

std::string SystemMessage(DWORD code) { return files::SystemErrorText(code); }

bool IsFolder(const std::string& path) { return files::FolderExists(path); }

FILETIME ToFileTime(int64_t unix_time) {
  ULARGE_INTEGER t;
  t.QuadPart = (static_cast<ULONGLONG>(unix_time < 0 ? 0 : unix_time) + 11644473600ULL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = t.LowPart;
  ft.dwHighDateTime = t.HighPart;
  return ft;
}

// Deletes the file open as h through that handle when it is closed.
void DeleteOnClose(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// The file is held from its creation, sharing only reading, until it is in
// place: no one else can write, replace or delete it meanwhile, and no name
// is trusted twice. A new name is written in place; one that is taken is
// written under a temporary name and renamed over it through the same
// handle. Unpublished, it is deleted through that handle too. The final name
// is in every message.
class WinFile : public OutputFile {
 public:
  WinFile(std::string final_path, HANDLE h, bool in_place)
      : final_(std::move(final_path)), file_(h), in_place_(in_place) {}
  ~WinFile() override {
    if (!published_ && file_) DeleteOnClose(file_.get());
  }
  void Write(const void* data, size_t count) override {
    WriteAt(end_, data, count);
    end_ += count;
  }
  void WriteAt(uint64_t offset, const void* data, size_t count) override {
    auto* p = static_cast<const char*>(data);
    while (count > 0) {
      DWORD chunk = count > (1u << 30) ? (1u << 30) : DWORD(count);
      DWORD n = positional::Write(file_.get(), offset, p, chunk);
      if (n == 0) zipfault::CannotWrite(final_, SystemMessage(GetLastError()));
      p += n;
      offset += n;
      count -= n;
    }
  }
  void Close(int64_t modified_time) override {
    // Written and dated; the handle stays open until it is published.
    FILETIME ft = ToFileTime(modified_time);
    SetFileTime(file_.get(), nullptr, nullptr, &ft);  // a file without its date is still the right file
  }
  bool Publish(bool replace) override {
    if (!in_place_ && !RenameOver(replace)) return false;
    published_ = true;
    if (!CloseHandle(file_.release())) zipfault::CannotWrite(final_, SystemMessage(GetLastError()));
    return true;
  }

 private:
  // Without ReplaceIfExists the rename fails when the name is taken; with it
  // a link of that name is replaced, not followed.
  bool RenameOver(bool replace) {
    std::wstring to = ToWide(final_);
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), rename->FileName);
    if (SetFileInformationByHandle(file_.get(), FileRenameInfo, rename, DWORD(buffer.size()))) return true;
    DWORD error = GetLastError();
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return false;
    zipfault::CannotWrite(final_, SystemMessage(error));
  }

  std::string final_;
  unique_hfile file_;
  uint64_t end_ = 0;  // of what Write wrote
  bool in_place_;
  bool published_ = false;
};

// CREATE_NEW: a name that is taken, by a file or a link, is never opened.
// DELETE access: the file is renamed, or deleted, through this handle.
HANDLE CreateExclusive(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// After CreateExclusive failed: the name is taken. A folder of that name, or
// a file being deleted, answers "access denied".
bool Taken(DWORD error, const std::wstring& path) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
         (error == ERROR_ACCESS_DENIED && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
}

}  // namespace

const char FolderTarget::kSeparator[] = "\\";

FolderTarget::FolderTarget(const std::string& folder) {
  std::string path = files::FullPath(folder.empty() ? "." : folder);
  if (path.empty()) zipfault::CannotCreateFolder(folder, SystemMessage(ERROR_BAD_PATHNAME));
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (!IsFolder(path)) {
    // Create the missing levels below the root ("C:\" or "\\server\share\").
    size_t start = 3;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
      size_t share = path.find('\\', 2);
      start = share == std::string::npos ? path.size() : path.find('\\', share + 1);
      if (start == std::string::npos) start = path.size();
    }
    for (size_t i = start; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '\\') {
        std::string part(path.data(), i);
        if (part.size() > 3 && !IsFolder(part)) MakeOneFolder(part);
      }
    }
  }
  if (path.size() == 3 && path.back() == '\\') path.pop_back();  // "C:" + "\name"
  root_ = path;
}

FolderTarget::~FolderTarget() = default;

bool FolderTarget::MakeOneFolder(const std::string& path) {
  if (CreateDirectoryW(ToWide(path).c_str(), nullptr)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && IsFolder(path)) return false;
  zipfault::CannotCreateFolder(path, SystemMessage(error));
}

void FolderTarget::RemoveOneFolder(const std::string& path) { RemoveDirectoryW(ToWide(path).c_str()); }

std::string FolderTarget::Join(const std::vector<std::string>& path, size_t count) const {
  std::string out = root_;
  for (size_t i = 0; i < count; ++i) {
    out += '\\';
    out += path[i];
  }
  // The names are checked already; this guards against the system reading them otherwise.
  std::string full = files::FullPath(out);
  if (count > 0 && (full.size() <= root_.size() || full[root_.size()] != '\\' ||
                    std::char_traits<char>::compare(full.data(), root_.data(), root_.size()) != 0)) {
    std::string entry = path[0];
    for (size_t i = 1; i < count; ++i) {
      entry += '/';
      entry += path[i];
    }
    zipfault::RefusedName(entry);
  }
  return out;
}

bool FolderTarget::Exists(const std::vector<std::string>& path) {
  return GetFileAttributesW(ToWide(Join(path, path.size())).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::unique_ptr<OutputFile> FolderTarget::CreateOutput(const std::vector<std::string>& path) {
  std::string file = Join(path, path.size());
  // A name that is free costs one lookup: the file is made under it.
  std::wstring wide = ToWide(file);
  HANDLE h = CreateExclusive(wide);
  if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<OutputFile>(new WinFile(file, h, true));
  if (DWORD error = GetLastError(); !Taken(error, wide)) zipfault::CannotWrite(file, SystemMessage(error));
  std::string folder = Join(path, path.size() - 1);
  for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
    wide = ToWide(TempName(folder, next_temp_++));
    h = CreateExclusive(wide);
    if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<OutputFile>(new WinFile(file, h, false));
    if (DWORD error = GetLastError(); !Taken(error, wide)) zipfault::CannotWrite(file, SystemMessage(error));
  }
  zipfault::NoTemporaryName(file);
}

}  // namespace zipdisk
