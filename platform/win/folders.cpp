#include "platform/win/folders.h"

#include <windows.h>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/win/text.h"

std::vector<std::string> ForceDirectories(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.empty()) throw EInOutError("Unable to create directory");
  std::vector<std::string> made;
  if (files::FolderExists(path)) return made;
  size_t cut = path.find_last_of("\\/");
  // Stop at a drive ("C:") or a share root; the rest is made from there down.
  if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' && path[cut - 1] != '\\')
    made = ForceDirectories(path.substr(0, cut));
  if (CreateDirectoryW(text::ToWide(path).c_str(), nullptr)) made.push_back(path);
  return made;
}
