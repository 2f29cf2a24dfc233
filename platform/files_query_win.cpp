// The file-system services that the zip component's extraction library
// uses, apart from the rest of files_win.cpp: that file's link judge and
// folder listing keep std::map, whose tree code (3 KB) would otherwise come
// into the library with them.
#include <windows.h>

#include <vector>

#include "platform/files.h"
#include "platform/win/text.h"

namespace files {

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(text::ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FullPath(const std::string& path) {
  if (path.empty()) return std::string();
  std::wstring wide = text::ToWide(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::string();
    if (n < buffer.size()) return text::ToUtf8(buffer.data(), n);
    buffer.resize(n);
  }
}

std::string LastErrorText() { return SystemErrorText(GetLastError()); }

std::string SystemMessage(uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = buffer ? text::ToUtf8(buffer, n) : std::string();
  if (buffer) LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

}  // namespace files
