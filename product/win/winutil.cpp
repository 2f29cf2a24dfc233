// Module paths, the command line and whole-file reading and writing.
#include "product/win/winutil.h"

#include <shellapi.h>

#include "platform/files.h"
#include "platform/win/handles.h"
#include "platform/win/text.h"

namespace kiv {

std::string ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A return equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // then 520 characters) and the call repeats. A failed call returns 0, which also ends the loop
    // and gives "".
    DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    if (length < path.size()) return text::ToUtf8(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::string ModuleFolder() { return files::FolderOf(ModulePath()); }

std::vector<std::string> CommandLineArguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return {};
  // The argument array is a single block from CommandLineToArgvW, released on every way out, even
  // if a push_back throws.
  auto free_argv = scope_exit([argv] { LocalFree(argv); });
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(text::ToUtf8(argv[i]));
  return args;
}

std::string AnsiToUtf8(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  // The first call only measures. With an explicit byte count, no terminating null is added to the
  // length.
  int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), &wide[0], length);
  return text::ToUtf8(wide);
}

bool ReadWholeFile(const std::string& path, std::string* data, DWORD* error, DWORD max_size) {
  unique_hfile file(CreateFileW(text::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    *error = GetLastError();
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) {
    *error = GetLastError();
    return false;
  }
  // Checked before allocating. As max_size is a DWORD, the sizes that pass also fit the DWORD
  // casts below.
  if (size.QuadPart > max_size) {
    *error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  data->assign(std::size_t(size.QuadPart), '\0');
  DWORD done = 0;
  // A read may return less than asked: with 10 bytes expected and 6 received, the next pass asks
  // for 4 at offset 6.
  while (done < data->size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), &(*data)[done], DWORD(data->size() - done), &got, nullptr)) {
      *error = GetLastError();
      return false;
    }
    if (got == 0) break;  // the file shrank while we read it
    done += got;
  }
  data->resize(done);
  return true;
}

bool WriteFileReplacing(const std::string& path, const std::string& data, DWORD* error) {
  std::wstring target = text::ToWide(path);
  std::wstring temp = text::ToWide(path + ".saving");
  {
    // This block closes the handle before the move below; opened without sharing, the file could
    // not be renamed while it is open.
    unique_hfile file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      *error = GetLastError();
      return false;
    }
    DWORD written = 0;
    bool ok = data.empty() ||
              (WriteFile(file.get(), data.data(), DWORD(data.size()), &written, nullptr) && written == data.size());
    // Flushed before the move, so the old file is not replaced by data still in the cache.
    if (ok) ok = FlushFileBuffers(file.get()) != 0;
    if (!ok) {
      // Taken before the cleanup calls, which can change the last error.
      DWORD code = GetLastError();
      *error = code ? code : ERROR_WRITE_FAULT;
      file.reset();
      DeleteFileW(temp.c_str());
      return false;
    }
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = GetLastError();
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kiv
