// Folders and output files of extraction on Windows, through kernel32's wide
// calls (paths are UTF-8 inside, platform/win/text.h converts them).
#include <windows.h>

#include "platform/files.h"
#include "platform/win/handles.h"
#include "platform/win/text.h"
#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"

using text::ToWide;

namespace zipdisk {

namespace {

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

class WinFile : public OutputFile {
 public:
  WinFile(std::string path, HANDLE h) : path_(std::move(path)), file_(h) {}
  ~WinFile() override {
    if (file_) {
      file_.reset();
      files::Delete(path_);
    }
  }
  void Write(const void* data, size_t count) override {
    auto* p = static_cast<const char*>(data);
    while (count > 0) {
      DWORD chunk = count > (1u << 30) ? (1u << 30) : DWORD(count), n = 0;
      if (!WriteFile(file_.get(), p, chunk, &n, nullptr) || n == 0)
        zipfault::CannotWrite(path_, SystemMessage(GetLastError()));
      p += n;
      count -= n;
    }
  }
  void Commit(int64_t modified_time) override {
    FILETIME ft = ToFileTime(modified_time);
    SetFileTime(file_.get(), nullptr, nullptr, &ft);  // a file without its date is still the right file
    HANDLE h = file_.release();
    if (!CloseHandle(h)) {
      std::string reason = SystemMessage(GetLastError());
      files::Delete(path_);
      zipfault::CannotWrite(path_, reason);
    }
  }

 private:
  std::string path_;
  unique_hfile file_;
};

}  // namespace

FolderTarget::FolderTarget(const std::string& folder) {
  std::string path = files::FullPath(folder.empty() ? "." : folder);
  if (path.empty()) zipfault::CannotCreateFolder(folder, SystemMessage(ERROR_BAD_PATHNAME));
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (!IsFolder(path)) {
    // Create the missing levels below the root ("C:\" or "\\server\share\").
    size_t start = 3;
    if (path.compare(0, 2, "\\\\") == 0) {
      size_t share = path.find('\\', 2);
      start = share == std::string::npos ? path.size() : path.find('\\', share + 1);
      if (start == std::string::npos) start = path.size();
    }
    for (size_t i = start; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '\\') {
        std::string part = path.substr(0, i);
        if (part.size() > 3 && !IsFolder(part)) MakeOneFolder(part);
      }
    }
  }
  if (path.size() == 3 && path.back() == '\\') path.pop_back();  // "C:" + "\name"
  root_ = path;
}

FolderTarget::~FolderTarget() = default;

void FolderTarget::MakeOneFolder(const std::string& path) {
  if (CreateDirectoryW(ToWide(path).c_str(), nullptr)) return;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && IsFolder(path)) return;
  zipfault::CannotCreateFolder(path, SystemMessage(error));
}

std::string FolderTarget::Join(const std::vector<std::string>& path, size_t count) const {
  std::string out = root_;
  for (size_t i = 0; i < count; ++i) out += "\\" + path[i];
  // The names are checked already; this guards against the system reading them otherwise.
  std::string full = files::FullPath(out);
  if (count > 0 && full.compare(0, root_.size() + 1, root_ + "\\") != 0) {
    std::string entry;
    for (size_t i = 0; i < count; ++i) entry += (i ? "/" : "") + path[i];
    zipfault::RefusedName(entry);
  }
  return out;
}

std::unique_ptr<OutputFile> FolderTarget::CreateOutput(const std::vector<std::string>& path, bool overwrite) {
  std::string file = Join(path, path.size());
  HANDLE h = CreateFileW(ToWide(file).c_str(), GENERIC_WRITE, 0, nullptr, overwrite ? CREATE_ALWAYS : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (!overwrite && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) return nullptr;
    zipfault::CannotWrite(file, SystemMessage(error));
  }
  return std::unique_ptr<OutputFile>(new WinFile(file, h));
}

bool CreateNewFile(const std::string& path) {
  unique_hfile h(CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  return bool(h);
}

int64_t FileModifiedTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  if (t.QuadPart < 116444736000000000ULL) return 0;
  return int64_t((t.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

}  // namespace zipdisk
