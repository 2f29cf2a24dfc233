// Setup's working folder (setup_work_folder.h), made once per run and
// discarded at exit, after the components that used it are gone.
#include "app/setup_work_folder.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include "filestore/FileSrc.h"
#include "platform/files.h"
#include "product/uninstall_command.h"
#include "runstate/work_folder.h"

namespace setupwork {
namespace {

// The file sources' working files: "~fs", decimal digits, then an extension
// of letters and digits (TFileSource::MakeTempFile).
bool IsPayloadName(const std::string& name) {
  if (name.size() < 6 || files::FoldName(name.substr(0, 3)) != "~FS") return false;
  size_t at = 3;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  if (at == 3 || at + 1 >= name.size() || name[at] != '.') return false;
  for (size_t i = at + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

work_folder::Folder& Current() {
  static work_folder::Folder* folder = new work_folder::Folder();  // outlives every static destructor
  return *folder;
}

void DiscardAtExit() {
  TFileSource::SetTempFolder(std::string());
  work_folder::Discard(std::move(Current()), IsPayloadName);
}

}  // namespace

void Begin() {
  std::string temp = files::TempFolder();
  work_folder::RemoveDead(temp, kPrefix, IsPayloadName);
  // The uninstaller's too: what a removal left that its clean-up could not.
  work_folder::RemoveDead(temp, kiv::kUninstallerWorkPrefix, kiv::IsUninstallerWorkName);
  Current() = work_folder::Create(temp, kPrefix);
  TFileSource::SetTempFolder(Current().path);
  std::atexit(DiscardAtExit);
}

}  // namespace setupwork
