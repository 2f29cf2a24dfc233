// Error texts, module paths and whole-file reading and writing.
#include "product/win/winutil.h"

#include "platform/win/handles.h"

namespace kiv {

std::string SystemMessage(DWORD error) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text;
  if (length && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Error " + std::to_string(error);
  return text;
}

std::string ModulePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, &path[0], DWORD(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string ModuleFolder() {
  std::string path = ModulePath();
  std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWholeFile(const std::string& path, std::string* data, DWORD* error, DWORD max_size) {
  unique_hfile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
  if (size.QuadPart > max_size) {
    *error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  data->assign(std::size_t(size.QuadPart), '\0');
  DWORD done = 0;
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
  std::string temp = path + ".saving";
  {
    unique_hfile file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file) {
      *error = GetLastError();
      return false;
    }
    DWORD written = 0;
    bool ok = data.empty() || (WriteFile(file.get(), data.data(), DWORD(data.size()), &written, nullptr) &&
                               written == data.size());
    if (ok) ok = FlushFileBuffers(file.get()) != 0;
    if (!ok) {
      DWORD code = GetLastError();
      *error = code ? code : ERROR_WRITE_FAULT;
      file.reset();
      DeleteFileA(temp.c_str());
      return false;
    }
  }
  if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = GetLastError();
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kiv
