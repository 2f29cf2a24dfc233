#include "platform/win/folders.h"

#include <windows.h>

#include "platform/exceptions.h"

namespace {
bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

void ForceDirectories(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.empty()) throw EInOutError("Unable to create directory");
  if (IsFolder(path)) return;
  size_t cut = path.find_last_of("\\/");
  // Stop at a drive ("C:") or a share root; the rest is made from there down.
  if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' && path[cut - 1] != '\\')
    ForceDirectories(path.substr(0, cut));
  CreateDirectoryA(path.c_str(), nullptr);
}
