// File streams and file-system services on Windows, through kernel32's ANSI calls.
#include <windows.h>

#include <ctime>

#include "platform/files.h"
#include "platform/streams.h"

namespace {
std::string SystemMessage(DWORD code) { return files::SystemErrorText(code); }
}  // namespace

TFileStream::TFileStream(const std::string& path, FileMode mode) : path_(path) {
  DWORD access = mode == FileMode::OpenRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = mode == FileMode::OpenRead ? FILE_SHARE_READ : 0;
  DWORD disposition = mode == FileMode::Create ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::string reason = SystemMessage(GetLastError());
    if (mode == FileMode::Create)
      throw EFCreateError(Format("Cannot create file \"%s\". %s", path.c_str(), reason.c_str()));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), reason.c_str()));
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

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

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, &result, method)) return -1;
  return result.QuadPart;
}

namespace files {

std::string TempFolder() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(MAX_PATH, buffer);
  std::string path(buffer, n <= MAX_PATH ? n : 0);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

int CurrentSecond() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wSecond % 60;
}

bool Exists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Delete(const std::string& path) {
  return DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

CreateResult CreateNew(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return CreateResult::Created;
  }
  DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED
             ? CreateResult::AlreadyExists
             : CreateResult::Failed;
}

bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string LastErrorText() { return SystemMessage(GetLastError()); }

std::string SystemErrorText(uint32_t code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(text ? text : "", n);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  if (message.empty()) message = Format("system error %lu", static_cast<unsigned long>(code));
  return message;
}

}  // namespace files
